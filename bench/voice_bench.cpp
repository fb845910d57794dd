// Figures of the voice path on a private sound server, with no network between the ends: the
// microphone module bound straight to the speaker module, as the microphone test builds it.
//
//   latency: clicks written into the microphone's feed; the delay from the click at the feed's
//            monitor to the click at the speaker's monitor, both captured by this program, so that
//            the rig's own buffering cancels out;
//   cpu:     the process's CPU time while one send and one receive channel carry speech.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "app/orchestrator/module_loader.h"
#include "bench/click_delays.h"
#include "tests/support/sound_server.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kClicks = 20;

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main() {
    quentava::test::SoundServer server;
    if (!server.running()) return 1;
    quentava::ModuleTable table(QUENTAVA_STAGE_LIB);
    quentava::ModuleApi* mic = table.Get(quentava::MODULE_AUDIO_CAPTURE);
    quentava::ModuleApi* spk = table.Get(quentava::MODULE_AUDIO_PLAYBACK);
    if (mic == nullptr || spk == nullptr) return 1;
    void* source = mic->createSession();
    void* sink = spk->createSession();
    mic->bindCallback(source, sink, spk->getCallback(sink), spk->getCallbackParam(sink));

    // CPU: speech through one send and one receive channel, nothing else in the process.
    quentava::test::TempDir media;
    pid_t player = server.PlayIntoMicrophone(quentava::test::MakeSpeech(media.path(), 14s));
    std::this_thread::sleep_for(2s);
    double cpu_start = CpuSeconds();
    auto wall_start = Clock::now();
    std::this_thread::sleep_for(10s);
    double cpu = CpuSeconds() - cpu_start;
    double wall = std::chrono::duration<double>(Clock::now() - wall_start).count();
    quentava::test::EndProgram(player);
    std::printf("cpu: %.2f %% of one core for a send and a receive channel (%.2f s in %.1f s)\n",
                100 * cpu / wall, cpu, wall);

    // Latency: clicks into the feed, caught at both monitors.
    std::vector<double> delays = quentava::bench::ClickDelays(kClicks);
    if (delays.empty()) {
        std::printf("latency: no click came through\n");
        return 1;
    }
    std::printf("latency: microphone to speaker median %.0f ms, max %.0f ms over %zu clicks\n",
                delays[delays.size() / 2], delays.back(), delays.size());
    mic->bindCallback(source, sink, nullptr, nullptr);
    mic->deleteSession(source);
    spk->deleteSession(sink);
    return 0;
}
