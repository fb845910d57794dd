#include "voice_ext/rtp_timeline.h"

namespace quentava::voice {
namespace {

// Sequence numbers move by small steps; the nearest unwrapped value is the right one.
int64_t Unwrap(int64_t last, uint16_t sequence) {
    int64_t candidate = (last & ~int64_t{0xFFFF}) | sequence;
    if (candidate - last > 0x8000) candidate -= 0x10000;
    if (last - candidate > 0x8000) candidate += 0x10000;
    return candidate;
}

}  // namespace

uint32_t RtpTimeline::Map(uint16_t sequence, uint32_t timestamp, int clock_rate,
                          Clock::time_point arrival) {
    if (!last_ || last_->clock_rate != clock_rate || clock_rate <= 0) {
        last_ = Last{sequence, timestamp, timestamp + offset_, clock_rate, arrival};
        samples_per_sequence_ = 0;
        return timestamp + offset_;
    }
    Last& last = *last_;
    int64_t unwrapped = Unwrap(last.sequence, sequence);
    int64_t steps = unwrapped - last.sequence;
    auto stamp_step = static_cast<int32_t>(timestamp - last.timestamp);

    if (steps > 0 && steps <= 16 && stamp_step > 0 && stamp_step % steps == 0) {
        samples_per_sequence_ = stamp_step / steps;
    }
    // The timestamp went back, or leapt, while the sequence moved forward a little: the sender's
    // timestamp wrapped with its sequence. Continue from where the stream was.
    if (steps > 0 && steps <= 0x4000 && samples_per_sequence_ > 0 &&
        (stamp_step <= 0 || stamp_step > steps * samples_per_sequence_ * 4)) {
        uint32_t expected = last.mapped + static_cast<uint32_t>(steps * samples_per_sequence_);
        offset_ = expected - timestamp;
    }
    // Only a packet that moves the stream forward can end a pause: a late one is just late.
    if (steps > 0) {
        auto elapsed = arrival - last.arrival;
        int64_t elapsed_samples =
            std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count() * clock_rate /
            1000000;
        int64_t covered =
            static_cast<int64_t>(static_cast<int32_t>(timestamp + offset_ - last.mapped));
        int64_t pause_samples = kPause.count() * clock_rate / 1000;
        if (elapsed_samples - covered > pause_samples) {
            offset_ += static_cast<uint32_t>(elapsed_samples - covered);
        }
    }
    uint32_t mapped = timestamp + offset_;
    if (steps > 0) last = Last{unwrapped, timestamp, mapped, clock_rate, arrival};
    return mapped;
}

}  // namespace quentava::voice
