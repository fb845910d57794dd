/*
 * Copies the page's paints into a texture and draws that texture when something has changed and
 * the display can take a frame. OnPaint and Invalidate only record what changed; Draw turns the
 * record into one frame and clears it, and NextDraw tells the main loop how long it may sleep
 * before that. A renderer must be set before paints are accepted, and a frame appears only once
 * the texture has the size of the view.
 */
#include "app/host/render_handler.h"

#include <algorithm>
#include <cstring>

#include "app/host/app_context.h"
#include "app/orchestrator/media.h"

namespace quentava {

// WindowClient's destructor calls SetRenderer(nullptr) while this object is still in the context,
// and then no texture is left to destroy here.
RenderHandler::~RenderHandler() {
    std::lock_guard guard(texture_lock_);
    if (texture_ != nullptr) SDL_DestroyTexture(texture_);
}

void RenderHandler::GetViewRect(int& x, int& y, int& w, int& h) const {
    x = y = 0;
    w = view_width_;
    h = view_height_;
}

void RenderHandler::SetViewSize(int w, int h) {
    // The texture keeps its old size here; OnPaint replaces it when the first paint of the new
    // size arrives.
    if (w != view_width_ || h != view_height_) changed_ = whole_ = true;
    view_width_ = w;
    view_height_ = h;
}

void RenderHandler::SetRenderer(SDL_Renderer* renderer) {
    // WindowClient::SetSize passes its renderer at each resize, and the same one must not cost the
    // page its texture.
    if (renderer == renderer_) return;
    {
        std::lock_guard guard(texture_lock_);
        // SDL destroys a renderer's textures along with it, so the texture goes, and its pointer
        // with it, while the old renderer still exists.
        if (texture_ != nullptr) SDL_DestroyTexture(texture_);
        texture_ = nullptr;
        texture_renderer_ = nullptr;
    }
    renderer_ = renderer;
    changed_ = whole_ = true;
    keeps_frame_ = false;
    if (renderer_ == nullptr) return;
    SDL_RendererInfo info{};
    // SDL's software renderer reports that it waits for the display, and presents at once.
    bool known = SDL_GetRendererInfo(renderer_, &info) == 0;
    keeps_frame_ = known && SDL_strcmp(info.name, "software") == 0;
    // The clock paces the frames wherever presenting may not block: without the vsync flag, with
    // the software renderer, or when the renderer's properties are unknown.
    paced_ = !known || !(info.flags & SDL_RENDERER_PRESENTVSYNC) || keeps_frame_;
    SDL_DisplayMode mode{};
    SDL_Window* window = SDL_RenderGetWindow(renderer_);
    int display = window != nullptr ? SDL_GetWindowDisplayIndex(window) : 0;
    pacer_.SetRate(
        SDL_GetCurrentDisplayMode(display < 0 ? 0 : display, &mode) == 0 ? mode.refresh_rate : 60);
}

bool RenderHandler::MakeTexture(int width, int height) {
    std::lock_guard guard(texture_lock_);
    if (texture_ != nullptr) SDL_DestroyTexture(texture_);
    texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                 width, height);
    // With texture_ left null, the next paint tries again.
    if (texture_ == nullptr) return false;
    // The page's pixels are premultiplied: the source is added as it is, the target is kept by
    // what the source leaves of it. Half-transparent red over blue gives (128, 0, 127).
    SDL_BlendMode premultiplied = SDL_ComposeCustomBlendMode(
        SDL_BLENDFACTOR_ONE, SDL_BLENDFACTOR_ONE_MINUS_SRC_ALPHA, SDL_BLENDOPERATION_ADD,
        SDL_BLENDFACTOR_ONE, SDL_BLENDFACTOR_ONE_MINUS_SRC_ALPHA, SDL_BLENDOPERATION_ADD);
    premultiplied_ = SDL_SetTextureBlendMode(texture_, premultiplied) == 0;
    // Ordinary blending multiplies the source by its alpha, so in this mode OnPaint must divide
    // the alpha out first.
    if (!premultiplied_ && SDL_SetTextureBlendMode(texture_, SDL_BLENDMODE_BLEND) != 0) {
        SDL_DestroyTexture(texture_);
        texture_ = nullptr;
        return false;
    }
    texture_width_ = width;
    texture_height_ = height;
    texture_renderer_ = renderer_;
    return true;
}

