// The one event loop of the process, on the main thread: SDL input into the page, the main queue,
// a slice of the engine's work, a drag step and a draw, about a thousand passes a second.
#pragma once

#include <SDL.h>

#include "app/host/input_translation.h"

namespace quentava {

class MainLoop {
  public:
    // Runs until the page has closed, or a quit found no page to close.
    void Run();
    // One SDL event.
    void Dispatch(const SDL_Event& event);

    static constexpr Uint32 kDrawEvent = SDL_USEREVENT + 1;

  private:
    void DispatchWindowEvent(const SDL_WindowEvent& event);
    void DispatchKey(const SDL_KeyboardEvent& event);

    WheelStep wheel_;
    int mouse_x_ = 0, mouse_y_ = 0;  // where the last motion left the mouse
    // The command key was held at the last key press; the text event that follows a press is
    // judged by it, since by the time the event is handled the key may have been released.
    bool command_at_press_ = false;
};

}  // namespace quentava
