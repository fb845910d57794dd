// The two audio relays, through their staged libraries.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "app/orchestrator/module_loader.h"
#include "common/atomic_file.h"
#include "tests/support/temp_dir.h"

namespace quentava {
namespace {

// A sink that remembers what reached it.
struct Received {
    // One delivery as the callback saw it. The bytes are a copy, so later checks do not depend on
    // the caller's buffer; extra stays a bare pointer that the tests compare by address and never
    // follow.
    struct Unit {
        BufDesc desc;
        std::vector<uint8_t> bytes;
        void* extra;
    };
    std::vector<Unit> units;

    // The cast holds because each bind that passes this function also passes &sink_, both as the
    // session and as the bind parameter.
    static int Take(void* session, const BufDesc* desc, const uint8_t* data, int len, void* extra) {
        auto* self = static_cast<Received*>(session);
        Received::Unit unit{};
        unit.desc.type = desc->type;
        // Only the descriptor member that matches the type is copied; for any other type the type
        // alone is recorded.
        if (desc->type == BUF_SEND_AUDIO) unit.desc.send = desc->send;
        if (desc->type == BUF_PLAYOUT_AUDIO) unit.desc.playout = desc->playout;
        unit.bytes.assign(data, data + len);
        unit.extra = extra;
        self->units.push_back(unit);
        return 0;
    }
};

class AudioRelay : public ::testing::Test {
  protected:
    ModuleApi& Load(ModuleType type) {
        ModuleApi* api = table_.Get(type);
        // Throws because a function returning a reference cannot use ASSERT_*, which returns void.
        // GoogleTest reports the exception as a failure of the test.
        if (api == nullptr) throw std::runtime_error("module not staged");
        return *api;
    }

    // An RTP packet of `size` bytes with the given sequence and timestamp.
    static std::vector<uint8_t> Packet(size_t size, uint16_t sequence = 0, uint32_t timestamp = 0) {
        std::vector<uint8_t> packet(size, 0x5A);
        // The header fields are written only when a full 12-byte RTP header fits; a shorter packet
        // stays all 0x5A.
        if (size >= 12) {
            // RTP version 2 with no padding, extension or contributing sources.
            packet[0] = 0x80;
            // Network byte order: sequence 513 becomes the bytes 2, 1, and timestamp 0x01020304
            // becomes 1, 2, 3, 4 in bytes 4 to 7.
            packet[2] = static_cast<uint8_t>(sequence >> 8);
            packet[3] = static_cast<uint8_t>(sequence);
            for (int i = 0; i < 4; ++i)
                packet[4 + i] = static_cast<uint8_t>(timestamp >> (24 - 8 * i));
        }
        return packet;
    }

