// The compositor drawing into a real window on a private X server, with the renderer SDL chooses
// there, read back from the screen.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/orchestrator/module_loader.h"
#include "tests/support/pictures.h"
#include "tests/support/xvfb.h"

namespace quentava {
namespace {

// Takes a pixel packed as 0xRRGGBB. The casts keep the low eight bits of each shift, so whatever
// stands above bit 23 is dropped: 0xE61414 gives {230, 20, 20}.
test::Rgb FromScreen(uint32_t rgb) {
    return {static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8),
            static_cast<uint8_t>(rgb)};
}

TEST(CompositorWindow, DrawsPicturesAndThePageIntoAWindow) {
    test::Xvfb server(400, 300);
    ASSERT_TRUE(server.running());
    setenv("DISPLAY", server.display().c_str(), 1);  // before the module starts SDL's video
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);  // no desktop bus in tests

    ModuleTable table(QUENTAVA_STAGE_LIB);
    ModuleApi* display = table.Get(MODULE_VIDEO_DISPLAY);
    ASSERT_NE(display, nullptr);
    // The draw function is published as a number under a module-wide key, read with no session,
    // and cast back to a pointer. The signature written here must match the module's own, since
    // the cast checks nothing.
    auto draw = reinterpret_cast<int (*)(int, int, SDL_Renderer*, SDL_Texture*)>(
        display->getNConfig(nullptr, "draw"));
    ASSERT_EQ(SDL_WasInit(SDL_INIT_VIDEO), static_cast<Uint32>(SDL_INIT_VIDEO));

    SDL_Window* window = SDL_CreateWindow("compositor", 0, 0, 400, 300, SDL_WINDOW_BORDERLESS);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, 0);
    ASSERT_NE(renderer, nullptr) << SDL_GetError();
    SDL_RendererInfo info{};
    SDL_GetRendererInfo(renderer, &info);
    RecordProperty("renderer", info.name);

    // The front canvas is configured before the back one, so z has to decide what lies on top.
    // Canvas values are fractions of the window: x 0.5 of 400 puts the front's left edge at 200,
    // so x = 300 hits both canvases and x = 100 only the back one.
    void* back = display->createSession();
    void* front = display->createSession();
    ASSERT_EQ(display->setJConfig(front, "canvas", R"({"x":0.5,"y":0,"z":1,"w":0.5,"h":1})"), 0);
    ASSERT_EQ(display->setJConfig(back, "canvas", R"({"x":0,"y":0,"z":0,"w":1,"h":1})"), 0);
    draw(400, 300, renderer, nullptr);

    video::FramePtr red = test::SolidPicture(AV_PIX_FMT_YUV420P, 64, 48, {230, 20, 20});
    video::FramePtr blue = test::SolidPicture(AV_PIX_FMT_NV12, 64, 48, {30, 40, 220});
    // The descriptor holds a bare frame pointer. The owners, red and blue, live to the end of the
    // test, past the last draw.
    BufDesc picture{.decoded = {BUF_DECODED_FRAME, red.get(), 0, 0, 0, 0}};
    display->getCallback(back)(back, &picture, nullptr, 0, nullptr);
    picture.decoded.frame = blue.get();
    display->getCallback(front)(front, &picture, nullptr, 0, nullptr);

    // A page that is transparent but for an opaque band at the top.
    SDL_Texture* page = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888,
                                          SDL_TEXTUREACCESS_STREAMING, 400, 300);
    SDL_SetTextureBlendMode(page, SDL_BLENDMODE_BLEND);
    // Zero is transparent in ARGB8888, and blending lets the pictures show through it. The fill
    // covers 400 * 30 pixels, the top 30 rows, so y = 10 is page and y = 150 is picture.
    std::vector<uint32_t> pixels(400 * 300, 0);
    std::fill(pixels.begin(), pixels.begin() + 400 * 30, 0xFFFFFFFFu);
    SDL_UpdateTexture(page, nullptr, pixels.data(), 400 * 4);

    // The window appears on the server asynchronously, so each try drains events, draws again and
    // reads the pixel anew. The tolerance of 12 leaves room for rounding in the YUV conversion.
    auto shows = [&](int x, int y, test::Rgb colour) {
        return test::WaitUntil(
            [&] {
                SDL_Event event;
                while (SDL_PollEvent(&event)) {
                }
                draw(400, 300, renderer, page);
                return test::Near(FromScreen(server.Pixel(x, y)), colour, 12);
            },
            5000);
    };
    EXPECT_TRUE(shows(100, 150, {230, 20, 20}));   // z 0
    EXPECT_TRUE(shows(300, 150, {30, 40, 220}));   // z 1 over it, converted from NV12
    EXPECT_TRUE(shows(100, 10, {255, 255, 255}));  // the page over both
    EXPECT_TRUE(shows(300, 10, {255, 255, 255}));

    // With the sessions gone, the draw has only the page left to show. The texture goes before its
    // renderer, because destroying a renderer also frees its textures.
    display->deleteSession(nullptr);
    draw(400, 300, renderer, page);
    SDL_DestroyTexture(page);
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
}

}  // namespace
}  // namespace quentava
