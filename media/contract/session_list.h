// The session records of one module and the downstream link every non-sink session carries.
#pragma once

#include <algorithm>
#include <atomic>
#include <memory>
#include <shared_mutex>
#include <vector>

#include "media/contract/module_contract.h"

namespace quentava::contract {

// Where a session hands its units. Written by bindCallback on a configuration thread, read on the
// data path of another thread, hence atomic.
class Downstream {
  public:
    void Bind(void* session, BufCallBack input, void* param) {
        session_.store(session, std::memory_order_relaxed);
        param_.store(param, std::memory_order_relaxed);
        if (input != nullptr) {
            fn_.store(input, std::memory_order_release);
        } else {
            unbound_.store(true, std::memory_order_release);  // never cleared: sessions die unbound
        }
    }

    bool unbound() const { return unbound_.load(std::memory_order_acquire); }
    BufCallBack fn() const { return fn_.load(std::memory_order_acquire); }
    void* session() const { return session_.load(std::memory_order_relaxed); }
    void* param() const { return param_.load(std::memory_order_relaxed); }

    // True when a unit would go anywhere.
    bool connected() const { return !unbound() && fn() != nullptr; }

    // Hands one unit on; the downstream result is ignored by every caller.
    void Deliver(const BufDesc* desc, const uint8_t* data, int len, void* extra) const {
        if (unbound()) return;
        if (BufCallBack target = fn()) target(session(), desc, data, len, extra);
    }

  private:
    std::atomic<void*> session_{nullptr};
    std::atomic<BufCallBack> fn_{nullptr};
    std::atomic<void*> param_{nullptr};
    std::atomic<bool> unbound_{false};  // the state byte -1 of the C records
};

struct SessionBase {
    Downstream down;
    // Set by deleteSession in modules whose own thread frees sessions later.
    std::atomic<bool> deleted{false};
};

// Sessions in creation order; the handle given out is the record's address. One process-wide lock
// per module: written by create and delete, read on the data path where a module walks its list.
template <class Session>
class SessionList {
  public:
    std::shared_mutex& lock() { return lock_; }

    // The caller holds the lock (either side).
    const std::vector<std::unique_ptr<Session>>& items() const { return items_; }
    std::vector<std::unique_ptr<Session>>& items() { return items_; }

    // The caller holds the lock (either side). Null when the handle is not a live session.
    Session* Find(const void* handle) const {
        for (const auto& session : items_) {
            if (session.get() == handle && !session->deleted.load(std::memory_order_relaxed)) {
                return session.get();
            }
        }
        return nullptr;
    }

    Session* Append(std::unique_ptr<Session> session) {
        std::unique_lock guard(lock_);
        return items_.emplace_back(std::move(session)).get();
    }

    // Frees the session (all of them for null). Returns what was unlinked, so a module can finish
    // with it outside the lock; dropping the result frees it.
    std::vector<std::unique_ptr<Session>> Remove(const void* handle) {
        std::unique_lock guard(lock_);
        return Unlink([handle](const Session& s) { return handle == nullptr || &s == handle; });
    }

    // Marks the session (all of them for null) deleted, for the module's own thread to free.
    void MarkDeleted(const void* handle) {
        std::unique_lock guard(lock_);
        for (auto& session : items_) {
            if (handle == nullptr || session.get() == handle) session->deleted = true;
        }
    }

    // The caller holds the write lock.
    template <class Predicate>
    std::vector<std::unique_ptr<Session>> Unlink(Predicate doomed) {
        std::vector<std::unique_ptr<Session>> removed;
        auto keep = std::stable_partition(items_.begin(), items_.end(),
                                          [&](const auto& s) { return !doomed(*s); });
        std::move(keep, items_.end(), std::back_inserter(removed));
        items_.erase(keep, items_.end());
        return removed;
    }

  private:
    std::shared_mutex lock_;
    std::vector<std::unique_ptr<Session>> items_;  // guarded by lock_
};

}  // namespace quentava::contract
