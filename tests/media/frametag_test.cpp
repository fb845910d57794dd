// MKAV frames as bytes: the header library and the frame-tag module's wrap and unwrap stages.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "app/orchestrator/module_loader.h"
#include "common/mkav_layout.h"
#include "media/frametag/mkav_header.h"
#include "tests/support/unit_sink.h"

namespace quentava {
namespace {

using Bytes = std::vector<uint8_t>;

// Pads the head up to size with i * 7 modulo 256, so a five-byte head is followed by 35, 42 and so
// on. Neighbouring padding bytes are never both zero, so the padding adds no start code for the
// module to find. A head already longer than size is left as it is.
Bytes Unit(std::initializer_list<uint8_t> head, size_t size = 40) {
    Bytes unit(head);
    for (size_t i = unit.size(); i < size; ++i)
        unit.push_back(static_cast<uint8_t>(i * 7));
    return unit;
}

// Both directions go through the one input function: an encoded-packet descriptor is wrapped into
// a frame, a stream descriptor is unwrapped, and the result lands in sink_ either way. Tests
// therefore judge a call by its return value together with what the sink gained.
class FrameTagTest : public ::testing::Test {
  protected:
    void SetUp() override {
        api_ = table_.Get(MODULE_FRAME_HEADER);
        ASSERT_NE(api_, nullptr);
        session_ = api_->createSession();
        ASSERT_EQ(api_->bindCallback(session_, &sink_, sink_.fn(), &param_), 0);
        input_ = api_->getCallback(session_);
    }
    // A null handle deletes every session of the module, so nothing carries over to the next test.
    void TearDown() override { api_->deleteSession(nullptr); }

    // As the encoder hands a packet on.
    int Encoded(const Bytes& unit, int32_t codec, uint16_t width, uint16_t height,
                uint16_t sequence = 7, int64_t pts = 0x12345) {
        // The packet owns a copy of the unit and is freed when this helper returns. The 25 in the
        // descriptor is the frame rate that the tests look for later.
        video::PacketPtr packet(av_packet_alloc());
        av_new_packet(packet.get(), static_cast<int>(unit.size()));
        std::copy(unit.begin(), unit.end(), packet->data);
        BufDesc desc{
            .encoded = {BUF_ENCODED_PACKET, packet.get(), codec, width, height, 25, pts, sequence}};
        return input_(session_, &desc, nullptr, 0, nullptr);
    }
    int Stream(uint32_t type, const Bytes& unit, DecodeFeedback* feedback = nullptr,
               void* extra = nullptr) {
        // Timestamp 99 and sequence 321 are fixed marks, different from the values given to
        // Encoded, so a test can tell whether a field came from this descriptor or from the frame.
        // The bytes travel as separate arguments.
        BufDesc desc{.stream = {type, CODEC_H264, 99, 321, feedback}};
        return input_(session_, &desc, unit.data(), static_cast<int>(unit.size()), extra);
    }
    // Refers into the sink's newest unit, so a test that sends more units copies it first. The
    // sink must not be empty.
    const Bytes& Last() { return sink_.units().back().bytes; }

