// Uploading a picture into a session's streaming texture, on the main thread.
#pragma once

#include <SDL.h>

#include <optional>

#include "media/compositor/display_session.h"

namespace quentava::compositor {

struct SdlFormat {
    Uint32 format;
    bool blend;
};

// The SDL format that shows pictures of this FFmpeg format as they are; nullopt when they need
// converting to BGRA first.
std::optional<SdlFormat> SdlFormatOf(AVPixelFormat format);

// Makes the slot's texture fit the picture and uploads the picture into it. False, with the
// message printed, when no texture could be made: the session is skipped for this pass.
bool UploadPicture(SDL_Renderer* renderer, const AVFrame& picture, TextureSlot& slot,
                   Conversion& conversion);

}  // namespace quentava::compositor
