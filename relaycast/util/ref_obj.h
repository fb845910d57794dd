// Intrusive reference counting for the registry entries, stream records and pacing queues of
// Relaycast. An object starts with count 0; each handle that points at it holds one reference, and
// the handle that drops the last one destroys the object. The link layer knows the pair as DRefObj
// and DRef, the session library as ZpRefObj and ZpRef.
#pragma once

#include <atomic>
#include <utility>

namespace relaycast {

class RefObj {
  public:
    RefObj() = default;
    RefObj(const RefObj&) = delete;
    RefObj& operator=(const RefObj&) = delete;

    virtual void Reset() {}
    virtual ~RefObj() = default;
    virtual void destroy() { delete this; }

    int AddRef() { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
    // Returns the count after the release; the caller that sees 0 destroys the object.
    int Release() { return refs_.fetch_sub(1, std::memory_order_acq_rel) - 1; }
    int RefCount() const { return refs_.load(std::memory_order_relaxed); }

  private:
    std::atomic<int> refs_{0};
};

template <class T>
class RefHandle {
  public:
    RefHandle() = default;
    RefHandle(T* object) : object_(object) {
        Acquire();
    }  // NOLINT: a handle is taken from a pointer
    RefHandle(const RefHandle& other) : object_(other.object_) { Acquire(); }
    RefHandle(RefHandle&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    ~RefHandle() { Drop(); }

    RefHandle& operator=(RefHandle other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    void reset() { RefHandle().swap(*this); }
    void swap(RefHandle& other) noexcept { std::swap(object_, other.object_); }

    T* get() const { return object_; }
    T* operator->() const { return object_; }
    T& operator*() const { return *object_; }
    explicit operator bool() const { return object_ != nullptr; }

  private:
    void Acquire() {
        if (object_ != nullptr) object_->AddRef();
    }
    void Drop() {
        if (object_ != nullptr && object_->Release() == 0) object_->destroy();
        object_ = nullptr;
    }

    T* object_ = nullptr;
};

}  // namespace relaycast

using DRefObj = relaycast::RefObj;
using ZpRefObj = relaycast::RefObj;
template <class T>
using DRef = relaycast::RefHandle<T>;
template <class T>
using ZpRef = relaycast::RefHandle<T>;
