// A receive channel against hostile input: packets of every registered payload type with random
// bytes, cut headers and comfort noise, decoded as playout pulls them. Nothing may abort.
#include <gtest/gtest.h>

#include <random>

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

}  // namespace
}  // namespace quentava::voice
