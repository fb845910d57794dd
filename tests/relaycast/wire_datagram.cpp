#include "tests/relaycast/wire_datagram.h"

#include <BitStream.h>
#include <PacketPriority.h>
#include <RakNetTypes.h>

namespace quentava::test {

std::vector<uint8_t> DataDatagram(uint32_t datagramNumber, const WireMessage& m) {
    using RakNet::uint24_t;
    const bool reliable = m.reliability == RELIABLE || m.reliability == RELIABLE_ORDERED ||
                          m.reliability == RELIABLE_SEQUENCED;
    const bool sequenced =
        m.reliability == UNRELIABLE_SEQUENCED || m.reliability == RELIABLE_SEQUENCED;
    RakNet::BitStream b;
    b.Write(true);   // valid
    b.Write(false);  // not an acknowledgement
    b.Write(false);  // not a refusal
    b.Write(false);  // packet pair
    b.Write(false);  // continuous send
    b.Write(false);  // needs B and AS
    b.AlignWriteToByteBoundary();
    b.Write(uint24_t(datagramNumber));
    b.WriteBits(&m.reliability, 3, true);
    b.Write(m.split);
    b.AlignWriteToByteBoundary();
    const auto bits = static_cast<uint16_t>(m.bitLength != 0 ? m.bitLength : m.data.size() * 8);
    b.WriteAlignedVar16(reinterpret_cast<const char*>(&bits));
    if (reliable) b.Write(uint24_t(m.reliableNumber));
    if (sequenced) b.Write(uint24_t(m.sequencingIndex));
    b.AlignWriteToByteBoundary();
    if (m.reliability == RELIABLE_ORDERED || sequenced) {
        b.Write(uint24_t(m.orderingIndex));
        b.WriteAlignedVar8(reinterpret_cast<const char*>(&m.orderingChannel));
    }
    if (m.split) {
        b.WriteAlignedVar32(reinterpret_cast<const char*>(&m.splitCount));
        b.WriteAlignedVar16(reinterpret_cast<const char*>(&m.splitId));
        b.WriteAlignedVar32(reinterpret_cast<const char*>(&m.splitIndex));
    }
    b.WriteAlignedBytes(m.data.data(), static_cast<unsigned>(m.data.size()));
    return {b.GetData(), b.GetData() + b.GetNumberOfBytesUsed()};
}

}  // namespace quentava::test
