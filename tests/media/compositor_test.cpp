// The compositor through its staged library, drawing into SDL's software renderer and read back
// by pixels.
#include <SDL.h>
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "app/orchestrator/module_loader.h"
#include "tests/support/capture_output.h"
#include "tests/support/pictures.h"

namespace quentava {
namespace {

using test::Rgb;
using DrawFn = int (*)(int, int, SDL_Renderer*, SDL_Texture*);

// Any two of these colours differ by far more than the tolerances of 10 and 12 in at least one
// channel, so a near match identifies a single colour.
constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kRed{230, 20, 20};
constexpr Rgb kGreen{20, 200, 40};
constexpr Rgb kBlue{30, 40, 220};
constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kYellow{230, 220, 30};

// Sessions live in the module, not in the fixture, and a draw pass covers all of them. The usual
// order in a test is: create a rectangle, draw once so that the session gets the renderer, show a
// picture, draw again, then read pixels.
class CompositorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        api_ = table_.Get(MODULE_VIDEO_DISPLAY);
        ASSERT_NE(api_, nullptr);
        // The module hands out its draw function as a number under the key "draw", so it has to be
        // cast back to a function pointer.
        draw_ = reinterpret_cast<DrawFn>(api_->getNConfig(nullptr, "draw"));
        ASSERT_NE(draw_, nullptr);
        input_ = api_->getCallback(nullptr);
        MakeTarget(200, 100);
    }

    void TearDown() override {
        // A null handle deletes every session. The pass after it has to run here, because
        // renderer_ is destroyed only later, with the fixture.
        api_->deleteSession(nullptr);
        Draw();  // frees them while their renderer still exists
    }

    void MakeTarget(int width, int height) {
        // The renderer goes before the surface, since a software renderer draws into the surface's
        // memory and must not outlive it.
        renderer_.reset();
        // At() relies on this format: 32 bits a pixel, with red in bits 16 to 23.
        surface_.reset(
            SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_ARGB8888));
        ASSERT_TRUE(surface_);
        renderer_.reset(SDL_CreateSoftwareRenderer(surface_.get()));
        ASSERT_TRUE(renderer_);
        SDL_SetRenderDrawColor(renderer_.get(), 0, 0, 0, 255);
    }

    int Canvas(void* session, const std::string& json) {
        return api_->setJConfig(session, "canvas", json.c_str());
    }

    // Creates a session whose rectangle is given in fractions of the target: on the 200 x 100
    // target, x 0.25 and w 0.5 cover columns 50 to 149. The handle needs no cleanup in the test,
    // as TearDown deletes all sessions.
    void* Rectangle(float x, float y, float w, float h, int z) {
        void* session = api_->createSession();
        EXPECT_EQ(Canvas(session, "{\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) +
                                      ",\"z\":" + std::to_string(z) + ",\"w\":" +
                                      std::to_string(w) + ",\"h\":" + std::to_string(h) + "}"),
                  0);
        return session;
    }

    // As the decoder hands pictures on.
    void Show(void* session, const AVFrame* picture) {
        // The picture travels in the descriptor, so data is null and the length 0. A null picture
        // marks the end of the stream.
        BufDesc desc{.decoded = {BUF_DECODED_FRAME, const_cast<AVFrame*>(picture), 0, 0, 0, 0}};
        EXPECT_EQ(input_(session, &desc, nullptr, 0, nullptr), 0);
    }
    // As the camera hands pictures on, for the preview.
    void Preview(void* session, const AVFrame* picture) {
        BufDesc desc{.raw = {BUF_RAW_FRAME, const_cast<AVFrame*>(picture), "CAMERA"}};
        EXPECT_EQ(input_(session, &desc, nullptr, 0, nullptr), 0);
    }
    // The 32 x 16 picture is stretched over the whole rectangle, so any pixel inside it can be
    // sampled. The local reference ends on return; a later Draw works only because the module
    // holds its own.
    void ShowSolid(void* session, Rgb colour, AVPixelFormat format = AV_PIX_FMT_YUV420P) {
        video::FramePtr picture = test::SolidPicture(format, 32, 16, colour);
        Show(session, picture.get());
    }

    void Draw(SDL_Texture* page = nullptr) {
        EXPECT_EQ(draw_(surface_->w, surface_->h, renderer_.get(), page), 0);
    }

    // Steps by pitch, which counts bytes and may exceed width * 4. A pixel 0xFFE61414 gives {230,
    // 20, 20}, which is kRed.
    Rgb At(int x, int y) const {
        auto* row = static_cast<const uint8_t*>(surface_->pixels) + y * surface_->pitch;
        uint32_t pixel = reinterpret_cast<const uint32_t*>(row)[x];
        return Rgb{static_cast<uint8_t>(pixel >> 16), static_cast<uint8_t>(pixel >> 8),
                   static_cast<uint8_t>(pixel)};
    }

    // Static, so the library and its sessions are shared by all tests of this class that run in
    // one process.
    static ModuleTable table_;
    ModuleApi* api_ = nullptr;
    DrawFn draw_ = nullptr;
    BufCallBack input_ = nullptr;
    // Declared before renderer_, so that it is destroyed after it.
    CHandle<SDL_Surface, SDL_FreeSurface> surface_;
    CHandle<SDL_Renderer, SDL_DestroyRenderer> renderer_;
};

