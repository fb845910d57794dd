/*
 * Puts a picture into the streaming texture held in a slot. UploadPicture looks the format up in a
 * table, makes the slot's texture fit, then copies planes, copies packed rows, or converts to BGRA
 * and uploads the result. Slot and conversion picture carry over between calls, so a stream of
 * equal pictures creates no new texture. The slot also records whether rows went up in reverse
 * order.
 */
#include "media/compositor/texture_upload.h"

#include <array>
#include <cstdio>

namespace quentava::compositor {
namespace {

// The two names in a row often differ because FFmpeg names the bytes in memory order, while SDL's
// 8888 names go from the highest bits of an integer down: on a little-endian machine BGRA bytes
// read as ARGB8888.
struct FormatRow {
    AVPixelFormat picture;
    SdlFormat texture;
};

// FFmpeg formats that SDL shows as they are; only the four with alpha are blended.
constexpr std::array<FormatRow, 19> kFormatMap{{
    {AV_PIX_FMT_RGB8, {SDL_PIXELFORMAT_RGB332, false}},
    {AV_PIX_FMT_RGB444LE, {SDL_PIXELFORMAT_RGB444, false}},
    {AV_PIX_FMT_RGB555LE, {SDL_PIXELFORMAT_RGB555, false}},
    {AV_PIX_FMT_BGR555LE, {SDL_PIXELFORMAT_BGR555, false}},
    {AV_PIX_FMT_RGB565LE, {SDL_PIXELFORMAT_RGB565, false}},
    {AV_PIX_FMT_BGR565LE, {SDL_PIXELFORMAT_BGR565, false}},
    {AV_PIX_FMT_RGB24, {SDL_PIXELFORMAT_RGB24, false}},
    {AV_PIX_FMT_BGR24, {SDL_PIXELFORMAT_BGR24, false}},
    {AV_PIX_FMT_BGR0, {SDL_PIXELFORMAT_RGB888, false}},
    {AV_PIX_FMT_RGB0, {SDL_PIXELFORMAT_BGR888, false}},
    {AV_PIX_FMT_0BGR, {SDL_PIXELFORMAT_RGBX8888, false}},
    {AV_PIX_FMT_0RGB, {SDL_PIXELFORMAT_BGRX8888, false}},
    {AV_PIX_FMT_BGRA, {SDL_PIXELFORMAT_ARGB8888, true}},
    {AV_PIX_FMT_ABGR, {SDL_PIXELFORMAT_RGBA8888, true}},
    {AV_PIX_FMT_RGBA, {SDL_PIXELFORMAT_ABGR8888, true}},
    {AV_PIX_FMT_ARGB, {SDL_PIXELFORMAT_BGRA8888, true}},
    {AV_PIX_FMT_YUV420P, {SDL_PIXELFORMAT_IYUV, false}},
    {AV_PIX_FMT_YUYV422, {SDL_PIXELFORMAT_YUY2, false}},
    {AV_PIX_FMT_UYVY422, {SDL_PIXELFORMAT_UYVY, false}},
}};

// What every other format is converted to.
constexpr SdlFormat kConverted{SDL_PIXELFORMAT_ARGB8888, false};

bool FitTexture(SDL_Renderer* renderer, const AVFrame& picture, SdlFormat wanted,
                TextureSlot& slot) {
    // A texture belongs to the renderer that created it, so a change of renderer calls for a new
    // one even when size and format are the same.
    if (slot.texture && slot.renderer == renderer && slot.format == wanted.format &&
        slot.width == picture.width && slot.height == picture.height &&
        slot.blend == wanted.blend) {
        return true;
    }
    // Emptied before the attempt: after a failure nothing here can match, and the next call tries
    // again.
    slot = TextureSlot{};
    TexturePtr texture(SDL_CreateTexture(renderer, wanted.format, SDL_TEXTUREACCESS_STREAMING,
                                         picture.width, picture.height));
    if (!texture ||
        SDL_SetTextureBlendMode(texture.get(),
                                wanted.blend ? SDL_BLENDMODE_BLEND : SDL_BLENDMODE_NONE) != 0) {
        std::fputs("bad INL_SDL_realloc_texture\n", stderr);
        return false;
    }
    slot = TextureSlot{std::move(texture), renderer,     wanted.format, picture.width,
                       picture.height,     wanted.blend, false};
    return true;
}

// Planar 4:2:0. Line sizes all negative mean the rows run upwards in memory: the upload starts at
// the last row and the texture is drawn mirrored. Mixed signs are no layout SDL can take.
void UploadPlanes(const AVFrame& picture, TextureSlot& slot) {
    const int* line = picture.linesize;
    if (line[0] > 0 && line[1] > 0 && line[2] > 0) {
        SDL_UpdateYUVTexture(slot.texture.get(), nullptr, picture.data[0], line[0], picture.data[1],
                             line[1], picture.data[2], line[2]);
        slot.flipped = false;
    } else if (line[0] < 0 && line[1] < 0 && line[2] < 0) {
        // Rounded up for odd heights: 5 rows of luma have 3 rows of chroma, the last at index 2.
        int chromaRows = (picture.height + 1) / 2;
        // With a line size of -640 and 480 rows, the lowest address is 640 * 479 bytes before
        // data[0], and SDL gets the positive pitch 640. The cast makes the product pointer-sized,
        // so it cannot overflow an int on 64-bit systems.
        SDL_UpdateYUVTexture(
            slot.texture.get(), nullptr,
            picture.data[0] + static_cast<ptrdiff_t>(line[0]) * (picture.height - 1), -line[0],
            picture.data[1] + static_cast<ptrdiff_t>(line[1]) * (chromaRows - 1), -line[1],
            picture.data[2] + static_cast<ptrdiff_t>(line[2]) * (chromaRows - 1), -line[2]);
        slot.flipped = true;
    }
}

void UploadPacked(const AVFrame& picture, TextureSlot& slot) {
    int line = picture.linesize[0];
    if (line > 0) {
        SDL_UpdateTexture(slot.texture.get(), nullptr, picture.data[0], line);
        slot.flipped = false;
    } else if (line < 0) {
        // The same step back to the lowest address as for planes, with a single plane.
        SDL_UpdateTexture(slot.texture.get(), nullptr,
                          picture.data[0] + static_cast<ptrdiff_t>(line) * (picture.height - 1),
                          -line);
        slot.flipped = true;
    }
}

void UploadConverted(const AVFrame& picture, TextureSlot& slot, Conversion& conversion) {
    video::FramePtr& out = conversion.picture;
    // The target picture is kept and only replaced when the size changes.
    if (!out || out->width != picture.width || out->height != picture.height) {
        out.reset(av_frame_alloc());
        if (!out) return;
        out->format = AV_PIX_FMT_BGRA;
        out->width = picture.width;
        out->height = picture.height;
        // Alignment 0 lets FFmpeg choose the padding, so a row may be longer than width * 4; the
        // upload therefore passes linesize[0] as the pitch.
        if (av_frame_get_buffer(out.get(), 0) < 0) {
            // Dropped, or the next call would take a picture without a buffer for one that fits.
            out.reset();
            return;
        }
    }
    if (conversion.scaler.Convert(picture, *out)) {
        SDL_UpdateTexture(slot.texture.get(), nullptr, out->data[0], out->linesize[0]);
    }
    slot.flipped = false;
}

}  // namespace

std::optional<SdlFormat> SdlFormatOf(AVPixelFormat format) {
    for (const auto& row : kFormatMap) {
        if (row.picture == format) return row.texture;
    }
    return std::nullopt;
}

bool UploadPicture(SDL_Renderer* renderer, const AVFrame& picture, TextureSlot& slot,
                   Conversion& conversion) {
    std::optional<SdlFormat> direct = SdlFormatOf(static_cast<AVPixelFormat>(picture.format));
    // Must come before the uploads, which write to the slot's texture. A format outside the table,
    // such as NV12, gets an ARGB8888 texture without blending.
    if (!FitTexture(renderer, picture, direct.value_or(kConverted), slot)) return false;
    if (!direct) {
        UploadConverted(picture, slot, conversion);
    } else if (direct->format == SDL_PIXELFORMAT_IYUV) {
        UploadPlanes(picture, slot);
    } else {
        UploadPacked(picture, slot);
    }
    return true;
}

}  // namespace quentava::compositor
