// Owning handles for objects of C libraries: std::unique_ptr with the library's own release
// function.
//   using JsonPtr = quentava::CHandle<cJSON, cJSON_Delete>;
#pragma once

#include <memory>

namespace quentava {

template <auto Release>
struct CRelease {
    template <class T>
    void operator()(T* object) const noexcept {
        if (object != nullptr) Release(object);
    }
};

template <class T, auto Release>
using CHandle = std::unique_ptr<T, CRelease<Release>>;

// For release functions that take the address of the pointer and clear it (av_frame_free and kin).
template <auto Release>
struct CReleaseByAddress {
    template <class T>
    void operator()(T* object) const noexcept {
        if (object != nullptr) Release(&object);
    }
};

template <class T, auto Release>
using CHandleByAddress = std::unique_ptr<T, CReleaseByAddress<Release>>;

// An object that lives until the process ends, on purpose: threads of other libraries may still use
// it while static destructors run at exit.
template <class T>
class NoDestroy {
  public:
    template <class... Args>
    explicit NoDestroy(Args&&... args) : object_(new T(std::forward<Args>(args)...)) {}
    T& operator*() const { return *object_; }
    T* operator->() const { return object_; }

  private:
    T* object_;  // never freed
};

}  // namespace quentava