ModuleTable CompositorTest::table_{QUENTAVA_STAGE_LIB};

// The tolerance absorbs the rounding of conversions between YUV and RGB. The stringised argument
// names the pixel in a failure message.
#define EXPECT_COLOUR(actual, expected) \
    EXPECT_PRED3(test::Near, actual, expected, 10) << "at " #actual

TEST_F(CompositorTest, DrawsByAscendingZWithThePageOnTop) {
    // Created in the z order 2, 0, 1, so drawing in order of creation would give different pixels.
    // In columns, top covers 0 to 99, middle 50 to 149 and bottom the full width; the two at z 3
    // share the upper right corner.
    void* top = Rectangle(0, 0, 0.5, 1, 2);
    void* bottom = Rectangle(0, 0, 1, 1, 0);
    void* middle = Rectangle(0.25, 0, 0.5, 1, 1);
    // Equal z: the later session is drawn later.
    void* first = Rectangle(0.8, 0, 0.2, 0.5, 3);
    void* second = Rectangle(0.9, 0, 0.1, 0.5, 3);
    Draw();  // gives every session the renderer; only then are pictures taken
    ShowSolid(top, kRed);
    ShowSolid(bottom, kGreen);
    ShowSolid(middle, kBlue);
    ShowSolid(first, kYellow);
    ShowSolid(second, kWhite);

    // The page: transparent but for an opaque white band at the bottom.
    CHandle<SDL_Texture, SDL_DestroyTexture> page(SDL_CreateTexture(
        renderer_.get(), SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, 200, 100));
    ASSERT_TRUE(page);
    // With blending, the zero pixels of the page leave the sessions under it visible; a plain copy
    // would cover them.
    SDL_SetTextureBlendMode(page.get(), SDL_BLENDMODE_BLEND);
    std::vector<uint32_t> pixels(200 * 100, 0);
    // Rows 90 to 99 of the page become opaque white.
    std::fill(pixels.begin() + 200 * 90, pixels.end(), 0xFFFFFFFFu);
    SDL_UpdateTexture(page.get(), nullptr, pixels.data(), 200 * 4);

    Draw(page.get());
    EXPECT_COLOUR(At(10, 50), kRed);      // z 2 over z 1 and z 0
    EXPECT_COLOUR(At(60, 50), kRed);      // z 2 over z 1
    EXPECT_COLOUR(At(120, 50), kBlue);    // z 1 over z 0
    EXPECT_COLOUR(At(155, 50), kGreen);   // z 0 alone
    EXPECT_COLOUR(At(165, 20), kYellow);  // first of two at z 3
    EXPECT_COLOUR(At(195, 20), kWhite);   // the second, over it
    EXPECT_COLOUR(At(10, 95), kWhite);    // the page over everything
    EXPECT_COLOUR(At(155, 95), kWhite);

    // A session keeps showing its picture until a newer one comes.
    Draw(page.get());
    EXPECT_COLOUR(At(120, 50), kBlue);

    // A new order moves the session, by z alone.
    ASSERT_EQ(Canvas(bottom, R"({"x":0,"y":0,"z":9,"w":1,"h":1})"), 0);
    Draw();
    // No new picture was sent: the green one, shown since the first pass, now covers red because z
    // 9 is above z 2.
    EXPECT_COLOUR(At(10, 50), kGreen);
}

