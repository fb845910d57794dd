/*
 * Drains SDL's events into calls on the page's client and the window, then does the pass's queued,
 * engine and drawing work and works out how long the thread may sleep. Other threads and signal
 * handlers do none of that work: they leave a flag or an event and wake the main queue, whose
 * descriptor ends the sleep. Client, window and render handler are looked up in AppContext and
 * tested for null before use. The input handlers share the last mouse position and the command-key
 * state, so events must be dispatched in the order they arrive.
 */
#include "app/host/main_loop.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <span>

#include "app/host/app_context.h"
#include "app/host/browser_client.h"
#include "app/host/render_handler.h"
#include "app/host/window_client.h"
#include "platform/browser/web_view.h"
#include "platform/main_queue.h"
#include "platform/window_connection.h"

namespace quentava {
namespace {

using Clock = std::chrono::steady_clock;

// SDL turns SIGINT and SIGTERM into a quit event at its next pump, from a handler that only sets a
// flag, on whichever thread the signal hit. While the loop runs, a handler of ours comes first: it
// calls SDL's and wakes the loop.
class QuitSignalsWake {
  public:
    QuitSignalsWake() {
        // The descriptor is stored before a handler goes in, because OnSignal may run as soon as
        // sigaction has returned.
        wake_fd_ = platform::MainQueue::Instance().wake_fd();
        for (size_t i = 0; i < kSignals.size(); ++i) {
            struct sigaction current {};
            sigaction(kSignals[i], nullptr, &current);
            // Only a plain handler is followed; without one the signal keeps its own effect.
            if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler == SIG_DFL ||
                current.sa_handler == SIG_IGN) {
                continue;
            }
            // Saved before Install, so that OnSignal has a handler to follow from its first signal
            // on. A slot left null marks a signal that was not taken over, and the destructor
            // leaves it alone.
            before_[i] = current.sa_handler;
            Install(kSignals[i]);
        }
    }
    ~QuitSignalsWake() {
        for (size_t i = 0; i < kSignals.size(); ++i) {
            if (before_[i] == nullptr) continue;
            struct sigaction restored {};
            restored.sa_handler = before_[i];
            // The old handler is back before its slot is cleared. The other way round, a signal in
            // between would reach OnSignal, find nothing to call, and the quit would be lost.
            sigaction(kSignals[i], &restored, nullptr);
            before_[i] = nullptr;
        }
    }
    QuitSignalsWake(const QuitSignalsWake&) = delete;
    QuitSignalsWake& operator=(const QuitSignalsWake&) = delete;

  private:
    static constexpr std::array<int, 2> kSignals{SIGINT, SIGTERM};

    static void Install(int number) {
        struct sigaction ours {};
        ours.sa_handler = &OnSignal;
        sigaction(number, &ours, nullptr);
    }
    // Runs on whichever thread was interrupted, so besides SDL's handler it keeps to sigaction and
    // write, which are allowed in a signal handler. SDL's handler goes before the write, so its
    // flag is already set when the loop wakes.
    static void OnSignal(int number) {
        // The calls below may change errno, which the interrupted code could be about to read.
        int saved = errno;
        for (size_t i = 0; i < kSignals.size(); ++i) {
            if (kSignals[i] != number || before_[i] == nullptr) continue;
            before_[i](number);
            // SDL's handler puts itself back in place.
            Install(number);
        }
        uint64_t one = 1;
        [[maybe_unused]] ssize_t written = wake_fd_ >= 0 ? write(wake_fd_, &one, sizeof one) : 0;
        errno = saved;
    }

    // Static because a plain signal handler receives the signal's number and no object. Two
    // instances alive at once would share these slots.
    static inline std::array<void (*)(int), 2> before_{};
    static inline int wake_fd_ = -1;
};

}  // namespace

DrawRequests::DrawRequests() {
    SDL_SetEventFilter(&Filter, this);
}

DrawRequests::~DrawRequests() {
    SDL_SetEventFilter(nullptr, nullptr);
}

// SDL calls this on the thread that pushes the event; returning 0 drops the event, 1 lets it into
// the queue.
int DrawRequests::Filter(void* self, SDL_Event* event) {
    platform::MainQueue& queue = platform::MainQueue::Instance();
    if (event->type == MainLoop::kDrawEvent) {
        // Once per burst: the loop takes the flag before it draws.
        if (!static_cast<DrawRequests*>(self)->requested_.exchange(true)) queue.Wake();
        return 0;
    }
    // The main thread cannot be asleep in the loop's wait while it pushes, so it needs no wake-up.
    if (!queue.IsMainThread()) queue.Wake();
    return 1;
}

