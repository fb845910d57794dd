#include "voe/pcm_ring.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace quentava::voe {

size_t PcmRing::Push(const uint8_t* bytes, size_t length) {
    size_t accepted = length;
    if (length > kMaxMove) {  // only the newest half ring's worth can matter
        bytes += length - kMaxMove;
        length = kMaxMove;
    }
    if (used_ + length > kSize) {
        std::printf("[Voe] PushInstreamData buffDateLen over[%zu] len[%zu]\n", used_, length);
        size_t drop = std::min(length, used_);  // a whole push's worth goes, as peers expect
        read_ = (read_ + drop) % kSize;
        used_ -= drop;
    }
    size_t first = std::min(length, kSize - write_);
    if (first < length) {
        std::printf("[Voe] PushInstreamData buffDateLen buffWriteIndex + len[%zu] buffLen[%zu]\n",
                    write_ + length, kSize);
    }
    std::memcpy(data_.data() + write_, bytes, first);
    std::memcpy(data_.data(), bytes + first, length - first);
    write_ = (write_ + length) % kSize;
    used_ += length;
    return accepted;
}

size_t PcmRing::Pull(uint8_t* out, size_t length) {
    if (length > kMaxMove || used_ < length) {
        std::memset(out, 0, length);
        return length;
    }
    size_t first = std::min(length, kSize - read_);
    if (first < length) {
        std::printf("[Voe] PullInstreamData buffReadIndex + len[%zu] buffLen[%zu]\n",
                    read_ + length, kSize);
    }
    std::memcpy(out, data_.data() + read_, first);
    std::memcpy(out + first, data_.data(), length - first);
    read_ = (read_ + length) % kSize;
    used_ -= length;
    return length;
}

}  // namespace quentava::voe
