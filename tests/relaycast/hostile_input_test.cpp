// Datagrams that a hostile or broken far end can send on an open connection, injected from the
// connected client's own address. None of them may crash, hang or poison the link: after each the
// link still carries media.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <BitStream.h>
#include <PacketPriority.h>
#include <RakNetTypes.h>

#include <functional>
#include <random>
#include <vector>

#include "tests/relaycast/link_harness.h"
#include "tests/support/lossy_relay.h"

namespace quentava::test {
namespace {

using namespace std::chrono_literals;
using RakNet::BitStream;
using RakNet::uint24_t;

// A data datagram holding one unreliable message, in the library's own wire layout.
struct Message {
    uint8_t reliability = UNRELIABLE;
    std::vector<uint8_t> data;
    uint32_t bitLength = 0;  // 0: the data's whole bytes
    uint8_t orderingChannel = 0;
    uint32_t orderingIndex = 0;
    uint32_t reliableNumber = 0;
    bool split = false;
    uint32_t splitCount = 0;
    uint16_t splitId = 0;
    uint32_t splitIndex = 0;
};

std::vector<uint8_t> DataDatagram(uint32_t datagramNumber, const Message& m) {
    BitStream b;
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
    uint16_t bits = static_cast<uint16_t>(m.bitLength != 0 ? m.bitLength : m.data.size() * 8);
    b.WriteAlignedVar16(reinterpret_cast<const char*>(&bits));
    if (m.reliability == RELIABLE || m.reliability == RELIABLE_ORDERED)
        b.Write(uint24_t(m.reliableNumber));
    b.AlignWriteToByteBoundary();
    if (m.reliability == RELIABLE_ORDERED) {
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

// A refusal (NAK) of the datagram numbers first to last.
std::vector<uint8_t> NakDatagram(uint32_t first, uint32_t last) {
    BitStream b;
    b.Write(true);
    b.Write(false);
    b.Write(true);
    b.AlignWriteToByteBoundary();
    b.Write(static_cast<unsigned short>(1));
    b.Write(static_cast<unsigned char>(first == last));
    b.Write(uint24_t(first));
    if (first != last) b.Write(uint24_t(last));
    return {b.GetData(), b.GetData() + b.GetNumberOfBytesUsed()};
}

Message Piece(uint16_t id, uint32_t count, uint32_t index, size_t bytes, uint32_t bitLength = 0) {
    Message m;
    m.split = true;
    m.splitId = id;
    m.splitCount = count;
    m.splitIndex = index;
    m.data.assign(bytes, 0x90);
    m.bitLength = bitLength;
    return m;
}

Message Plain(std::vector<uint8_t> data) {
    Message m;
    m.data = std::move(data);
    return m;
}

using Datagrams = std::vector<std::vector<uint8_t>>;

struct Case {
    const char* name;
    std::function<Datagrams()> datagrams;
};

class HostileInput : public ::testing::TestWithParam<Case> {};

TEST_P(HostileInput, LinkSurvivesAndStillCarriesMedia) {
    const uint16_t serverPort = FreeUdpPort(AF_INET);
    LinkServer server(RAK_PROTOCOL_IPV4, serverPort);
    LossyRelay relay(AF_INET, serverPort, 3);
    LinkClient client(RAK_PROTOCOL_IPV4);
    ASSERT_TRUE(client.Connect("127.0.0.1", relay.port(), 30s));

    for (const auto& datagram : GetParam().datagrams())
        relay.InjectToServer(datagram);
    for (uint16_t i = 0; i < 3; ++i)
        ASSERT_GT(client.Send(61, i, UnitPayload(61, i, 3000)), 0);
    ASSERT_TRUE(server.WaitUnits(61, 3, 15s));
    EXPECT_EQ(server.Units(61)[2].payload, UnitPayload(61, 2, 3000));
}

INSTANTIATE_TEST_SUITE_P(
    Datagrams, HostileInput,
    ::testing::Values(Case{"NakOfTheWholeNumberSpace",
                           [] { return Datagrams{NakDatagram(0, 0xFFFFFF)}; }},
                      Case{"PiecesThatDisagreeOnTheirCount",
                           [] {
                               return Datagrams{DataDatagram(0, Piece(7, 2, 0, 100)),
                                                DataDatagram(1, Piece(7, 100, 50, 100))};
                           }},
                      Case{"PieceCountOfTwoBillion",
                           [] { return Datagrams{DataDatagram(0, Piece(8, 0x7FFFFFFF, 0, 100))}; }},
                      Case{"PiecesOfPartialBytes",
                           [] {
                               return Datagrams{DataDatagram(0, Piece(9, 3, 0, 2, 9)),
                                                DataDatagram(1, Piece(9, 3, 1, 2, 9)),
                                                DataDatagram(2, Piece(9, 3, 2, 2, 9))};
                           }},
                      Case{"DuplicatePiece",
                           [] {
                               return Datagrams{DataDatagram(0, Piece(10, 2, 0, 100)),
                                                DataDatagram(1, Piece(10, 2, 0, 100)),
                                                DataDatagram(2, Piece(10, 2, 1, 100))};
                           }},
                      Case{"ShortTimestampAndMediaMessages",
                           [] {
                               return Datagrams{
                                   DataDatagram(0, Plain({27, 1, 2, 3, 4, 5, 6, 7, 8})),
                                   DataDatagram(1, Plain({0x90, 2, 61, 0, 0})),
                                   DataDatagram(2, Plain({0x92, 5, 1}))};
                           }},
                      Case{"ReliableNumberFarAhead",
                           [] {
                               // Taken, it would slide the window of received numbers past the real
                               // ones.
                               Message far = Plain({0x90, 2, 61, 0, 0, 0, 0, 0, 0, 0, 105, 0, 0});
                               far.reliability = RELIABLE;
                               far.reliableNumber = 300000;
                               return Datagrams{DataDatagram(0, far)};
                           }},
                      Case{"RandomDatagramsFromASeed",
                           [] {
                               // Valid-looking data datagrams whose messages are noise.
                               std::mt19937 random(4242);
                               Datagrams datagrams;
                               for (int i = 0; i < 500; ++i) {
                                   std::vector<uint8_t> datagram(4 + random() % 600);
                                   for (auto& byte : datagram)
                                       byte = static_cast<uint8_t>(random());
                                   datagram[0] = 0x80 | (datagram[0] & 0x1F);
                                   datagrams.push_back(std::move(datagram));
                               }
                               return datagrams;
                           }},
                      Case{"MarkerNamingChannel40",
                           [] {
                               Message marker = Plain({'n', 'o', 'r', 'v', 'i'});
                               marker.reliability = RELIABLE_ORDERED;
                               marker.reliableNumber = 0xFFFFF0;
                               marker.orderingChannel = 0xC0 | 40;
                               return Datagrams{DataDatagram(0, marker)};
                           }}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace quentava::test
