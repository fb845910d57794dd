// The page's premultiplied pixels over what lies below, on a software renderer (which has no
// premultiplied blend mode, so the page is converted on upload).
#include <gtest/gtest.h>

#include "app/host/render_handler.h"
#include "app/host/window_renderer.h"
#include "common/c_handle.h"

namespace quentava {
namespace {

using SurfacePtr = CHandle<SDL_Surface, SDL_FreeSurface>;
using RendererPtr = CHandle<SDL_Renderer, SDL_DestroyRenderer>;

struct Rgb {
    int r, g, b;
};

// One page pixel (premultiplied B, G, R, A) drawn over a background colour.
Rgb Composite(const uint8_t page[4], Rgb below) {
    // The declaration order matters: locals are destroyed in reverse, so the renderer goes before
    // the surface it draws on.
    SurfacePtr target(SDL_CreateRGBSurfaceWithFormat(0, 4, 4, 32, SDL_PIXELFORMAT_ARGB8888));
    RendererPtr renderer(SDL_CreateSoftwareRenderer(target.get()));
    RenderHandler render;
    render.SetRenderer(renderer.get());
    render.SetViewSize(4, 4);
    std::vector<uint8_t> pixels(4 * 4 * 4);
    for (size_t i = 0; i < pixels.size(); i += 4)
        std::copy(page, page + 4, pixels.begin() + long(i));
    // The last argument is the length of a row in bytes: 4 pixels of 4 bytes each.
    render.OnPaint(pixels.data(), 4, 4, 16);
    SDL_SetRenderDrawColor(renderer.get(), Uint8(below.r), Uint8(below.g), Uint8(below.b), 255);
    SDL_RenderClear(renderer.get());
    SDL_RenderCopy(renderer.get(), render.texture(), nullptr, nullptr);
    // SDL may queue drawing commands. Presenting carries them out, so it has to come before the
    // surface's memory is read.
    SDL_RenderPresent(renderer.get());
    // With 4 pixels to a row, index 5 is row 1, column 1, a pixel away from the edges.
    uint32_t pixel = static_cast<uint32_t*>(target->pixels)[5];
    // Detaches the handler while the renderer still exists, so that it holds no pointer to a
    // destroyed one.
    render.SetRenderer(nullptr);
    return {int(pixel >> 16 & 0xff), int(pixel >> 8 & 0xff), int(pixel & 0xff)};
}

TEST(Render, PremultipliedPixelsBlendLikeTheEngineMeantThem) {
    // Full red at half coverage: 128 is already 255 scaled by the alpha. Over blue the result is
    // red 128 and blue 255 * (1 - 128/255) = 127. Applying alpha to the red a second time would
    // give about 64.
    const uint8_t half_red[4] = {0, 0, 128, 128};
    Rgb over_blue = Composite(half_red, {0, 0, 255});
    EXPECT_NEAR(over_blue.r, 128, 1);
    EXPECT_EQ(over_blue.g, 0);
    EXPECT_NEAR(over_blue.b, 127, 1);

    const uint8_t clear[4] = {0, 0, 0, 0};
    Rgb untouched = Composite(clear, {10, 20, 30});
    EXPECT_EQ(untouched.r, 10);
    EXPECT_EQ(untouched.g, 20);
    EXPECT_EQ(untouched.b, 30);

    const uint8_t opaque_green[4] = {0, 200, 0, 255};
    EXPECT_EQ(Composite(opaque_green, {0, 0, 255}).g, 200);
}

TEST(Render, UnpremultiplyKeepsOpaqueAndClearPixels) {
    // Each colour is scaled by 255/alpha and rounded: 64 * 255 / 128 = 127.5 gives 128, and 32
    // gives 64. The alpha of 255 leaves its pixel unchanged, and the alpha of 0 must not lead to a
    // division by zero. The second argument counts pixels, not bytes.
    uint8_t pixels[] = {64, 32, 16, 128, 1, 2, 3, 255, 0, 0, 0, 0};
    Unpremultiply(pixels, 3);
    EXPECT_EQ(pixels[0], 128);
    EXPECT_EQ(pixels[1], 64);
    EXPECT_EQ(pixels[2], 32);
    EXPECT_EQ(pixels[4], 1);
    EXPECT_EQ(pixels[7], 255);
    EXPECT_EQ(pixels[11], 0);
}

// What Mesa's drivers report as GL_RENDERER.
TEST(Render, MesasSoftwareRasterisersAreToldFromGraphicsDrivers) {
    // The name may stand anywhere in the text, as in the last string, where "llvmpipe" follows a
    // prefix.
    for (const char* software :
         {"llvmpipe (LLVM 15.0.6, 256 bits)", "softpipe", "Software Rasterizer",
          "Gallium 0.4 on llvmpipe (LLVM 3.4, 128 bits)"})
        EXPECT_TRUE(IsSoftwareRasteriser(software)) << software;
    // Mentioning LLVM is not enough to count as software: the AMD driver names it too while
    // drawing on the card.
    for (const char* hardware :
         {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)",
          "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", "virgl", ""})
        EXPECT_FALSE(IsSoftwareRasteriser(hardware)) << hardware;
}

}  // namespace
}  // namespace quentava
