/*
 * Checks the fixed 36-byte head of control packets, the order in which the parser rejects a
 * damaged one, and timers that run on the caller's clock. Wire builds a valid packet, and the
 * parser test damages copies of it one field at a time, so each return code belongs to one check.
 * The timers read no clock: Enable and Check are given the time in milliseconds and call the
 * handler from within themselves, which is why it may change the timers while they fire.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "relaycast/NorviMediaRtp/event_timers.h"
#include "relaycast/NorviMediaRtp/media_control.h"

namespace relaycast::nmr {
namespace {

// The bytes are copied out because the packet that holds them ends with this function. The body
// must not be empty, since AddBody answers that with 101.
std::vector<uint8_t> Wire(uint32_t action, std::string_view body) {
    MediaControlPacket packet(action);
    EXPECT_EQ(packet.AddBody(body), 0);
    auto wire = packet.wire();
    return {wire.begin(), wire.end()};
}

TEST(MediaControl, BuiltHead) {
    auto wire = Wire(18, "{\"a\":1}\n");
    ASSERT_EQ(wire.size(), 36u + 8u);
    EXPECT_EQ(wire[0], 1);
    EXPECT_EQ(wire[1], 1);
    EXPECT_EQ(wire[2] | wire[3] << 8, 36);
    EXPECT_EQ(std::memcmp(wire.data() + 4, "ZPRBMCTC", 8), 0);
    // The total length counts head and body, 36 + 8 = 44, low byte first.
    EXPECT_EQ(wire[12] | wire[13] << 8, 44);
    EXPECT_EQ(wire[16], 18);
    EXPECT_EQ(std::vector<uint8_t>(wire.begin() + 20, wire.begin() + 36), std::vector<uint8_t>(16));

    MediaControlPacket empty;
    EXPECT_EQ(empty.AddBody(""), 101);
    EXPECT_EQ(empty.wire().size(), 36u);
    EXPECT_EQ(empty.AddBody(std::string(kMcMaxBody + 1, 'x')), 8);
}

TEST(MediaControl, ParserChecksInOrder) {
    auto good = Wire(7, "{\"id\":3}");
    // The real total is 36 + 8 = 44, so 45 is off by one. The action's 0 only holds a place, as
    // 990,000 does not fit into one byte.
    struct {
        const char* what;
        size_t offset;
        uint8_t value;
        int expected;
    } cases[] = {
        {"signature", 4, 'X', 4},     {"version 2", 1, 2, 5},
        {"action 990000", 16, 0, 6},  // patched below
        {"head length 40", 2, 40, 7}, {"total length", 12, 45, 8},
    };
    for (const auto& c : cases) {
        auto unit = good;
        unit[c.offset] = c.value;
        if (c.expected == 6) {
            uint32_t action = 990'000;
            std::memcpy(unit.data() + 16, &action, 4);
        }
        MediaControlPacket out;
        EXPECT_EQ(ParseMediaControl(unit, out), c.expected) << c.what;
    }
    MediaControlPacket out;
    // One byte short of a head gives the same code as a wrong signature.
    EXPECT_EQ(ParseMediaControl(std::span(good).first(35), out), 4);
    auto headOnly = good;
    headOnly.resize(36);
    // The total length is corrected to match, so the parser gets past that check and reports the
    // missing body.
    headOnly[12] = 36;
    EXPECT_EQ(ParseMediaControl(headOnly, out), 101);

    // The kind byte and reserved bytes are not checked.
    auto lenient = good;
    lenient[0] = 9;
    lenient[25] = 0xff;
    ASSERT_EQ(ParseMediaControl(lenient, out), 0);
    EXPECT_EQ(out.action(), 7u);
    EXPECT_EQ(std::string(out.body().begin(), out.body().end()), "{\"id\":3}");
}

TEST(EventTimers, PeriodsAndFiring) {
    std::vector<uint32_t> fired;
    EventTimers timers([&](uint32_t id) { fired.push_back(id); });
    // A new timer enabled with true fires at once, inside Enable.
    timers.Enable(10002, 500, true, 1000);
    EXPECT_EQ(fired, (std::vector<uint32_t>{10002}));
    timers.Enable(10002, 500, true, 1100);  // exists: restarts its period, no firing
    EXPECT_EQ(fired.size(), 1u);
    timers.Enable(4, 5, false, 1100);  // a period below 10 is 20
    // Timer 4 is due at 1100 + 20 = 1120: not yet at 1115, but at 1126.
    timers.Check(1115);
    EXPECT_EQ(fired.size(), 1u);
    timers.Check(1126);
    EXPECT_EQ(fired.back(), 4u);
    timers.Check(1135);  // less than 10 ms after the last check
    EXPECT_EQ(fired.size(), 2u);
    timers.Check(1599);
    EXPECT_EQ(fired.back(), 4u);  // 10002 is due at 1600, not yet
    // Timer 4 fired once at 1599 for all the periods it had missed and counts its next 20 ms from
    // there, so at 1610 only 10002 is due.
    timers.Check(1610);
    EXPECT_EQ(fired.back(), 10002u);
    timers.Clear();
    timers.Check(5000);
    EXPECT_EQ(fired.size(), 4u);
}

TEST(EventTimers, FiringMayDisableOthers) {
    std::vector<uint32_t> fired;
    // The handler needs the timers, which do not exist yet when it is created. The pointer must be
    // set before anything can fire.
    EventTimers* self = nullptr;
    EventTimers timers([&](uint32_t id) {
        fired.push_back(id);
        if (id == 10000) self->Disable(10002);
    });
    self = &timers;
    timers.Enable(10000, 200, false, 0);
    timers.Enable(10002, 200, false, 0);
    // Both timers are due in this pass. The first one's handler removes the second, which must
    // then not fire, so Check has to cope with its set changing while it goes through it.
    timers.Check(300);
    EXPECT_EQ(fired, (std::vector<uint32_t>{10000}));
    EXPECT_FALSE(timers.Has(10002));
}

}  // namespace
}  // namespace relaycast::nmr
