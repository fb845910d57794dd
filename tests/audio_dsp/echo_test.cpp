// The engine on speech through a synthetic room.
#include <gtest/gtest.h>

#include <cstdio>

#include "audio_dsp/audio_dsp.h"
#include "tests/support/capture_output.h"
#include "tests/support/speech.h"

namespace quentava::test {
namespace {

constexpr size_t kFrame = 160;
constexpr size_t kRate = 16000;

const char* kFarText =
    "The quick brown fox jumps over the lazy dog. We will meet again tomorrow morning at the "
    "station, and then we shall travel together to the coast where the weather is warm. Please "
    "bring the documents and the maps, because the roads are long and the signs are old.";
[[maybe_unused]] const char* kNearText =
    "Hello, can you hear me? I think the connection is fine now. Let us talk about the plan for "
    "next week and the budget for the project.";

struct Engine {
    explicit Engine(const audio_dsp_param* param) {
        CaptureStdout(
            [&] { handle = param ? audio_dsp_init_with_param(param) : audio_dsp_init(10, 16000); });
    }
    ~Engine() {
        CaptureStdout([&] { audio_dsp_deinit(handle); });
    }
    audio_dsp_engine* handle = nullptr;
};

// Runs far and mic through the synchronous step; returns the output.
std::vector<int16_t> Process(audio_dsp_engine* e, const std::vector<int16_t>& far,
                             const std::vector<int16_t>& mic) {
    std::vector<int16_t> out(mic.size());
    CaptureStdout([&] {
        for (size_t i = 0; i + kFrame <= mic.size(); i += kFrame) {
            audio_dsp_process_sync(e, far.data() + i, mic.data() + i, out.data() + i);
        }
    });
    return out;
}

double SegmentDb(const std::vector<int16_t>& a, const std::vector<int16_t>& b, size_t from,
                 size_t to) {
    return Db(Power(a.data() + from, to - from) / Power(b.data() + from, to - from));
}

TEST(EchoTest, Probe) {
    const size_t count = 20 * kRate;
    const auto far = Loop(Speech("en-us", kFarText), count, 0.7f);
    const auto echo = Convolve(far, ImpulseResponse(Room{}));
    const auto farp = ToPcm(far);
    const auto mic = ToPcm(echo);
    Engine engine(nullptr);
    const auto out = Process(engine.handle, farp, mic);
    for (size_t s = 0; s + 1 < 20; ++s) {
        std::printf("%zu s: mic %.1f dB, out %.1f dB, reduction %.1f\n", s,
                    Db(Power(mic.data() + s * kRate, kRate)),
                    Db(Power(out.data() + s * kRate, kRate)),
                    SegmentDb(mic, out, s * kRate, (s + 1) * kRate));
    }
}

}  // namespace
}  // namespace quentava::test
