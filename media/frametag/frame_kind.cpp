#include "media/frametag/frame_kind.h"

#include <optional>

#include "media/contract/module_contract.h"

namespace quentava::frametag {
namespace {

// The offset of the NAL header after a start code (00 00 01 or 00 00 00 01) at `at`.
std::optional<size_t> NalHeaderAt(std::span<const uint8_t> unit, size_t at) {
    if (at + 4 <= unit.size() && unit[at] == 0 && unit[at + 1] == 0 && unit[at + 2] == 1) {
        return at + 3;
    }
    if (at + 5 <= unit.size() && unit[at] == 0 && unit[at + 1] == 0 && unit[at + 2] == 0 &&
        unit[at + 3] == 1) {
        return at + 4;
    }
    return std::nullopt;
}

// The NAL header of the unit after the one whose header is at `from`.
std::optional<size_t> NextNalHeader(std::span<const uint8_t> unit, size_t from) {
    for (size_t at = from + 1; at + 3 < unit.size(); ++at) {
        if (unit[at] == 0 && unit[at + 1] == 0 && unit[at + 2] == 1) return at + 3;
    }
    return std::nullopt;
}

constexpr int H264Type(uint8_t header) {
    return header & 0x1F;
}
constexpr int H265Type(uint8_t header) {
    return (header >> 1) & 0x3F;
}

}  // namespace

char FrameLetterOf(int32_t encodeType, std::span<const uint8_t> unit) {
    if (encodeType != kVendorH264 && encodeType != kVendorH265) return 0;
    std::optional<size_t> nal = NalHeaderAt(unit, 0);
    if (!nal) return 0;
    constexpr int kH264Delimiter = 9, kH265Delimiter = 35;
    if (encodeType == kVendorH264) {
        if (H264Type(unit[*nal]) == kH264Delimiter) nal = NextNalHeader(unit, *nal);
        return nal && H264Type(unit[*nal]) == 7 ? 'I' : 'P';
    }
    if (H265Type(unit[*nal]) == kH265Delimiter) nal = NextNalHeader(unit, *nal);
    int type = nal ? H265Type(unit[*nal]) : 0;
    return type >= 32 && type <= 34 ? 'I' : 'P';
}

int32_t VendorTypeOf(int32_t codec) {
    switch (codec) {
        case CODEC_H264:
            return kVendorH264;
        case CODEC_H265:
            return kVendorH265;
        case CODEC_G711A:
            return kVendorG711A;
        default:
            return -1;
    }
}

}  // namespace quentava::frametag
