// Per-connection traffic counters of the reliable-UDP library, in bits, split by stream kind: what
// was handed to the layer and what went out, by priority, and what came in, by media stream id
// modulo 10. Counts go into a current block that rolls into the previous one at most every 5 s;
// readers get the previous block. Compiled into the library's copy.
#pragma once

#include <stdint.h>

#include <mutex>

struct ChannelInfo {
    // 0-2 handed over by priority 0-2, 3 all; 4-6 sent by priority, 7 all; 8-10 taken out by the
    // peer by stream id modulo 10, 11 all media; 12-14 ready in order, 15 all media.
    int32_t counters[16];

    ChannelInfo() { Reset(); }
    void Reset() {
        for (int32_t& counter : counters)
            counter = 0;
    }
};

class ChannelStatic {
  public:
    static constexpr int kCallSend = 0;
    static constexpr int kActualSend = 4;
    static constexpr int kCallRecv = 8;
    static constexpr int kActualRecv = 12;

    ChannelStatic();

    void AddCallSend(int priority, uint32_t bits);
    void AddActualSend(int priority, uint32_t bits);
    // priority and reliability take no part; data is the message, whose first byte and stream id
    // decide whether and where it counts.
    void AddCallRecv(int priority, uint32_t bits, int reliability, const unsigned char* data,
                     uint32_t bytes);
    void AddActualRecv(int priority, uint32_t bits, int reliability, const unsigned char* data,
                       uint32_t bytes);
    void GetChannelInfo(ChannelInfo& out);

    // The wall clock in seconds; tests replace it.
    static int64_t (*clock)();

  private:
    void AddSend(int base, int priority, uint32_t bits);
    void AddRecv(int base, uint32_t bits, const unsigned char* data, uint32_t bytes);
    void RollIfDue(int64_t now, bool reading);

    int32_t current_[16] = {};
    int32_t previous_[16] = {};  // guarded by mutex_
    int64_t rollTime_ = 0;
    std::mutex mutex_;
};
