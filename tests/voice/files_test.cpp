// Sound files, the tuning file, the device file and the PCM rings: what outside data can do to
// them.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "common/atomic_file.h"
#include "tests/support/rtp_stream.h"
#include "tests/support/sound_server.h"
#include "tests/support/temp_dir.h"
#include "voe/device_file.h"
#include "voe/pcm_ring.h"
#include "voice_ext/echo_cancellation.h"
#include "voice_ext/file_player.h"
#include "voice_ext/wav_file.h"

namespace quentava::voice {
namespace {

// Builds WAV files byte by byte, plus tuning and device files as text, and feeds them to the
// readers, checking which inputs are refused, cut short or merged. The two little helpers return a
// number's bytes as they lie in memory, so the headers come out right on a little-endian host. The
// file tests share a fixture whose folder holds what they write, and several write with one class
// and read back with another. The ring test stands apart and works in memory only.
std::string Le32(uint32_t v) {
    return std::string(reinterpret_cast<const char*>(&v), 4);
}
std::string Le16(uint16_t v) {
    return std::string(reinterpret_cast<const char*>(&v), 2);
}

// Makes a 44-byte header followed by the samples. The size the header claims (data_size) and the
// bytes really present (data_bytes) are separate, so a caller can make a file that promises more
// than it holds. Block size and byte rate always assume two bytes per sample, whatever bits says.
std::string Wav(uint16_t format, uint16_t channels, uint32_t rate, uint16_t bits,
                uint32_t data_size, size_t data_bytes) {
    std::string fmt = Le16(format) + Le16(channels) + Le32(rate) + Le32(rate * channels * 2) +
                      Le16(static_cast<uint16_t>(channels * 2)) + Le16(bits);
    return "RIFF" + Le32(36 + data_size) + "WAVEfmt " + Le32(16) + fmt + "data" + Le32(data_size) +
           std::string(data_bytes, '\x10');
}

class Files : public ::testing::Test {
  protected:
    // The stream is a temporary, so it is flushed and closed before the path is returned and a
    // reader sees all the bytes. An existing file of that name is overwritten.
    std::filesystem::path Write(const std::string& name, const std::string& bytes) {
        auto path = dir_ / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // GoogleTest builds a new fixture for each test, so names such as t.wav cannot clash between
    // tests.
    test::TempDir dir_;
};

TEST_F(Files, DamagedSoundFilesAreRefused) {
    // Each case spoils one thing in an otherwise plausible file. The cut at 30 bytes leaves 10 of
    // the 16 format bytes, after 12 of RIFF head and 8 of chunk head. The LIST size is near the
    // 32-bit limit: added to its body's offset of 20 in 32 bits, it would wrap round to 4 and look
    // as if it were inside the file.
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"not riff", "RIFX" + Wav(1, 1, 16000, 16, 4, 4).substr(4)},
        {"eight bit", Wav(1, 1, 16000, 8, 4, 4)},
        {"float", Wav(3, 1, 16000, 16, 4, 4)},
        {"no channels", Wav(1, 0, 16000, 16, 4, 4)},
        {"absurd rate", Wav(1, 1, 7, 16, 4, 4)},
        {"cut in the format", Wav(1, 1, 16000, 16, 4, 4).substr(0, 30)},
        {"chunk past the end", "RIFF" + Le32(100) + "WAVE" + "LIST" + Le32(0xFFFFFFF0u) + "xx"},
    };
    for (const auto& [name, bytes] : cases) {
        EXPECT_EQ(WavReader::Open(Write("f.wav", bytes)), nullptr) << name;
    }
    EXPECT_EQ(WavReader::Open(dir_.path()), nullptr) << "a folder";
}

TEST_F(Files, ATruncatedSoundFilePlaysWhatItHas) {
    // The header claims a megabyte; 640 bytes (20 ms) are there.
    auto reader = WavReader::Open(Write("t.wav", Wav(1, 1, 16000, 16, 1u << 20, 640)));
    ASSERT_NE(reader, nullptr);
    std::vector<int16_t> samples(1000);
    // 640 bytes are 320 samples of 16 bits, fewer than the 1000 asked for; the next read returns 0
    // for the end.
    EXPECT_EQ(reader->Read(samples), 320U);
    EXPECT_EQ(reader->Read(samples), 0U);

    auto player = FilePlayer::Open(dir_ / "t.wav", false, 1.0F);
    ASSERT_NE(player, nullptr);
    // 160 samples are 10 ms at 16 kHz, so the 320 samples fill exactly two frames.
    std::vector<int16_t> frame(160);
    EXPECT_TRUE(player->Next(frame));
    EXPECT_TRUE(player->Next(frame));
    EXPECT_FALSE(player->Next(frame)) << "a file that does not loop ends";
}

// Rates with and without a whole number of samples in 10 ms, mono and stereo: each plays at its
// pitch and for its length.
TEST_F(Files, SoundFilesOfEveryRatePlayAtTheirPitchAndLength) {
    // In 10 ms these rates give 220.5, 110.25, 441 and 80 samples, so the first two would drift if
    // each frame were rounded by itself.
    const std::pair<int, int> cases[] = {{22050, 2}, {11025, 1}, {44100, 1}, {8000, 2}};
    for (const auto& [rate, channels] : cases) {
        auto path = dir_ / ("tone" + std::to_string(rate) + ".wav");
        {
            // The writer lives only in this block, so it is gone before the player opens the file.
            auto writer = WavWriter::Create(path, rate, channels);
            ASSERT_NE(writer, nullptr);
            std::vector<int16_t> interleaved;
            for (int16_t sample : test::Tone(1000, rate, 1.0)) {
                interleaved.insert(interleaved.end(), static_cast<size_t>(channels), sample);
            }
            ASSERT_TRUE(writer->Write(interleaved));
        }
        auto player = FilePlayer::Open(path, false, 1.0F);
        ASSERT_NE(player, nullptr) << rate;
        std::vector<int16_t> played, frame(160);
        // The limit of two seconds ends the loop even if the player never reports the end; the
        // length check then fails instead of the test hanging.
        while (player->Next(frame) && played.size() < 32000)
            played.insert(played.end(), frame.begin(), frame.end());
        EXPECT_EQ(played.size(), 16000U) << rate << " Hz: one second at 16 kHz";
        EXPECT_GT(test::ToneShare(played, 1000), 0.9) << rate;
        // The level may differ by 5% from the same tone made directly at 16 kHz, so conversion and
        // downmixing must keep the loudness.
        EXPECT_NEAR(test::Rms(played, 800, 14400), test::Rms(test::Tone(1000, 16000, 1.0)),
                    test::Rms(test::Tone(1000, 16000, 1.0)) * 0.05)
            << rate;
    }
}

TEST_F(Files, RecordingsBecomeReadableFilesAndBadPathsAreRefused) {
    {
        auto writer = WavWriter::Create(dir_ / "r.wav", 16000, 1);
        ASSERT_NE(writer, nullptr);
        std::vector<int16_t> block(160, 1234);
        EXPECT_TRUE(writer->Write(block));
    }
    auto reader = WavReader::Open(dir_ / "r.wav");
    ASSERT_NE(reader, nullptr);
    // The buffer is larger than the recording, so the count of 160 comes from the file and not
    // from the space offered.
    std::vector<int16_t> back(400);
    ASSERT_EQ(reader->Read(back), 160U);
    EXPECT_EQ(back[159], 1234);
    // Missing parent folders are not created; opening fails with null.
    EXPECT_EQ(WavWriter::Create(dir_ / "no" / "such" / "folder.wav", 16000, 1), nullptr);
}

TEST_F(Files, TheTuningFileSetsOnlyWellFormedKeys) {
    // Besides good lines, the text holds a commented key, a blank before the equals sign, a
    // two-digit value, an empty value, a key without an equals sign and a repeated key.
    auto path = Write("tuning.cfg",
                      "# a comment\nmode_ans=1\nes_level=2\n#mode_agc=1\nmode_agc =1\n"
                      "nr_level=12\nmode_drc=\ndervb_level\nes_mode=3\nes_mode=1\n");
    DspTuning tuning = ReadDspTuning(path);
    EXPECT_TRUE(tuning.found);
    EXPECT_EQ(tuning.mode_ans, 1);
    EXPECT_EQ(tuning.mode_agc, 0) << "a comment and a key with a blank change nothing";
    EXPECT_EQ(tuning.mode_drb, 0);
    EXPECT_EQ(tuning.mode_drc, 0);
    // The level passed here is 3 while the file says 2, so the result shows which of them wins.
    audio_dsp_param param = DspParameters(3, tuning);
    EXPECT_EQ(param.es_level, 2U) << "the file wins over the suppression level";
    EXPECT_EQ(param.nr_level, 1U) << "one digit is read";
    EXPECT_EQ(param.es_mode, 1U) << "a later line overrides";
    EXPECT_EQ(param.aec_tail_ms, 500U);
    EXPECT_EQ(param.dervb_level, 0U);
    EXPECT_FALSE(ReadDspTuning(dir_ / "missing.cfg").found);
    // With no tuning values, the level passed in goes through unchanged.
    EXPECT_EQ(DspParameters(2, {}).es_level, 2U);
}

TEST_F(Files, TheDeviceFileKeepsWhatIsNotOurs) {
    auto path = dir_ / "config" / "devices.json";
    std::filesystem::create_directories(path.parent_path());
    // Pairs of the file before and after the choice is written. Other top-level keys survive. A
    // mic entry that already has an id is replaced whole and loses its extra member, while one
    // without an id keeps it and gains id and name. Text that is not JSON, or not an object, gives
    // way to a new object.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"speaker":{"id":"s","name":"S"}})",
         R"({"speaker":{"id":"s","name":"S"},"mic":{"id":"m","name":"M"}})"},
        {R"({"mic":{"id":"old","name":"O","extra":1}})", R"({"mic":{"id":"m","name":"M"}})"},
        {R"({"mic":{"extra":1}})", R"({"mic":{"extra":1,"id":"m","name":"M"}})"},
        {"not json", R"({"mic":{"id":"m","name":"M"}})"},
        {"[1,2]", R"({"mic":{"id":"m","name":"M"}})"},
    };
    for (const auto& [before, after] : cases) {
        ReplaceFile(path, before);
        ASSERT_TRUE(voe::WriteDeviceChoice(path, "mic", {"m", "M"}));
        // The text is compared exactly, so member order and the absence of spaces count too.
        EXPECT_EQ(*ReadWholeFile(path), after) << before;
        EXPECT_EQ(voe::ReadDeviceChoice(path, "mic")->id, "m");
    }
    // A missing file reads as no choice.
    EXPECT_FALSE(voe::ReadDeviceChoice(dir_ / "none.json", "mic"));
}

