// The whole video path through the staged libraries: camera, encoder and frame tag on the way out;
// a stand-in for the transport that checks each MKAV frame and hands it back as a received unit;
// frame tag, decoder and compositor on the way in. What the compositor draws is compared with the
// camera's picture.
#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "app/orchestrator/module_loader.h"
#include "common/mkav_layout.h"
#include "tests/support/pictures.h"
#include "tests/support/unit_sink.h"
#include "tests/support/xvfb.h"

namespace quentava {
namespace {

// Where the transport would sit: checks the frame, then delivers it as the receive side does.
struct Loopback {
    // Both must be set before the camera is bound, as Pass() calls `input` without checking it.
    BufCallBack input = nullptr;  // the receiving frame-tag session's
    void* session = nullptr;
    // Guards the counters and lastFeedback, which Pass() writes while the test's main loop reads
    // them. `input` and `session` are set beforehand and need no lock.
    std::mutex lock;
    int frames = 0, keyFrames = 0, damaged = 0;
    DecodeFeedback lastFeedback{};

    // bindCallback takes a plain function, so the object travels as the session pointer and comes
    // back here as `self`.
    static int Take(void* self, const BufDesc* desc, const uint8_t* data, int len, void*) {
        return static_cast<Loopback*>(self)->Pass(*desc, std::span(data, static_cast<size_t>(len)));
    }

    int Pass(const BufDesc& desc, std::span<const uint8_t> frame) {
        // The size test must come first: it stops the chain before a short frame is read at the
        // header offsets or 8 bytes before its end.
        bool whole = frame.size() >= 32 &&
                     std::equal(mkav::kMagic.begin(), mkav::kMagic.end(), frame.begin()) &&
                     frame[mkav::kChecksumOffset] == mkav::HeaderChecksum(frame) &&
                     mkav::ReadLe32(frame, mkav::kTotalLengthOffset) == frame.size() &&
                     std::equal(mkav::kTailMagic.begin(), mkav::kTailMagic.end(), frame.end() - 8);
        DecodeFeedback feedback{};
        // Codec and sequence number are carried over from the sent frame, so the decoder sees the
        // sender's numbering. The feedback pointer refers to a local, which is valid only during
        // the call below.
        BufDesc received{
            .stream = {BUF_RECV_STREAM, desc.stream.codec, 0, desc.stream.sequence, &feedback}};
        // The frame goes on even when damaged, and before the lock is taken, so the main loop is
        // not held up while the unit is handled. A frame is therefore counted only after the
        // receiving side has had it.
        input(session, &received, frame.data(), static_cast<int>(frame.size()), nullptr);
        std::lock_guard guard(lock);
        ++frames;
        if (!whole) ++damaged;
        if (frame.size() > 4 && frame[mkav::kFrameTypeOffset] == mkav::kFrameI) ++keyFrames;
        lastFeedback = feedback;
        return 0;
    }
};

class VideoChainTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The camera source has to be in place before the test creates its camera sessions.
        setenv("QUENTAVA_CAMERA", "lavfi:smptebars=size=640x360:rate=30", 1);
        for (int type : {MODULE_VIDEO_CAPTURE, MODULE_VIDEO_ENCODER, MODULE_FRAME_HEADER,
                         MODULE_VIDEO_DECODER, MODULE_VIDEO_DISPLAY}) {
            ASSERT_NE(table_.Get(type), nullptr) << ModuleFileName(type);
        }
        surface_.reset(SDL_CreateRGBSurfaceWithFormat(0, 640, 360, 32, SDL_PIXELFORMAT_ARGB8888));
        // A software renderer draws into the surface's own memory, so Screen() can read the result
        // without a window.
        renderer_.reset(SDL_CreateSoftwareRenderer(surface_.get()));
        ASSERT_TRUE(renderer_);
        // The compositor hands out its draw function as the number it returns for "draw". The
        // signature here must match the module's, since the cast hides any difference from the
        // compiler.
        draw_ = reinterpret_cast<int (*)(int, int, SDL_Renderer*, SDL_Texture*)>(
            api(MODULE_VIDEO_DISPLAY).getNConfig(nullptr, "draw"));
    }

    ModuleApi& api(int type) { return *table_.Get(type); }
    void Draw() { draw_(640, 360, renderer_.get(), nullptr); }

    // The drawn target as a picture.
    video::FramePtr Screen() {
        video::FramePtr picture(av_frame_alloc());
        picture->format = AV_PIX_FMT_BGRA;
        picture->width = surface_->w;
        picture->height = surface_->h;
        av_frame_get_buffer(picture.get(), 0);
        // Rows are copied one by one because the two pictures may pad their rows differently. Each
        // row holds 640 x 4 = 2560 bytes of pixels.
        for (int y = 0; y < surface_->h; ++y) {
            std::memcpy(picture->data[0] + y * picture->linesize[0],
                        static_cast<uint8_t*>(surface_->pixels) + y * surface_->pitch,
                        static_cast<size_t>(surface_->w) * 4);
        }
        return picture;
    }

