// A receive channel against hostile input: packets of every registered payload type with random
// bytes, cut headers and comfort noise, decoded as playout pulls them. Nothing may abort.
#include <gtest/gtest.h>

#include <random>

#include "tests/support/rtp_stream.h"
#include "voice_ext/channel.h"
#include "voice_ext/opus_codec.h"

namespace quentava::voice {
namespace {

TEST(ReceiveChannel, RandomPacketsOfEveryPayloadTypeAreSurvived) {
    Channel channel(1, CreateVoiceDecoderFactory());
    for (int row = 0; row < kCodecCount; ++row) {
        auto codec = CodecRow(row);
        if (codec->plname == "opus" || codec->plname == "opus-8") codec->channels = 1;
        channel.SetRecPayloadType(*codec);
    }
    channel.StartReceive();
    std::mt19937 random(11);
    std::vector<int> types;
    types.reserve(kCodecCount + 1);
    for (int row = 0; row < kCodecCount; ++row)
        types.push_back(CodecRow(row)->pltype);
    types.push_back(127);  // not registered
    auto now = RtpTimeline::Clock::now();
    webrtc::AudioFrame frame;
    for (int i = 0; i < 3000; ++i) {
        std::vector<uint8_t> packet(random() % 300);
        for (auto& b : packet)
            b = static_cast<uint8_t>(random());
        if (packet.size() >= 12 && i % 4 != 0) {  // mostly well-formed heads
            packet[0] = 0x80;
            packet[1] = static_cast<uint8_t>(types[random() % types.size()]);
        }
        now += std::chrono::milliseconds(random() % 40);
        channel.ReceivedRTPPacket(packet.data(), packet.size(), now);
        if (i % 2 == 0) channel.GetAudioFrameWithInfo(16000, &frame);
    }
    EXPECT_EQ(channel.ReceivedRTPPacket(nullptr, 0, now), -1);
    const uint8_t short_head[] = {0x80, 80, 0, 1};
    EXPECT_EQ(channel.ReceivedRTPPacket(short_head, sizeof(short_head), now), -1);
    const uint8_t comfort_noise[] = {0x80, 13, 0, 2, 0, 0, 0, 1, 0, 0, 0, 9, 0x40};
    EXPECT_EQ(channel.ReceivedRTPPacket(comfort_noise, sizeof(comfort_noise), now), 0)
        << "comfort noise is dropped before the jitter buffer";
}

// Playout pulls 10 ms at a time; the jitter buffer's clock is that pull, so the test sets the pace.
class Receiver {
  public:
    // The timestamps are sequence x 160 in 32 bits, as the transport writes them.
    explicit Receiver(uint16_t first_sequence = 0) : channel_(1, CreateVoiceDecoderFactory()) {
        channel_.SetRecPayloadType({80, "opus-8", 8000, 160, 1, 24000});
        channel_.StartReceive();
        packets_ = test::MakeStream(test::Tone(300, 8000, 30), 8000, 80, 5);
        for (size_t i = 0; i < packets_.size(); ++i) {
            auto sequence = static_cast<uint16_t>(first_sequence + i);
            uint32_t stamp = sequence * 160u;
            auto& p = packets_[i];
            p[2] = static_cast<uint8_t>(sequence >> 8);
            p[3] = static_cast<uint8_t>(sequence);
            for (int b = 0; b < 4; ++b)
                p[4 + b] = static_cast<uint8_t>(stamp >> (24 - 8 * b));
        }
    }
    // count packets at their pace, each followed by two pulls.
    void Packets(size_t count) {
        for (size_t i = 0; i < count; ++i, ++next_) {
            const auto& p = packets_[next_];
            channel_.ReceivedRTPPacket(p.data(), p.size(), now_);
            Pull(2);
        }
    }
    void Pull(int times) {
        webrtc::AudioFrame frame;
        for (int i = 0; i < times; ++i, now_ += std::chrono::milliseconds(10)) {
            channel_.GetAudioFrameWithInfo(16000, &frame);
        }
    }
    int TargetDelay() const { return channel_.Statistics().preferredBufferSize; }

  private:
    Channel channel_;
    std::vector<std::vector<uint8_t>> packets_;
    size_t next_ = 0;
    RtpTimeline::Clock::time_point now_{};
};

TEST(ReceiveChannel, APauseOfTheSenderIsNotReadAsDelay) {
    Receiver receiver;
    receiver.Packets(300);
    int before = receiver.TargetDelay();
    // The gate holds the stream back for 700 ms; the numbering runs on without a gap. Read as
    // network delay, this pause would raise the target by as much.
    receiver.Pull(70);
    receiver.Packets(300);
    int after = receiver.TargetDelay();
    EXPECT_LE(after, before + 40) << "delay before the pause " << before << " ms";
}

}  // namespace
}  // namespace quentava::voice
