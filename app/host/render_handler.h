// The page's picture: each paint of the view is copied into an SDL streaming texture, and once per
// loop pass the compositor draws the video under it and presents. Main thread only; texture_lock_
// guards the texture against its replacement while a draw runs.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <mutex>
#include <vector>

#include "app/host/frame_pacer.h"

namespace quentava {

class RenderHandler {
  public:
    RenderHandler() = default;
    ~RenderHandler();
    RenderHandler(const RenderHandler&) = delete;
    RenderHandler& operator=(const RenderHandler&) = delete;

    void GetViewRect(int& x, int& y, int& w, int& h) const;
    // Premultiplied BGRA rows from the view.
    void OnPaint(const uint8_t* pixels, int width, int height, int stride);
    void SetViewSize(int w, int h);
    // The window's renderer (the window owns it). The texture of the previous one goes; null
    // lets go of the renderer before the window destroys it.
    void SetRenderer(SDL_Renderer* renderer);
    void Draw();

    SDL_Texture* texture() const { return texture_; }

  private:
    bool MakeTexture(int width, int height);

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
};

// Straight alpha from premultiplied BGRA, in place: what a renderer without a premultiplied blend
// mode needs.
void Unpremultiply(uint8_t* bgra, size_t pixels);

}  // namespace quentava