    ModuleTable table_{QUENTAVA_STAGE_LIB};
    CHandle<SDL_Surface, SDL_FreeSurface> surface_;
    // Declared after surface_ and so destroyed before it: the renderer draws into that surface and
    // must not outlive it.
    CHandle<SDL_Renderer, SDL_DestroyRenderer> renderer_;
    int (*draw_)(int, int, SDL_Renderer*, SDL_Texture*) = nullptr;
};

TEST_F(VideoChainTest, CameraPictureArrivesOnTheScreenThroughEncoderFramesAndDecoder) {
    ModuleApi& camera = api(MODULE_VIDEO_CAPTURE);
    ModuleApi& encoder = api(MODULE_VIDEO_ENCODER);
    ModuleApi& tag = api(MODULE_FRAME_HEADER);
    ModuleApi& decoder = api(MODULE_VIDEO_DECODER);
    ModuleApi& display = api(MODULE_VIDEO_DISPLAY);

    void* rectangle = display.createSession();
    ASSERT_EQ(display.setJConfig(rectangle, "canvas", R"({"x":0,"y":0,"z":0,"w":1,"h":1})"), 0);
    Draw();
    void* decode = decoder.createSession();
    void* unwrap = tag.createSession();
    void* wrap = tag.createSession();
    void* encode = encoder.createSession();
    void* capture = camera.createSession();
    // A second session on the same camera gives the untouched pictures, which serve as the
    // reference for what comes out of the chain.
    void* preview = camera.createSession();
    Loopback loopback;
    loopback.input = tag.getCallback(unwrap);
    loopback.session = unwrap;
    test::UnitSink reference;

    // Bound from the sink back to the source, as the application does.
    ASSERT_EQ(decoder.bindCallback(decode, rectangle, display.getCallback(rectangle),
                                   display.getCallbackParam(rectangle)),
              0);
    ASSERT_EQ(tag.bindCallback(unwrap, decode, decoder.getCallback(decode),
                               decoder.getCallbackParam(decode)),
              0);
    ASSERT_EQ(tag.bindCallback(wrap, &loopback, &Loopback::Take, nullptr), 0);
    ASSERT_EQ(encoder.bindCallback(encode, wrap, tag.getCallback(wrap), tag.getCallbackParam(wrap)),
              0);
    // The reference is bound before the encoder's session, and the encoder's comes last of all,
    // when everything behind it is ready to take frames.
    ASSERT_EQ(camera.bindCallback(preview, &reference, reference.fn(), nullptr), 0);
    ASSERT_EQ(camera.bindCallback(capture, encode, encoder.getCallback(encode),
                                  encoder.getCallbackParam(encode)),
              0);

    // The main loop: draw until the decoded pictures have come through.
    auto decodedEnough = [&] {
        Draw();
        std::lock_guard guard(loopback.lock);
        return loopback.frames >= 30 && loopback.lastFeedback.width == 640;
    };
    ASSERT_TRUE(test::WaitUntil(decodedEnough));

    // Teardown from the source end.
    camera.bindCallback(capture, encode, nullptr, nullptr);
    camera.bindCallback(preview, &reference, nullptr, nullptr);
    camera.deleteSession(capture);
    camera.deleteSession(preview);
    // One more draw puts the latest decoded picture on the surface, now that the camera no longer
    // supplies new ones.
    Draw();
    video::FramePtr shown = Screen();
    ASSERT_GE(reference.size(), 1U);
    // The test bars stand still, so the last reference picture and the one on screen need not come
    // from the same moment.
    double psnr = test::Psnr(*shown, *reference.units().back().frame);
    RecordProperty("psnr_db", std::to_string(psnr));
    EXPECT_GT(psnr, 30.0);

    {
        std::lock_guard guard(loopback.lock);
        EXPECT_EQ(loopback.damaged, 0);
        EXPECT_EQ(loopback.keyFrames, 1);  // one key frame for the whole stream
        EXPECT_EQ(loopback.lastFeedback.height, 360);
        EXPECT_EQ(loopback.lastFeedback.fps, 30);
        EXPECT_EQ(loopback.lastFeedback.state, DECODE_STATE_IN_SYNC);
    }

    // The remaining sessions go in the direction of the data, each stage before the one it feeds.
    // The null session removes both frame-tag sessions, wrap and unwrap, in one call.
    encoder.deleteSession(encode);
    tag.deleteSession(nullptr);
    decoder.deleteSession(decode);
    display.deleteSession(rectangle);
    // Drawing must still work with no rectangle left.
    Draw();
    unsetenv("QUENTAVA_CAMERA");
}

}  // namespace
}  // namespace quentava
