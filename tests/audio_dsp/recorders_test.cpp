// The debug log, its WAV dumper and the PCM dumper.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "audio_dsp/dbg.h"
#include "dmp/dmp.h"
#include "tests/support/capture_output.h"
#include "tests/support/temp_dir.h"

namespace quentava::test {
namespace {

namespace fs = std::filesystem;

// Runs the debug log and the PCM dumper against real files in a temporary directory and reads back
// what they leave there. A test starts the module, sends lines or sample buffers through its
// calls, waits for the rings to empty, shuts it down and then checks file sizes, headers and text.
// The debug log tests bring the ring library up before the log and take it down after it. Console
// output is captured, because the worker threads' start and close messages are part of what is
// checked.
uint32_t Le32(const std::vector<char>& bytes, size_t at) {
    uint32_t v = 0;
    // Starts at the highest byte, so the lowest address ends up in the lowest bits: 80 3E 00 00
    // becomes 0x00003E80, which is 16000.
    for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
    return v;
}

std::vector<char> Contents(const fs::path& path) {
    // A file that cannot be opened gives an empty vector, not an error, so callers see it as a
    // wrong size or as missing text.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Waits until every ring of the log has been drained by its thread.
void WaitDrained(audio_dbg* log) {
    for (const audio_dbg_channel& channel : log->channels) {
        // An empty ring shows only that the bytes were taken out, not that they are on disk; the
        // sample files are therefore read after deinit.
        while (audio_dsp_rbf_dat_size(channel.ring) != 0)
            std::this_thread::yield();
    }
}

TEST(DebugLog, DumpsEightWavFilesWhoseHeadersCountTheirSamples) {
    TempDir dir;
    fs::create_directory(dir / "log");
    fs::create_directory(dir / "dmp");
    audio_dsp_rbf_init();
    audio_dbg* log = nullptr;
    const std::string said = CaptureStdout([&] {
        log = audio_dbg_init(dir.path().c_str(), dir.path().c_str());
        ASSERT_NE(nullptr, log);
        EXPECT_EQ(log, paudio_dbg);
        audio_dbg_set_dmp_switch(log, 1);
        // 160 samples of two bytes make the 320 bytes passed per write, and five frames make 1600
        // bytes per channel.
        std::vector<int16_t> samples(160, 0x1234);
        for (int frame = 0; frame < 5; ++frame) {
            for (uint32_t channel = 0; channel < 8; ++channel) {
                // A write that does not take the whole frame is repeated once the thread has had a
                // chance to make room, so no frame is missing from the count.
                while (audio_dbg_dmp_write(log, channel, samples.data(), 320) != 320)
                    std::this_thread::yield();
            }
        }
        // Channels run from 0 to 7, so 8 is the first index to be refused.
        EXPECT_EQ(-1, audio_dbg_dmp_write(log, 8, samples.data(), 320));
        // The rings are emptied before the switch goes off, so the sizes below do not depend on
        // what happens to bytes still queued at that moment.
        WaitDrained(log);
        audio_dbg_set_dmp_switch(log, 0);
        EXPECT_EQ(0, audio_dbg_deinit(log));
    });
    audio_dsp_rbf_deinit();
    // Deinit must clear the global pointer that init set to the new log.
    EXPECT_EQ(nullptr, paudio_dbg);
    // The thread's messages are headed by the thread's own function.
    EXPECT_NE(std::string::npos, said.find("audio_dbg_dmp_thread:\naudio_dbg_dmp_thread start OK"))
        << said;
    EXPECT_NE(std::string::npos, said.find("audio_dbg_dmp_thread:\naudio_ref close ok!\r\n"));
    int files = 0;
    for (const auto& entry : fs::directory_iterator(dir / "dmp")) {
        const auto bytes = Contents(entry.path());
        // A WAV header of 44 bytes comes before the 1600 bytes of samples.
        ASSERT_EQ(44u + 1600u, bytes.size()) << entry.path();
        EXPECT_EQ(0, std::memcmp(bytes.data(), "RIFF", 4));
        // The RIFF size leaves out the first eight bytes of the file: 1644 - 8 = 1636.
        EXPECT_EQ(1600u + 36u, Le32(bytes, 4));
        EXPECT_EQ(16000u, Le32(bytes, 24));
        // The byte rate is 16000 samples a second times two bytes for a single channel.
        EXPECT_EQ(32000u, Le32(bytes, 28));
        EXPECT_EQ(1600u, Le32(bytes, 40));
        ++files;
    }
    // Without this count the loop would also pass on an empty directory.
    EXPECT_EQ(8, files);
    // Both files are new; which one counts as the more recent depends on the file system's clock
    // tick between their creation, so the lines are looked for in both.
    std::string written;
    for (const char* name : {"dsp_loga.txt", "dsp_logb.txt"}) {
        const auto text = Contents(dir / "log" / name);
        written.append(text.begin(), text.end());
    }
    EXPECT_NE(std::string::npos, written.find("audio_dsp Start ver:0x00010005 build:0x20200507"));
    EXPECT_NE(std::string::npos, written.find("audio_dsp Stop ver:0x00010005"));
}

TEST(DebugLog, MovesToTheEmptiedOtherFileOnceTenMebibytesArePassed) {
    TempDir dir;
    fs::create_directory(dir / "log");
    const auto a = dir / "log" / "dsp_loga.txt";
    const auto b = dir / "log" / "dsp_logb.txt";
    // The temporary stream is closed at the end of this statement; a later write would undo the
    // old time set below.
    std::ofstream(b) << "old lines\n";
    const utimbuf old_times{1000, 1000};
    utime(b.c_str(), &old_times);  // a is the newer one and stays current
    std::ofstream(a).close();
    // Leaves 1000 bytes before the limit, so a handful of lines is enough to pass it.
    fs::resize_file(a, 10485759 - 1000);
    audio_dsp_rbf_init();
    audio_dbg* log = nullptr;
    CaptureStdout([&] { log = audio_dbg_init(dir.path().c_str(), dir.path().c_str()); });
    ASSERT_NE(nullptr, log);
    EXPECT_EQ(log->file_a, log->cur_file);
    // Lines go to a while it holds at most 10 MiB - 1 bytes; the first line after goes to b.
    int line = 0;
    // The size is read while the log is open, so each call has to get its line to the file before
    // it returns.
    while (fs::file_size(a) <= 10485759) {
        // Stops a loop that would not end. A line here has at least 18 bytes, so 56 of them are
        // enough to use up the 1000.
        ASSERT_LT(++line, 100);
        const auto before = fs::file_size(a);
        audio_dbg_log_file(log, "here:1: f:", "line %d\r\n", line);
        ASSERT_GT(fs::file_size(a), before);
    }
    // More than one line fitted, so the change of file came from the growing size and not from the
    // first call.
    EXPECT_GT(line, 1);
    // The size is past the limit now, so this call has to empty b and then write its line there.
    audio_dbg_log_file(log, "here:2: f:", "moved\r\n");
    const auto moved = Contents(b);
    const std::string text(moved.begin(), moved.end());
    EXPECT_EQ(std::string::npos, text.find("old lines"));
    EXPECT_NE(std::string::npos, text.find("here:2: f:moved"));
    EXPECT_EQ(log->file_b, log->cur_file);
    CaptureStdout([&] { audio_dbg_deinit(log); });
    audio_dsp_rbf_deinit();
}

TEST(DebugLog, StartsInTheOtherFileWhenTheNewerOneIsAlreadyFull) {
    TempDir dir;
    fs::create_directory(dir / "log");
    const auto a = dir / "log" / "dsp_loga.txt";
    const auto b = dir / "log" / "dsp_logb.txt";
    std::ofstream(a) << "old lines\n";
    const utimbuf old_times{1000, 1000};
    utime(a.c_str(), &old_times);  // b is the newer one, and it holds 10 MiB
    std::ofstream(b).close();
    // One byte more than the largest size at which a file still takes lines.
    fs::resize_file(b, 10485760);
    audio_dsp_rbf_init();
    audio_dbg* log = nullptr;
    CaptureStdout([&] { log = audio_dbg_init(dir.path().c_str(), dir.path().c_str()); });
    ASSERT_NE(nullptr, log);
    EXPECT_EQ(log->file_a, log->cur_file);
    CaptureStdout([&] { audio_dbg_deinit(log); });
    audio_dsp_rbf_deinit();
    // The full file keeps its exact size: neither the start line nor the stop line went there, and
    // it was not emptied.
    EXPECT_EQ(10485760u, fs::file_size(b));
    const auto moved = Contents(a);
    const std::string text(moved.begin(), moved.end());
    // The older file is emptied before it is used, as in a change of file during a run.
    EXPECT_EQ(std::string::npos, text.find("old lines"));
    EXPECT_NE(std::string::npos, text.find("audio_dsp Start ver:0x00010005"));
    EXPECT_NE(std::string::npos, text.find("audio_dsp Stop ver:0x00010005"));
}

TEST(PcmDumper, WritesRawSamplesPerChannel) {
    TempDir dir;
    audio_dmp* dumper = nullptr;
    const std::string said = CaptureStdout([&] {
        dumper = audio_dmp_init(dir.path().c_str());
        ASSERT_NE(nullptr, dumper);
        std::vector<int16_t> samples(160);
        // Each sample equals its index, so a byte offset in the file tells which sample should be
        // there.
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<int16_t>(i);
        for (uint32_t channel = 0; channel < 4; ++channel) {
            EXPECT_EQ(320, audio_dmp_write(dumper, channel, samples.data(), 320));
        }
        // This dumper has four channels, 0 to 3.
        EXPECT_EQ(-1, audio_dmp_write(dumper, 4, samples.data(), 320));
        for (const audio_dmp_channel& channel : dumper->channels) {
            while (audio_dsp_rbf_dat_size(channel.ring) != 0)
                std::this_thread::yield();
        }
        // Deinit comes before the files are read, so that their contents are final.
        EXPECT_EQ(0, audio_dmp_deinit(dumper));
    });
    EXPECT_NE(std::string::npos, said.find("audio_dmp_thread:\n/aec_ref close ok!\r\n")) << said;
    for (const char* name : {"aec_ref", "aec_cap", "aec_out", "ns_out"}) {
        const auto bytes = Contents(dir / "dmp" / (std::string(name) + "a.pcm"));
        ASSERT_EQ(320u, bytes.size()) << name;
        EXPECT_EQ(5, bytes[10]);  // sample 5, little-endian
        // The b file only has to exist; the whole 320 bytes are expected in the a file.
        EXPECT_TRUE(fs::exists(dir / "dmp" / (std::string(name) + "b.pcm")));
    }
}

}  // namespace
}  // namespace quentava::test
