#include "platform/pointer.h"

#include <SDL_syswm.h>
#include <X11/Xatom.h>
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
            state = {root_x, root_y, (mask & kButtons) == Button1Mask, (mask & Button1Mask) != 0};
            return true;
        }
    }
    // SDL's own idea, which synthetic input may leave behind.
    Uint32 held = SDL_GetGlobalMouseState(&state.x, &state.y);
    state.left_only = held == SDL_BUTTON_LMASK;
    state.left = (held & SDL_BUTTON_LMASK) != 0;
    return false;
}

}  // namespace quentava::platform

namespace quentava::platform {
namespace {

constexpr long kMove = 8, kCancel = 11;  // the move-resize message's actions

bool X11Window(SDL_Window* window, Display*& display, Window& id) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (window == nullptr || !SDL_GetWindowWMInfo(window, &info) ||
        info.subsystem != SDL_SYSWM_X11) {
        return false;
    }
    display = info.info.x11.display;
    id = info.info.x11.window;
    return true;
}

void SendMoveResize(Display* display, Window window, Atom move_resize, int x, int y, long action) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = move_resize;
    event.xclient.format = 32;
    event.xclient.data.l[0] = x;
    event.xclient.data.l[1] = y;
    event.xclient.data.l[2] = action;
    event.xclient.data.l[3] = Button1;
    event.xclient.data.l[4] = 1;  // asked for by an application
    XSendEvent(display, DefaultRootWindow(display), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

bool ManagerSupports(Display* display, Atom wanted) {
    Atom supported = XInternAtom(display, "_NET_SUPPORTED", True);
    if (supported == None) return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool found = false;
    if (XGetWindowProperty(display, DefaultRootWindow(display), supported, 0, 4096, False, XA_ATOM,
                           &type, &format, &count, &after, &data) == Success &&
        data != nullptr && format == 32) {
        auto* atoms = reinterpret_cast<Atom*>(data);
        for (unsigned long i = 0; i < count && !found; ++i)
            found = atoms[i] == wanted;
    }
    if (data != nullptr) XFree(data);
    return found;
}

}  // namespace

HandOff BeginWindowManagerMove(SDL_Window* window, int x, int y) {
    Display* display = nullptr;
    Window id = 0;
    if (!X11Window(window, display, id)) return HandOff::kNoManager;
    Atom move_resize = XInternAtom(display, "_NET_WM_MOVERESIZE", False);
    if (!ManagerSupports(display, move_resize)) return HandOff::kNoManager;
    // The press may already be over: a burst of input, or a pass of the main loop that took a
    // while, can bring its release to the display before the press is handled here.
    Window root = 0, child = 0;
    int root_x = 0, root_y = 0, window_x = 0, window_y = 0;
    unsigned mask = 0;
    if (XQueryPointer(display, DefaultRootWindow(display), &root, &child, &root_x, &root_y,
                      &window_x, &window_y, &mask) &&
        (mask & Button1Mask) == 0) {
        return HandOff::kReleased;
    }
    // The press gave us the pointer; the manager needs it for the move.
    XUngrabPointer(display, CurrentTime);
    SendMoveResize(display, id, move_resize, x, y, kMove);
    // The release now goes to the manager, so the window would never see the press end: SDL would
    // keep the button held and drop the next press, and the page would select as the pointer
    // moves. The press ends here instead, through the way a real release takes.
    XTranslateCoordinates(display, DefaultRootWindow(display), id, x, y, &window_x, &window_y,
                          &child);
    XEvent release{};
    release.xbutton.type = ButtonRelease;
    release.xbutton.display = display;
    release.xbutton.window = id;
    release.xbutton.root = DefaultRootWindow(display);
    release.xbutton.time = CurrentTime;
    release.xbutton.x = window_x;
    release.xbutton.y = window_y;
    release.xbutton.x_root = x;
    release.xbutton.y_root = y;
    release.xbutton.state = Button1Mask;
    release.xbutton.button = Button1;
    release.xbutton.same_screen = True;
    XSendEvent(display, id, False, NoEventMask, &release);
    XFlush(display);
    return HandOff::kHandedOver;
}

void CancelWindowManagerMove(SDL_Window* window) {
    Display* display = nullptr;
    Window id = 0;
    if (!X11Window(window, display, id)) return;
    SendMoveResize(display, id, XInternAtom(display, "_NET_WM_MOVERESIZE", False), 0, 0, kCancel);
    XFlush(display);
}

}  // namespace quentava::platform
