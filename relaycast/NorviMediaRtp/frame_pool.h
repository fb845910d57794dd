// Received units on their way from a link-layer thread to the session thread. A unit normally
// points into the packet that the link handler kept, so it is never copied before delivery; the
// packet goes back to the link layer when the unit is released. Released units are kept on free
// lists (one for units over kept packets, four for copied units by capacity) for reuse.
//
// One pool per process; any thread may get and release under its lock.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "relaycast/inc/RakNetForC.h"

namespace relaycast::nmr {

struct IMediaFrame {
    const uint8_t* data = nullptr;
    int length = 0;
    uint32_t ssrc = 0;
    int64_t timestamp = 0;
    uint8_t type = 0;
    uint16_t sequence = 0;
    std::string addr;
    HandleSocket* link = nullptr;
    void* packet = nullptr;  // the kept link packet, or null for a copied unit
    uint32_t capacity = 0;   // 0 for a unit over a kept packet
    std::vector<uint8_t> storage;

    // The unit's bytes, writable: a kept packet belongs to the session until it is released.
    uint8_t* bytes() { return const_cast<uint8_t*>(data); }
};

class CMediaFrameBK {
  public:
    using PacketRelease = void (*)(HandleSocket* link, void* packet);

    static CMediaFrameBK& Instance();

    void SetPacketRelease(PacketRelease release);
    // With a packet: a unit over it (no copy). Without: a copy of data.
    IMediaFrame* GetMediaFrame(const uint8_t* data, int length, uint32_t ssrc, int64_t timestamp,
                               uint8_t type, uint16_t sequence, const char* addr,
                               HandleSocket* link, void* packet);
    void Release(IMediaFrame* frame);

    static uint32_t CapacityFor(int length);

  private:
    static constexpr std::array<size_t, 5> kLimits{2048, 256, 128, 64, 32};
    static int ListFor(uint32_t capacity);

    std::recursive_mutex lock_;
    PacketRelease release_ = nullptr;
    std::array<std::vector<std::unique_ptr<IMediaFrame>>, 5> free_;  // guarded by lock_
};

struct FrameReturn {
    void operator()(IMediaFrame* frame) const { CMediaFrameBK::Instance().Release(frame); }
};
using FramePtr = std::unique_ptr<IMediaFrame, FrameReturn>;

}  // namespace relaycast::nmr
