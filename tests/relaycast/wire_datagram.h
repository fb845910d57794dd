// Data datagrams in the reliable-UDP library's own wire layout, one message each, for tests and
// fuzz targets that play a far end which breaks the rules.
#pragma once

#include <cstdint>
#include <vector>

namespace quentava::test {

struct WireMessage {
    uint8_t reliability = 0;  // UNRELIABLE .. RELIABLE_SEQUENCED
    std::vector<uint8_t> data;
    uint32_t bitLength = 0;  // 0: the data's whole bytes
    uint8_t orderingChannel = 0;
    uint32_t orderingIndex = 0;
    uint32_t sequencingIndex = 0;
    uint32_t reliableNumber = 0;
    bool split = false;
    uint32_t splitCount = 0;
    uint16_t splitId = 0;
    uint32_t splitIndex = 0;
};

std::vector<uint8_t> DataDatagram(uint32_t datagramNumber, const WireMessage& message);

}  // namespace quentava::test