void MainLoop::Run() {
    AppContext& context = AppContext::Instance();
    platform::MainQueue& queue = platform::MainQueue::Instance();
    DrawRequests requests;
    QuitSignalsWake signals;
    // Looks the client up anew at each call, since the events and tasks of a pass may change it.
    auto finished = [&context] {
        auto client = context.client;
        return !client || client->IsClosing() || context.quit_without_browser;
    };
    while (!finished()) {
        SDL_Event event;
        while (SDL_PollEvent(&event))
            Dispatch(event);
        // Taken before drawing: a request that arrives during Draw sets the flag again, and Sleep
        // then returns at once.
        if (requests.Take() && context.render) context.render->Invalidate();
        queue.RunDue();
        platform::PumpEngine();
        if (context.window) context.window->FollowDrag();
        // Drawing comes after input, tasks and engine work, so that what they changed goes into
        // this pass's frame if the pacer allows one.
        if (context.render) context.render->Draw();
        // Checked again so that a close during this pass ends the loop now, not after a sleep of
        // up to 500 ms.
        if (finished()) break;
        Sleep(requests);
    }
}

void MainLoop::Sleep(const DrawRequests& requests) {
    AppContext& context = AppContext::Instance();
    platform::MainQueue& queue = platform::MainQueue::Instance();
    // Cleared before the checks: whatever is handed in after them wakes the poll below.
    queue.ClearWake();
    // This also moves what the X connection has read ahead into SDL's queue, so that from here on
    // the connection's descriptor tells of every new event.
    SDL_PumpEvents();
    if (requests.Pending() || SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT)) return;
    Clock::time_point now = Clock::now();
    Clock::time_point until = now + kLongestSleep;
    // The earliest deadline wins: with a task due in 40 ms and a frame in 7 ms the sleep is 7 ms
    // at most; with neither it is 500 ms.
    if (auto due = queue.NextDue(now)) until = std::min(until, *due);
    if (context.render) {
        if (auto due = context.render->NextDraw(now)) until = std::min(until, *due);
    }
    // Without a connection the second entry is -1 and the span is cut to one, so only the queue's
    // descriptor is watched.
    std::array<int, 2> fds{queue.wake_fd(), WindowConnection()};
    // Rounded up: 0.4 ms left becomes 1 ms. Rounded down it would be 0, and the loop would spin
    // until the deadline had passed.
    platform::WaitForWork(std::span(fds.data(), fds[1] >= 0 ? 2 : 1),
                          std::chrono::ceil<std::chrono::milliseconds>(until - now));
}

int MainLoop::WindowConnection() {
    auto window = AppContext::Instance().window;
    SDL_Window* current = window ? window->window() : nullptr;
    // The platform is asked again only when the window pointer changes. Before the first window
    // both pointers are null and the descriptor stays -1.
    if (current != connected_window_) {
        connected_window_ = current;
        connection_ = platform::WindowConnection(current);
    }
    return connection_;
}

void MainLoop::DispatchWindowEvent(const SDL_WindowEvent& event) {
    auto client = AppContext::Instance().client;
    if (!client) return;
    switch (event.event) {
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_MAXIMIZED:
            // What the window showed is gone: the next pass draws it again.
            if (auto render = AppContext::Instance().render) render->Invalidate();
            break;
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_RESTORED:
            if (auto render = AppContext::Instance().render) render->Invalidate();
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
            // A closed window leaves by the same way as a quit signal: the pushed event is fetched
            // by the inner loop of Run, which is still draining the queue.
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
    // The page gets the key before the edit command it may stand for. Auto-repeated presses are
    // not told apart, so a held shortcut repeats its command.
    client->SendKeyEvent(key);
    if (!down) return;
    // Command+A sets this, and the text event that may follow is dropped; a later press of A alone
    // clears it, and its text goes through. Releases return above and leave it as it was.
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
            // The step is computed even without a client, so that wheel_ sees each wheel event. It
            // is sent at the position of the last motion, while a click carries its own.
            WheelStep::Delta delta =
                wheel_.Next(event.wheel.timestamp, event.wheel.x, event.wheel.y,
                            event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED);
            if (client) client->SendMouseWheel(mouse_x_, mouse_y_, 0, delta.x, delta.y);
            break;
        }
        case kDrawEvent:
            // One that came before the filter took them over: the next drawing step draws.
            if (auto render = context.render) render->Invalidate();
            break;
        default:
            break;
    }
}

}  // namespace quentava
