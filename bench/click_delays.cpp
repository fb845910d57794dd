/*
 * Plays short tones into one audio device and times each of them twice, at that device's monitor
 * and at the speaker's. The capture callbacks fill two ClickTimes while the calling thread sleeps;
 * it then pairs the two lists into delays in milliseconds.
 */
#include "bench/click_delays.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <span>
#include <thread>

#include "platform/audio/audio_system.h"

namespace quentava::bench {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kClickEvery = 50;  // 10 ms frames

// The arrival time of each click in one captured stream: a loud frame after a quiet stretch.
class ClickTimes {
  public:
    void Frame(std::span<const int16_t> frame) {
        double sum = 0;
        for (int16_t s : frame)
            sum += static_cast<double>(s) * s;
        bool loud = std::sqrt(sum / static_cast<double>(frame.size())) > 3000;
        std::lock_guard guard(mutex_);
        // More than 20 quiet frames must come first, so the three loud frames of one click count
        // once.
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

}  // namespace

std::vector<double> ClickDelays(int clicks) {
    auto rig = platform::CreateAudioSystem("click delays");
    // Declared before the monitors and so destroyed after them, because their callbacks hold
    // references to these two.
    ClickTimes at_feed, at_speaker;
    auto feed_monitor =
        rig->StartCapture("feed.monitor", [&](std::span<const int16_t> f) { at_feed.Frame(f); });
    auto speaker_monitor = rig->StartCapture(
        "speaker.monitor", [&](std::span<const int16_t> f) { at_speaker.Frame(f); });
    std::atomic<int> frame_number{0};
    // A click is 30 ms of 1 kHz, well inside what the narrow codec carries.
    auto player = rig->StartPlayout("feed", [&](std::span<int16_t> frame) {
        int n = frame_number++;
        int phase = n % kClickEvery;
        // The first 50 frames stay silent, which gives the detectors the quiet stretch they need
        // before the first click.
        bool click = phase < 3 && n >= kClickEvery;
        for (size_t i = 0; i < frame.size(); ++i) {
            double t = static_cast<double>(static_cast<size_t>(phase) * frame.size() + i) / 16000;
            frame[i] =
                static_cast<int16_t>(click ? 20000 * std::sin(2 * 3.14159265 * 1000 * t) : 0);
        }
    });
    // For 8 clicks this is 4500 ms: 50 silent frames, then clicks starting at frames 50, 100 and
    // so on up to 400.
    std::this_thread::sleep_for(std::chrono::milliseconds(10 * kClickEvery * (clicks + 1)));
    player.reset();
    std::this_thread::sleep_for(500ms);
    std::vector<Clock::time_point> heard = at_speaker.times();
    std::vector<double> delays;
    for (auto when : at_feed.times()) {
        auto next = std::find_if(heard.begin(), heard.end(), [&](auto h) { return h >= when; });
        // Clicks start 500 ms apart, so the 400 ms limit keeps a lost click from being paired with
        // the arrival of the next.
        if (next != heard.end() && *next - when < 400ms)
            delays.push_back(std::chrono::duration<double, std::milli>(*next - when).count());
    }
    std::sort(delays.begin(), delays.end());
    return delays;
}

}  // namespace quentava::bench
