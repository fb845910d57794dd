// The descriptor on which the events of an SDL window arrive, for a loop that sleeps until they do.
#pragma once

#include <SDL.h>

namespace quentava::platform {

// The window's X connection; -1 without a window or on another video driver (whose events the
// loop then sees only when it wakes for something else).
int WindowConnection(SDL_Window* window);

}  // namespace quentava::platform
