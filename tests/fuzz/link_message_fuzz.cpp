// Messages that the far end of an open connection can send, each in a well-formed datagram so that
// the bytes reach the link's own dispatch: media messages and their head, NAT queries and replies,
// the clear-buffer marker, and whatever else a message may start with.
//
// Input: reliability (mod 5), ordering channel byte, ordering-index step (signed), flags (bit 0:
// repeat the last reliable number), then the message. A message named as a loss of the link (a
// disconnection notice and its kin) is not sent: it closes the link, as it should, and each one
// would cost a new connection.
#include <array>
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/link_pair.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static auto* pair = new quentava::fuzz::LinkPair;  // one pair for the whole run
    static uint32_t reliableNumber = 100;
    static uint32_t sequencingIndex = 0;
    static std::array<uint32_t, 256> nextOrdering{};
    if (size < 4 || size > 1400) return -1;
    if (size > 4 && quentava::fuzz::IsLossMessage(data[4])) return -1;

    quentava::fuzz::WireMessage message;
    message.reliability = data[0] % 5;
    message.orderingChannel = data[1];
    const auto step = static_cast<int8_t>(data[2]);
    uint32_t& ordering = nextOrdering[data[1]];
    message.orderingIndex = (ordering + static_cast<uint32_t>(step)) & 0xFFFFFF;
    if (step == 0) ++ordering;
    if ((data[3] & 1) == 0) ++reliableNumber;
    message.reliableNumber = reliableNumber & 0xFFFFFF;
    message.sequencingIndex = sequencingIndex++ & 0xFFFFFF;
    message.data.assign(data + 4, data + size);
    return pair->InjectToClient(quentava::fuzz::DataDatagram(pair->NextDatagramNumber(), message))
               ? 0
               : -1;
}
