// The media orchestrator: the object behind the bridge's media, camera, mic, speaker, notify and
// debug methods. It does no media work itself; it builds module chains, sets their keys and tears
// them down. Render rectangles place video under the page; up-streams send camera, desktop,
// microphone or sound card; down-audio plays received audio.
//
// Threads: every operation runs on the bridge's thread, except DrawFrame (the main thread), the
// notifications (the "notify" thread) and OnTransportEvent (a transport thread). Lock order:
// the notifier's subscription lock, then streams_lock_; content_lock_ is a leaf.
//
// Who owns what (the fields below):
// - calls_, host_, draw_, devices_: set by the constructor; devices_ is used on the bridge's thread
//   only, draw_ is read by DrawFrame on the main thread.
// - rects_, up_video_, up_audio_, down_audio_ and every session of their chains: written on the
//   bridge's thread only, and always under streams_lock_ when a record is added or removed or a
//   session created or deleted, because the "notify" thread reads them under it for its status
//   reports. The bridge's thread reads them without the lock. Changes of a running session
//   (canvas, bitrate, key frame, dump file) take no lock.
// - next_rect_id_: the bridge's thread, under streams_lock_.
// - last_content_change_: written by transport threads, cleared and read on the bridge's thread
//   and the "notify" thread, under content_lock_.
// - notifier_: its own lock; its thread is joined before the maps go.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "app/orchestrator/media_device.h"
#include "app/orchestrator/module_calls.h"
#include "app/orchestrator/notifier.h"
#include "app/orchestrator/streams.h"
#include "app/orchestrator/video_chains.h"
#include "common/json.h"

namespace quentava {

// What the orchestrator needs from the rest of the application.
struct MediaHost {
    std::function<std::pair<int, int>()> window_size;  // pixels
    RendererHandle renderer;                           // the window's renderer, as a number
    std::function<void(const cJSON& event)> emit;      // raises an event in the page
    std::function<bool()> has_page;                    // a page exists to receive events
    std::filesystem::path executable;                  // locates the sound files
};

struct RenderRect {
    enum Kind { kPixels = 1, kFractions = 2 };

    int id = 0;
    Kind kind = kFractions;
    int z = 0;
    int px = 0, py = 0, pw = 0, ph = 0;  // as given, for pixel rectangles
    double x = 0, y = 0, w = 0, h = 0;   // fractions of the window
    std::unique_ptr<LocalPreviewChain> preview;
    int mid = 0;
    std::unique_ptr<RemoteVideoChain> remote;

    Canvas canvas() const { return {x, y, w, h, z}; }
};

class Media {
  public:
    Media(const ModuleCalls& calls, MediaHost host);
    ~Media();
    Media(const Media&) = delete;
    Media& operator=(const Media&) = delete;

    // Draws every video rectangle and the page over them; the display module's answer, or 0.
    int DrawFrame(int width, int height, void* renderer, void* page_texture);

    // Render rectangles. The creators answer the new id; the adjusters the rectangle, or none.
    const RenderRect& CreateRect(int z, double x, double y, double w, double h);
    const RenderRect& CreateRectPx(int x, int y, int z, int w, int h);
    const RenderRect* AdjustRect(int id, int z, double x, double y, double w, double h);
    const RenderRect* AdjustRectPx(int id, int x, int y, int z, int w, int h);
    void DestroyRect(int id);
    void Clear();
    int PlayCamera(int id);
    int PlayVideo(int id, int mid);

    // Up-streams and received audio.
    void SetUpVideo(UpVideoStream::Type type, int mid, int bitrate, int fps, int interval);
    void UpVideo(int mid, int bitrate, int interval);
    void UpExtraVideo(int mid, int bitrate, int fps, int interval);
    void ForceIFrame(int mid);
    void ModifyExpectedBitrate(int mid, int bexpect);
    void SetUpAudio(UpAudioStream::Type type, int mid, bool enable);
    void UpAudio(int mid, bool enable);
    void UpExtraAudio(int mid, bool enable);
    void SetUpAudioChannel(bool on);
    void PlayAudio(int mid, bool enable);

    void SetCookie(const char* cookie);
    void ResetCookie(const char* cookie);

    // The transport module's host event callback.
    static void OnTransportEvent(const char* name, const char* json);

    void Attach(const std::string& name, bool get, bool update, int interval);
    void Detach(const std::string& name);

    void OpenDumps();
    void CloseDumps();

    // The device facades.
    void SetDeviceMute(DeviceKind kind, bool on);
    void SetDeviceLoopback(DeviceKind kind, bool on);
    void PlayDeviceFile(DeviceKind kind, const char* path, bool loop);
    int GetDeviceSpeechLevel(DeviceKind kind);
    std::optional<std::string> GetDeviceCameraInfo(DeviceKind kind, bool extra);
    std::optional<std::string> GetDeviceList(DeviceKind kind);
    std::optional<std::string> GetCurrentDevice(DeviceKind kind, bool extra);
    void SetCurrentDevice(DeviceKind kind, const std::string& id, bool isSave, bool extra);
    void SetDeviceVolume(DeviceKind kind, int value);
    int GetDeviceVolume(DeviceKind kind);

  private:
    using DrawFn = int (*)(int, int, void*, void*);

    RenderRect& InsertRect(RenderRect rect);
    RenderRect* FindRect(int id);
    void Fractions(RenderRect& rect) const;
    void Rearrange(RenderRect& rect);
    void EmitNotification(const std::string& name);
    JsonPtr StatusReport();
    void RaiseTransportEvent(const char* name, const char* json);
    Media_device* Device(DeviceKind kind);
    // The call ended or changed: a new subscription finds no stream switch to report.
    void ForgetContentChange();
    // Dump folder for today, made when missing.
    std::filesystem::path DumpFolder() const;

    const ModuleCalls& calls_;
    MediaHost host_;
    DrawFn draw_ = nullptr;
    std::map<DeviceKind, std::unique_ptr<Media_device>> devices_;

    std::mutex streams_lock_;  // StreamMapsLock: the maps below change only under it
    std::map<int, RenderRect> rects_;
    std::map<int, std::unique_ptr<UpVideoStream>> up_video_;
    std::map<int, std::unique_ptr<UpAudioStream>> up_audio_;
    std::map<int, std::unique_ptr<DownAudioStream>> down_audio_;
    int next_rect_id_ = 0;

    std::mutex content_lock_;  // a leaf: taken alone, on any thread
    // The JSON of the current call's last stream switch, for subscribers that ask for the content.
    std::string last_content_change_;  // guarded by content_lock_

    Notifier notifier_;  // declared last: its thread reads the maps until it is joined
};

}  // namespace quentava
