// The two Opus codecs and the codec table, through the classes the audio coding module uses.
#include <gtest/gtest.h>
#include <opus.h>

#include <random>

#include "voice_ext/codec_table.h"
#include "voice_ext/opus8.h"
#include "voice_ext/opus_codec.h"

namespace quentava::voice {
namespace {

std::vector<uint8_t> EncodeSilence(int rate, int ms) {
    int error = 0;
    OpusEncoder* encoder = opus_encoder_create(rate, 1, OPUS_APPLICATION_VOIP, &error);
    std::vector<int16_t> pcm(static_cast<size_t>(rate / 1000 * ms), 0);
    std::vector<uint8_t> out(1500);
    int bytes = opus_encode(encoder, pcm.data(), static_cast<int>(pcm.size()), out.data(), 1500);
    opus_encoder_destroy(encoder);
    out.resize(static_cast<size_t>(std::max(bytes, 0)));
    return out;
}

TEST(Opus8, DurationsAreCountedAtEightKilohertz) {
    OpusDecInst* inst = nullptr;
    ASSERT_EQ(WebRtcOpus_DecoderCreate8(&inst, 1), 0);
    auto twenty = EncodeSilence(8000, 20);
    auto sixty = EncodeSilence(8000, 60);
    EXPECT_EQ(WebRtcOpus_DurationEst8(inst, twenty.data(), twenty.size()), 160);
    EXPECT_EQ(WebRtcOpus_DurationEst8(inst, sixty.data(), sixty.size()), 480);
    EXPECT_EQ(WebRtcOpus_DurationEst8(inst, nullptr, 0), 160) << "before any packet: 20 ms";
    const uint8_t bad[] = {0xFF};  // a code-3 packet without its frame count
    EXPECT_EQ(WebRtcOpus_DurationEst8(inst, bad, sizeof(bad)), 0);
    WebRtcOpus_DecoderFree8(inst);
}

TEST(Opus8, TheEncoderTakesItsRateFromThePayloadType) {
    auto eight = AudioEncoderOpus::Create({80, "opus-8", 8000, 160, 1, 24000});
    ASSERT_NE(eight, nullptr);
    EXPECT_EQ(eight->SampleRateHz(), 8000);
    EXPECT_EQ(eight->Num10MsFramesInNextPacket(), 2U);
    EXPECT_EQ(eight->GetTargetBitrate(), 24000);
    auto full = AudioEncoderOpus::Create({120, "OPUS", 48000, 960, 1, 64000});
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(full->SampleRateHz(), 48000);
    EXPECT_EQ(AudioEncoderOpus::Create({96, "opus", 48000, 960, 1, 64000}), nullptr);
    EXPECT_EQ(MakeSendEncoder({80, "opus-8", 8000, 480, 1, 24000}), nullptr) << "60 ms not allowed";
    EXPECT_EQ(MakeSendEncoder({80, "opus-8", 8000, 160, 1, 5000}), nullptr) << "rate too low";
    EXPECT_NE(MakeSendEncoder({120, "opus", 48000, 2880, 1, 64000}), nullptr) << "60 ms";
    EXPECT_EQ(MakeSendEncoder({120, "opus", 48000, 5760, 1, 64000}), nullptr) << "120 ms";
}

// Through SDP: both names, their parameters, and the payload type still choosing the rate.
TEST(Opus8, EncodersFromSdpFormatsReadTheOpusParameters) {
    auto factory = CreateVoiceEncoderFactory();
    std::vector<webrtc::AudioCodecSpec> specs = factory->GetSupportedEncoders();
    ASSERT_GE(specs.size(), 2U);
    webrtc::SdpAudioFormat::Parameters offered{{"minptime", "10"}, {"useinbandfec", "1"}};
    EXPECT_EQ(specs[0].format, webrtc::SdpAudioFormat("opus", 48000, 2, offered));
    EXPECT_EQ(specs[1].format, webrtc::SdpAudioFormat("opus-8", 8000, 2, offered));
    const webrtc::AudioCodecInfo& info = specs[1].info;
    EXPECT_EQ(info.sample_rate_hz, 48000) << "the information of the one Opus class";
    EXPECT_EQ(info.num_channels, 1U);
    EXPECT_EQ(info.default_bitrate_bps, 32000);
    EXPECT_EQ(info.max_bitrate_bps, 510000);

    auto eight = factory->MakeAudioEncoder(
        80, {"opus-8", 8000, 2, {{"ptime", "50"}, {"maxaveragebitrate", "16000"}}}, absl::nullopt);
    ASSERT_NE(eight, nullptr);
    EXPECT_EQ(eight->SampleRateHz(), 8000);
    EXPECT_EQ(eight->Num10MsFramesInNextPacket(), 8U) << "opus-8 goes from 40 to 80 ms";
    EXPECT_EQ(eight->GetTargetBitrate(), 16000);
    auto stereo = factory->MakeAudioEncoder(
        120, {"OPUS", 48000, 2, {{"stereo", "1"}, {"ptime", "100"}, {"usedtx", "1"}}},
        absl::nullopt);
    ASSERT_NE(stereo, nullptr);
    EXPECT_EQ(stereo->NumChannels(), 2U);
    EXPECT_EQ(stereo->Num10MsFramesInNextPacket(), 6U) << "the longest Opus packet";
    EXPECT_EQ(stereo->GetTargetBitrate(), 64000);
    EXPECT_TRUE(stereo->GetDtx());
    EXPECT_EQ(factory->QueryAudioEncoder({"opus", 48000, 2, {{"maxplaybackrate", "8000"}}})
                  ->default_bitrate_bps,
              12000);

    EXPECT_EQ(factory->MakeAudioEncoder(120, {"opus", 48000, 1}, absl::nullopt), nullptr);
    EXPECT_EQ(factory->MakeAudioEncoder(120, {"opus", 16000, 2}, absl::nullopt), nullptr);
    EXPECT_EQ(factory->MakeAudioEncoder(96, {"opus", 48000, 2}, absl::nullopt), nullptr);
    EXPECT_NE(factory->MakeAudioEncoder(0, {"PCMU", 8000, 1}, absl::nullopt), nullptr);
}

TEST(Opus8, DecodersFollowTheFormatAndSurviveGarbage) {
    auto factory = CreateVoiceDecoderFactory();
    auto mono = factory->MakeAudioDecoder({"opus-8", 8000, 2}, absl::nullopt);
    ASSERT_NE(mono, nullptr);
    EXPECT_EQ(mono->Channels(), 1U);
    EXPECT_EQ(mono->SampleRateHz(), 8000);
    auto stereo = factory->MakeAudioDecoder({"opus-8", 8000, 2, {{"stereo", "1"}}}, absl::nullopt);
    ASSERT_NE(stereo, nullptr);
    EXPECT_EQ(stereo->Channels(), 2U);
    EXPECT_EQ(factory->MakeAudioDecoder({"opus-8", 8000, 2, {{"stereo", "x"}}}, absl::nullopt),
              nullptr);
    EXPECT_EQ(factory->MakeAudioDecoder({"opus-8", 16000, 2}, absl::nullopt), nullptr);
    EXPECT_NE(factory->MakeAudioDecoder({"PCMU", 8000, 1}, absl::nullopt), nullptr);

    std::mt19937 random(3);
    std::vector<int16_t> out(size_t{960} * 2);
    for (int i = 0; i < 500; ++i) {
        std::vector<uint8_t> junk(random() % 200 + 1);
        for (auto& b : junk)
            b = static_cast<uint8_t>(random());
        webrtc::AudioDecoder::SpeechType type;
        mono->Decode(junk.data(), junk.size(), 8000, out.size() * 2, out.data(), &type);
        mono->PacketDuration(junk.data(), junk.size());
        mono->PacketHasFec(junk.data(), junk.size());
    }
}

TEST(CodecTable, ConvertsDescriptionsAndFormatsBothWays) {
    auto opus8 = CodecRow(kOpus8Row);
    ASSERT_TRUE(opus8);
    EXPECT_EQ(opus8->pltype, 80);
    EXPECT_EQ(opus8->pacsize, 160);
    auto format = CodecInstToSdp({80, "opus-8", 8000, 160, 1, 24000});
    ASSERT_TRUE(format);
    EXPECT_EQ(*format, webrtc::SdpAudioFormat("opus-8", 8000, 2));
    EXPECT_EQ(*CodecInstToSdp({80, "opus-8", 8000, 160, 2, 24000}),
              webrtc::SdpAudioFormat("opus-8", 8000, 2, {{"stereo", "1"}}));
    EXPECT_FALSE(CodecInstToSdp({80, "opus-8", 16000, 160, 1, 24000}));
    EXPECT_FALSE(CodecInstToSdp({80, "opus-8", 8000, 160, 3, 24000}));
    EXPECT_EQ(SdpToCodecInst(77, {"opus-8", 8000, 2})->channels, 1U);
    EXPECT_FALSE(SdpToCodecInst(77, {"opus-8", 8000, 2, {{"stereo", "2"}}}));
    EXPECT_TRUE(IsOpusName("OPUS-8"));
    EXPECT_EQ(*DecoderKindToSdp(31), webrtc::SdpAudioFormat("opus-8", 8000, 2, {{"stereo", "1"}}));
    // Send-codec choices: index 3 names a row the table does not have; out of range is Opus.
    EXPECT_FALSE(CodecRow(SendCodecFor(3).row));
    EXPECT_EQ(SendCodecFor(18).row, kOpus8Row);
    EXPECT_EQ(SendCodecFor(99).row, kOpusRow);
}

}  // namespace
}  // namespace quentava::voice
