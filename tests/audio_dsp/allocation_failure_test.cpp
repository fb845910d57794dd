// The engine when an allocation of its init fails: the message is headed by the init, what was
// made is released, and the next init makes a whole engine. An allocation is failed by standing in
// for calloc, so this program is left out of the sanitizer builds, which own it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include "audio_dsp/audio_dsp.h"
#include "audio_dsp/engine.h"
#include "tests/support/capture_output.h"

extern "C" {
void* __libc_calloc(size_t count, size_t size);  // NOLINT(bugprone-reserved-identifier)
}

namespace {
std::atomic<size_t> fail_bytes{0};  // the next calloc of this many bytes fails; 0: none
}  // namespace

extern "C" void* calloc(size_t count, size_t size) {
    size_t armed = count * size;
    if (armed != 0 && fail_bytes.compare_exchange_strong(armed, 0)) return nullptr;
    return __libc_calloc(count, size);
}

namespace quentava::test {
namespace {

TEST(EngineAllocation, AFailedFrameBufferIsReportedByTheInit) {
    fail_bytes = 160 * sizeof(int16_t);  // the far-end frame
    audio_dsp_engine* engine = nullptr;
    const std::string said = CaptureStdout([&] { engine = audio_dsp_init(10, 16000); });
    EXPECT_EQ(engine, nullptr);
    EXPECT_EQ(paudio_proc, nullptr);
    EXPECT_NE(said.find("audio_dsp_init_with_param:\nmalloc err size:(320)\r\n"), std::string::npos)
        << said;
    CaptureStdout([&] { engine = audio_dsp_init(10, 16000); });
    ASSERT_NE(engine, nullptr);
    CaptureStdout([&] { EXPECT_EQ(audio_dsp_deinit(engine), 0); });
}

}  // namespace
}  // namespace quentava::test
