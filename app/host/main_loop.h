// The one event loop of the process, on the main thread. A pass takes SDL's input into the page,
// runs the main queue, gives the engine a slice of its work, follows a drag and draws the window
// when something on it changed; then the loop sleeps until there is more to do: an event of the
// window, a task handed to the queue, a message or timer of the engine, a draw request of the
// display module, or the next frame of a change that the display's rate held back.
#pragma once

#include <SDL.h>

#include <atomic>
#include <chrono>

#include "app/host/input_translation.h"

namespace quentava {

// Draw requests and wake-ups that come through SDL's event queue. The display module asks for a
// draw with an event of type MainLoop::kDrawEvent from whatever thread handed it a picture; those
// events are taken out of the queue here and kept as one flag, so that a burst of them costs one
// frame. Any other event pushed from another thread wakes the sleeping loop too. While it lives it
// is SDL's event filter.
class DrawRequests {
  public:
    DrawRequests();
    ~DrawRequests();
    DrawRequests(const DrawRequests&) = delete;
    DrawRequests& operator=(const DrawRequests&) = delete;

    // True once after any number of requests.
    bool Take() { return requested_.exchange(false); }
    bool Pending() const { return requested_.load(); }

  private:
    static int Filter(void* self, SDL_Event* event);

    std::atomic<bool> requested_{false};
};

class MainLoop {
  public:
    // Runs until the page has closed, or a quit found no page to close.
    void Run();
    // One SDL event.
    void Dispatch(const SDL_Event& event);

    // Asks for a draw; the display module pushes it when a picture or a rectangle changed.
    static constexpr Uint32 kDrawEvent = SDL_USEREVENT + 1;
    // The longest sleep: a guard against a wake-up that reaches no descriptor the loop watches.
    static constexpr std::chrono::milliseconds kLongestSleep{500};

  private:
    void DispatchWindowEvent(const SDL_WindowEvent& event);
    void DispatchKey(const SDL_KeyboardEvent& event);
    // Sleeps until something is to be done; at once when something already is.
    void Sleep(const DrawRequests& requests);
    // The descriptor of the window's X connection, or -1.
    int WindowConnection();

    WheelStep wheel_;
    int mouse_x_ = 0, mouse_y_ = 0;  // where the last motion left the mouse
    // The command key was held at the last key press; the text event that follows a press is
    // judged by it, since by the time the event is handled the key may have been released.
    bool command_at_press_ = false;
    SDL_Window* connected_window_ = nullptr;  // whose connection is connection_
    int connection_ = -1;
};

}  // namespace quentava
