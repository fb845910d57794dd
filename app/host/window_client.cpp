#include "app/host/window_client.h"

#include <algorithm>
#include <cstdio>

#include "app/host/app_context.h"
#include "app/host/browser_client.h"
#include "app/host/render_handler.h"
#include "app/host/window_renderer.h"
#include "platform/main_queue.h"
#include "platform/pointer.h"

namespace quentava {

WindowClient::~WindowClient() {
    if (auto render = AppContext::Instance().render) render->SetRenderer(nullptr);
    if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
    if (window_ != nullptr) SDL_DestroyWindow(window_);
}

void WindowClient::OnMain(const std::function<void()>& work) {
    // During shut-down the main thread no longer serves the queue: the work is dropped.
    platform::MainQueue::Instance().Sync(work);
}

void WindowClient::Show(const std::string& url) {
    if (window_ == nullptr) Resize(1000, 662);
    if (auto client = AppContext::Instance().client) client->CreateBrowser(url);
}

void WindowClient::SetSize(int w, int h) {
    OnMain([&] {
        if (window_ == nullptr) {
            window_ =
                SDL_CreateWindow(AppContext::Instance().title.c_str(), SDL_WINDOWPOS_UNDEFINED,
                                 SDL_WINDOWPOS_UNDEFINED, w, h, SDL_WINDOW_BORDERLESS);
            if (window_ == nullptr) return;
            renderer_ = MakeWindowRenderer(window_);
            if (renderer_ == nullptr) return;
            SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND);
            SDL_RendererInfo info{};
            if (SDL_GetRendererInfo(renderer_, &info) == 0) {
                printf("renderer: %s%s\n", info.name,
                       (info.flags & SDL_RENDERER_PRESENTVSYNC) ? ", synchronised" : "");
                fflush(stdout);
            }
        }
        int current_w = 0, current_h = 0;
        SDL_GetWindowSize(window_, &current_w, &current_h);
        if (current_w != w || current_h != h) SDL_SetWindowSize(window_, w, h);
        AppContext& context = AppContext::Instance();
        if (context.render) {
            context.render->SetRenderer(renderer_);
            context.render->SetViewSize(w, h);
        }
        if (context.client) context.client->WasResized(w, h);
    });
}

SizeLimit WindowClient::Largest() {
    SizeLimit limit;
    OnMain([&] {
        if (!SDL_WasInit(SDL_INIT_VIDEO)) return;
        int display = window_ != nullptr ? SDL_GetWindowDisplayIndex(window_) : 0;
        SDL_Rect bounds{};
        if (SDL_GetDisplayBounds(std::max(display, 0), &bounds) == 0) limit = {bounds.w, bounds.h};
        // The page is drawn as one texture of the window's size.
        SDL_RendererInfo info{};
        if (renderer_ != nullptr && SDL_GetRendererInfo(renderer_, &info) == 0) {
            auto tighter = [](int& side, int most) {
                if (most > 0 && (side == 0 || most < side)) side = most;
            };
            tighter(limit.w, info.max_texture_width);
            tighter(limit.h, info.max_texture_height);
        }
    });
    return limit;
}

DisplayArea WindowClient::Screen() const {
    DisplayArea area;
    if (window_ == nullptr) return area;
    SDL_Rect bounds{};
    if (SDL_GetDisplayBounds(std::max(SDL_GetWindowDisplayIndex(window_), 0), &bounds) == 0)
        area = {bounds.x, bounds.y, bounds.w, bounds.h};
    return area;
}

void WindowClient::Resize(int w, int h) {
    // The page may ask for any size; the window takes the nearest one the display can hold.
    WindowSize size = ClampedSize(w, h, Largest());
    w = size.w;
    h = size.h;
    if (state_ == kMaximized) {
        Normal();
        state_ = kNormal;
        if (w == width_ && h == height_) return;
    }
    SetSize(w, h);
    OnMain([&] {
        if (window_ == nullptr) return;
        WindowPosition at;
        SDL_GetWindowPosition(window_, &at.x, &at.y);
        if (width_ > 0 && height_ > 0) {
            // The centre stays, as far as the display lets it: the whole window stays on it.
            at = OnDisplay(CentredAfterResize(at, width_, height_, w, h), w, h, Screen());
            SDL_SetWindowPosition(window_, at.x, at.y);
        }
        // A restore returns here, where the window now stands.
        saved_x_ = at.x;
        saved_y_ = at.y;
    });
    width_ = w;
    height_ = h;
}

void WindowClient::Normal() {
    state_ = kNormal;
    OnMain([&] {
        if (window_ == nullptr) return;
        if (SDL_GetWindowFlags(window_) & SDL_WINDOW_MINIMIZED) SDL_RestoreWindow(window_);
        WindowPosition at = OnDisplay({saved_x_, saved_y_}, width_, height_, Screen());
        SDL_SetWindowPosition(window_, at.x, at.y);
    });
    SetSize(width_, height_);
}

void WindowClient::Minimize() {
    state_ = kMinimized;
    platform::MainQueue::Instance().Async([this] {
        if (window_ != nullptr) SDL_MinimizeWindow(window_);
    });
}

