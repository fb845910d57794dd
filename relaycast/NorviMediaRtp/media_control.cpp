/*
 * Builds and checks media-control units, keeping head and body side by side in one vector.
 * SetAction and AddBody both rewrite the head through WriteHead, so its length and action fields
 * match the packet whichever is called last. ParseMediaControl checks a received unit field by
 * field, then rebuilds it through the same two calls.
 */
#include "relaycast/NorviMediaRtp/media_control.h"

#include <cstring>

namespace relaycast::nmr {
namespace {

constexpr char kSignature[8] = {'Z', 'P', 'R', 'B', 'M', 'C', 'T', 'C'};

uint32_t Load32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void Store32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

void MediaControlPacket::WriteHead() {
    uint8_t* head = packet_.data();
    head[0] = 1;  // kind
    head[1] = 1;  // version
    head[2] = static_cast<uint8_t>(kMcHeadLength);
    head[3] = 0;
    std::memcpy(head + 4, kSignature, sizeof kSignature);
    // The total counts the head too: a 10-byte body gives 46.
    Store32(head + 12, static_cast<uint32_t>(packet_.size()));
    Store32(head + 16, action_);
    std::memset(head + 20, 0, 16);
}

void MediaControlPacket::SetAction(uint32_t action) {
    action_ = action;
    WriteHead();
}

int MediaControlPacket::AddBody(std::span<const uint8_t> body) {
    if (body.empty()) return 101;
    if (body.size() > kMcMaxBody) return 8;
    // Cuts back to the bare head, so a second body replaces the first.
    packet_.resize(kMcHeadLength);
    packet_.insert(packet_.end(), body.begin(), body.end());
    WriteHead();
    return 0;
}

int ParseMediaControl(std::span<const uint8_t> unit, MediaControlPacket& out) {
    if (unit.size() < kMcHeadLength || std::memcmp(unit.data() + 4, kSignature, 8) != 0) return 4;
    const uint8_t* head = unit.data();
    if (head[1] > 1) return 5;
    uint32_t action = Load32(head + 16);
    if (action >= kMcActionLimit) return 6;
    uint16_t headLength = static_cast<uint16_t>(head[2] | head[3] << 8);
    if (headLength != kMcHeadLength) return 7;
    uint32_t total = Load32(head + 12);
    // Past the first test total equals unit.size(), which is at least 36, so the subtraction
    // cannot wrap.
    if (total != unit.size() || total - kMcHeadLength > kMcMaxBody) return 8;
    out.SetAction(action);
    return out.AddBody(unit.subspan(kMcHeadLength));
}

}  // namespace relaycast::nmr