TEST_F(CompositorTest, RectangleIsTheTruncatedFractionOfTheTarget) {
    // The target is replaced before any session exists, so nothing is still tied to the old
    // renderer.
    MakeTarget(1000, 662);
    void* session = Rectangle(0.5, 0.5, 0.5, 0.5, 0);
    Draw();
    ShowSolid(session, kRed);
    Draw();
    // Half of 1000 x 662 puts the corner at (500, 331). The first two probes lie one pixel left of
    // it and one pixel above it; the last two are the first and last pixels of the rectangle.
    EXPECT_COLOUR(At(499, 331), kBlack);
    EXPECT_COLOUR(At(500, 330), kBlack);
    EXPECT_COLOUR(At(500, 331), kRed);
    EXPECT_COLOUR(At(999, 661), kRed);
}

TEST_F(CompositorTest, RefusedCanvasLeavesTheRectangle) {
    void* session = Rectangle(0, 0, 0.5, 0.5, 0);
    struct Case {
        const char* json;
        bool message;
    };
    // All are refused with -1, but the message appears only when a required member is missing. A
    // member that is present with a bad range or type is refused silently.
    const Case cases[] = {
        {R"({"x":0,"y":0,"z":0,"w":1.5,"h":1})", false},
        {R"({"x":-0.1,"y":0,"z":0,"w":1,"h":1})", false},
        {R"({"x":"0","y":0,"z":0,"w":1,"h":1})", false},
        {R"({"x":0,"y":0,"w":1,"h":1})", true},
        {R"({"hwnd":0})", true},
    };
    for (const Case& c : cases) {
        std::string printed = test::CaptureStderr([&] { EXPECT_EQ(Canvas(session, c.json), -1); });
        if (c.message) {
            EXPECT_EQ(printed, "setJConfig:json format err\n") << c.json;
            EXPECT_STREQ(api_->getLastError(), "setJConfig:json format err");
        } else {
            EXPECT_EQ(printed, "") << c.json;
        }
    }
    // Complete JSON with a null handle is refused because of the handle.
    EXPECT_EQ(Canvas(nullptr, R"({"x":0,"y":0,"z":0,"w":1,"h":1})"), -1);
    // The members are checked before the handle.
    std::string printed =
        test::CaptureStderr([&] { EXPECT_EQ(Canvas(nullptr, R"({"x":0,"y":0})"), -1); });
    EXPECT_EQ(printed, "setJConfig:json format err\n");

    // The half-size rectangle from the start must still apply: on the 200 x 100 target it ends at
    // (100, 50), so (50, 25) is inside and (150, 75) outside.
    Draw();
    ShowSolid(session, kBlue);
    Draw();
    EXPECT_COLOUR(At(50, 25), kBlue);
    EXPECT_COLOUR(At(150, 75), kBlack);
}

TEST_F(CompositorTest, ShowsEveryPixelFormatInItsColours) {
    // Formats SDL takes as they are, and formats that are converted to BGRA first.
    const AVPixelFormat formats[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NV12,     AV_PIX_FMT_BGRA,
                                     AV_PIX_FMT_RGBA,    AV_PIX_FMT_RGB24,    AV_PIX_FMT_BGR0,
                                     AV_PIX_FMT_0RGB,    AV_PIX_FMT_RGB565LE, AV_PIX_FMT_YUYV422,
                                     AV_PIX_FMT_UYVY422, AV_PIX_FMT_YUV444P,  AV_PIX_FMT_GBRP,
                                     AV_PIX_FMT_YUVJ420P};
    void* session = Rectangle(0, 0, 1, 1, 0);
    Draw();
    for (AVPixelFormat format : formats) {
        SCOPED_TRACE(av_get_pix_fmt_name(format));
        // Red and blue together expose swapped channels, which a single grey or green picture
        // would not.
        for (Rgb colour : {kRed, kBlue}) {
            video::FramePtr picture = test::SolidPicture(format, 40, 20, colour);
            Preview(session, picture.get());
            Draw();
            EXPECT_PRED3(test::Near, At(100, 50), colour, 12);
        }
    }
}

