// One render rectangle of the compositor and the texture its pictures are uploaded into.
//
// Threads: the input function (the upstream chain's thread) hands pictures over through `pending`;
// everything else that changes while pictures flow belongs to the application's main thread, which
// runs the draw pass. Rectangle and order are written under the module's list write lock.
#pragma once

#include <SDL.h>

#include <atomic>
#include <mutex>

#include "media/contract/session_list.h"
#include "media/video/ffmpeg_handles.h"
#include "media/video/scaler.h"

namespace quentava::compositor {

using TexturePtr = CHandle<SDL_Texture, SDL_DestroyTexture>;

// The streaming texture a session draws and what it was made for.
struct TextureSlot {
    TexturePtr texture;
    SDL_Renderer* renderer = nullptr;
    Uint32 format = SDL_PIXELFORMAT_UNKNOWN;
    int width = 0;
    int height = 0;
    bool blend = false;
    bool flipped = false;  // uploaded bottom row first: drawn mirrored back upright
};

// Pictures SDL cannot show as they are go through BGRA. The scaler writes into a padded picture of
// ours (it may write past the end of a row), which is then uploaded.
struct Conversion {
    video::Scaler scaler;
    video::FramePtr picture;

    void Reset() {
        scaler.Reset();
        picture.reset();
    }
};

struct DisplaySession : contract::SessionBase {
    // Fractions of the target size, and the drawing order; guarded by the list lock.
    float x = 0, y = 0, w = 0, h = 0;
    int z = 0;

    // The renderer of the last draw pass; null before the first one and after each "canvas".
    // Pictures are taken only while it is set.
    std::atomic<SDL_Renderer*> renderer{nullptr};

    // Main thread only.
    TextureSlot slot;
    SDL_Rect target{};
    Conversion conversion;
    video::FramePtr displayed;

    // Set by an end of stream; the draw pass releases the scaler, which only it uses.
    std::atomic<bool> releaseScaler{false};

    std::mutex handover;
    video::FramePtr pending;  // guarded by handover
    bool newPicture = false;  // guarded by handover
};

}  // namespace quentava::compositor
