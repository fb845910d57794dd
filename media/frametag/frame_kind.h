// Which MKAV frame type an access unit travels as: a unit that opens with parameter sets is a key
// frame ('I'), any other unit 'P'. An access-unit delimiter in front is looked past.
#pragma once

#include <cstdint>
#include <span>

namespace quentava::frametag {

inline constexpr int32_t kVendorH264 = 2;
inline constexpr int32_t kVendorH265 = 12;
inline constexpr int32_t kVendorG711A = 38;

// The frame letter for a unit of the vendor encode type; 0 when the type is neither video codec or
// the unit does not begin with a start code.
char FrameLetterOf(int32_t encodeType, std::span<const uint8_t> unit);

// The vendor encode type of a codec number, or -1.
int32_t VendorTypeOf(int32_t codec);

}  // namespace quentava::frametag