    static ModuleTable table_;
    ModuleApi* api_ = nullptr;
    void* session_ = nullptr;
    BufCallBack input_ = nullptr;
    test::UnitSink sink_;
    int param_ = 0;
};

ModuleTable FrameTagTest::table_{QUENTAVA_STAGE_LIB};

// A frame is a 24-byte header, N bytes of extensions, the unit and an 8-byte tail. For the first
// case the extensions take 4 + 4 + 8 = 16 bytes, so the whole is 24 + 16 + 40 + 8 = 88.
TEST_F(FrameTagTest, WrapsEachUnitWithTheExtensionsOfItsFrameType) {
    struct Case {
        const char* what;
        Bytes unit;
        int32_t codec;
        uint16_t width, height;
        uint8_t frameType;
        Bytes tags;  // extension tags in order
    };
    // Tag 0x80 stores each side divided by 8 in one byte, which fits 640 by 360 as 80 and 45. 1366
    // is no multiple of 8 and 2560 / 8 = 320 exceeds a byte, so those use 0x82. The unit type is
    // in the low five bits of the H.264 byte (0x67 is 7, an SPS) and shifted left by one in H.265.
    // A leading delimiter must be skipped, or a key frame would pass for something else.
    const Case cases[] = {
        {"H.264 SPS", Unit({0, 0, 0, 1, 0x67}), CODEC_H264, 640, 360, 0xFD, {0x81, 0x80, 0x88}},
        {"H.264 odd size",
         Unit({0, 0, 0, 1, 0x67}),
         CODEC_H264,
         1366,
         768,
         0xFD,
         {0x81, 0x82, 0x88}},
        {"H.264 wide", Unit({0, 0, 0, 1, 0x67}), CODEC_H264, 2560, 1440, 0xFD, {0x81, 0x82, 0x88}},
        {"H.264 slice", Unit({0, 0, 1, 0x41}), CODEC_H264, 640, 360, 0xFC, {0x88}},
        {"H.264 delimiter then SPS",
         Unit({0, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1, 0x67}),
         CODEC_H264,
         640,
         360,
         0xFD,
         {0x81, 0x80, 0x88}},
        {"H.265 SPS",
         Unit({0, 0, 0, 1, 33 << 1, 1}),
         CODEC_H265,
         1280,
         720,
         0xFD,
         {0x81, 0x80, 0x88}},
        {"H.265 delimiter then VPS",
         Unit({0, 0, 0, 1, 35 << 1, 1, 0x50, 0, 0, 0, 1, 32 << 1, 1}),
         CODEC_H265,
         1280,
         720,
         0xFD,
         {0x81, 0x80, 0x88}},
        {"H.265 trailing picture",
         Unit({0, 0, 0, 1, 1 << 1, 1}),
         CODEC_H265,
         1280,
         720,
         0xFC,
         {0x88}},
        {"no start code", Unit({0x67, 0, 0, 1}), CODEC_H264, 640, 360, 0, {0x88}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The pts 0xABCDE needs 20 bits on purpose: the header keeps only 0xBCDE, while the
        // descriptor passed on keeps all of it.
        ASSERT_EQ(Encoded(c.unit, c.codec, c.width, c.height, 0x0102, 0xABCDE), 0);
        const Bytes& frame = Last();
        size_t n = 0;
        for (uint8_t tag : c.tags)
            n += mkav::ExtensionSize(tag);
        ASSERT_EQ(frame.size(), 24 + n + c.unit.size() + 8);

        EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 4), Bytes({'M', 'K', 'A', 'V'}));
        EXPECT_EQ(frame[4], c.frameType);
        EXPECT_EQ(frame[5], 0);
        EXPECT_EQ(frame[6], 0);
        EXPECT_EQ(mkav::ReadLe32(frame, 8), 0x0102u);
        // The total length is stored here and again in the last four bytes, so it can be read from
        // either end.
        EXPECT_EQ(mkav::ReadLe32(frame, 12), frame.size());
        EXPECT_EQ(frame[20] | frame[21] << 8, 0xBCDE);  // the low 16 bits of the pts
        EXPECT_EQ(frame[22], n);
        EXPECT_EQ(frame[23], mkav::HeaderChecksum(frame));

        // Walks the extensions by their sizes. After the loop, at is 24 + N, the first byte of the
        // payload, so a wrong size also shows in the payload comparison.
        size_t at = 24;
        for (uint8_t tag : c.tags) {
            EXPECT_EQ(frame[at], tag);
            if (tag == 0x81) {
                // The extension's type byte follows the codec, 2 for H.264 and 12 for H.265, and
                // the frame rate comes after it.
                uint8_t vendor = c.codec == CODEC_H264 ? 2 : 12;
                EXPECT_EQ(Bytes(frame.begin() + at + 1, frame.begin() + at + 4),
                          Bytes({0, vendor, 25}));
            }
            if (tag == 0x80) {
                EXPECT_EQ(Bytes(frame.begin() + at + 2, frame.begin() + at + 4),
                          Bytes({uint8_t(c.width / 8), uint8_t(c.height / 8)}));
            }
            if (tag == 0x82) {
                // The full size is two little-endian 16-bit values: 1366 is 0x0556, stored as
                // 0x56, 0x05.
                EXPECT_EQ(frame[at + 4] | frame[at + 5] << 8, c.width);
                EXPECT_EQ(frame[at + 6] | frame[at + 7] << 8, c.height);
            }
            if (tag == 0x88) {
                EXPECT_EQ(mkav::ReadLe32(frame, at + 1), mkav::PayloadChecksum(c.unit));
            }
            at += mkav::ExtensionSize(tag);
        }
        EXPECT_EQ(Bytes(frame.begin() + at, frame.end() - 8), c.unit);
        EXPECT_EQ(Bytes(frame.end() - 8, frame.end() - 4), Bytes({'m', 'k', 'a', 'v'}));
        EXPECT_EQ(mkav::ReadLe32(frame, frame.size() - 4), frame.size());

        // What the transport reads the picture size and rate from.
        auto* info = static_cast<const BufEncodedPacket*>(sink_.units().back().extra);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->width, c.width);
        EXPECT_EQ(info->height, c.height);
        EXPECT_EQ(info->fps, 25);
        EXPECT_EQ(sink_.units().back().desc.stream.timestamp, 0xABCDEu);
        EXPECT_EQ(sink_.units().back().desc.stream.sequence, 0x0102);
    }
}