TEST(PcmRing, FullPushesDropTheOldestAndShortPullsGiveSilence) {
    voe::PcmRing ring;
    // Two pushes of 19150 bytes give 38300. After 320 more the count is unchanged, so as many
    // bytes were given up as came in.
    std::vector<uint8_t> bytes(19150, 1);
    ring.Push(bytes.data(), bytes.size());
    ring.Push(bytes.data(), bytes.size());
    ASSERT_EQ(ring.used(), 38300U);
    std::vector<uint8_t> block(320, 2);
    ring.Push(block.data(), block.size());
    EXPECT_EQ(ring.used(), 38300U);

    voe::PcmRing small;
    small.Push(block.data(), 100);
    // Filled with 9, while the ring holds bytes of 2, so a 0 afterwards can only be silence
    // written by the pull.
    std::vector<uint8_t> out(320, 9);
    // Only 100 bytes are held for a request of 320. The pull still reports the full 320 and leaves
    // the 100 in place for a later pull, so a block is not split between sound and silence.
    EXPECT_EQ(small.Pull(out.data(), out.size()), 320U);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(small.used(), 100U) << "nothing is taken";
    std::vector<uint8_t> huge(30000);
    EXPECT_EQ(small.Push(huge.data(), huge.size()), 30000U);
    EXPECT_LE(small.used(), voe::PcmRing::kSize);
}

}  // namespace
}  // namespace quentava::voice
