// The window is drawn when something on it changed, and only then: the render handler with the
// staged display module's draw function and the loop's draw requests, on SDL's software renderer.
// Draws are counted where the handler calls the display module.
#include <SDL.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "app/host/main_loop.h"
#include "app/host/render_handler.h"
#include "app/orchestrator/module_loader.h"
#include "common/c_handle.h"
#include "platform/main_queue.h"
#include "tests/support/pictures.h"

namespace quentava {
namespace {

using namespace std::chrono_literals;
using DrawFn = int (*)(int, int, SDL_Renderer*, SDL_Texture*);

constexpr int kWidth = 40, kHeight = 20;

class DrawOnChange : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0);
        requests_.emplace();  // SDL's filter, once its events run
        display_ = table_.Get(MODULE_VIDEO_DISPLAY);
        ASSERT_NE(display_, nullptr);
        draw_ = reinterpret_cast<DrawFn>(display_->getNConfig(nullptr, "draw"));
        ASSERT_NE(draw_, nullptr);
        surface_.reset(
            SDL_CreateRGBSurfaceWithFormat(0, kWidth, kHeight, 32, SDL_PIXELFORMAT_ARGB8888));
        renderer_.reset(SDL_CreateSoftwareRenderer(surface_.get()));
        ASSERT_TRUE(renderer_);
        SDL_SetRenderDrawColor(renderer_.get(), 0, 0, 0, 255);
        render_.SetRenderer(renderer_.get());
        render_.SetViewSize(kWidth, kHeight);
        render_.SetDrawFunction([this](int w, int h, SDL_Renderer* renderer, SDL_Texture* page) {
            ++draws_;
            draw_(w, h, renderer, page);
        });
        PaintPage();
        Settle();
    }

    void TearDown() override {
        display_->deleteSession(nullptr);
        draw_(kWidth, kHeight, renderer_.get(), nullptr);  // frees them while the renderer lives
        render_.SetRenderer(nullptr);
        requests_.reset();
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }

    // A transparent page.
    void PaintPage() {
        std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4, 0);
        render_.OnPaint(pixels.data(), kWidth, kHeight, kWidth * 4);
    }
    // An opaque page of one colour, of which only `damage` is said to have changed.
    void PaintPage(test::Rgb colour, std::optional<SDL_Rect> damage) {
        std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
        for (size_t i = 0; i < pixels.size(); i += 4) {
            pixels[i] = colour.b;
            pixels[i + 1] = colour.g;
            pixels[i + 2] = colour.r;
            pixels[i + 3] = 255;
        }
        render_.OnPaint(pixels.data(), kWidth, kHeight, kWidth * 4, damage);
    }

    // The loop's share of one pass, a display frame after the last: draw requests, then drawing.
    // The draws it made.
    int Pass() {
        int before = draws_;
        SDL_PumpEvents();
        if (requests_->Take()) render_.Invalidate();
        now_ += 1s;
        render_.Draw(now_);
        return draws_ - before;
    }
    // Passes until one draws nothing.
    void Settle() {
        for (int i = 0; i < 5 && Pass() > 0; ++i) {
        }
    }

    void* Rectangle(const char* canvas) {
        void* session = display_->createSession();
        EXPECT_EQ(display_->setJConfig(session, "canvas", canvas), 0);
        return session;
    }
    // As the decoder hands a picture on, from its own thread.
    void Show(void* session, test::Rgb colour) {
        video::FramePtr picture = test::SolidPicture(AV_PIX_FMT_YUV420P, 16, 16, colour);
        std::thread decoder([&] {
            BufDesc desc{.decoded = {BUF_DECODED_FRAME, picture.get(), 0, 0, 0, 0}};
            display_->getCallback(session)(session, &desc, nullptr, 0, nullptr);
        });
        decoder.join();
    }

    test::Rgb At(int x, int y) const {
        auto* row = static_cast<const uint8_t*>(surface_->pixels) + y * surface_->pitch;
        uint32_t pixel = reinterpret_cast<const uint32_t*>(row)[x];
        return {uint8_t(pixel >> 16), uint8_t(pixel >> 8), uint8_t(pixel)};
    }

    static ModuleTable table_;
    ModuleApi* display_ = nullptr;
    DrawFn draw_ = nullptr;
    CHandle<SDL_Surface, SDL_FreeSurface> surface_;
    CHandle<SDL_Renderer, SDL_DestroyRenderer> renderer_;
    std::optional<DrawRequests> requests_;
    RenderHandler render_;
    RenderHandler::Clock::time_point now_ = RenderHandler::Clock::now();
    int draws_ = 0;
};

ModuleTable DrawOnChange::table_{QUENTAVA_STAGE_LIB};

