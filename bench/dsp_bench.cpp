// Cost of one 10 ms frame of echo cancellation on speech through a room: this engine with its
// defaults and with the echo stage's parameters, and the voice engine's AEC3, in one run.
// Prints microseconds of thread CPU time per frame and the allocations made on the frame path.
#include <time.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

#include "api/audio/echo_canceller3_config.h"
#include "audio_dsp/audio_dsp.h"
#include "bench/counting_alloc.h"
#include "modules/audio_processing/aec3/echo_canceller3.h"
#include "modules/audio_processing/audio_buffer.h"
#include "modules/audio_processing/include/audio_processing.h"
#include "rtc_base/logging.h"
#include "tests/support/speech.h"
#include "voice_ext/echo_cancellation.h"

namespace {

using quentava::bench::Allocations;
using quentava::bench::CountAllocations;
namespace test = quentava::test;
namespace voice = quentava::voice;

constexpr size_t kFrame = 160;

double ThreadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct Result {
    double us_per_frame;
    size_t allocations;
};

// Runs frame(i) over every frame, once to warm up and once measured.
Result Measure(size_t frames, const std::function<void(size_t)>& frame) {
    for (size_t i = 0; i < frames / 4; ++i)
        frame(i);
    CountAllocations(true);
    const size_t before = Allocations();
    const double start = ThreadSeconds();
    for (size_t i = 0; i < frames; ++i)
        frame(i);
    const double spent = ThreadSeconds() - start;
    CountAllocations(false);
    return {spent * 1e6 / static_cast<double>(frames), Allocations() - before};
}

Result Engine(const audio_dsp_param* param, bool stage_switches, const std::vector<int16_t>& far,
              const std::vector<int16_t>& mic, size_t frames) {
    // The engine's messages go to standard output; a frame says nothing.
    audio_dsp_engine* engine =
        param != nullptr ? audio_dsp_init_with_param(param) : audio_dsp_init(10, 16000);
    if (stage_switches) {
        for (unsigned module : {1u, 2u, 3u, 4u})
            audio_dsp_set_mod_switch(engine, module, 0);
    }
    std::vector<int16_t> out(kFrame);
    const Result result = Measure(frames, [&](size_t i) {
        const size_t at = (i * kFrame) % (far.size() - kFrame);
        audio_dsp_process_sync(engine, far.data() + at, mic.data() + at, out.data());
    });
    audio_dsp_deinit(engine);
    return result;
}

Result Aec3(const std::vector<int16_t>& far, const std::vector<int16_t>& mic, size_t frames) {
    webrtc::EchoCanceller3 aec(webrtc::EchoCanceller3Config(), absl::nullopt, 16000, 1, 1);
    webrtc::AudioBuffer render(16000, 1, 16000, 1, 16000, 1);
    webrtc::AudioBuffer capture(16000, 1, 16000, 1, 16000, 1);
    const webrtc::StreamConfig config(16000, 1);
    std::vector<int16_t> out(kFrame);
    return Measure(frames, [&](size_t i) {
        const size_t at = (i * kFrame) % (far.size() - kFrame);
        render.CopyFrom(far.data() + at, config);
        aec.AnalyzeRender(&render);
        capture.CopyFrom(mic.data() + at, config);
        aec.AnalyzeCapture(&capture);
        aec.ProcessCapture(&capture, false);
        capture.CopyTo(config, out.data());
    });
}

}  // namespace

int main(int argc, char** argv) {
    rtc::LogMessage::LogToDebug(rtc::LS_NONE);
    // The count must see an allocation, or a zero below would mean nothing.
    CountAllocations(true);
    const auto probe = std::make_unique<std::vector<int>>(16);
    CountAllocations(false);
    if (Allocations() == 0) {
        std::printf("allocations are not being counted\n");
        return 2;
    }
    const bool allocations_only = argc > 1 && std::strcmp(argv[1], "--allocations-only") == 0;
    const size_t frames = allocations_only ? 1200 : 6000;
    const auto far_speech =
        test::Loop(test::Speech("en-us",
                                "The quick brown fox jumps over the lazy dog, again and again, "
                                "while the weather stays warm at the coast."),
                   size_t{30} * 16000, 0.7f);
    const auto far = test::ToPcm(far_speech);
    const auto mic = test::ToPcm(test::Convolve(far_speech, test::ImpulseResponse({})));
    // The echo stage's parameters at the level its canceller really runs at, without a tuning file.
    const audio_dsp_param stage =
        voice::DspParameters(voice::kEngineSuppressionLevel, voice::DspTuning{});

    std::fflush(stdout);
    const Result defaults = Engine(nullptr, false, far, mic, frames);
    const Result echo_stage = Engine(&stage, true, far, mic, frames);
    int status = 0;
    for (const auto& [name, r] :
         {std::pair{"engine, defaults", defaults}, std::pair{"engine, echo stage", echo_stage}}) {
        std::printf("%-22s %7.1f us/frame, %zu allocations in %zu frames\n", name, r.us_per_frame,
                    r.allocations, frames);
        if (r.allocations != 0) status = 1;
    }
    if (!allocations_only) {
        const Result aec3 = Aec3(far, mic, frames);
        std::printf("%-22s %7.1f us/frame, %zu allocations in %zu frames\n", "AEC3",
                    aec3.us_per_frame, aec3.allocations, frames);
        std::printf("engine / AEC3: %.2f (defaults), %.2f (echo stage)\n",
                    defaults.us_per_frame / aec3.us_per_frame,
                    echo_stage.us_per_frame / aec3.us_per_frame);
    }
    return status;
}
