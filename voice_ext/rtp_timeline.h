// The timestamps a receive channel gives its jitter buffer. Two habits of the sending side would
// mislead the buffer, and this undoes them:
//  - the transport writes the RTP timestamp as sequence x samples per packet in 32 bits, so at the
//    sequence wrap the timestamp jumps back; here it keeps counting forward;
//  - the quiet-audio gate drops packets without leaving a gap in the numbers, so after a pause the
//    next packet's timestamp follows the last one closely while the wall clock moved on; here the
//    pause is added to the timestamp, so the buffer reads it as silence, not as network delay.
//
// Pure: takes the packet's numbers and its arrival time, returns the timestamp to use. One per
// channel, called on the thread that inserts packets.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace quentava::voice {

class RtpTimeline {
  public:
    using Clock = std::chrono::steady_clock;
    // An arrival gap longer than this, beyond what the timestamps account for, is a pause.
    static constexpr std::chrono::milliseconds kPause{150};

    // clock_rate: the payload's RTP clock in Hz.
    uint32_t Map(uint16_t sequence, uint32_t timestamp, int clock_rate, Clock::time_point arrival);

    // A new stream (another payload type, another sender) starts afresh.
    void Reset() { last_.reset(); }

  private:
    struct Last {
        int64_t sequence;    // unwrapped
        uint32_t timestamp;  // as received
        uint32_t mapped;     // as handed on
        int clock_rate;
        Clock::time_point arrival;
    };
    std::optional<Last> last_;
    int64_t samples_per_sequence_ = 0;  // learnt from neighbouring packets
    uint32_t offset_ = 0;               // added to every received timestamp
};

}  // namespace quentava::voice
