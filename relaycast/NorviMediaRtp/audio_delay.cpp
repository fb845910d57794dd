#include "relaycast/NorviMediaRtp/audio_delay.h"

#include "relaycast/NorviMediaRtp/audio_head.h"
#include "relaycast/NorviMediaRtp/log.h"

namespace relaycast::nmr {

void AudioDelay::OnData(std::span<const uint8_t> unit, uint32_t ssrc, int64_t timestamp,
                        uint8_t type, uint16_t sequence, uint64_t nowMs) {
    std::lock_guard guard(lock_);
    if (type == 8 || type == 80 || type == 120) {
        queues_[ssrc].push_back(
            {std::vector<uint8_t>(unit.begin(), unit.end()), timestamp, type, sequence, nowMs});
    } else if (type != 105 && type != 106) {
        return;
    }
    CheckLocked(nowMs);
}

void AudioDelay::Check(uint64_t nowMs) {
    std::lock_guard guard(lock_);
    CheckLocked(nowMs);
}

void AudioDelay::Clear() {
    std::lock_guard guard(lock_);
    queues_.clear();
}

void AudioDelay::CheckLocked(uint64_t nowMs) {
    for (auto& [ssrc, frames] : queues_) {
        // The callback may run a check of its own (through the interface); take the list first.
        std::vector<Frame> taken;
        taken.swap(frames);
        for (Frame& frame : taken) {
            if (nowMs - frame.arrival <= kMaxAgeMs) DeliverFrame(ssrc, frame);
        }
    }
}

void AudioDelay::DeliverFrame(uint32_t queueSsrc, Frame& frame) {
    std::span<uint8_t> unit(frame.bytes);
    auto headLength = ReceivedHeadLength(unit);
    if (!headLength) {
        NMR_LOG(Level::kInfo, "received audio unit of ssrc[%u] too short for its heads[%zu]",
                queueSsrc, unit.size());
        return;
    }
    size_t hl = *headLength;
    uint32_t reported = queueSsrc;
    if (reportRtpSsrc_ && (unit[5] & 0xf0) != 0) reported = LoadLittle32(unit.data() + hl + 8);
    if (!keepRtpSsrc_) StoreLittle32(unit.data() + hl + 8, queueSsrc);
    ResetRtpSequenceAndTime(unit, hl, frame.type, frame.sequence);
    size_t skip = vendorMode_ ? hl : hl + kRtpHeadLength;
    deliver_(
        {unit.subspan(skip), reported, frame.timestamp, frame.type, frame.sequence, queueSsrc});
}

}  // namespace relaycast::nmr
