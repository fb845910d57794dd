// The congestion window's rules on resend, refusal and acknowledgement, on the library's class.
#include <gtest/gtest.h>

#include <CCRakNetSlidingWindow.h>

namespace {

constexpr uint32_t kDatagram = 1172;  // MTU 1200 less the UDP header

// Opens the library's internal state to the tests, which can put a window in place directly
// instead of growing it through acknowledgements.
class Window : public RakNet::CCRakNetSlidingWindow {
  public:
    Window() { Init(0, kDatagram); }
    // Clearing backoffThisBlock matters: with it set, the next OnResend would not shrink the
    // window.
    void Continuous(double window) {
        cwnd = window;
        _isContinuousSend = true;
        backoffThisBlock = false;
    }
    double W() const { return cwnd; }
    double T() const { return ssThresh; }
};

TEST(CongestionWindow, ResendShrinksToThreeQuartersAboveTheFloor) {
    Window low;
    low.Continuous(10000);
    low.OnResend(0, 0);
    // Three quarters of 10,000 is 7,500, under the floor of 64 datagrams or 75,008 bytes. The
    // threshold becomes half of the new window.
    EXPECT_DOUBLE_EQ(low.W(), 1172.0 * 64);  // the floor raises it
    EXPECT_DOUBLE_EQ(low.T(), 1172.0 * 32);

    Window qos;
    qos.qosCwndEnabled = true;
    qos.Continuous(200000);
    qos.OnResend(0, 0);
    EXPECT_DOUBLE_EQ(qos.W(), 150000);
    EXPECT_DOUBLE_EQ(qos.T(), 75000);
    qos.OnResend(0, 0);  // once per congestion-control block
    EXPECT_DOUBLE_EQ(qos.W(), 150000);

    // A window of just two datagrams is left alone, neither shrunk nor raised to the floor.
    Window small;
    small.Continuous(2.0 * kDatagram);
    small.OnResend(0, 0);
    EXPECT_DOUBLE_EQ(small.W(), 2.0 * kDatagram);
}

TEST(CongestionWindow, RefusalSetsTheThresholdToThreeQuarters) {
    Window w;
    w.Continuous(40000);
    w.OnNAK(0, 0);
    EXPECT_DOUBLE_EQ(w.T(), 30000);
    // Unlike a resend, a refusal leaves the window itself as it is.
    EXPECT_DOUBLE_EQ(w.W(), 40000);
}

TEST(CongestionWindow, TimeoutFollowsTheLargestRecentRoundTrip) {
    Window w;
    double minimum = 0, maximum = 0, last = 0;
    // Without a sample the timeout is 2 s and the round-trip values are -1.
    EXPECT_EQ(w.GetRTOForRetransmission(0), 2000000u);
    w.GetRtt(minimum, maximum, last);
    EXPECT_EQ(minimum, -1);
    EXPECT_EQ(maximum, -1);
    EXPECT_EQ(last, -1);

    w.OnAck(1000000, 30000, false, 0, 0, 0, false, 0);
    // In microseconds, 2 * 30,000 + 90,000 = 150,000. The next sample of 1 s would give 2,090,000
    // and is capped at 2,000,000.
    EXPECT_EQ(w.GetRTOForRetransmission(0), 150000u);
    w.OnAck(1100000, 1000000, false, 0, 0, 0, false, 1);
    EXPECT_EQ(w.GetRTOForRetransmission(0), 2000000u);
}

TEST(CongestionWindow, RoundTripWindowsCloseAfterFiveSeconds) {
    Window w;
    const uint64_t start = 10000000;
    w.OnAck(start, 20000, false, 0, 0, 0, false, 0);
    w.OnAck(start + 1000000, 50000, false, 0, 0, 0, false, 1);
    // 5.1 s after the first sample, so this one closes the window. GetRtt still reports the closed
    // window's 20,000 and 50,000, with this sample as the last.
    w.OnAck(start + 5100000, 40000, false, 0, 0, 0, false, 2);
    double minimum = 0, maximum = 0, last = 0;
    w.GetRtt(minimum, maximum, last);
    EXPECT_EQ(minimum, 20000);
    EXPECT_EQ(maximum, 50000);
    EXPECT_EQ(last, 40000);
    // The new window holds only the closing sample: 2 * max(50 ms, 40 ms) + 90 ms.
    EXPECT_EQ(w.GetRTOForRetransmission(0), 190000u);
}

TEST(CongestionWindow, AcknowledgementsAreNeverHeldBack) {
    Window w;
    w.OnAck(1000000, 30000, false, 0, 0, 0, false, 0);
    // Asked only one microsecond after the packet arrived, so no delay for collecting
    // acknowledgements can have passed.
    EXPECT_TRUE(w.ShouldSendACKs(1000001, 0));
}

}  // namespace