TEST_F(FrameTagTest, PayloadChecksumCountsAPartialLastWord) {
    const Bytes payload{0x01, 0x02, 0x03, 0x04, 0x05};
    // Whole words are added as little-endian 32-bit values, and the odd byte counts as a word
    // padded with zeros: 0x04030201 + 0x05 = 0x04030206.
    EXPECT_EQ(mkav::PayloadChecksum(payload), 0x04030201u + 0x05u);
    ASSERT_EQ(Encoded(payload, CODEC_H264, 640, 360), 0);
    const Bytes& frame = Last();
    // The payload has no start code, so the checksum extension is the only one and sits directly
    // behind the 24-byte header, its value one byte further on.
    EXPECT_EQ(frame[24], 0x88);
    EXPECT_EQ(mkav::ReadLe32(frame, 25), 0x04030206u);
}

TEST_F(FrameTagTest, UnwrapGivesThePayloadBackWithTheReceivedFeedbackAndExtra) {
    const Bytes unit = Unit({0, 0, 0, 1, 0x67}, 3000);  // more than the first buffer holds
    ASSERT_EQ(Encoded(unit, CODEC_H264, 1280, 720), 0);
    // A copy, because the unwrapped unit goes into the same sink.
    const Bytes frame = Last();

    DecodeFeedback feedback{};
    int marker = 0;
    // The feedback and extra pointers must come out as the same addresses, since the next stage
    // uses them to reach the caller's objects. The sequence too is the descriptor's 321, not the 7
    // written into the frame.
    ASSERT_EQ(Stream(BUF_RECV_STREAM, frame, &feedback, &marker), 0);
    const auto& got = sink_.units().back();
    EXPECT_EQ(got.bytes, unit);
    EXPECT_EQ(got.desc.stream.type, static_cast<uint32_t>(BUF_STREAM_DATA));
    EXPECT_EQ(got.desc.stream.codec, static_cast<uint32_t>(CODEC_H264));
    EXPECT_EQ(got.desc.stream.sequence, 321);
    EXPECT_EQ(got.desc.stream.feedback, &feedback);
    EXPECT_EQ(got.extra, &marker);

    // The alternative receive type keeps the timestamp; plain stream data takes it.
    ASSERT_EQ(Stream(BUF_RECV_STREAM_ALT, frame), 0);
    EXPECT_NE(sink_.units().back().desc.stream.timestamp, 99u);
    ASSERT_EQ(Stream(BUF_STREAM_DATA, frame), 0);
    EXPECT_EQ(sink_.units().back().desc.stream.timestamp, 99u);
    EXPECT_EQ(sink_.units().back().bytes, unit);
}

