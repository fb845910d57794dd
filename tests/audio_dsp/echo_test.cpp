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

const audio_dsp_param kEchoStage = {10, 16000, 7800, 500, 1, 2, 2, -21.0f, 0.25f, 20.0f, 1.0f, 0};

void StageSwitches(audio_dsp_engine* e) {
    CaptureStdout([&] {
        for (unsigned m : {1u, 2u, 3u, 4u})
            audio_dsp_set_mod_switch(e, m, 0);
    });
}

void PrintSeconds(const char* name, const std::vector<int16_t>& mic,
                  const std::vector<int16_t>& out) {
    std::printf("%s:", name);
    for (size_t s = 0; s + 1 <= mic.size() / kRate; ++s) {
        std::printf(" %.1f", SegmentDb(mic, out, s * kRate, (s + 1) * kRate));
    }
    std::printf("\n");
}

TEST(EchoTest, Probe) {
    const size_t count = 24 * kRate;
    const auto far = Loop(Speech("en-us", kFarText), count, 0.7f);
    const auto farp = ToPcm(far);
    const auto echo1 = Convolve(far, ImpulseResponse(Room{}));
    Room other;
    other.seed = 7;
    other.delay = 900;
    other.gain = 0.7f;
    const auto echo2 = Convolve(far, ImpulseResponse(other));
    std::vector<float> changed(echo1);
    for (size_t i = 12 * kRate; i < count; ++i)
        changed[i] = echo2[i];
    auto near = Loop(Speech("en-gb+f3", kNearText), count, 0.5f);
    for (size_t i = 0; i < count; ++i)
        if (i < 14 * kRate || i >= 20 * kRate) near[i] = 0.0f;
    std::vector<float> dt(count);
    for (size_t i = 0; i < count; ++i)
        dt[i] = echo1[i] + near[i];
    const auto nearp = ToPcm(near);
    for (int config = 0; config < 2; ++config) {
        const audio_dsp_param* param = config == 0 ? nullptr : &kEchoStage;
        {
            Engine engine(param);
            if (config) StageSwitches(engine.handle);
            const auto mic = ToPcm(echo1);
            PrintSeconds("far only", mic, Process(engine.handle, farp, mic));
        }
        {
            Engine engine(param);
            if (config) StageSwitches(engine.handle);
            const auto mic = ToPcm(changed);
            PrintSeconds("path change", mic, Process(engine.handle, farp, mic));
        }
        {
            Engine engine(param);
            if (config) StageSwitches(engine.handle);
            const auto mic = ToPcm(dt);
            const auto out = Process(engine.handle, farp, mic);
            PrintSeconds("double talk vs near", nearp, out);
        }
    }
    {
        Engine engine(nullptr);
        const auto noise = Noise(count, 0.003f, 5);
        const auto mic = ToPcm(noise);
        const std::vector<int16_t> silent(count, 0);
        PrintSeconds("noise", mic, Process(engine.handle, silent, mic));
    }
}

}  // namespace
}  // namespace quentava::test
