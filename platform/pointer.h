// Where the pointer is on the screen and which buttons are held, asked of the display server now.
#pragma once

#include <SDL.h>

namespace quentava::platform {

struct PointerState {
    int x = 0, y = 0;
    bool left_only = false;  // the left button is held, and no other
};

// False when the display cannot be asked (the state is then SDL's last known one).
bool QueryPointer(SDL_Window* window, PointerState& state);

}  // namespace quentava::platform

namespace quentava::platform {

// Hands a drag of the window with the left button, pressed at (x, y) on the screen, to the window
// manager, which then moves the window until the button is released. The window receives the
// button's release at once, so that the press ends for SDL and for whoever SDL tells. False when
// there is no window manager that offers it; the caller then moves the window itself.
bool BeginWindowManagerMove(SDL_Window* window, int x, int y);

}  // namespace quentava::platform
