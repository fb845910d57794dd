// The encoder and decoder modules through their staged libraries, and streams exchanged with the
// ffmpeg program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "app/orchestrator/module_loader.h"
#include "common/atomic_file.h"
#include "media/pictureunpack/sync_rules.h"
#include "tests/support/pictures.h"
#include "tests/support/streams.h"
#include "tests/support/temp_dir.h"
#include "tests/support/unit_sink.h"

namespace quentava {
namespace {

using test::Bytes;

class VideoCodecTest : public ::testing::Test {
  protected:
    void SetUp() override {
        encoder_ = table_.Get(MODULE_VIDEO_ENCODER);
        decoder_ = table_.Get(MODULE_VIDEO_DECODER);
        ASSERT_NE(encoder_, nullptr);
        ASSERT_NE(decoder_, nullptr);
    }
    // The modules stay loaded from test to test through the static table_, so sessions left behind
    // would carry over into the next test.
    void TearDown() override {
        encoder_->deleteSession(nullptr);
        decoder_->deleteSession(nullptr);
    }

    void* Encoder(test::UnitSink& sink) {
        void* session = encoder_->createSession();
        // The sink is passed twice: as the target of the callback and as its extra parameter. The
        // first test checks that the parameter comes back with each packet.
        EXPECT_EQ(encoder_->bindCallback(session, &sink, sink.fn(), &sink), 0);
        return session;
    }
    void* Decoder(test::UnitSink& sink) {
        void* session = decoder_->createSession();
        EXPECT_EQ(decoder_->bindCallback(session, &sink, sink.fn(), nullptr), 0);
        return session;
    }

    static void Capture(void* encoder, BufCallBack input, const AVFrame* picture,
                        const char* source = "CAMERA") {
        // A null picture is allowed and stands for the end of the stream. The cast only fits the
        // descriptor's field type.
        BufDesc desc{.raw = {BUF_RAW_FRAME, const_cast<AVFrame*>(picture), {}}};
        // The descriptor starts zeroed and the last byte is left out of the copy, so the name
        // stays terminated even when it is cut.
        std::strncpy(desc.raw.source, source, sizeof desc.raw.source - 1);
        EXPECT_EQ(input(encoder, &desc, nullptr, 0, nullptr), 0);
    }
    // pts_ runs on across calls and also selects the painted scene, so a test can rebuild the
    // source of any packet: after 8 and then 4 pictures, the last one shows scene 11.
    void Frames(void* encoder, int count, int width = 320, int height = 240,
                AVPixelFormat format = AV_PIX_FMT_YUV420P, const char* source = "CAMERA") {
        for (int i = 0; i < count; ++i) {
            video::FramePtr picture = test::PaintedPicture(
                format, width, height,
                [&](int x, int y) { return test::SceneColour(x, y, width, height, pts_); });
            picture->pts = pts_++;
            // A camera's pace, 20 pictures a second: the encoder drops pictures that come faster
            // than its frame rate. It times each at its gate, after a reopen of the encoder or
            // whatever else a loaded machine delays, so the gap it sees can be well short of the
            // pace; these tests count on it dropping none.
            std::this_thread::sleep_until(next_);
            // The next time counts from now and not from the planned time, so a delay is not
            // followed by a burst of pictures that the encoder would drop.
            next_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
            Capture(encoder, encoder_->getCallback(encoder), picture.get(), source);
        }
    }
    // As the frame-tag stage hands on a received unit.
    int Unit(void* decoder, const Bytes& unit, uint16_t sequence,
             DecodeFeedback* feedback = nullptr, uint32_t codec = CODEC_H264) {
        BufDesc desc{.stream = {BUF_STREAM_DATA, codec, 0, sequence, feedback}};
        // The result is returned unchecked, because some tests expect a unit to be refused.
        return decoder_->getCallback(decoder)(decoder, &desc, unit.data(),
                                              static_cast<int>(unit.size()), nullptr);
    }

