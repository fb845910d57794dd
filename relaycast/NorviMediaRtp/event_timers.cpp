#include "relaycast/NorviMediaRtp/event_timers.h"

#include <vector>

namespace relaycast::nmr {

void EventTimers::Enable(uint32_t id, int periodMs, bool fireNow, uint64_t nowMs) {
    std::lock_guard guard(lock_);
    auto [it, added] = entries_.try_emplace(id, Entry{0, 0});
    if (added && fireNow) fire_(id);
    int period = periodMs < 10 ? 20 : periodMs;
    // The firing may have disabled the timer again; an entry it removed stays removed.
    it = entries_.find(id);
    if (it == entries_.end()) return;
    it->second = {nowMs + static_cast<uint64_t>(period), period};
}

void EventTimers::Disable(uint32_t id) {
    std::lock_guard guard(lock_);
    entries_.erase(id);
}

void EventTimers::Clear() {
    std::lock_guard guard(lock_);
    entries_.clear();
}

bool EventTimers::Has(uint32_t id) {
    std::lock_guard guard(lock_);
    return entries_.contains(id);
}

void EventTimers::Check(uint64_t nowMs) {
    std::lock_guard guard(lock_);
    if (nowMs < lastCheck_ + 10) return;
    lastCheck_ = nowMs;
    std::vector<uint32_t> due;
    for (const auto& [id, entry] : entries_) {
        if (entry.due < nowMs) due.push_back(id);
    }
    for (uint32_t id : due) {
        auto it = entries_.find(id);
        if (it == entries_.end()) continue;  // disabled by an earlier firing
        it->second.due = nowMs + static_cast<uint64_t>(it->second.period);
        fire_(id);
    }
}

}  // namespace relaycast::nmr
