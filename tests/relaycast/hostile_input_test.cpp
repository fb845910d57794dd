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
#include "tests/relaycast/wire_datagram.h"
#include "tests/support/lossy_relay.h"

namespace quentava::test {
namespace {

using namespace std::chrono_literals;
using RakNet::BitStream;
using RakNet::uint24_t;

using Message = WireMessage;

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
                      Case{"RepeatedIncomingConnectionAnnouncements",
                           [] {
                               // Dropped because the link is connected already; each one's bytes
                               // used to stay allocated (seen by the leak checker).
                               std::vector<uint8_t> announcement(90, 0);
                               announcement[0] = 0x13;
                               return Datagrams{DataDatagram(0, Plain(announcement)),
                                                DataDatagram(1, Plain(announcement))};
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

// A media message of stream ssrc whose payload names its sequence.
Message Media(int ssrc, uint16_t sequence, uint8_t reliability) {
    std::vector<uint8_t> bytes = {0x90, 2};
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<uint8_t>(static_cast<uint32_t>(ssrc) >> (8 * i)));
    bytes.insert(bytes.end(), {0, 0, 0, 0, 105, static_cast<uint8_t>(sequence),
                               static_cast<uint8_t>(sequence >> 8)});
    const std::string payload = UnitPayload(ssrc, sequence, 40);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    Message m = Plain(bytes);
    m.reliability = reliability;
    return m;
}

// One datagram that carries all the messages, in order.
std::vector<uint8_t> Together(uint32_t datagramNumber, const std::vector<Message>& messages) {
    std::vector<uint8_t> datagram = DataDatagram(datagramNumber, messages.front());
    for (size_t i = 1; i < messages.size(); ++i) {
        const std::vector<uint8_t> alone = DataDatagram(datagramNumber, messages[i]);
        datagram.insert(datagram.end(), alone.begin() + 4, alone.end());  // past its header
    }
    return datagram;
}

// A message that names an ordering channel the library does not have is dropped with its line,
// and the messages that share its datagram still arrive, the reliable one among them.
TEST(HostileInputNeighbours, MessagesBesideABadOrderingChannelArrive) {
    struct Bad {
        uint8_t reliability;
        uint8_t channelByte;
        int channel;  // as the line prints it
    };
    const Bad cases[] = {{RELIABLE_ORDERED, 32, 32},
                         {RELIABLE_SEQUENCED, 40, 40},
                         {UNRELIABLE_SEQUENCED, 0xFF, 63},
                         {RELIABLE_ORDERED, 0x60, 32}};  // one marker bit, and channel 32
    const uint16_t serverPort = FreeUdpPort(AF_INET);
    LinkServer server(RAK_PROTOCOL_IPV4, serverPort);
    LossyRelay relay(AF_INET, serverPort, 3);
    LinkClient client(RAK_PROTOCOL_IPV4);
    ASSERT_TRUE(client.Connect("127.0.0.1", relay.port(), 30s));

    ::testing::internal::CaptureStdout();
    int ssrc = 70;
    uint32_t reliableNumber = 1000;  // past the client's own, within the library's reach
    for (const Bad& bad : cases) {
        Message hostile = Media(ssrc + 100, 0, bad.reliability);
        hostile.orderingChannel = bad.channelByte;
        hostile.reliableNumber = reliableNumber++;
        Message reliable = Media(ssrc, 0, RELIABLE);
        reliable.reliableNumber = reliableNumber++;
        relay.InjectToServer(Together(0, {hostile, reliable, Media(ssrc, 1, UNRELIABLE)}));
        EXPECT_TRUE(server.WaitUnits(ssrc, 2, 10s)) << "channel byte " << int(bad.channelByte);
        EXPECT_TRUE(server.Units(ssrc + 100).empty());
        ++ssrc;
    }
    fflush(stdout);
    const std::string lines = ::testing::internal::GetCapturedStdout();
    for (const Bad& bad : cases)
        EXPECT_NE(lines.find(" " + std::to_string(bad.channel) + " >= NUMBER_OF_ORDERED_STREAMS"),
                  std::string::npos)
            << lines;
}

}  // namespace
}  // namespace quentava::test
