// The page's picture: each paint of the view is copied into an SDL streaming texture, and when
// something on screen has changed the compositor draws the video under it and presents. An
// unchanged window is not drawn again. Main thread only; texture_lock_ guards the texture against
// its replacement while a draw runs.
#pragma once

#include <SDL.h>

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "app/host/frame_pacer.h"

namespace quentava {

class RenderHandler {
  public:
    using Clock = FramePacer::Clock;
    // Draws one frame: the video under the page, the page over it, then presents. Unset, the
    // display module's draw function does, through the media orchestrator.
    using DrawFunction =
        std::function<void(int width, int height, SDL_Renderer* renderer, SDL_Texture* page)>;

    RenderHandler() = default;
    ~RenderHandler();
    RenderHandler(const RenderHandler&) = delete;
    RenderHandler& operator=(const RenderHandler&) = delete;

    void GetViewRect(int& x, int& y, int& w, int& h) const;
    // Premultiplied BGRA rows from the view. Only `damage` is copied into the texture, unless the
    // texture is new; no damage is the whole view.
    void OnPaint(const uint8_t* pixels, int width, int height, int stride,
                 std::optional<SDL_Rect> damage = std::nullopt);
    void SetViewSize(int w, int h);
    // The window's renderer (the window owns it). The texture of the previous one goes; null
    // lets go of the renderer before the window destroys it.
    void SetRenderer(SDL_Renderer* renderer);
    void SetDrawFunction(DrawFunction draw) { draw_ = std::move(draw); }

    // Something on screen changed other than the page (a new picture for a video rectangle, a
    // rectangle placed or removed, the window exposed): the next Draw draws.
    void Invalidate() { changed_ = whole_ = true; }
    // Draws a frame when something changed since the last one (the page painted, Invalidate, the
    // fill colour) and the display takes a frame at `now`.
    void Draw(Clock::time_point now = Clock::now());
    // When Draw has a frame to draw; none while nothing changed.
    std::optional<Clock::time_point> NextDraw(Clock::time_point now) const;

    SDL_Texture* texture() const { return texture_; }

  private:
    bool MakeTexture(int width, int height);
    // The renderer's draw colour, which the display module clears with.
    std::array<Uint8, 4> FillColour() const;
    bool Pending() const;

    int view_width_ = 0, view_height_ = 0;
    SDL_Renderer* renderer_ = nullptr;
    std::mutex texture_lock_;
    SDL_Texture* texture_ = nullptr;  // guarded by texture_lock_
    int texture_width_ = 0, texture_height_ = 0;
    SDL_Renderer* texture_renderer_ = nullptr;
    // The texture blends premultiplied pixels as they are; else they are made straight on upload.
    bool premultiplied_ = false;
    FramePacer pacer_;
    bool paced_ = false;  // presenting does not wait for the display
    DrawFunction draw_;
    bool changed_ = false;
    // What must be drawn: all of the window, or only where the page changed (`page_damage_`).
    bool whole_ = true;
    std::optional<SDL_Rect> page_damage_;
    // The renderer draws into the window's own pixels, which keep the last frame: a draw may be
    // limited to the part of the page that changed.
    bool keeps_frame_ = false;
    std::array<Uint8, 4> drawn_colour_{};  // the fill colour of the last frame
};

// Straight alpha from premultiplied BGRA, in place: what a renderer without a premultiplied blend
// mode needs.
void Unpremultiply(uint8_t* bgra, size_t pixels);

}  // namespace quentava
