// The received-audio stage of one session: each audio unit is copied once, its RTP head rewritten
// (ssrc, the message's sequence and the matching timestamp) and delivered without the private head
// (vendor mode: the RTP packet; otherwise the bare payload). Every arrival runs the check, so a
// unit goes out at once; units met only by a check after a stall of more than 999 ms are dropped.
//
// Runs on the session thread; its lock also orders Clear against a check.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <vector>

namespace relaycast::nmr {

struct AudioDelivery {
    std::span<const uint8_t> data;
    uint32_t ssrc;
    int64_t timestamp;
    uint8_t type;
    uint16_t sequence;
    uint32_t queueSsrc;  // the stream's ssrc, the key of the dump
};

class AudioDelay {
  public:
    using Deliver = std::function<void(const AudioDelivery&)>;

    AudioDelay(bool vendorMode, Deliver deliver)
        : vendorMode_(vendorMode), deliver_(std::move(deliver)) {}

    // Types 8, 80 and 120 are queued and checked; 105 and 106 only run the check.
    void OnData(std::span<const uint8_t> unit, uint32_t ssrc, int64_t timestamp, uint8_t type,
                uint16_t sequence, uint64_t nowMs);
    void Check(uint64_t nowMs);
    void Clear();

    void SetReportRtpSsrc() { reportRtpSsrc_ = true; }
    void SetKeepRtpSsrc() { keepRtpSsrc_ = true; }

    static constexpr uint64_t kMaxAgeMs = 999;

  private:
    struct Frame {
        std::vector<uint8_t> bytes;
        int64_t timestamp;
        uint8_t type;
        uint16_t sequence;
        uint64_t arrival;
    };

    void CheckLocked(uint64_t nowMs);
    void DeliverFrame(uint32_t queueSsrc, Frame& frame);

    std::recursive_mutex lock_;
    bool vendorMode_;
    // Run modes: set by interface callers while the session thread delivers.
    std::atomic<bool> reportRtpSsrc_{false};
    std::atomic<bool> keepRtpSsrc_{false};
    Deliver deliver_;
    std::map<uint32_t, std::vector<Frame>> queues_;  // guarded by lock_
};

}  // namespace relaycast::nmr