TEST_F(CompositorTest, FollowsChangesOfSizeAndFormatAndTheEndOfStream) {
    void* session = Rectangle(0, 0, 1, 1, 0);
    Draw();
    struct Step {
        AVPixelFormat format;
        int width, height;
        Rgb colour;
    };
    // Each step changes the colour, so a picture left over from the step before fails the check.
    // The steps shrink and grow the picture, swap only the chroma order (NV12 to NV21), and use an
    // odd size, 7 x 5, whose chroma planes round up to 4 x 3.
    const Step steps[] = {
        {AV_PIX_FMT_NV12, 64, 48, kRed},    {AV_PIX_FMT_NV12, 16, 8, kBlue},
        {AV_PIX_FMT_NV21, 16, 8, kGreen},   {AV_PIX_FMT_YUV444P, 320, 180, kYellow},
        {AV_PIX_FMT_YUV420P, 7, 5, kWhite}, {AV_PIX_FMT_NV12, 640, 360, kRed},
    };
    for (const Step& step : steps) {
        video::FramePtr picture =
            test::SolidPicture(step.format, step.width, step.height, step.colour);
        Show(session, picture.get());
        Draw();
        EXPECT_PRED3(test::Near, At(100, 50), step.colour, 12)
            << av_get_pix_fmt_name(step.format) << " " << step.width;
        Show(session, nullptr);  // end of stream: the scaler goes, the picture stays
        Draw();
        EXPECT_PRED3(test::Near, At(100, 50), step.colour, 12);
    }
}

TEST_F(CompositorTest, RowsStoredUpwardsAreShownUpright) {
    void* session = Rectangle(0, 0, 1, 1, 0);
    Draw();
    for (AVPixelFormat format : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGRA, AV_PIX_FMT_NV12}) {
        SCOPED_TRACE(av_get_pix_fmt_name(format));
        video::FramePtr picture =
            test::PaintedPicture(format, 32, 16, [](int, int y) { return y < 8 ? kRed : kBlue; });
        // The same rows seen bottom up: a picture with blue on top.
        video::FramePtr upwards = video::Reference(picture.get());
        for (int plane = 0; plane < 4 && upwards->data[plane] != nullptr; ++plane) {
            // In the two 4:2:0 formats the chroma planes have half the rows of luma; BGRA has
            // plane 0 alone, so the loop ends before 8 is used.
            int rows = plane == 0 ? 16 : 8;
            // FFmpeg describes a bottom-up picture by pointing at the last row and using a
            // negative line size, so for luma the pointer moves down 15 rows. Code that assumes a
            // positive line size would read outside the plane.
            upwards->data[plane] += upwards->linesize[plane] * (rows - 1);
            upwards->linesize[plane] = -upwards->linesize[plane];
        }
        Show(session, upwards.get());
        Draw();
        // Red fills rows 0 to 7 in memory; read upwards, it becomes the lower half.
        EXPECT_COLOUR(At(100, 10), kBlue);
        EXPECT_COLOUR(At(100, 90), kRed);
    }
}

TEST_F(CompositorTest, PicturesWaitForAPassAfterEachCanvas) {
    void* session = Rectangle(0, 0, 0.5, 1, 0);
    ShowSolid(session, kRed);  // no renderer yet: dropped
    Draw();
    EXPECT_COLOUR(At(50, 50), kBlack);

    ShowSolid(session, kBlue);
    ShowSolid(session, kGreen);  // the newest of two wins
    Draw();
    EXPECT_COLOUR(At(50, 50), kGreen);

    // A new rectangle: the shown picture moves with it, pictures before the next pass are dropped.
    ASSERT_EQ(Canvas(session, R"({"x":0.5,"y":0,"z":0,"w":0.5,"h":1})"), 0);
    ShowSolid(session, kRed);
    Draw();
    // The last green picture moved to the right half, and the red one sent between the canvas and
    // the pass was not kept for later.
    EXPECT_COLOUR(At(50, 50), kBlack);
    EXPECT_COLOUR(At(150, 50), kGreen);
    // That pass gave the session its renderer again, so the same picture is now taken.
    ShowSolid(session, kRed);
    Draw();
    EXPECT_COLOUR(At(150, 50), kRed);
}