void WindowClient::Maximize(State state, bool usable) {
    state_ = state;
    SDL_Rect bounds{};
    bool found = false;
    OnMain([&] {
        if (window_ == nullptr) return;
        int display = SDL_GetWindowDisplayIndex(window_);
        if (display < 0) display = 0;
        found = (usable ? SDL_GetDisplayUsableBounds(display, &bounds)
                        : SDL_GetDisplayBounds(display, &bounds)) == 0;
        SDL_GetWindowPosition(window_, &saved_x_, &saved_y_);
        if (found) SDL_SetWindowPosition(window_, bounds.x, bounds.y);
    });
    if (found) SetSize(bounds.w, bounds.h);
}

void WindowClient::Maximize() {
    Maximize(kMaximized, true);
}
void WindowClient::FullScreen() {
    Maximize(kFullScreen, false);
}

void WindowClient::GetDesktopSize(int& w, int& h) {
    w = h = 0;
    OnMain([&] {
        SDL_Rect bounds{};
        if (SDL_WasInit(SDL_INIT_VIDEO) && SDL_GetDisplayBounds(0, &bounds) == 0) {
            w = bounds.w;
            h = bounds.h;
        }
    });
}

void WindowClient::SetMovableRect(int x, int y, int w, int h) {
    OnMain([&] { movable_ = {x, y, w, h}; });
}

void WindowClient::SetFillColor(int r, int g, int b) {
    OnMain([&] {
        if (renderer_ != nullptr) {
            SDL_SetRenderDrawColor(renderer_, Uint8(r & 0xff), Uint8(g & 0xff), Uint8(b & 0xff),
                                   255);
        }
    });
}

void WindowClient::Size(int& w, int& h) const {
    w = h = 0;
    if (window_ != nullptr) SDL_GetWindowSize(window_, &w, &h);
}

void WindowClient::OnMouseMove(int x, int y, uint32_t modifiers) {
    if (auto client = AppContext::Instance().client) client->SendMouseMove(x, y, modifiers);
}

bool WindowClient::ReleaseQueued() {
    SDL_PumpEvents();
    SDL_Event events[64];
    int count = SDL_PeepEvents(events, 64, SDL_PEEKEVENT, SDL_MOUSEBUTTONUP, SDL_MOUSEBUTTONUP);
    for (int i = 0; i < count; ++i) {
        if (events[i].button.button == SDL_BUTTON_LEFT) return true;
    }
    return false;
}

void WindowClient::OnMouseClick(int x, int y, uint32_t modifiers, platform::MouseButton button,
                                bool up, int click_count) {
    if (auto client = AppContext::Instance().client) {
        client->SendMouseClick(x, y, modifiers, button, up, click_count);
    }
    if (button != platform::MouseButton::kLeft) return;
    if (up) {
        dragging_ = false;
        return;
    }
    if (window_ == nullptr || !StartsDrag(movable_, x, y)) return;
    // A press whose release is already on its way is a click on the drag area, not a drag.
    if (ReleaseQueued()) return;
    int window_x = 0, window_y = 0;
    SDL_GetWindowPosition(window_, &window_x, &window_y);
    platform::PointerState pointer;
    platform::QueryPointer(window_, pointer);
    // Under a window manager the manager moves the window: it knows the screen's edges and keeps
    // its frame in step. Without one the window follows the pointer on the main loop.
    switch (platform::BeginWindowManagerMove(window_, pointer.x, pointer.y)) {
        case platform::HandOff::kHandedOver:
            handed_over_ = true;
            WatchSoon();
            return;
        case platform::HandOff::kReleased:
            return;
        case platform::HandOff::kNoManager:
            break;
    }
    drag_offset_x_ = window_x - pointer.x;
    drag_offset_y_ = window_y - pointer.y;
    dragging_ = true;
}

void WindowClient::WatchSoon() {
    // While the manager holds the pointer the window hears nothing, and the main loop may sleep.
    constexpr std::chrono::milliseconds kWatch{10};
    auto now = std::chrono::steady_clock::now();
    if (now < watch_due_) return;
    watch_due_ = now + kWatch;
    platform::MainQueue::Instance().After(watch_due_, [] {});
}

void WindowClient::FollowDrag() {
    if (handed_over_) {
        platform::PointerState pointer;
        platform::QueryPointer(window_, pointer);
        if (pointer.left) {
            WatchSoon();
        } else {
            // The button went up. Had it done so before the manager took the pointer, the manager
            // would never see the release and would go on moving the window with no button held;
            // a manager whose move ended with the release ignores this.
            handed_over_ = false;
            platform::CancelWindowManagerMove(window_);
        }
    }
    if (!dragging_ || window_ == nullptr) return;
    platform::PointerState pointer;
    platform::QueryPointer(window_, pointer);
    // The drag ends when the left button is no longer the only one held, even if its release
    // went elsewhere.
    if (!pointer.left_only) {
        dragging_ = false;
        return;
    }
    SDL_SetWindowPosition(window_, drag_offset_x_ + pointer.x, drag_offset_y_ + pointer.y);
}

}  // namespace quentava
