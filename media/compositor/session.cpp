#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>

#include "media/compositor/compositor.h"

namespace quentava::compositor {
namespace {

// A rectangle member: a number from 0 to 1.
bool Fraction(const cJSON* member, float& out) {
    if (!cJSON_IsNumber(member) || member->valuedouble < 0 || member->valuedouble > 1) {
        return false;
    }
    out = static_cast<float>(member->valuedouble);
    return true;
}

std::atomic<bool> g_draw_requested{false};

}  // namespace

void RequestDraw() {
    if (g_draw_requested.exchange(true)) return;
    SDL_Event event{};
    event.type = SDL_USEREVENT + 1;
    SDL_PushEvent(&event);
}

void TakeDrawRequest() {
    g_draw_requested = false;
}

void Compositor::Init() {
    // Once, before SDL's video starts; no thread of ours reads the environment meanwhile.
    setenv("SDL_RENDER_DIRECT3D_THREADSAFE", "true", 1);  // NOLINT(concurrency-mt-unsafe)
    // Without a display the draw function still serves renderers the application made itself.
    SDL_InitSubSystem(SDL_INIT_VIDEO);
}

long Compositor::DrawAddress(Session*) {
    return reinterpret_cast<long>(&copyTxt2Render);
}

int Compositor::SetCanvas(Session* session, const cJSON& json) {
    constexpr std::array<const char*, 5> kNames{"x", "y", "z", "w", "h"};
    std::array<const cJSON*, 5> members{};
    for (size_t i = 0; i < kNames.size(); ++i) {
        members[i] = cJSON_GetObjectItemCaseSensitive(&json, kNames[i]);
        if (members[i] == nullptr) {
            Module::Errors().Report("setJConfig:json format err");
            return -1;
        }
    }
    float x, y, w, h;
    if (!Fraction(members[0], x) || !Fraction(members[1], y) || !Fraction(members[3], w) ||
        !Fraction(members[4], h) || !cJSON_IsNumber(members[2])) {
        return -1;
    }

    if (session == nullptr) return -1;  // a rectangle belongs to a session
    auto& sessions = Module::Sessions();
    std::unique_lock guard(sessions.lock());
    if (sessions.Find(session) == nullptr) return -1;
    session->x = x;
    session->y = y;
    session->z = members[2]->valueint;
    session->w = w;
    session->h = h;
    session->renderer = nullptr;
    {
        std::lock_guard handover(session->handover);
        session->newPicture = false;
    }
    std::stable_sort(sessions.items().begin(), sessions.items().end(),
                     [](const auto& a, const auto& b) { return a->z < b->z; });
    guard.unlock();
    // The next pass draws the new place and gives the session its renderer back, without which
    // it takes no picture.
    RequestDraw();
    return 0;
}

// Takes a reference to the picture and exchanges it for the pending one: no pixels are copied on
// this thread.
int Compositor::Input(Session* session, const BufDesc* desc, const uint8_t*, int, void*) {
    if (session == nullptr) return 0;
    auto& sessions = Module::Sessions();
    std::shared_lock guard(sessions.lock());
    if (sessions.Find(session) == nullptr || desc == nullptr) return 0;
    if (desc->type != BUF_RAW_FRAME && desc->type != BUF_DECODED_FRAME) return 0;
    if (session->renderer.load() == nullptr) return 0;

    const AVFrame* picture = desc->type == BUF_RAW_FRAME ? desc->raw.frame : desc->decoded.frame;
    if (picture == nullptr) {
        session->releaseScaler = true;
        return 0;
    }
    video::FramePtr fresh = video::Reference(picture);
    if (!fresh) return 0;
    {
        std::lock_guard handover(session->handover);
        std::swap(fresh, session->pending);
        session->newPicture = true;
    }
    RequestDraw();
    return 0;  // `fresh` now holds the picture that was never shown, released here
}

}  // namespace quentava::compositor

long INL_NCONFIG_get_draw(void* session) {
    return quentava::compositor::Module::GetNConfig(session, "draw");
}

QUENTAVA_MODULE_EXPORTS(quentava::compositor::Compositor)
