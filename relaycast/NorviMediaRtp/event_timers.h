// The timers of one session, by id. Enabling a new timer may fire it at once; re-enabling restarts
// its period without firing. A period below 10 ms becomes 20 ms. Check fires, in ascending id
// order, every timer that is due, at most once per 10 ms. The clock is the caller's (milliseconds).
//
// Called under the registry lock (manager thread, interface callers) and from the session thread;
// the lock is recursive because a firing may enable or disable timers.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace relaycast::nmr {

class EventTimers {
  public:
    using Fire = std::function<void(uint32_t id)>;

    explicit EventTimers(Fire fire) : fire_(std::move(fire)) {}

    void Enable(uint32_t id, int periodMs, bool fireNow, uint64_t nowMs);
    void Disable(uint32_t id);
    void Clear();
    void Check(uint64_t nowMs);
    bool Has(uint32_t id);

  private:
    struct Entry {
        uint64_t due;
        int period;
    };

    std::recursive_mutex lock_;
    Fire fire_;
    uint64_t lastCheck_ = 0;
    std::map<uint32_t, Entry> entries_;  // guarded by lock_
};

}  // namespace relaycast::nmr
