// The application's one window: a borderless SDL window with its renderer, its size and state, the
// dragging of the window by the page's drag area (followed on the main loop), and the mouse
// forwarding to the page. Every call that touches the window runs on the main thread; from another
// thread it waits for the main thread, except Minimize, which is queued.
#pragma once

#include <SDL.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "app/host/window_geometry.h"
#include "platform/browser/web_view.h"

namespace quentava {

class WindowClient {
  public:
    enum State { kNormal = 0, kMinimized = 1, kMaximized = 2, kFullScreen = 3 };

    WindowClient() = default;
    ~WindowClient();
    WindowClient(const WindowClient&) = delete;
    WindowClient& operator=(const WindowClient&) = delete;

    void Show(const std::string& url);
    void SetSize(int w, int h);
    // Any size: it is clamped to one the display can hold.
    void Resize(int w, int h);
    void Normal();
    void Minimize();
    void Maximize();
    void FullScreen();
    // Width and height of the main screen; 0, 0 without one.
    void GetDesktopSize(int& w, int& h);
    void SetMovableRect(int x, int y, int w, int h);
    void SetFillColor(int r, int g, int b);

    void OnMouseMove(int x, int y, uint32_t modifiers);
    void OnMouseClick(int x, int y, uint32_t modifiers, platform::MouseButton button, bool up,
                      int click_count);
    // Once per pass while a drag runs: the window follows the global mouse, or, when the window
    // manager moves it, the manager's move is watched for a release it may have missed.
    void FollowDrag();

    SDL_Window* window() const { return window_; }
    SDL_Renderer* renderer() const { return renderer_; }
    // The window's size as the page sees it.
    void Size(int& w, int& h) const;

  private:
    void OnMain(const std::function<void()>& work);
    // The largest size the window's display can show and its renderer draw.
    SizeLimit Largest();
    void Maximize(State state, bool usable);
    // Main thread: the bounds of the display that holds the window.
    DisplayArea Screen() const;
    // Main thread: true when SDL already holds the left button's release.
    static bool ReleaseQueued();
    // Main thread: a pass of the main loop soon, to watch the manager's move.
    void WatchSoon();

    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    State state_ = kNormal;
    int saved_x_ = 0, saved_y_ = 0;
    int width_ = 0, height_ = 0;
    MovableRect movable_{};
    bool dragging_ = false;
    int drag_offset_x_ = 0, drag_offset_y_ = 0;
    // The window manager moves the window for a drag that began here; main thread only.
    bool handed_over_ = false;
    std::chrono::steady_clock::time_point watch_due_{};
};

}  // namespace quentava