    ModuleTable table_{QUENTAVA_STAGE_LIB};
    Received sink_;
};

TEST_F(AudioRelay, SendRelayRetagsAndKeepsBytesExtraAndTheFirstOtherCodec) {
    ModuleApi& relay = Load(MODULE_AUDIO_ENCODER);
    void* session = relay.createSession();
    ASSERT_EQ(relay.bindCallback(session, &sink_, &Received::Take, &sink_), 0);
    BufCallBack input = relay.getCallback(session);

    int level = 42;
    BufDesc captured{};
    captured.captured = {BUF_CAPTURED_AUDIO, CODEC_OPUS_8K};
    auto packet = Packet(40, 513, 0x01020304);
    EXPECT_EQ(input(session, &captured, packet.data(), 40, &level), 0);
    // The second packet claims another codec, yet both must leave as CODEC_OPUS_8K: the codec
    // taken from the first packet sticks to the session.
    captured.captured.codec = CODEC_OPUS;
    EXPECT_EQ(input(session, &captured, packet.data(), 40, &level), 0);

    ASSERT_EQ(sink_.units.size(), 2U);
    for (const auto& unit : sink_.units) {
        EXPECT_EQ(unit.desc.type, static_cast<uint32_t>(BUF_SEND_AUDIO));
        EXPECT_EQ(unit.desc.send.codec, static_cast<uint32_t>(CODEC_OPUS_8K));
        // The incoming descriptor sets just a type and a codec, so the sequence and timestamp have
        // to be read from the packet's RTP header.
        EXPECT_EQ(unit.desc.send.sequence, 513);
        EXPECT_EQ(unit.desc.send.timestamp, 0x01020304U);
        EXPECT_EQ(unit.bytes, packet);
        // The pointer given with each packet goes through, not the bind parameter &sink_. The
        // receive relay does the opposite.
        EXPECT_EQ(unit.extra, &level);
    }
    relay.deleteSession(session);
}

TEST_F(AudioRelay, ReceiveRelayPassesTheBindParameterAndRefusesOtherTypes) {
    ModuleApi& relay = Load(MODULE_AUDIO_DECODER);
    void* session = relay.createSession();
    ASSERT_EQ(relay.bindCallback(session, &sink_, &Received::Take, &sink_), 0);
    BufCallBack input = relay.getCallback(session);
    auto packet = Packet(20);

    for (uint32_t type : {BUF_RECV_STREAM_ALT, BUF_RECV_STREAM}) {
        BufDesc desc{};
        desc.stream = {type, CODEC_OPUS, 7, 1, nullptr};
        EXPECT_EQ(input(session, &desc, packet.data(), 20, nullptr), 0);
    }
    // The send relay's output type is accepted as well, so what one relay emits can be fed
    // straight into the other.
    BufDesc sent{};
    sent.send = {BUF_SEND_AUDIO, CODEC_OPUS_8K, 0, 0};
    EXPECT_EQ(input(session, &sent, packet.data(), 20, nullptr), 0);
    BufDesc raw{};
    raw.raw.type = BUF_RAW_FRAME;
    EXPECT_EQ(input(session, &raw, packet.data(), 20, nullptr), -1);

    // Two stream packets and one send packet. The raw frame was refused with -1 and must not have
    // reached the sink either.
    ASSERT_EQ(sink_.units.size(), 3U);
    EXPECT_EQ(sink_.units[0].desc.type, static_cast<uint32_t>(BUF_PLAYOUT_AUDIO));
    EXPECT_EQ(sink_.units[0].desc.playout.codec, static_cast<uint32_t>(CODEC_OPUS));
    EXPECT_EQ(sink_.units[2].desc.playout.codec, static_cast<uint32_t>(CODEC_OPUS_8K));
    // The call passed a null extra, so this pointer can only come from the bind.
    EXPECT_EQ(sink_.units[2].extra, &sink_);
    relay.deleteSession(session);
}

TEST_F(AudioRelay, NothingPassesWhenEmptyUnboundOrUnconnected) {
    for (ModuleType type : {MODULE_AUDIO_ENCODER, MODULE_AUDIO_DECODER}) {
        ModuleApi& relay = Load(type);
        BufDesc desc{};
        // Each relay gets a type it accepts, so the type cannot be the reason that nothing passes.
        desc.type = type == MODULE_AUDIO_ENCODER ? BUF_CAPTURED_AUDIO : BUF_RECV_STREAM;
        auto packet = Packet(20);
        void* session = relay.createSession();
        BufCallBack input = relay.getCallback(session);

        // Dropping a packet is not an error: all the calls in this test return 0, and only the
        // empty sink at the end shows that nothing went through.
        EXPECT_EQ(input(session, &desc, packet.data(), 20, nullptr), 0);  // not bound yet
        relay.bindCallback(session, &sink_, &Received::Take, &sink_);
        EXPECT_EQ(input(session, &desc, packet.data(), 0, nullptr), 0);
        EXPECT_EQ(input(session, &desc, nullptr, 20, nullptr), 0);
        EXPECT_EQ(input(nullptr, &desc, packet.data(), 20, nullptr), 0);
        EXPECT_EQ(input(session, nullptr, packet.data(), 20, nullptr), 0);
        // A bind with a null callback is final for the session: the valid bind after it does not
        // connect the sink again.
        relay.bindCallback(session, &sink_, nullptr, nullptr);
        relay.bindCallback(session, &sink_, &Received::Take, &sink_);  // stays unbound
        EXPECT_EQ(input(session, &desc, packet.data(), 20, nullptr), 0);
        relay.deleteSession(session);
    }
    EXPECT_TRUE(sink_.units.empty());
}

TEST_F(AudioRelay, DumpHoldsOneLengthPrefixedRecordPerPacketPassedOn) {
    test::TempDir dir;
    ModuleApi& relay = Load(MODULE_AUDIO_ENCODER);
    void* session = relay.createSession();
    relay.bindCallback(session, &sink_, &Received::Take, &sink_);
    BufCallBack input = relay.getCallback(session);
    BufDesc desc{};
    desc.captured = {BUF_CAPTURED_AUDIO, CODEC_OPUS};

    // A null value is refused, while an empty string is a valid value that ends the dump.
    EXPECT_EQ(relay.setSConfig(session, "saveStream", nullptr), -1);
    EXPECT_EQ(relay.setSConfig(nullptr, "saveStream", "x"), -1);
    // A path that cannot be opened still returns 0. The folder is not created, which the end of
    // the test checks.
    EXPECT_EQ(relay.setSConfig(session, "saveStream", (dir / "missing/up.audio").c_str()), 0);
    auto dump = dir / "up.audio";
    ASSERT_EQ(relay.setSConfig(session, "saveStream", dump.c_str()), 0);
    // The 10-byte packet is too short for an RTP header but is still recorded; the empty one is
    // not passed on and leaves no record.
    for (size_t size : {10, 20, 0, 30}) {
        auto packet = Packet(size);
        input(session, &desc, packet.data(), static_cast<int>(size), nullptr);
    }
    ASSERT_EQ(relay.setSConfig(session, "saveStream", ""), 0);  // closes
    // Sent after the dump was closed, so it must not add its 16 bytes to the file.
    auto again = Packet(12);
    input(session, &desc, again.data(), 12, nullptr);

    auto content = ReadWholeFile(dump);
    ASSERT_TRUE(content.has_value());
    // Each record is a 4-byte length and the packet: (4 + 10) + (4 + 20) + (4 + 30) = 72.
    ASSERT_EQ(content->size(), 72U);
    // The length is stored with its low byte first.
    EXPECT_EQ(std::vector<uint8_t>(content->begin(), content->begin() + 4),
              (std::vector<uint8_t>{10, 0, 0, 0}));
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
    relay.deleteSession(session);
}

}  // namespace
}  // namespace quentava