void RenderHandler::OnPaint(const uint8_t* pixels, int width, int height, int stride,
                            std::optional<SDL_Rect> damage) {
    if (pixels == nullptr || renderer_ == nullptr || width <= 0 || height <= 0) return;
    const SDL_Rect all{0, 0, width, height};
    SDL_Rect area = all;
    if (texture_ == nullptr || width != texture_width_ || height != texture_height_ ||
        renderer_ != texture_renderer_) {
        // A new texture holds no picture yet, so area stays the full view and the damage is
        // ignored.
        if (!MakeTexture(width, height)) return;
        whole_ = true;
    } else if (damage && !SDL_IntersectRect(&*damage, &all, &area)) {
        return;
    }
    void* target = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(texture_, &area, &target, &pitch) != 0) return;
    auto* rows = static_cast<uint8_t*>(target);
    // With a stride of 400, an area starting at x 2, y 3 begins at byte 3 * 400 + 2 * 4 = 1208.
    // Rows are copied singly because the texture's pitch may differ from the stride.
    const uint8_t* source = pixels + size_t(area.y) * size_t(stride) + size_t(area.x) * 4;
    for (int row = 0; row < area.h; ++row) {
        uint8_t* line = rows + size_t(row) * size_t(pitch);
        memcpy(line, source + size_t(row) * size_t(stride), size_t(area.w) * 4);
        if (!premultiplied_) Unpremultiply(line, size_t(area.w));
    }
    SDL_UnlockTexture(texture_);
    changed_ = true;
    // Paints add up until the next Draw: 10 by 10 squares at (0, 0) and (20, 20) become one
    // rectangle of 30 by 30.
    if (page_damage_) {
        SDL_UnionRect(&*page_damage_, &area, &*page_damage_);
    } else {
        page_damage_ = area;
    }
}

std::array<Uint8, 4> RenderHandler::FillColour() const {
    std::array<Uint8, 4> colour{};
    SDL_GetRenderDrawColor(renderer_, &colour[0], &colour[1], &colour[2], &colour[3]);
    return colour;
}

bool RenderHandler::Pending() const {
    // WindowClient::SetFillColor changes the renderer's colour without calling Invalidate; this
    // comparison is what notices it.
    return renderer_ != nullptr && texture_ != nullptr &&
           (changed_ || FillColour() != drawn_colour_);
}

std::optional<RenderHandler::Clock::time_point> RenderHandler::NextDraw(
    Clock::time_point now) const {
    if (!Pending()) return std::nullopt;
    return paced_ ? std::max(now, pacer_.Next()) : now;
}

void RenderHandler::Draw(Clock::time_point now) {
    if (!Pending()) return;
    // Returning before changed_ is cleared keeps the frame pending, and NextDraw goes on reporting
    // its time.
    if (paced_ && !pacer_.Due(now)) return;
    changed_ = false;
    std::array<Uint8, 4> colour = FillColour();
    // A partial draw needs known damage, an unchanged fill colour and a renderer that keeps the
    // last frame. When whole is false, damage therefore holds a value.
    bool whole = whole_ || !page_damage_ || colour != drawn_colour_ || !keeps_frame_;
    std::optional<SDL_Rect> damage = page_damage_;
    whole_ = false;
    page_damage_.reset();
    drawn_colour_ = colour;
    // Held through the draw function. The mutex is not recursive, so that function must not lead
    // back to SetRenderer or to a paint that replaces the texture.
    std::lock_guard guard(texture_lock_);
    // Between a resize and the page's first paint at the new size there is nothing to draw; that
    // paint brings the next frame.
    if (view_width_ != texture_width_ || view_height_ != texture_height_ ||
        renderer_ != texture_renderer_) {
        return;
    }
    // A change of the page alone is drawn within its rectangle; the draw function widens it to
    // the whole window when it has pictures to draw.
    if (!whole) SDL_RenderSetClipRect(renderer_, &*damage);
    if (draw_) {
        draw_(view_width_, view_height_, renderer_, texture_);
    } else if (auto media = AppContext::Instance().media) {
        media->DrawFrame(view_width_, view_height_, renderer_, texture_);
    }
    // The clip rectangle stays with the renderer and would cut the next full frame.
    if (!whole) SDL_RenderSetClipRect(renderer_, nullptr);
}

void Unpremultiply(uint8_t* bgra, size_t pixels) {
    for (size_t i = 0; i < pixels; ++i, bgra += 4) {
        unsigned alpha = bgra[3];
        // Alpha 0 would divide by zero, and at 255 the two forms are equal.
        if (alpha == 0 || alpha == 255) continue;
        // Adding half of alpha rounds to nearest: 64 at alpha 128 gives (16320 + 64) / 128 = 128.
        // The cap catches a colour above its alpha, where 200 at alpha 100 would give 510.
        for (int c = 0; c < 3; ++c)
            bgra[c] = uint8_t(std::min(255u, (bgra[c] * 255u + alpha / 2) / alpha));
    }
}

}  // namespace quentava
