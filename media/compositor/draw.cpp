#include <cmath>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "media/compositor/compositor.h"
#include "media/compositor/texture_upload.h"

namespace quentava::compositor {
namespace {

// Sessions marked deleted leave the list here, on the main thread that owns their textures.
void FreeDeleted() {
    auto& sessions = Module::Sessions();
    std::vector<std::unique_ptr<DisplaySession>> doomed;
    {
        std::unique_lock guard(sessions.lock());
        doomed = sessions.Unlink([](const DisplaySession& s) { return s.deleted.load(); });
    }
}  // freed outside the lock

void DrawSession(DisplaySession& session, SDL_Renderer* renderer, int width, int height) {
    session.renderer = renderer;
    if (session.releaseScaler.exchange(false)) session.conversion.Reset();

    bool fresh = false;
    {
        std::lock_guard handover(session.handover);
        if (session.newPicture) {
            std::swap(session.displayed, session.pending);
            session.newPicture = false;
            fresh = session.displayed != nullptr;
        }
    }
    if (fresh && !UploadPicture(renderer, *session.displayed, session.slot, session.conversion)) {
        return;
    }

    TextureSlot& slot = session.slot;
    if (!slot.texture || slot.renderer != renderer) return;
    session.target = SDL_Rect{static_cast<int>(std::trunc(session.x * static_cast<float>(width))),
                              static_cast<int>(std::trunc(session.y * static_cast<float>(height))),
                              static_cast<int>(std::trunc(session.w * static_cast<float>(width))),
                              static_cast<int>(std::trunc(session.h * static_cast<float>(height)))};
    if (slot.flipped) {
        SDL_RenderCopyEx(renderer, slot.texture.get(), nullptr, &session.target, 0, nullptr,
                         SDL_FLIP_VERTICAL);
    } else {
        SDL_RenderCopy(renderer, slot.texture.get(), nullptr, &session.target);
    }
}

}  // namespace
}  // namespace quentava::compositor

int copyTxt2Render(int width, int height, SDL_Renderer* renderer, SDL_Texture* page) {
    using namespace quentava::compositor;
    if (renderer == nullptr) {
        FreeDeleted();
        return 0;
    }
    TakeDrawRequest();
    FreeDeleted();

    auto& sessions = Module::Sessions();
    std::shared_lock guard(sessions.lock());
    // A draw within a clip rectangle keeps the rest of the last frame; it is for a change of the
    // page alone. Any picture to draw makes it a draw of the whole window.
    SDL_Rect clip{};
    if (SDL_RenderIsClipEnabled(renderer) == SDL_TRUE) {
        SDL_RenderGetClipRect(renderer, &clip);
        for (const auto& session : sessions.items()) {
            if (session->deleted.load()) continue;
            std::lock_guard handover(session->handover);
            if (session->newPicture || session->slot.texture) {
                SDL_RenderSetClipRect(renderer, nullptr);
                break;
            }
        }
    }
    if (SDL_RenderIsClipEnabled(renderer) == SDL_TRUE) {
        // The clear would ignore the clip rectangle.
        SDL_BlendMode blend = SDL_BLENDMODE_NONE;
        SDL_GetRenderDrawBlendMode(renderer, &blend);
        SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_NONE);
        SDL_RenderFillRect(renderer, &clip);
        SDL_SetRenderDrawBlendMode(renderer, blend);
    } else {
        SDL_RenderClear(renderer);
    }
    for (const auto& session : sessions.items()) {
        // Marked since the sessions were freed above: drawn no more.
        if (!session->deleted.load()) DrawSession(*session, renderer, width, height);
    }
    if (page != nullptr) SDL_RenderCopy(renderer, page, nullptr, nullptr);
    SDL_RenderPresent(renderer);
    return 0;
}
