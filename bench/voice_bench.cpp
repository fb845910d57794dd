// Figures of the voice path on a private sound server, with no network between the ends: the
// microphone module bound straight to the speaker module, as the microphone test builds it.
//
//   latency: clicks written into the microphone's feed; the delay from the click at the feed's
//            monitor to the click at the speaker's monitor, both captured by this program, so that
//            the rig's own buffering cancels out;
//   cpu:     the process's CPU time while one send and one receive channel carry speech.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <thread>

#include "app/orchestrator/module_loader.h"
#include "platform/audio/audio_system.h"
#include "tests/support/sound_server.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kClickEvery = 50;  // frames: one click every half second
constexpr int kClicks = 20;

// Finds the arrival time of each click in one captured stream.
class ClickTimes {
  public:
    void Frame(std::span<const int16_t> frame) {
        double sum = 0;
        for (int16_t s : frame)
            sum += static_cast<double>(s) * s;
        bool loud = std::sqrt(sum / static_cast<double>(frame.size())) > 3000;
        std::lock_guard guard(mutex_);
        if (loud && quiet_frames_ > 20) times_.push_back(Clock::now());
        quiet_frames_ = loud ? 0 : quiet_frames_ + 1;
    }
    std::vector<Clock::time_point> times() {
        std::lock_guard guard(mutex_);
        return times_;
    }

  private:
    std::mutex mutex_;
    int quiet_frames_ = 0;
    std::vector<Clock::time_point> times_;
};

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
    auto rig = quentava::platform::CreateAudioSystem("voice bench");
    ClickTimes at_microphone, at_speaker;
    auto feed_monitor = rig->StartCapture(
        "feed.monitor", [&](std::span<const int16_t> f) { at_microphone.Frame(f); });
    auto speaker_monitor = rig->StartCapture(
        "speaker.monitor", [&](std::span<const int16_t> f) { at_speaker.Frame(f); });
    std::atomic<int> frame_number{0};
    // A click is 30 ms of 1 kHz, well inside what the narrow codec carries.
    auto clicks = rig->StartPlayout("feed", [&](std::span<int16_t> frame) {
        int n = frame_number++;
        int phase = n % kClickEvery;
        bool click = phase < 3 && n >= kClickEvery;
        for (size_t i = 0; i < frame.size(); ++i) {
            double t = static_cast<double>(static_cast<size_t>(phase) * frame.size() + i) / 16000;
            frame[i] =
                static_cast<int16_t>(click ? 20000 * std::sin(2 * 3.14159265 * 1000 * t) : 0);
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(10 * kClickEvery * (kClicks + 1)));
    clicks.reset();
    std::this_thread::sleep_for(500ms);
    std::vector<Clock::time_point> sent = at_microphone.times();
    std::vector<Clock::time_point> heard = at_speaker.times();
    std::vector<double> delays;
    for (auto when : sent) {
        auto next = std::find_if(heard.begin(), heard.end(), [&](auto h) { return h >= when; });
        if (next != heard.end() && *next - when < 400ms) {
            delays.push_back(std::chrono::duration<double, std::milli>(*next - when).count());
        }
    }
    if (delays.empty()) {
        std::printf("latency: no click came through\n");
        return 1;
    }
    std::sort(delays.begin(), delays.end());
    std::printf("latency: microphone to speaker median %.0f ms, max %.0f ms over %zu clicks\n",
                delays[delays.size() / 2], delays.back(), delays.size());
    feed_monitor.reset();
    speaker_monitor.reset();
    mic->bindCallback(source, sink, nullptr, nullptr);
    mic->deleteSession(source);
    spk->deleteSession(sink);
    return 0;
}
