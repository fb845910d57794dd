#include "platform/pointer.h"

#include <SDL_syswm.h>
#include <X11/Xlib.h>

namespace quentava::platform {

bool QueryPointer(SDL_Window* window, PointerState& state) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (window != nullptr && SDL_GetWindowWMInfo(window, &info) &&
        info.subsystem == SDL_SYSWM_X11) {
        Display* display = info.info.x11.display;
        Window root = 0, child = 0;
        int root_x = 0, root_y = 0, window_x = 0, window_y = 0;
        unsigned mask = 0;
        if (XQueryPointer(display, DefaultRootWindow(display), &root, &child, &root_x, &root_y,
                          &window_x, &window_y, &mask)) {
            constexpr unsigned kButtons =
                Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask;
            state = {root_x, root_y, (mask & kButtons) == Button1Mask};
            return true;
        }
    }
    // SDL's own idea, which synthetic input may leave behind.
    Uint32 held = SDL_GetGlobalMouseState(&state.x, &state.y);
    state.left_only = held == SDL_BUTTON_LMASK;
    return false;
}

}  // namespace quentava::platform
