// The send capture: on only while an operator keeps the file readable, re-decided every 1,024
// calls for a path.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "relaycast/RakNetForC/debug_tool.h"
#include "tests/support/temp_dir.h"

namespace quentava::test {
namespace {

void Send(CDebugTool& tool, const std::string& path, int times) {
    for (int i = 0; i < times; ++i) {
        tool.CheckFile(path);
        tool.WriteFile(path, "abcd", 4);
    }
}

size_t Flushed(CDebugTool& tool, const std::string& path) {
    tool.CheckFile(path);  // nothing: only counts, the stream keeps its buffer
    return std::filesystem::exists(path) ? std::filesystem::file_size(path) : 0;
}

TEST(DebugCapture, NothingIsCapturedWithoutTheFile) {
    TempDir dir;
    const std::string path = dir / "sends_7";
    CDebugTool tool;
    Send(tool, path, 5000);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(DebugCapture, CaptureStartsAtThe1024thPayload) {
    TempDir dir;
    const std::string path = dir / "sends_7";
    std::ofstream(path) << "old contents";
    {
        CDebugTool tool;
        Send(tool, path, 1023);
        EXPECT_EQ(Flushed(tool, path), std::string("old contents").size());
        Send(tool, path, 10);
    }  // the tool's end closes and flushes the stream
    EXPECT_EQ(std::filesystem::file_size(path), 10u * 4);
}

TEST(DebugCapture, BandwidthCallbackIsCalledOnlyOnceSet) {
    CDebugTool tool;
    int maxOut = 7;
    tool.CallBandwidthEvent(nullptr, "peer", 1000, &maxOut, 0);
    EXPECT_EQ(maxOut, 7);
    tool.SetBandwidthEvent([](HandleSocket*, const char*, int bandwidth, int* out, unsigned char) {
        *out = bandwidth * 2;
    });
    tool.CallBandwidthEvent(nullptr, "peer", 1000, &maxOut, 0);
    EXPECT_EQ(maxOut, 2000);
}

}  // namespace
}  // namespace quentava::test
