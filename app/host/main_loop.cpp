#include "app/host/main_loop.h"

#include "app/host/app_context.h"
#include "app/host/browser_client.h"
#include "app/host/window_client.h"
#include "platform/browser/web_view.h"
#include "platform/main_queue.h"

namespace quentava {

void MainLoop::Run() {
    AppContext& context = AppContext::Instance();
    for (;;) {
        auto client = context.client;
        if (!client || client->IsClosing() || context.quit_without_browser) break;
        SDL_Event event;
        while (SDL_PollEvent(&event))
            Dispatch(event);
        platform::MainQueue::Instance().RunDue();
        platform::PumpEngine();
        if (context.window) context.window->FollowDrag();
        SDL_Event draw{};
        draw.type = kDrawEvent;
        SDL_PushEvent(&draw);
        SDL_Delay(1);
    }
}

void MainLoop::DispatchWindowEvent(const SDL_WindowEvent& event) {
    auto client = AppContext::Instance().client;
    if (!client) return;
    switch (event.event) {
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_RESTORED:
            client->WasHidden(false);
            break;
        case SDL_WINDOWEVENT_HIDDEN:
        case SDL_WINDOWEVENT_MINIMIZED:
            client->WasHidden(true);
            break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            client->SetFocus(true);
            break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            client->SetFocus(false);
            break;
        case SDL_WINDOWEVENT_CLOSE: {
            SDL_Event quit{};
            quit.type = SDL_QUIT;
            SDL_PushEvent(&quit);
            break;
        }
        default:
            break;
    }
}

void MainLoop::DispatchKey(const SDL_KeyboardEvent& event) {
    auto client = AppContext::Instance().client;
    if (!client) return;
    int scancode = event.keysym.scancode;
    bool down = event.type == SDL_KEYDOWN;
    // Backspace's release is not sent.
    if (!down && scancode == SDL_SCANCODE_BACKSPACE) return;
    platform::KeyEvent key;
    key.type = down ? platform::KeyEventType::kRawKeyDown : platform::KeyEventType::kKeyUp;
    key.modifiers = KeyModifiers(event.keysym.mod);
    key.windows_key_code = WindowsKeyCode(scancode);
    key.native_key_code = NativeKeyCode(scancode);
    client->SendKeyEvent(key);
    if (!down) return;
    command_at_press_ = (event.keysym.mod & KMOD_GUI) != 0;
    switch (EditShortcutFor(key.modifiers, key.native_key_code)) {
        case EditShortcut::kSelectAll:
            client->Edit(platform::EditCommand::kSelectAll);
            break;
        case EditShortcut::kUndo:
            client->Edit(platform::EditCommand::kUndo);
            break;
        case EditShortcut::kCopy:
            client->Edit(platform::EditCommand::kCopy);
            break;
        case EditShortcut::kPaste:
            client->Edit(platform::EditCommand::kPaste);
            break;
        case EditShortcut::kRedo:
            client->Edit(platform::EditCommand::kRedo);
            break;
        case EditShortcut::kNone:
            break;
    }
}

void MainLoop::Dispatch(const SDL_Event& event) {
    AppContext& context = AppContext::Instance();
    auto client = context.client;
    auto window = context.window;
    switch (event.type) {
        case SDL_QUIT:
            context.RequestClose(true);
            break;
        case SDL_WINDOWEVENT:
            DispatchWindowEvent(event.window);
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            DispatchKey(event.key);
            break;
        case SDL_TEXTINPUT:
            // With the command key held a key is a shortcut, not text (the display still reports
            // its character).
            if (client && !command_at_press_) client->ImeCommitText(event.text.text);
            break;
        case SDL_MOUSEMOTION:
            mouse_x_ = event.motion.x;
            mouse_y_ = event.motion.y;
            if (window) window->OnMouseMove(mouse_x_, mouse_y_, 0);
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            if (window) {
                window->OnMouseClick(event.button.x, event.button.y, 0,
                                     TranslateMouseButton(event.button.button),
                                     event.type == SDL_MOUSEBUTTONUP, event.button.clicks);
            }
            break;
        case SDL_MOUSEWHEEL: {
            WheelStep::Delta delta =
                wheel_.Next(event.wheel.timestamp, event.wheel.x, event.wheel.y,
                            event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED);
            if (client) client->SendMouseWheel(mouse_x_, mouse_y_, 0, delta.x, delta.y);
            break;
        }
        case kDrawEvent:
            if (window) window->Render();
            break;
        default:
            break;
    }
}

}  // namespace quentava
