// The media orchestrator: the object behind the page's media, device, notify and debug methods. It
// keeps the page's render rectangles and draws the compositor under the page once per loop pass.
// Module sessions, chains, streams and device keys are built by the media pipeline on these entry
// points; until a pipeline is present each of them answers as a missing module does (nothing, none
// or 0), which is also what the page sees when a module file is not installed.
//
// Threads: the entry points run on the bridge thread, DrawFrame and construction on the main
// thread. rects_lock_ guards the rectangle map.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "app/orchestrator/module_loader.h"

namespace quentava {

enum DeviceKind : int { kDeviceMicrophone = 0, kDeviceSpeaker = 1, kDeviceCamera = 2 };

// The compositor's draw function, taken from its module-wide "draw" key.
using DisplayDrawFn = int (*)(int width, int height, SDL_Renderer* renderer, SDL_Texture* page);

struct RenderRect {
    int id = 0;
    int kind = 2;  // 1 given in pixels, 2 given as fractions of the window
    int z = 0;
    int pixel_x = 0, pixel_y = 0, pixel_w = 0, pixel_h = 0;
    double x = 0, y = 0, w = 0, h = 0;
    int mid = 0;
};

class Media {
  public:
    // `window_size` tells the window's current size, for rectangles given in pixels.
    explicit Media(std::function<void(int&, int&)> window_size = {});
    ~Media();
    Media(const Media&) = delete;
    Media& operator=(const Media&) = delete;

    // The compositor's draw pass: video under the page texture, then present. 0 without one.
    int DrawFrame(int width, int height, SDL_Renderer* renderer, SDL_Texture* page);
    bool has_draw_function() const { return draw_ != nullptr; }

    // Render rectangles. The returned copies are the stored values.
    RenderRect CreateRect(int z, double x, double y, double w, double h);
    RenderRect CreateRectPx(int x, int y, int z, int w, int h);
    std::optional<RenderRect> AdjustRect(int id, int z, double x, double y, double w, double h);
    std::optional<RenderRect> AdjustRectPx(int id, int x, int y, int z, int w, int h);
    void DestroyRect(int id);
    void Clear();
    int PlayCamera(int id);
    int PlayVideo(int id, int mid);

    // Streams.
    void PlayAudio(int mid, bool enable);
    void UpVideo(int mid, int bitrate, int interval);
    void UpExtraVideo(int mid, int bitrate, int fps, int interval);
    void UpAudio(int mid, bool enable);
    void UpExtraAudio(int mid, bool enable);
    void ForceIFrame(int mid);
    void ModifyExpectedBitrate(int mid, int bexpect);
    void SetCookie(const std::string& cookie);
    void ResetCookie(const std::string& cookie);
    void SetUpAudioChannel(bool on);

    // Devices.
    void SetDeviceMute(int kind, int on);
    void SetDeviceLoopback(int kind, bool on);
    void PlayDeviceFile(int kind, const std::optional<std::string>& path, int loop);
    int GetDeviceSpeechLevel(int kind);
    std::optional<std::string> GetDeviceCameraInfo(int kind, bool extra);
    std::optional<std::string> GetDeviceList(int kind);
    std::optional<std::string> GetCurrentDevice(int kind, bool extra);
    void SetCurrentDevice(int kind, const std::string& id, bool is_save, bool extra);
    void SetDeviceVolume(int kind, int value);
    int GetDeviceVolume(int kind);

    // Subscriptions and dumps.
    void Attach(const std::string& name, bool get, bool update, int interval);
    void Detach(const std::string& name);
    void OpenDumps();
    void CloseDumps();

    // The transport's event callback, handed to it under "nmrEventCB".
    static int OnMediaTransportEvent(const char* name, const char* json);

  private:
    void Fractions(RenderRect& rect) const;

    std::function<void(int&, int&)> window_size_;
    DisplayDrawFn draw_ = nullptr;
    std::mutex rects_lock_;
    std::map<int, RenderRect> rects_;  // guarded by rects_lock_
    int next_rect_id_ = 0;             // guarded by rects_lock_
};

}  // namespace quentava
