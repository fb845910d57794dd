#include "platform/window_connection.h"

#include <SDL_syswm.h>
#include <X11/Xlib.h>

namespace quentava::platform {

int WindowConnection(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (window == nullptr || !SDL_GetWindowWMInfo(window, &info) ||
        info.subsystem != SDL_SYSWM_X11) {
        return -1;
    }
    return ConnectionNumber(info.info.x11.display);
}

}  // namespace quentava::platform
