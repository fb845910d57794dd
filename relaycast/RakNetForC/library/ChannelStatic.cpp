#include "ChannelStatic.h"

#include <string.h>
#include <time.h>

namespace {

int64_t WallSeconds() {
    return static_cast<int64_t>(time(nullptr));
}

constexpr unsigned char kMediaMessage = 0x90;

// Five seconds of a fast link pass 2^31 bits: the counters wrap as 32-bit numbers do.
void Count(int32_t& counter, uint32_t bits) {
    counter = static_cast<int32_t>(static_cast<uint32_t>(counter) + bits);
}

}  // namespace

int64_t (*ChannelStatic::clock)() = &WallSeconds;

ChannelStatic::ChannelStatic() = default;

void ChannelStatic::AddSend(int base, int priority, uint32_t bits) {
    if (priority >= 0 && priority <= 2) Count(current_[base + priority], bits);
    Count(current_[base + 3], bits);
    RollIfDue(clock(), false);
}

void ChannelStatic::AddRecv(int base, uint32_t bits, const unsigned char* data, uint32_t bytes) {
    if (data == nullptr || bytes < 6 || data[0] != kMediaMessage) return;
    int32_t stream = 0;
    memcpy(&stream, data + 2, sizeof(stream));
    const int32_t kind = stream % 10;  // a negative id counts in the total only
    if (kind >= 0 && kind <= 2) Count(current_[base + kind], bits);
    Count(current_[base + 3], bits);
    RollIfDue(clock(), false);
}

void ChannelStatic::AddCallSend(int priority, uint32_t bits) {
    AddSend(kCallSend, priority, bits);
}

void ChannelStatic::AddActualSend(int priority, uint32_t bits) {
    AddSend(kActualSend, priority, bits);
}

void ChannelStatic::AddCallRecv(int, uint32_t bits, int, const unsigned char* data,
                                uint32_t bytes) {
    AddRecv(kCallRecv, bits, data, bytes);
}

void ChannelStatic::AddActualRecv(int, uint32_t bits, int, const unsigned char* data,
                                  uint32_t bytes) {
    AddRecv(kActualRecv, bits, data, bytes);
}

void ChannelStatic::RollIfDue(int64_t now, bool reading) {
    // Writers roll when the roll time has come (or the clock went back 15 s or more); a reader
    // only when the roll time is far off either way, so that reading never empties a block early.
    const bool wentBack = rollTime_ - now >= 15;
    const bool due = reading ? (wentBack || now - rollTime_ >= 10)
                             : (rollTime_ == 0 || rollTime_ <= now || wentBack);
    if (!due) return;
    rollTime_ = now + 5;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        memcpy(previous_, current_, sizeof(previous_));
    }
    memset(current_, 0, sizeof(current_));
}

void ChannelStatic::GetChannelInfo(ChannelInfo& out) {
    const int64_t now = clock();
    if (rollTime_ == 0) {
        rollTime_ = now;
    } else {
        RollIfDue(now, true);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    memcpy(out.counters, previous_, sizeof(out.counters));
}