TEST_F(DrawOnChange, EachChangeDrawsOneFrameAndAnUnchangedWindowNone) {
    void* video = Rectangle(R"({"x":0,"y":0,"z":0,"w":0.5,"h":1})");
    Settle();  // the pass that gives the rectangle its renderer, after which it takes pictures
    Show(video, {230, 20, 20});
    Settle();

    struct Case {
        const char* change;
        std::function<void()> make;
    };
    const Case cases[] = {
        {"the page painted", [&] { PaintPage(); }},
        {"a new picture",
         [&] {
             Show(video, {30, 40, 220});
         }},
        {"a rectangle moved",
         [&] { display_->setJConfig(video, "canvas", R"({"x":0.5,"y":0,"z":0,"w":0.5,"h":1})"); }},
        {"a rectangle made", [&] { display_->createSession(); }},
        {"a rectangle deleted", [&] { display_->deleteSession(display_->createSession()); }},
        {"the fill colour", [&] { SDL_SetRenderDrawColor(renderer_.get(), 0, 0, 80, 255); }},
        {"the window exposed", [&] { render_.Invalidate(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        Settle();
        EXPECT_EQ(Pass(), 0);
        c.make();
        EXPECT_EQ(Pass(), 1);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(Pass(), 0);
    }
}

TEST_F(DrawOnChange, ANewPictureWakesTheLoopAndReachesTheScreen) {
    void* video = Rectangle(R"({"x":0,"y":0,"z":0,"w":1,"h":1})");
    Settle();
    platform::MainQueue& queue = platform::MainQueue::Instance();
    queue.ClearWake();
    Show(video, {30, 40, 220});
    pollfd wake{queue.wake_fd(), POLLIN, 0};
    EXPECT_EQ(poll(&wake, 1, 0), 1) << "the sleeping loop would not wake";
    EXPECT_EQ(Pass(), 1);
    EXPECT_PRED3(test::Near, At(10, 10), (test::Rgb{30, 40, 220}), 10);
}

TEST_F(DrawOnChange, ABurstOfChangesWaitsForTheNextDisplayFrame) {
    void* video = Rectangle(R"({"x":0,"y":0,"z":0,"w":1,"h":1})");
    Settle();
    Show(video, {230, 20, 20});
    ASSERT_EQ(Pass(), 1);
    // Within the frame that was just drawn: held back, and the loop is told when to come back.
    PaintPage();
    Show(video, {30, 40, 220});
    if (requests_->Take()) render_.Invalidate();
    int before = draws_;
    render_.Draw(now_ + 1ms);
    EXPECT_EQ(draws_, before);
    std::optional<RenderHandler::Clock::time_point> due = render_.NextDraw(now_ + 1ms);
    ASSERT_TRUE(due);
    EXPECT_GT(*due, now_ + 1ms);
    render_.Draw(*due);
    EXPECT_EQ(draws_ - before, 1);
    EXPECT_PRED3(test::Near, At(10, 10), (test::Rgb{30, 40, 220}), 10);
    EXPECT_FALSE(render_.NextDraw(*due)) << "nothing left to draw";
}

// A change of part of the page is drawn there and leaves the rest of the window as it was; every
// other change, and a picture that arrives meanwhile, is drawn over the whole window.
TEST_F(DrawOnChange, APartOfThePageIsDrawnWithoutLosingTheRest) {
    const test::Rgb red{220, 30, 30}, green{30, 200, 30}, blue{0, 0, 80}, violet{120, 40, 200};
    PaintPage(red, std::nullopt);
    ASSERT_EQ(Pass(), 1);
    PaintPage(green, SDL_Rect{5, 5, 10, 5});
    ASSERT_EQ(Pass(), 1);
    EXPECT_PRED3(test::Near, At(7, 7), green, 2);
    EXPECT_PRED3(test::Near, At(2, 2), red, 2) << "the rest of the page was lost";
    EXPECT_PRED3(test::Near, At(30, 15), red, 2);

    PaintPage();
    SDL_SetRenderDrawColor(renderer_.get(), blue.r, blue.g, blue.b, 255);
    ASSERT_EQ(Pass(), 1);
    EXPECT_PRED3(test::Near, At(2, 2), blue, 2) << "the fill colour was drawn in part";
    EXPECT_PRED3(test::Near, At(30, 15), blue, 2);

    // A picture handed on while the loop has not yet seen its draw request.
    void* video = Rectangle(R"({"x":0,"y":0,"z":0,"w":1,"h":1})");
    Settle();
    Show(video, violet);
    Settle();
    Show(video, green);
    render_.OnPaint(std::vector<uint8_t>(size_t(kWidth) * kHeight * 4).data(), kWidth, kHeight,
                    kWidth * 4, SDL_Rect{0, 0, 2, 2});
    now_ += 1s;
    render_.Draw(now_);
    EXPECT_PRED3(test::Near, At(30, 15), green, 10) << "the picture was drawn in part";
}

}  // namespace
}  // namespace quentava
