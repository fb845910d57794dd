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
