// Whole datagrams that the far end of an open connection can send: every byte is the input's, the
// library's connected receive path reads them, and the link must still carry media after each.
//
// The same bytes then make one message, framed so that the library can read past it, that is sent
// between two media messages in one datagram: those two must arrive whatever the message says.
// Its first bytes choose the reliability (mod 5), the ordering-channel byte, the ordering index
// and the split fields (byte 3 bit 0: a piece, byte 4: count - 1 (mod 4), byte 5: index (mod
// count), byte 6: id); the rest is the message. A message named as a loss of the link is not sent
// that way: it closes the link, as it should, and each one would cost a new connection.
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/link_pair.h"

namespace {

quentava::fuzz::WireMessage FramedMessage(const uint8_t* data, size_t size) {
    static uint32_t reliableNumber = 100;
    static uint32_t sequencingIndex = 0;
    quentava::fuzz::WireMessage message;
    message.reliability = data[0] % 5;
    message.orderingChannel = data[1];
    message.orderingIndex = data[2];
    message.reliableNumber = ++reliableNumber & 0xFFFFFF;
    message.sequencingIndex = ++sequencingIndex & 0xFFFFFF;
    if ((data[3] & 1) != 0) {
        message.split = true;
        message.splitCount = 1u + data[4] % 4u;
        message.splitIndex = data[5] % message.splitCount;
        message.splitId = data[6];
    }
    message.data.assign(data + 7, data + size);
    return message;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static auto* pair = new quentava::fuzz::LinkPair;  // one pair for the whole run
    if (size > 1500) return -1;
    if (!pair->InjectToClient({data, size})) return -1;
    // A message needs a byte of its own; the two beside it and their headers need room too.
    if (size < 8 || size > 1100) return 0;
    if (quentava::fuzz::IsLossMessage(data[7])) return 0;
    return pair->InjectBetweenMarkers(FramedMessage(data, size)) ? 0 : -1;
}
