// Media-control packets: a 36-byte head (kind, version, head length, the signature "ZPRBMCTC",
// total length, action, 16 reserved bytes; little-endian) followed by a body of 1 to 1,399,999
// bytes. They travel as media messages with ssrc 0.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace relaycast::nmr {

enum McAction : uint32_t {
    kMcReg = 0,
    kMcRegRsp = 1,
    kMcMkavInfo = 2,
    kMcMkavInfoRsp = 3,
    kMcStreamInfo = 4,
    kMcInvalidClient = 5,
    kMcStartDownloadStream = 6,
    kMcStartDownloadStreamRsp = 7,
    kMcRequestIFrame = 8,
    kMcVolume = 11,
    kMcEmidSwitchTo = 13,
    kMcCheckDelay = 14,
    kMcCheckDelayRsp = 15,
    kMcReg2 = 16,
    kMcReg2Rsp = 17,
    kMcBandwidth = 18,
};

inline constexpr size_t kMcHeadLength = 36;
inline constexpr size_t kMcMaxBody = 1'399'999;
inline constexpr uint32_t kMcActionLimit = 990'000;

class MediaControlPacket {
  public:
    MediaControlPacket() : packet_(kMcHeadLength, 0) { WriteHead(); }
    explicit MediaControlPacket(uint32_t action) : MediaControlPacket() { SetAction(action); }

    void SetAction(uint32_t action);
    // 101 for no body, 8 for a body beyond the limit, else 0.
    int AddBody(std::span<const uint8_t> body);
    int AddBody(std::string_view body) {
        return AddBody(std::span(reinterpret_cast<const uint8_t*>(body.data()), body.size()));
    }

    uint32_t action() const { return action_; }
    std::span<const uint8_t> body() const { return std::span(packet_).subspan(kMcHeadLength); }
    std::span<uint8_t> body() { return std::span(packet_).subspan(kMcHeadLength); }
    // Head and body, contiguous, as they go on the wire.
    std::span<const uint8_t> wire() const { return packet_; }

  private:
    void WriteHead();

    uint32_t action_ = 0;
    std::vector<uint8_t> packet_;
};

// Checks a received unit: 4 short or unsigned, 5 version, 6 action, 7 head length, 8 total length,
// 101 no body; 0 with out filled.
int ParseMediaControl(std::span<const uint8_t> unit, MediaControlPacket& out);

}  // namespace relaycast::nmr
