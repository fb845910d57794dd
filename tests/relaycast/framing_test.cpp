// Media framing, NAT messages and the choice of ordering channel per stream.
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <vector>

#include <ChannelStatic.h>

#include "relaycast/RakNetForC/channel.h"
#include "relaycast/RakNetForC/media_message.h"
#include "relaycast/RakNetForC/raknet_socket.h"

namespace relaycast::link {
namespace {

TEST(MediaMessage, HeadIsLittleEndianAfterIdentifierAndVersion) {
    const auto head = EncodeMediaHead({1, 2, 105, 3});
    const std::array<uint8_t, 13> expected{0x90, 0x02, 0x01, 0, 0, 0, 0x02, 0, 0, 0, 0x69, 0x03, 0};
    EXPECT_EQ(head, expected);
    const auto back = DecodeMediaHead(head);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->ssrc, 1u);
    EXPECT_EQ(back->timestamp, 2u);
    EXPECT_EQ(back->payloadType, 105);
    EXPECT_EQ(back->sequence, 3);
    EXPECT_FALSE(DecodeMediaHead(std::span(head).first(12)));
}

TEST(MediaMessage, IdentifierSitsAfterATimestampPrefix) {
    const std::vector<uint8_t> stamped = {27, 0, 0, 0, 0, 0, 0, 0, 0, 0x90};
    EXPECT_EQ(MessageId(stamped), 0x90);
    EXPECT_FALSE(MessageId(std::span(stamped).first(9)));  // nothing past the prefix
    EXPECT_FALSE(MessageId({}));
    EXPECT_EQ(MessageId(std::vector<uint8_t>{0x91, 5}), 0x91);
}

TEST(MediaMessage, NatReplyOfAnyOtherLengthIsIgnored) {
    const auto reply = EncodeNatReply("203.0.113.9", 40000);
    const auto taken = DecodeNatReply(reply);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->address, "203.0.113.9");
    EXPECT_EQ(taken->port, 40000u);
    EXPECT_EQ(taken->version, 5);
    std::vector<uint8_t> longer(reply.begin(), reply.end());
    longer.push_back(0);
    EXPECT_FALSE(DecodeNatReply(longer));
    EXPECT_FALSE(DecodeNatReply(std::span(reply).first(69)));
}

TEST(MediaMessage, NatAddressWithoutTerminatorStopsAt63Characters) {
    const std::string address(64, '7');
    const auto taken = DecodeNatReply(EncodeNatReply(address, 1));
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->address.size(), 63u);
}

TEST(OrderingChannel, EachStreamGetsItsOwnChannelAndZeroStaysOnZero) {
    CChannel channels;
    uint8_t channel = 99;
    int reliability = 0;
    channels.getchannel(channel, reliability, 7, 1000);
    EXPECT_EQ(channel, 1);
    EXPECT_EQ(reliability, kReliableOrdered);
    channels.getchannel(channel, reliability, 9, 1000);
    EXPECT_EQ(channel, 2);
    channels.getchannel(channel, reliability, 0, 1000);
    EXPECT_EQ(channel, 0);
    channels.getchannel(channel, reliability, 7, 2000);
    EXPECT_EQ(channel, 1);
}

TEST(OrderingChannel, AnIdleStreamGivesItsChannelUpToANewOne) {
    CChannel channels;
    uint8_t channel = 0;
    int reliability = 0;
    channels.getchannel(channel, reliability, 7, 0);
    channels.getchannel(channel, reliability, 9, 5000);
    ASSERT_EQ(channel, 2);
    channels.getchannel(channel, reliability, 11, 10001);  // 7 is more than 10 s old
    EXPECT_EQ(channel, 1);
    channels.getchannel(channel, reliability, 7, 10002);  // and must look for a channel again
    EXPECT_EQ(channel, 3);
}

TEST(OrderingChannel, ThirtySecondStreamSharesAChannel) {
    CChannel channels;
    uint8_t channel = 0;
    int reliability = 0;
    std::set<int> used;
    for (uint32_t ssrc = 1; ssrc <= 31; ++ssrc) {
        channels.getchannel(channel, reliability, ssrc, 5000);
        used.insert(channel);
    }
    EXPECT_EQ(used.size(), 31u);
    channels.getchannel(channel, reliability, 32, 5000);
    EXPECT_GE(channel, 1);
    EXPECT_LE(channel, 30);
}

TEST(ChannelStatus, LossComparesHandedOverWithSentBitsPerPriority) {
    ChannelInfo info;
    info.counters[0] = 100, info.counters[4] = 80;  // 20 % of priority 0 did not go out
    info.counters[1] = 80, info.counters[5] = 100;  // resends: sent above handed over
    info.counters[6] = 50;                          // nothing handed over: no loss
    info.counters[8] = 1000, info.counters[12] = 999;
    EXPECT_EQ(ChannelStatusText(info),
              "{\"actualRecv\":{\"0\":199,\"1\":0,\"2\":0},\"actualSend\":{\"0\":16,\"1\":20,"
              "\"2\":10},\"callRecv\":{\"0\":200,\"1\":0,\"2\":0},\"callSend\":{\"0\":20,"
              "\"1\":16,\"2\":0},\"lost\":{\"0\":20,\"1\":20,\"2\":0}}\n");

    // Five seconds of a 60 Mbit/s stream with a quarter of it sent twice: the difference times
    // 100 does not fit 32 bits.
    ChannelInfo busy;
    busy.counters[2] = 300000000, busy.counters[6] = 375000000;
    EXPECT_NE(ChannelStatusText(busy).find("\"lost\":{\"0\":0,\"1\":0,\"2\":20}"),
              std::string::npos)
        << ChannelStatusText(busy);
}

int64_t g_seconds = 1000;

// A link fast enough to count more than 2^31 bits in one block: the counters wrap as 32-bit
// numbers, without an overflow of a signed addition.
TEST(ChannelStatus, CountersWrapAsThirtyTwoBitNumbers) {
    ChannelStatic::clock = [] { return g_seconds; };
    ChannelStatic counters;
    counters.AddCallSend(1, 8);  // the first count rolls at once
    counters.AddCallSend(1, 0x7fffffff);
    counters.AddCallSend(1, 0x7fffffff);
    g_seconds += 5;
    counters.AddCallSend(1, 3);  // rolls: the block with all three goes to the readers
    ChannelInfo info;
    counters.GetChannelInfo(info);
    ChannelStatic::clock = [] { return static_cast<int64_t>(time(nullptr)); };
    EXPECT_EQ(info.counters[ChannelStatic::kCallSend + 1], 1);  // 2^32 + 1, cut to 32 bits
    EXPECT_EQ(info.counters[ChannelStatic::kCallSend + 3], 1);
}

}  // namespace
}  // namespace relaycast::link