    static ModuleTable table_;
    ModuleApi* encoder_ = nullptr;
    ModuleApi* decoder_ = nullptr;
    int64_t pts_ = 0;
    std::chrono::steady_clock::time_point next_ = std::chrono::steady_clock::now();
};

ModuleTable VideoCodecTest::table_{QUENTAVA_STAGE_LIB};

TEST_F(VideoCodecTest, EncodesAtTheSchemeOfTheBitrateWithKeyFramesOnlyWhenAsked) {
    test::UnitSink sink;
    void* encoder = Encoder(sink);
    Frames(encoder, 10);
    ASSERT_EQ(sink.size(), 10U);  // zero latency: one packet per picture
    auto& units = sink.units();
    for (size_t i = 0; i < units.size(); ++i) {
        const BufEncodedPacket& packet = units[i].desc.encoded;
        EXPECT_EQ(packet.codec, CODEC_H264);
        // The pictures fed in are 320 x 240, so the packet's size comes from the bitrate's scheme
        // and not from the source.
        EXPECT_EQ(packet.width, 640);  // 512 kbit/s: 640 x 360 at 30
        EXPECT_EQ(packet.height, 360);
        EXPECT_EQ(packet.fps, 30);
        // Times count 90000 ticks a second: at 30 pictures a second each step is 90000 / 30 =
        // 3000.
        EXPECT_EQ(packet.pts, static_cast<int64_t>(i) * 3000);
        EXPECT_EQ(packet.sequence, i);
        EXPECT_EQ(units[i].extra, &sink);
        EXPECT_EQ(units[i].key, i == 0);
    }
    EXPECT_TRUE(test::BeginsWithSps(units[0].packet));

    // The request holds for one picture: of the next four, the first must be a key frame and the
    // others must not.
    ASSERT_EQ(encoder_->setNConfig(encoder, "forceIFrame", 1), 0);
    Frames(encoder, 4);
    ASSERT_EQ(sink.size(), 14U);
    int keys = 0;
    for (size_t i = 10; i < 14; ++i)
        keys += units[i].key ? 1 : 0;
    EXPECT_EQ(keys, 1);
    EXPECT_TRUE(units[10].key);
    EXPECT_TRUE(test::BeginsWithSps(units[10].packet));

    // A bitrate of another scheme reopens the encoder at the new size, starting with a key frame.
    ASSERT_EQ(encoder_->setNConfig(encoder, "bitrate", 1000), 0);
    Frames(encoder, 2);
    EXPECT_EQ(units[14].desc.encoded.width, 960);
    EXPECT_TRUE(units[14].key);
    // Reopening does not restart the numbering: 10 + 4 packets came before, so this one is 14.
    EXPECT_EQ(units[14].desc.encoded.sequence, 14);

    // Presentation times follow the frame rate of the reopened encoder.
    ASSERT_EQ(encoder_->setNConfig(encoder, "fps", 25), 0);
    sink.Clear();
    Frames(encoder, 3);
    ASSERT_EQ(sink.size(), 3U);
    // 90000 / 25 = 3600. Only the difference is checked, so the test does not depend on where the
    // times stand after the reopen.
    EXPECT_EQ(sink.units()[1].desc.encoded.pts - sink.units()[0].desc.encoded.pts, 3600);
    EXPECT_EQ(sink.units()[0].desc.encoded.fps, 25);
}

TEST_F(VideoCodecTest, FollowsTheSourceAcrossSizesFormatsAndEndsOfStream) {
    test::UnitSink sink;
    void* encoder = Encoder(sink);
    Frames(encoder, 2, 320, 240);
    Frames(encoder, 2, 1280, 720, AV_PIX_FMT_BGR0);
    // Both sides are odd here, so the half-size colour plane of NV12 does not divide evenly.
    Frames(encoder, 2, 17, 9, AV_PIX_FMT_NV12);
    // The end of the stream adds no packet of its own, so four rounds of two pictures make the 8
    // counted below, and packet 6 is the first after the reopen.
    Capture(encoder, encoder_->getCallback(encoder), nullptr);  // end of stream: reopened next
    Frames(encoder, 2, 640, 480, AV_PIX_FMT_YUYV422);
    ASSERT_EQ(sink.size(), 8U);
    EXPECT_TRUE(sink.units()[6].key);
    for (auto& unit : sink.units())
        EXPECT_EQ(unit.desc.encoded.width, 640);

    // The screen is encoded at 1280 x 720 whatever the scheme.
    test::UnitSink screenSink;
    void* screen = Encoder(screenSink);
    // The source name is what selects the fixed screen size; the session is otherwise set up like
    // the camera's.
    Frames(screen, 2, 320, 200, AV_PIX_FMT_BGR0, "DESKTOP");
    ASSERT_EQ(screenSink.size(), 2U);
    EXPECT_EQ(screenSink.units()[0].desc.encoded.width, 1280);
    EXPECT_EQ(screenSink.units()[0].desc.encoded.height, 720);
}

TEST_F(VideoCodecTest, KeysAreSessionKeys) {
    void* encoder = encoder_->createSession();
    for (const char* key : {"bitrate", "fps", "forceIFrame"}) {
        EXPECT_EQ(encoder_->setNConfig(nullptr, key, 1), -1) << key;
        EXPECT_EQ(encoder_->setNConfig(encoder, key, 1), 0) << key;
    }
    // Null is refused, while the empty string is accepted: it is also how the other tests end a
    // dump.
    EXPECT_EQ(encoder_->setSConfig(encoder, "saveStream", nullptr), -1);
    EXPECT_EQ(encoder_->setSConfig(encoder, "saveStream", ""), 0);
    // An encoder takes raw pictures, so a descriptor of another kind gives -1. A missing
    // descriptor is accepted with 0.
    BufDesc wrong{.stream = {BUF_STREAM_DATA, CODEC_H264, 0, 0, nullptr}};
    EXPECT_EQ(encoder_->getCallback(encoder)(encoder, &wrong, nullptr, 0, nullptr), -1);
    EXPECT_EQ(encoder_->getCallback(encoder)(encoder, nullptr, nullptr, 0, nullptr), 0);
}

// The ffmpeg program reads what we wrote, picture for picture.
TEST_F(VideoCodecTest, TheFfmpegProgramDecodesOurStream) {
    test::TempDir folder;
    test::UnitSink sink;
    void* encoder = Encoder(sink);
    std::string dump = (folder / "sent.h264").string();
    ASSERT_EQ(encoder_->setSConfig(encoder, "saveStream", dump.c_str()), 0);
    Frames(encoder, 30);
    // The dump is ended before ffmpeg reads the file, so that the last packets are in it.
    ASSERT_EQ(encoder_->setSConfig(encoder, "saveStream", ""), 0);

    std::string yuv = (folder / "decoded.yuv").string();
    ASSERT_TRUE(test::RunFfmpeg("-f h264 -i " + dump + " -f rawvideo -pix_fmt yuv420p " + yuv));
    // Raw video carries no size, so the encoder's output size must be given: 640 x 360 x 1.5 =
    // 345600 bytes for each picture.
    std::vector<video::FramePtr> decoded = test::ReadRawPictures(yuv, 640, 360);
    ASSERT_EQ(decoded.size(), 30U);
    video::FramePtr last = test::PaintedPicture(AV_PIX_FMT_YUV420P, 320, 240, [](int x, int y) {
        return test::SceneColour(x, y, 320, 240, 29);
    });
    // The last picture is the strictest one to compare: with a single key frame it builds on those
    // before it, so an earlier fault would show here.
    EXPECT_GT(test::Psnr(*decoded.back(), *last), 28.0);
}

struct ForeignStream {
    const char* name;
    AVCodecID id;
    int32_t codec;
    const char* encoder;  // ffmpeg's options
};

class ForeignStreams : public VideoCodecTest,
                       public ::testing::WithParamInterface<ForeignStream> {};

// We decode streams of the ffmpeg program, an access-unit delimiter before each key unit included.
TEST_P(ForeignStreams, DecodeToTheirSourcePictures) {
    const ForeignStream& param = GetParam();
    test::TempDir folder;
    std::string stream = (folder / "stream.bin").string();
    std::string yuv = (folder / "source.yuv").string();
    // The generator gives the same 20 pictures on each run, so one run can be encoded and the
    // other kept raw as the reference.
    const std::string source = "-f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 20 ";
    ASSERT_TRUE(test::RunFfmpeg(source + "-pix_fmt yuv420p " + param.encoder + " " + stream));
    ASSERT_TRUE(test::RunFfmpeg(source + "-f rawvideo -pix_fmt yuv420p " + yuv));
    std::optional<std::string> bytes = ReadWholeFile(stream);
    ASSERT_TRUE(bytes);
    // The decoder is given one whole access unit per call, so the byte stream must be cut at unit
    // borders first.
    std::vector<Bytes> units =
        test::SplitAccessUnits(param.id, Bytes(bytes->begin(), bytes->end()));
    ASSERT_EQ(units.size(), 20U);
    EXPECT_TRUE(pictureunpack::IsKeyUnit(param.codec, units[0]));

    test::UnitSink sink;
    void* decoder = Decoder(sink);
    std::string dump = (folder / "received.bin").string();
    ASSERT_EQ(decoder_->setSConfig(decoder, "saveStream", dump.c_str()), 0);
    DecodeFeedback feedback{};
    for (size_t i = 0; i < units.size(); ++i)
        ASSERT_EQ(Unit(decoder, units[i], static_cast<uint16_t>(100 + i), &feedback, param.codec),
                  0);
    ASSERT_EQ(decoder_->setSConfig(decoder, "saveStream", ""), 0);
    EXPECT_EQ(ReadWholeFile(dump), bytes);  // every unit as received, back to back
    std::vector<video::FramePtr> reference = test::ReadRawPictures(yuv, 320, 240);
    ASSERT_GE(sink.size(), 15U);  // the decoder may hold the last few back
    // Picture i is compared with source i, which holds because the streams are made without
    // B-frames and the decoder must not skip any.
    for (size_t i = 0; i < sink.size(); ++i)
        EXPECT_GT(test::Psnr(*sink.units()[i].frame, *reference[i]), 30.0) << i;
    EXPECT_EQ(feedback.width, 320);
    EXPECT_EQ(feedback.height, 240);
    EXPECT_EQ(feedback.fps, 25);
    EXPECT_EQ(feedback.state, DECODE_STATE_IN_SYNC);
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, ForeignStreams,
    ::testing::Values(ForeignStream{"h264", AV_CODEC_ID_H264, CODEC_H264,
                                    "-c:v libx264 -bf 0 -x264-params aud=1 -f h264"},
                      ForeignStream{
                          "h265", AV_CODEC_ID_HEVC, CODEC_H265,
                          "-c:v libx265 -x265-params aud=1:log-level=error:bframes=0 -f hevc"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(DecoderSync, FollowsSequenceNumbersAndWaitsForAKeyUnitAfterAGap) {
    using pictureunpack::SyncState;
    // One object runs through the whole test, so every expectation depends on the calls before it.
    SyncState sync;
    EXPECT_FALSE(sync.Admit(3, false));  // no key unit yet
    EXPECT_EQ(sync.state, DECODE_STATE_NEED_KEY_FRAME);
    EXPECT_TRUE(sync.Admit(5, true));
    EXPECT_EQ(sync.state, DECODE_STATE_IN_SYNC);
    EXPECT_TRUE(sync.Admit(6, false));
    EXPECT_FALSE(sync.Admit(8, false));  // a gap without a key unit drops sync
    EXPECT_EQ(sync.state, DECODE_STATE_NEED_KEY_FRAME);
    // A refused unit still moves the count to just before itself, 8 - 1 = 7. The jump to 40
    // likewise leaves 39.
    EXPECT_EQ(sync.last, 7);
    EXPECT_FALSE(sync.Admit(9, false));  // gap of 2: keeps waiting
    EXPECT_EQ(sync.state, DECODE_STATE_NEED_KEY_FRAME);
    EXPECT_FALSE(sync.Admit(40, false));  // a long jump alternates between the two requests
    EXPECT_EQ(sync.state, DECODE_STATE_FLUSH_QUEUE);
    EXPECT_EQ(sync.last, 39);
    // The unit before asked for a queue flush, so this second long jump, from 39 to 80, goes back
    // to asking for a key frame.
    EXPECT_FALSE(sync.Admit(80, false));
    EXPECT_EQ(sync.state, DECODE_STATE_NEED_KEY_FRAME);
    EXPECT_TRUE(sync.Admit(81, true));
    EXPECT_TRUE(sync.Admit(0xFFFF + 0, true));  // a key unit is taken after any jump
    // The number after 65535 is 0, so this is the direct successor and not a gap.
    EXPECT_TRUE(sync.Admit(0, false));          // 16-bit wrap
}

TEST(DecoderSync, KeyUnitsAreFoundInTheirFirst32Bytes) {
    auto unit = [](std::initializer_list<uint8_t> head, size_t size) {
        Bytes bytes(head);
        // The filler holds neither a zero nor a one, so it cannot form a start code by accident.
        bytes.resize(size, 0x55);
        return bytes;
    };
    EXPECT_TRUE(pictureunpack::IsKeyUnit(CODEC_H264, unit({0, 0, 0, 1, 0x67}, 40)));
    // The same start as above, but one byte under the 32 needed.
    EXPECT_FALSE(pictureunpack::IsKeyUnit(CODEC_H264, unit({0, 0, 0, 1, 0x67}, 31)));
    // The low five bits of the byte give the H.264 unit type: 0x67 is 7, a parameter set, and 0x41
    // is 1, an ordinary slice.
    EXPECT_FALSE(pictureunpack::IsKeyUnit(CODEC_H264, unit({0, 0, 0, 1, 0x41}, 40)));
    // The unit opens with a delimiter (type 9), so the search has to go on to the second start
    // code.
    EXPECT_TRUE(
        pictureunpack::IsKeyUnit(CODEC_H264, unit({0, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1, 0x67}, 40)));
    // H.265 keeps the type one bit higher, hence the shifts: 35 is a delimiter and 32 a video
    // parameter set.
    EXPECT_TRUE(pictureunpack::IsKeyUnit(
        CODEC_H265, unit({0, 0, 0, 1, 35 << 1, 1, 0x50, 0, 0, 0, 1, 32 << 1, 1}, 40)));
    EXPECT_FALSE(pictureunpack::IsKeyUnit(CODEC_H265, unit({0, 0, 0, 1, 1 << 1, 1}, 40)));
}

TEST_F(VideoCodecTest, DamagedUnitsAreDroppedAndTheNextKeyFrameRestoresThePicture) {
    test::UnitSink packets;
    void* encoder = Encoder(packets);
    Frames(encoder, 8);
    // The second key frame falls on packet 8, so packets 0 to 7 hang on the first one and 9 to 11
    // on this one.
    encoder_->setNConfig(encoder, "forceIFrame", 1);
    Frames(encoder, 4);
    ASSERT_EQ(packets.size(), 12U);

    test::UnitSink pictures;
    void* decoder = Decoder(pictures);
    DecodeFeedback feedback{};
    for (uint16_t i = 0; i < 3; ++i)
        Unit(decoder, packets.units()[i].packet, i, &feedback);
    EXPECT_EQ(pictures.size(), 3U);

    // Garbage where unit 3 belongs, then unit 5 (unit 4 lost): dropped until the key frame at 8.
    Bytes garbage(2000);
    for (size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = static_cast<uint8_t>(i * 151 + 7);
    // The record is cleared before the call, so the state read afterwards comes from this unit and
    // not from the three good ones.
    feedback = {};
    Unit(decoder, garbage, 3, &feedback);
    EXPECT_EQ(feedback.state, DECODE_STATE_NEED_KEY_FRAME);  // the transport asks for one
    feedback = {};
    Unit(decoder, packets.units()[5].packet, 5, &feedback);
    EXPECT_EQ(feedback.state, DECODE_STATE_IN_SYNC);  // dropped units leave the record alone
    size_t before = pictures.size();
    // Units 6 and 7 arrive whole and in order, but they build on the missing ones and must give no
    // picture.
    Unit(decoder, packets.units()[6].packet, 6, &feedback);
    Unit(decoder, packets.units()[7].packet, 7, &feedback);
    EXPECT_EQ(pictures.size(), before);
    for (uint16_t i = 8; i < 12; ++i) {
        feedback = {};
        Unit(decoder, packets.units()[i].packet, i, &feedback);
    }
    EXPECT_EQ(feedback.state, DECODE_STATE_IN_SYNC);
    video::FramePtr source = test::PaintedPicture(AV_PIX_FMT_YUV420P, 320, 240, [](int x, int y) {
        return test::SceneColour(x, y, 320, 240, 11);
    });
    ASSERT_GT(pictures.size(), before);
    EXPECT_GT(test::Psnr(*pictures.units().back().frame, *source), 28.0);

    // A codec number that is no video codec is refused; a change of codec reopens the decoder.
    EXPECT_EQ(Unit(decoder, packets.units()[8].packet, 12, nullptr, CODEC_OPUS_8K), -1);
    EXPECT_EQ(Unit(decoder, packets.units()[8].packet, 12, &feedback, CODEC_H265), 0);
    // Unit 8 is used because a newly opened decoder needs a key frame. Number 12 could be used
    // again after the refused call; this one follows it with 13.
    EXPECT_EQ(Unit(decoder, packets.units()[8].packet, 13, &feedback, CODEC_H264), 0);
    EXPECT_EQ(pictures.units().back().frame->width, 640);
}

}  // namespace
}  // namespace quentava
