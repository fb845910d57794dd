#include "relaycast/NorviMediaRtp/frame_pool.h"

#include <cstring>

#include "common/c_handle.h"

namespace relaycast::nmr {

CMediaFrameBK& CMediaFrameBK::Instance() {
    // Released units may arrive from threads that outlive static destruction.
    static quentava::NoDestroy<CMediaFrameBK> pool;
    return *pool;
}

void CMediaFrameBK::SetPacketRelease(PacketRelease release) {
    std::lock_guard guard(lock_);
    release_ = release;
}

uint32_t CMediaFrameBK::CapacityFor(int length) {
    static constexpr std::array<uint32_t, 8> kSteps{1024, 2048, 4096, 4096, 8192, 8192, 8192, 8192};
    if (length < 8192) return kSteps[static_cast<size_t>(length < 0 ? 0 : length) / 1024];
    return static_cast<uint32_t>(length / 1024 * 1024 + 1024);
}

int CMediaFrameBK::ListFor(uint32_t capacity) {
    switch (capacity) {
        case 0:
            return 0;
        case 1024:
            return 1;
        case 2048:
            return 2;
        case 4096:
            return 3;
        case 8192:
            return 4;
        default:
            return -1;
    }
}

IMediaFrame* CMediaFrameBK::GetMediaFrame(const uint8_t* data, int length, uint32_t ssrc,
                                          int64_t timestamp, uint8_t type, uint16_t sequence,
                                          const char* addr, HandleSocket* link, void* packet) {
    uint32_t capacity = packet != nullptr ? 0 : CapacityFor(length);
    std::unique_ptr<IMediaFrame> frame;
    {
        std::lock_guard guard(lock_);
        int list = ListFor(capacity);
        if (list >= 0 && !free_[list].empty()) {
            frame = std::move(free_[list].back());
            free_[list].pop_back();
        }
    }
    if (!frame) frame = std::make_unique<IMediaFrame>();
    frame->length = length < 0 ? 0 : length;
    frame->ssrc = ssrc;
    frame->timestamp = timestamp;
    frame->type = type;
    frame->sequence = sequence;
    frame->addr = addr != nullptr ? addr : "";
    frame->link = link;
    frame->packet = packet;
    frame->capacity = capacity;
    if (packet != nullptr) {
        frame->data = data;
    } else {
        frame->storage.resize(capacity);
        if (frame->length > 0) std::memcpy(frame->storage.data(), data, frame->length);
        frame->data = frame->storage.data();
    }
    return frame.release();
}

void CMediaFrameBK::Release(IMediaFrame* raw) {
    std::unique_ptr<IMediaFrame> frame(raw);
    if (!frame) return;
    std::lock_guard guard(lock_);
    if (frame->capacity == 0 && frame->packet != nullptr && release_ != nullptr) {
        release_(frame->link, frame->packet);
    }
    frame->packet = nullptr;
    frame->data = nullptr;
    int list = ListFor(frame->capacity);
    if (list >= 0 && free_[list].size() < kLimits[list]) free_[list].push_back(std::move(frame));
}

}  // namespace relaycast::nmr
