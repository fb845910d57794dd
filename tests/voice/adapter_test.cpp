// The adapter's send-codec and file rules, without any sound device.
#include <gtest/gtest.h>

#include "tests/support/capture_output.h"
#include "tests/support/sound_server.h"
#include "tests/support/temp_dir.h"
#include "voe/mk_ssm_voe.h"
#include "voe/voe_imp_ex.h"

namespace quentava::voe {
namespace {

int Ignore(const char*, int, void*, int) {
    return 0;
}

class Adapter : public ::testing::Test {
  protected:
    void SetUp() override {
        // NOLINTNEXTLINE(concurrency-mt-unsafe)
        setenv("PULSE_SERVER", ("unix:" + (dir_ / "none").string()).c_str(), 1);
        adapter_ = std::make_unique<VoeImp>();
    }
    std::optional<voice::CodecInst> Sending() {
        auto channel = adapter_->base().GetChannel(0);  // the first channel made
        return channel ? channel->GetSendCodec() : std::nullopt;
    }
    test::TempDir dir_;
    std::unique_ptr<VoeImp> adapter_;
};

TEST_F(Adapter, SendCodecAndRateFollowTheTable) {
    ASSERT_EQ(adapter_->SetAudioSendCodec(18), 0);  // chosen before the channel exists
    ASSERT_EQ(adapter_->CreateOutputAudio(&Ignore, nullptr), 0);
    EXPECT_EQ(Sending()->plname, "opus-8");
    EXPECT_EQ(Sending()->rate, 24000);

    EXPECT_EQ(adapter_->SetAudioSendRate(64000), 0);
    EXPECT_EQ(Sending()->rate, 24000) << "opus-8 keeps its table rate";
    EXPECT_EQ(adapter_->SetAudioSendCodec(3), -1) << "a row the table does not have";
    EXPECT_EQ(Sending()->plname, "opus-8") << "the running codec stays";

    EXPECT_EQ(adapter_->SetAudioSendCodec(0), 0);
    EXPECT_EQ(Sending()->plname, "opus");
    EXPECT_EQ(adapter_->SetAudioSendRate(64000), 0);
    EXPECT_EQ(Sending()->rate, 64000);
    EXPECT_EQ(adapter_->DelOutputAudio(), 0);
}

TEST_F(Adapter, FilePlaybackOpensOnceAndReportsWhatItDid) {
    auto tone = dir_ / "tone.wav";
    ASSERT_TRUE(test::RunProgram({"sox", "-n", "-r", "16000", "-c", "1", "-b", "16", tone.string(),
                                  "synth", "0.5", "sine", "500"}));
    EXPECT_EQ(adapter_->StartPlayingFile(tone.c_str(), 1, 1), 0);
    EXPECT_EQ(adapter_->StartPlayingFile(tone.c_str(), 1, 1), 1);
    EXPECT_EQ(adapter_->StartPlayingFile(nullptr, 0, 0), 0);
    EXPECT_EQ(adapter_->StartPlayingFile(nullptr, 0, 0), 2);
    EXPECT_EQ(adapter_->StartPlayingFile((dir_ / "missing.wav").c_str(), 0, 1), -1);
    EXPECT_EQ(adapter_->StartPlayingFile(nullptr, 0, 0), 2) << "a failed open leaves nothing";
}

TEST_F(Adapter, ReceiveChannelsAreKeptByStreamId) {
    EXPECT_EQ(adapter_->DelInputAudio(4), -1);
    ASSERT_EQ(adapter_->CreateInputAudio(4), 0);
    const char packet[20] = {static_cast<char>(0x80), 117, 0, 3};
    adapter_->RkOnData(packet, sizeof(packet), 4);
    adapter_->RkOnData(packet, sizeof(packet), 99);  // no such stream: dropped
    adapter_->RkOnData(packet, 5, 4);                // too short to be RTP
    EXPECT_EQ(adapter_->DelInputAudio(4), 0);
    EXPECT_EQ(adapter_->DelInputAudio(4), -1);
}

// -1 and -2 are the default device (also with no server to ask); other negative indexes and
// devices that are not there are refused with the engine's error.
TEST_F(Adapter, DeviceIndexesBelowZeroNameOnlyTheDefault) {
    voice::VoEBase& base = adapter_->base();
    EXPECT_EQ(base.SetRecordingDevice(-2), 0);
    EXPECT_EQ(base.SetPlayoutDevice(-1), 0);
    EXPECT_EQ(base.SetRecordingDevice(-3), -1);
    EXPECT_EQ(base.LastError(), voice::kVoeSetRecordingDeviceError);
    EXPECT_EQ(base.SetPlayoutDevice(0), -1) << "no server, no devices";
    EXPECT_EQ(base.LastError(), voice::kVoeSetPlayoutDeviceError);
}

}  // namespace
}  // namespace quentava::voe

namespace quentava::voe {
namespace {

std::vector<int16_t> g_mixed;
void TakeMixed(const void* data, int length, int, const char*) {
    const auto* samples = static_cast<const int16_t*>(data);
    g_mixed.assign(samples, samples + length / 2);
}

TEST_F(Adapter, TheMixedTapSaturatesInsteadOfWrapping) {
    ASSERT_EQ(adapter_->StartRecordMicPlayoutMixStream(&TakeMixed, 1), 0);
    std::vector<int16_t> loud(160, 30000), quiet(160, -30000);
    adapter_->MicBlock(loud.data(), 320);
    adapter_->PlayoutBlock(loud.data(), 320);
    ASSERT_EQ(g_mixed.size(), 160U);
    EXPECT_EQ(g_mixed[0], 32767);
    adapter_->MicBlock(quiet.data(), 320);
    adapter_->PlayoutBlock(quiet.data(), 320);
    EXPECT_EQ(g_mixed[0], -32768);
    adapter_->StartRecordMicPlayoutMixStream(nullptr, 0);
}

// The interface's two volume lines print the volume as a signed number.
TEST_F(Adapter, VolumeLinesPrintSignedNumbers) {
    ASSERT_EQ(MK_SSM_VOE_Create(), 0);
    const std::string said = test::CaptureStdout([] {
        MK_SSM_SetMicVolume(UINT32_MAX);
        MK_SSM_SetPlayoutVolume(UINT32_MAX);
    });
    MK_SSM_VOE_Release();
    EXPECT_NE(said.find("[Voe] SetMicVolume volume[-1]\n"), std::string::npos) << said;
    EXPECT_NE(said.find("[Voe] SetSpeakerVolume volume[-1]\n"), std::string::npos);
}

}  // namespace
}  // namespace quentava::voe