TEST_F(CompositorTest, DeletedSessionIsNotDrawnAgain) {
    void* kept = Rectangle(0, 0, 0.5, 1, 0);
    void* doomed = Rectangle(0.5, 0, 0.5, 1, 1);
    Draw();
    ShowSolid(kept, kRed);
    ShowSolid(doomed, kBlue);
    Draw();
    EXPECT_COLOUR(At(150, 50), kBlue);

    api_->deleteSession(doomed);
    // Show expects 0 here too: the input takes a stale handle without reporting an error.
    ShowSolid(doomed, kGreen);  // no longer a session: ignored
    Draw();
    EXPECT_COLOUR(At(150, 50), kBlack);
    EXPECT_COLOUR(At(50, 50), kRed);
    // A second pass checks that the session stays gone after the pass that followed its deletion.
    Draw();
    EXPECT_COLOUR(At(150, 50), kBlack);
}

TEST_F(CompositorTest, InputTakesAReferenceAndCopiesNoPixels) {
    void* session = Rectangle(0, 0, 1, 1, 0);
    Draw();
    video::FramePtr picture = test::SolidPicture(AV_PIX_FMT_YUV420P, 64, 32, kRed);
    // The counts below mean something only if the test starts as the sole owner of the buffer.
    ASSERT_EQ(av_buffer_get_ref_count(picture->buf[0]), 1);
    Show(session, picture.get());
    EXPECT_EQ(av_buffer_get_ref_count(picture->buf[0]), 2);  // the pending slot's reference
    Draw();
    EXPECT_COLOUR(At(100, 50), kRed);
    api_->deleteSession(session);
    // The count is read after a further pass, since a deleted session's resources are released
    // while drawing, as in TearDown.
    Draw();
    EXPECT_EQ(av_buffer_get_ref_count(picture->buf[0]), 1);  // freed with the session
}

TEST_F(CompositorTest, DrawIsAModuleWideKey) {
    void* self = dlsym(table_.Get(MODULE_VIDEO_DISPLAY)->handle, "copyTxt2Render");
    ASSERT_NE(self, nullptr);
    // The key's value is the address of the exported function itself, so both ways of finding it
    // must agree.
    EXPECT_EQ(api_->getNConfig(nullptr, "draw"), reinterpret_cast<long>(self));
    // The key's getter is also exported under its own name, and must answer as getNConfig does,
    // with and without a session.
    auto viaName = reinterpret_cast<long (*)(void*)>(
        dlsym(table_.Get(MODULE_VIDEO_DISPLAY)->handle, "INL_NCONFIG_get_draw"));
    ASSERT_NE(viaName, nullptr);
    EXPECT_EQ(viaName(nullptr), reinterpret_cast<long>(self));

    void* session = api_->createSession();
    // With a session the key gives -1 instead of the address, and it cannot be set even for the
    // whole module.
    EXPECT_EQ(api_->getNConfig(session, "draw"), -1);
    EXPECT_EQ(viaName(session), -1);
    EXPECT_EQ(api_->setNConfig(nullptr, "draw", 1), -1);
}

TEST_F(CompositorTest, PicturesFromAnotherThreadMeetTheDrawPass) {
    void* session = Rectangle(0, 0, 1, 1, 0);
    Draw();
    // The two pictures differ in format and size, so alternating them makes the module adapt to a
    // new layout while passes are running.
    video::FramePtr red = test::SolidPicture(AV_PIX_FMT_NV12, 64, 32, kRed);
    video::FramePtr blue = test::SolidPicture(AV_PIX_FMT_YUV420P, 48, 32, kBlue);
    std::atomic<int> sent{0};
    // Only the input runs on this thread; every draw pass and canvas change stays on the test's
    // thread, which owns the renderer.
    std::thread feeder([&] {
        for (int i = 0; i < 2000; ++i) {
            Show(session, i % 2 ? red.get() : blue.get());
            if (i % 100 == 0) Show(session, nullptr);
            ++sent;
        }
    });
    // Runs for as long as the feeder sends, however many passes that takes. Each canvas change is
    // followed by a pass in the same turn, so the loop never ends with a session that still waits
    // for its renderer.
    for (int pass = 0; sent.load() < 2000; ++pass) {
        if (pass % 50 == 0) Canvas(session, R"({"x":0,"y":0,"z":0,"w":1,"h":1})");
        Draw();
    }
    // Joined before the last picture, so nothing from the feeder can replace it. The feeder's own
    // last picture, at i = 1999, is red, so blue proves that the final one was taken and drawn.
    feeder.join();
    Show(session, blue.get());
    Draw();
    EXPECT_COLOUR(At(100, 50), kBlue);
}

}  // namespace
}  // namespace quentava
