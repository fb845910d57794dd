// Where the pointer is on the screen and which buttons are held, asked of the display server now.
#pragma once

#include <SDL.h>

namespace quentava::platform {

struct PointerState {
    int x = 0, y = 0;
    bool left_only = false;  // the left button is held, and no other
    bool left = false;       // the left button is held, with or without others
};

// False when the display cannot be asked (the state is then SDL's last known one).
bool QueryPointer(SDL_Window* window, PointerState& state);

}  // namespace quentava::platform

namespace quentava::platform {

enum class HandOff {
    kHandedOver,  // the window manager moves the window
    kNoManager,   // no window manager offers it: the caller moves the window itself
    kReleased,    // the left button is already up on the display: there is no drag to hand over
};

// Hands a drag of the window with the left button, pressed at (x, y) on the screen, to the window
// manager, which then moves the window until the button is released. The window receives the
// button's release at once, so that the press ends for SDL and for whoever SDL tells. Nothing is
// handed over once the display has the button up: the manager would never see its release and
// would go on moving the window with no button held.
HandOff BeginWindowManagerMove(SDL_Window* window, int x, int y);

// Asks the window manager to stop a move it runs for the window; it puts the window back where the
// move began. A manager that runs no move ignores it.
void CancelWindowManagerMove(SDL_Window* window);

}  // namespace quentava::platform
