// A byte ring for PCM that a caller pushes and the engine pulls: when full, a push drops the oldest
// bytes; a pull of more than it holds yields silence and takes nothing. One push or pull moves at
// most half a ring; the rest of a longer push is dropped from its front, a longer pull is refused.
//
// Guarded by the adapter's ring lock, held by the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quentava::voe {

class PcmRing {
  public:
    static constexpr size_t kSize = 38400;
    static constexpr size_t kMaxMove = kSize / 2;

    PcmRing() : data_(kSize) {}

    size_t Push(const uint8_t* bytes, size_t length);
    size_t Pull(uint8_t* out, size_t length);
    void Clear() { used_ = read_ = write_ = 0; }
    size_t used() const { return used_; }

    bool active = false;

  private:
    std::vector<uint8_t> data_;
    size_t used_ = 0;
    size_t read_ = 0;
    size_t write_ = 0;
};

}  // namespace quentava::voe