TEST_F(FrameTagTest, DamagedHeadsAreDroppedWithoutReadingPastTheUnit) {
    ASSERT_EQ(Encoded(Unit({0, 0, 0, 1, 0x67}), CODEC_H264, 640, 360), 0);
    const Bytes good = Last();  // N = 16: 0x81, 0x80, 0x88
    // Changes one byte in a copy and does not recompute the checksum in byte 23.
    auto with = [&](size_t at, uint8_t value) {
        Bytes frame = good;
        frame[at] = value;
        return frame;
    };
    struct Case {
        const char* what;
        Bytes frame;
    };
    // The good frame is 88 bytes with a 40-byte head. N = 6 leaves 2 bytes after the first
    // extension, too few for the next. A cut at 36 ends inside the head, and one at 44 holds the
    // head but falls short of the 48 needed with the tail.
    const Case cases[] = {
        {"unknown tag 0x84", with(24, 0x84)},
        {"extension cut by N", with(22, 6)},  // 0x81 (4) then 0x80 needs 4 more
        {"N beyond the unit", Bytes(good.begin(), good.begin() + 36)},
        {"shorter than header and tail", Bytes(good.begin(), good.begin() + 44)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        size_t before = sink_.size();
        // Each case in a buffer of its own size, so that a read past it shows under the sanitizer.
        ASSERT_EQ(Stream(BUF_RECV_STREAM, c.frame), 0);
        if (std::string(c.what) == "N beyond the unit") {
            // Not a whole MKAV head: passed on wrapped, as any unit without the magic.
            ASSERT_EQ(sink_.size(), before + 1);
            // Frame type 0 is what a unit without a start code gets when it is wrapped.
            EXPECT_EQ(Last()[4], 0);
        } else {
            EXPECT_EQ(sink_.size(), before);
        }
    }

    // The same object is parsed into again after two failures, so a failed parse must not spoil
    // the next. 23 bytes is one short of the fixed header. For the good frame the header is 24 +
    // 16 = 40 and the payload 88 - 40 - 8 = 40.
    MKObj* obj = createMKObj();
    int payload = 0;
    EXPECT_EQ(parse(obj, good.data(), 23, &payload), -1);
    Bytes badTag = with(24, 0x84);
    EXPECT_EQ(parse(obj, badTag.data(), static_cast<int>(badTag.size()), &payload), -1);
    EXPECT_EQ(parse(obj, good.data(), static_cast<int>(good.size()), &payload), 40);
    EXPECT_EQ(payload, 40);
    delMKObj(obj);
}

// One header object serves both directions, and a parse zeroes it. Whatever a received frame left
// in it, the next wrap is the whole frame that a fresh session makes: magic, tags, sub type and
// interlace as preset, tail magic.
TEST_F(FrameTagTest, AWrapAfterAnyUnwrapIsAWholeFrame) {
    const Bytes key = Unit({0, 0, 0, 1, 0x67}), slice = Unit({0, 0, 1, 0x41});
    ASSERT_EQ(Encoded(key, CODEC_H264, 640, 360), 0);
    const Bytes keyFrame = Last();
    ASSERT_EQ(Encoded(slice, CODEC_H264, 640, 360), 0);
    const Bytes sliceFrame = Last();

    // A received I-frame whose sub type, channel and interlace a wrap does not write.
    MKObj* obj = createMKObj();
    setFrameType(obj, 'I');
    setSubType(obj, 5);
    setChannelID(obj, 3);
    setIFrameInterlace(obj, 1);
    setFrameRes(obj, 1366, 768);
    setMKType(obj, 12);
    int headerLength = 0;
    // setLength has to run before make, since it returns the size of the buffer that make writes
    // into. make is given no payload, so those 40 bytes keep the fill value 0x5A.
    Bytes received(static_cast<size_t>(setLength(obj, 40, &headerLength)), 0x5A);
    make(obj, received.data());
    delMKObj(obj);
    Bytes damaged = received;
    damaged[24 + 4] = 0x84;  // the extension after 0x81: the parse fails half way

    struct Case {
        const char* what;
        Bytes frame;
        bool passed;  // unwrapped and passed on
    };
    const Case cases[] = {{"a good frame", received, true}, {"a damaged frame", damaged, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The received frame is sent again before each wrap, so both the key frame and the slice
        // are wrapped straight after an unwrap. Encoded's default sequence and pts are the same as
        // for the references, which makes whole frames comparable.
        for (const auto& [unit, reference] : {std::pair{&key, &keyFrame}, {&slice, &sliceFrame}}) {
            size_t before = sink_.size();
            ASSERT_EQ(Stream(BUF_RECV_STREAM, c.frame), 0);
            ASSERT_EQ(sink_.size(), before + (c.passed ? 1 : 0));
            ASSERT_EQ(Encoded(*unit, CODEC_H264, 640, 360), 0);
            Bytes frame = Last();
            ASSERT_EQ(frame.size(), reference->size());
            // Has to come before the copies below. Bytes 16 to 19 are covered by the checksum, so
            // once they are overwritten byte 23 must be taken from the reference as well, and the
            // frame's own sum can no longer be tested.
            EXPECT_EQ(frame[23], mkav::HeaderChecksum(frame));
            // The date and time may have moved on since the reference was made.
            std::copy(reference->begin() + 16, reference->begin() + 20, frame.begin() + 16);
            frame[23] = (*reference)[23];
            EXPECT_EQ(frame, *reference);
        }
    }
}

// Damage from a seed: flipped bytes (N and the tags among them) and cut frames. Each case lives in
// a buffer of exactly its size, so that the sanitizer build sees any read past it.
TEST_F(FrameTagTest, RandomDamageIsDroppedOrPassedWithoutReadingPastTheUnit) {
    ASSERT_EQ(Encoded(Unit({0, 0, 0, 1, 0x67}, 200), CODEC_H264, 1366, 768), 0);
    const Bytes good = Last();  // N = 20: 0x81, 0x82, 0x88
    // The fixed seed gives the same sequence on every run, so a failing round can be repeated.
    std::mt19937 random(20261229);
    for (int round = 0; round < 5000; ++round) {
        Bytes frame = good;
        int flips = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < flips; ++i) {
            // One flip in four is aimed at bytes 22 to 43: N, the header checksum and the 20 bytes
            // of extensions. Spread evenly over the 252 bytes of the frame, flips would seldom
            // reach them.
            size_t at = random() % 4 == 0 ? 22 + random() % 22 : random() % frame.size();
            frame[at] = static_cast<uint8_t>(random());
        }
        // A third of the rounds cut the frame to a random length, possibly 0. Shrinking afterwards
        // matters, because resize alone keeps the old capacity and a read past the end would stay
        // inside the allocation.
        frame.resize(random() % 3 == 0 ? random() % frame.size() : frame.size());
        frame.shrink_to_fit();
        DecodeFeedback feedback{};
        // A frame cut to nothing has a null data pointer, which is refused with -1. Every other
        // frame gives 0, whether it was dropped or passed on.
        ASSERT_EQ(Stream(BUF_RECV_STREAM, frame, &feedback), frame.data() == nullptr ? -1 : 0);
        MKObj* obj = createMKObj();
        int payload = 0;
        int header = parse(obj, frame.data(), static_cast<int>(frame.size()), &payload);
        // Damage may go unnoticed, but an accepted header must still account for the whole unit:
        // header, payload and the 8-byte tail add up to its size.
        if (header >= 0) {
            EXPECT_LE(static_cast<size_t>(header), frame.size());
            EXPECT_EQ(header + payload + 8, static_cast<int>(frame.size()));
        }
        delMKObj(obj);
    }
}

TEST(MkavHeader, HeaderLengthNeedsTheWholeHead) {
    Bytes buffer(30, 0);
    std::copy(mkav::kMagic.begin(), mkav::kMagic.end(), buffer.begin());
    // N = 16 makes the head 40 bytes long. 30 bytes cannot hold it and 3 cannot even hold the
    // magic, so both give 0. At 60 bytes the head fits, and 60 - 40 - 8 = 12 is left for the
    // payload.
    buffer[22] = 16;
    int payload = -5;
    EXPECT_EQ(getHeaderLength(buffer.data(), 30, &payload), 0);
    EXPECT_EQ(getHeaderLength(buffer.data(), 3, &payload), 0);
    buffer.resize(60);
    EXPECT_EQ(getHeaderLength(buffer.data(), 60, &payload), 40);
    EXPECT_EQ(payload, 60 - 16 - 32);
}

TEST(MkavHeader, AssistSubTypeReadsNoFurtherThanItNeeds) {
    // Each buffer is exactly as long as the bytes the answer depends on, so a read past them
    // shows under the address sanitizer.
    struct Case {
        Bytes buffer;
        int subType;
    };
    // Only type 0xF1 has a sub type, in byte 5. The 0xFD buffer ends at byte 4, so the type must
    // be checked before byte 5 is read, and the magic comparison must stop at the first byte that
    // differs.
    const Case cases[] = {
        {{'M', 'K', 'A', 'V', 0xF1, 9}, 9},
        {{'M', 'K', 'A', 'V', 0xFD}, -1},
        {{'M', 'K', 'x'}, -1},
        {{'m'}, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(getAssistFrameSubType(c.buffer.data()), c.subType);
    }
    EXPECT_EQ(getAssistFrameSubType(nullptr), -1);
}

TEST(MkavHeader, HeaderChecksumCoversByte22AndNotTheExtensions) {
    MKObj* obj = createMKObj();
    setFrameType(obj, 'P');
    int header = 0;
    int total = setLength(obj, 4, &header);
    // A P frame carries only the 8-byte checksum extension, so the header is 24 + 8 = 32.
    ASSERT_EQ(header, 32);
    Bytes frame(total, 0);
    make(obj, frame.data());
    uint8_t sum = frame[23];
    unsigned expected = 0;
    // Sums bytes 0 to 22, leaving out byte 23 where the result is stored. Only the low eight bits
    // are kept.
    for (int i = 0; i < 23; ++i)
        expected += frame[i];
    EXPECT_EQ(sum, static_cast<uint8_t>(expected));
    EXPECT_EQ(frame[22], 8);
    frame[25] ^= 0xFF;  // inside the extension
    EXPECT_EQ(mkav::HeaderChecksum(frame), sum);
    // Raising N from 8 to 9 moves the sum by one, so a changed N is noticed.
    frame[22] = 9;
    EXPECT_NE(mkav::HeaderChecksum(frame), sum);
    delMKObj(obj);
}

TEST(MkavHeader, FieldsReadBackAsWritten) {
    MKObj* obj = createMKObj();
    char letter = 'x';
    for (char c : {'A', 'W', 'J', 'P', 'I', 'B'}) {
        setFrameType(obj, c);
        getFrameType(obj, &letter);
        EXPECT_EQ(letter, c);
    }
    // A letter with no frame type reads back as 0, not as the type set before it.
    setFrameType(obj, 'Q');
    getFrameType(obj, &letter);
    EXPECT_EQ(letter, 0);

    setFrameType(obj, 'I');
    uint8_t rate = 77, type = 77;
    getFrameRate(obj, &rate);
    getMKType(obj, &type);
    EXPECT_EQ(rate, 77);  // zero fields leave the output alone
    EXPECT_EQ(type, 77);
    setFrameRate(obj, 30);
    setMKType(obj, 12);
    getFrameRate(obj, &rate);
    getMKType(obj, &type);
    EXPECT_EQ(rate, 30);
    EXPECT_EQ(type, 12);

    // The frame type is switched first, and the type and audio parameters are then set and read
    // back for an audio frame. Its header of 40 means 16 bytes of extensions.
    setFrameType(obj, 'A');
    setMKType(obj, 38);
    setAudioParams(obj, 3, 4);
    uint8_t a = 0, b = 0;
    getMKType(obj, &type);
    getAudioParams(obj, &a, &b);
    EXPECT_EQ(type, 38);
    EXPECT_EQ(a, 3);
    EXPECT_EQ(b, 4);
    int header = 0;
    setLength(obj, 0, &header);
    EXPECT_EQ(header, 40);

    // The limits of the one-byte form: 2040 / 8 = 255 still fits, 2048 / 8 = 256 does not, and
    // 1366 is not divisible by 8. One side that fails is enough.
    EXPECT_EQ(is_extended_res(640, 360), 0);
    EXPECT_EQ(is_extended_res(1366, 768), 1);
    EXPECT_EQ(is_extended_res(2048, 1024), 1);
    EXPECT_EQ(is_extended_res(2040, 1080), 0);
    delMKObj(obj);
}

TEST(MkavHeader, DateTimeRoundTripsInLocalTimeAcrossDaylightSaving) {
    const char* old = std::getenv("TZ");
    // Copied at once, because the pointer from getenv may no longer be valid after setenv. tzset
    // makes the C library take up the new zone.
    std::string saved = old ? old : "";
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    MKObj* obj = createMKObj();
    // Around the spring change of 2026 (29 March, 01:00 UTC) and in summer and winter.
    for (int64_t seconds : {1774744200LL, 1774749600LL, 1783000000LL, 1767225600LL}) {
        // The frame stores whole seconds, so the added 999 ms must be gone on reading back. The
        // first two times lie half an hour before and an hour after the clock change, and a wrong
        // daylight-saving offset would show as an error of 3600 seconds.
        setFrameUtc(obj, seconds * 1000 + 999);
        int64_t back = 0;
        getFrameUtc(obj, &back);
        EXPECT_EQ(back, seconds * 1000) << seconds;
    }
    delMKObj(obj);
    // A variable that was unset is removed again, since an empty TZ does not mean the same as
    // none. Later tests in this process see the restored zone.
    if (old) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

// Each refusal has one cause: a codec that is not video, a missing packet, missing stream bytes,
// and a missing session.
TEST_F(FrameTagTest, RefusesWhatItCannotTag) {
    EXPECT_EQ(Encoded(Unit({0, 0, 0, 1, 0x67}), CODEC_OPUS, 640, 360), -1);
    BufDesc empty{.encoded = {BUF_ENCODED_PACKET, nullptr, CODEC_H264, 0, 0, 0, 0, 0}};
    EXPECT_EQ(input_(session_, &empty, nullptr, 0, nullptr), -1);
    BufDesc stream{.stream = {BUF_RECV_STREAM, CODEC_H264, 0, 0, nullptr}};
    EXPECT_EQ(input_(session_, &stream, nullptr, 0, nullptr), -1);
    EXPECT_EQ(input_(nullptr, &stream, nullptr, 0, nullptr), -1);

    // Unbound: nothing more is passed on, even after a new bind.
    ASSERT_EQ(api_->bindCallback(session_, &sink_, nullptr, nullptr), 0);
    ASSERT_EQ(api_->bindCallback(session_, &sink_, sink_.fn(), nullptr), 0);
    size_t before = sink_.size();
    // The call still reports success to the caller, so the sink's unchanged count is the only sign
    // that the session stays unbound.
    EXPECT_EQ(Encoded(Unit({0, 0, 0, 1, 0x67}), CODEC_H264, 640, 360), 0);
    EXPECT_EQ(sink_.size(), before);
}

}  // namespace
}  // namespace quentava
