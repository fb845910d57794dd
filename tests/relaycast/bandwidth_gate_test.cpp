// The bandwidth gate and rate control driven by a scripted connection: time, statistics and the
// callback's answers are the test's, so the rules show without waiting.
#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "relaycast/RakNetForC/stream_status.h"
#include "tests/relaycast/scripted_gate_link.h"

namespace relaycast::link {
namespace {

// The default HandleSocket has not gone through Gated(), so a backlog of 100,000,000 bytes, enough
// to hold video on a gated link, must pass. Check has to return before it opens the quality window
// or reads statistics, which the last two expectations pin down.
TEST(BandwidthGate, LinkWithoutControlPassesAnyBacklog) {
    ScriptedLink link;
    link.stats->bytesInResendBuffer = 100000000;
    HandleSocket h{};
    StreamStatus status;
    EXPECT_EQ(status.Check(link, &h, "peer", 1000, kVideo), 1);
    EXPECT_FALSE(link.qosWindow);
    EXPECT_EQ(link.statisticsReads, 0);
}

TEST(BandwidthGate, AudioAlwaysPassesVideoWaitsForTheBacklogToDrain) {
    ScriptedLink link;
    HandleSocket h = Gated();
    link.hasCallback = false;  // so that the backlog limit stays at its default
    StreamStatus status;
    // This backlog is already over the default limit, as the refused video below shows, so the
    // audio passes on its kind and not for want of a backlog.
    link.stats->bytesInResendBuffer = 40000001;
    for (int audio : {500000000, 20}) {
        // The clock moves before each check so that the verdict is a new evaluation and not the
        // cached one.
        link.Advance(1);
        EXPECT_EQ(status.Check(link, &h, "peer", 100, audio), 1) << audio;
    }
    link.Advance(1);
    EXPECT_EQ(status.Check(link, &h, "peer", 100, kVideo), 0);
    EXPECT_TRUE(link.qosWindow);

    // Hysteresis: below the limit is not enough, the backlog must fall to 32,000 bytes.
    link.stats->bytesInResendBuffer = 1000000;
    link.Advance(1);
    EXPECT_EQ(status.Check(link, &h, "peer", 100, kVideo), 0);
    link.stats->bytesInResendBuffer = 32000;
    link.Advance(1);
    EXPECT_EQ(status.Check(link, &h, "peer", 100, kVideo), 1);
}

TEST(BandwidthGate, SendsBetweenEvaluationsGetTheCachedVerdictButAudioIsNeverRefused) {
    ScriptedLink link;
    HandleSocket h = Gated();
    link.hasCallback = false;
    link.stats->bytesInResendBuffer = 50000000;
    StreamStatus status;
    EXPECT_EQ(status.Check(link, &h, "peer", 100, kVideo), 0);
    // The first check has evaluated and cached a refusal. From here the count of statistics reads
    // tells a cached answer from a new evaluation.
    const int reads = link.statisticsReads;
    // 499 ms is still inside the interval between evaluations, so video gets the old refusal.
    // Audio passes in the same interval, also without a statistics read.
    link.tickMs += 499;
    EXPECT_EQ(status.Check(link, &h, "peer", 100, kVideo), 0);
    EXPECT_EQ(status.Check(link, &h, "peer", 100, 500000000), 1);
    EXPECT_EQ(link.statisticsReads, reads);
}

// A backlog above the limit takes a down decision with a feedback time 150 s ahead.
void BacklogDown(ScriptedLink& link, StreamStatus& status, HandleSocket& h) {
    // Needs a status that has not been checked yet; otherwise a cached verdict could answer and no
    // down decision would be taken.
    link.stats->bytesInResendBuffer = 50000000;
    link.latestAs = 100000;  // 800 kbit/s measured
    EXPECT_EQ(status.Check(link, &h, "peer", 100, kVideo), 0);
    // The backlog is emptied at once, so in the checks that follow it is no longer a reason to
    // refuse or to step down again.
    link.stats->bytesInResendBuffer = 0;
}

TEST(BandwidthGate, UpStepsAfterABacklogDownComeAt41SecondsThenEverySixOrMore) {
    ScriptedLink link;
    HandleSocket h = Gated();
    StreamStatus status;
    const int64_t start = link.nowSeconds;
    BacklogDown(link, status, h);
    ASSERT_EQ(link.steps.size(), 1u);
    EXPECT_FALSE(link.steps[0].up);
    // The callback is offered 80% of the measured rate: 100,000 bytes/s is 800,000 bit/s, which
    // gives 640,000.
    EXPECT_EQ(link.steps[0].bandwidth, static_cast<int>(800000 * 0.8));
    EXPECT_EQ(status.DownUpCount(), 1);

    std::vector<int64_t> ups;
    // One check per simulated second. Both clocks must move: tickMs gets the check past the cached
    // verdict, and nowSeconds is what the waits in seconds are measured against.
    for (int64_t t = 1; t <= 60; ++t) {
        link.nowSeconds = start + t;
        link.tickMs += 1000;
        const size_t before = link.steps.size();
        status.Check(link, &h, "peer", 100, kVideo);
        if (link.steps.size() > before && link.steps.back().up) ups.push_back(t);
    }
    ASSERT_GE(ups.size(), 2u);
    EXPECT_EQ(ups[0], 41);
    EXPECT_GE(ups[1] - ups[0], 6);
    // The rate counts up from the measured 800,000, not from the 640,000 of the down step. Steps
    // six or more seconds apart fit at most four times between 41 and 60, so it ends no higher
    // than 960,000 and each step stays at 40,000.
    EXPECT_EQ(status.Rate().m_nBit, 800000 + 40000 * static_cast<int>(ups.size()));
}

TEST(BandwidthGate, UpStepsAfterALossDownComeAt31Seconds) {
    ScriptedLink link;
    HandleSocket h = Gated();
    StreamStatus status;
    const int64_t start = link.nowSeconds;
    // No backlog here: the loss of 30% alone causes the down step. The sends are audio, which
    // shows that a kind that is not refused still drives the rate decisions.
    link.stats->loss = 0.3f;
    link.latestAs = 50000;
    status.Check(link, &h, "peer", 100, 500000000);
    ASSERT_EQ(link.steps.size(), 1u);
    // With the loss gone, only the waiting time still holds back the first up step, ten seconds
    // shorter than after a backlog.
    link.stats->loss = 0;
    int64_t firstUp = 0;
    for (int64_t t = 1; t <= 40 && firstUp == 0; ++t) {
        link.nowSeconds = start + t;
        link.tickMs += 1000;
        status.Check(link, &h, "peer", 100, 500000000);
        // back() needs a non-empty list; the down step asserted above guarantees that.
        if (link.steps.back().up) firstUp = t;
    }
    EXPECT_EQ(firstUp, 31);
}

TEST(BandwidthGate, UpStepSizesFollowTheRate) {
    // Each band includes its upper edge: 512,000 still steps by 20,000, while 1,048,577, 2,097,153
    // and 4,194,305 lie one above a power of two and already take the larger step.
    const std::vector<std::pair<int, int>> table = {{500000, 20000},   {520000, 40000},
                                                    {1048577, 80000},  {2097153, 160000},
                                                    {4194305, 240000}, {512000, 20000}};
    for (auto [rate, step] : table)
        EXPECT_EQ(UpStepSize(rate), step) << rate;
}

TEST(BandwidthGate, ACallbackThatAllowsNothingEndsUpSteps) {
    ScriptedLink link;
    HandleSocket h = Gated();
    // The scripted callback now answers 0, and after the down step that answer shows up as
    // m_nUpBytes being 0, which blocks later increases.
    link.answer = 0;
    StreamStatus status;
    BacklogDown(link, status, h);
    EXPECT_EQ(status.Rate().m_nUpBytes, 0u);
    for (int t = 0; t < 60; ++t) {
        link.Advance(1);
        status.Check(link, &h, "peer", 100, kVideo);
    }
    // The down step itself is in the list, so the direction of each entry is checked and not that
    // the list is empty.
    for (const auto& step : link.steps)
        EXPECT_FALSE(step.up);
}

TEST(BandwidthGate, OnlyVersionFivePeersHaveTheirBuffersCleared) {
    // Versions 4 and 5 both take the down step; they differ only in whether the buffers are
    // cleared.
    for (int version : {4, 5}) {
        ScriptedLink link;
        link.version = version;
        HandleSocket h = Gated();
        StreamStatus status;
        BacklogDown(link, status, h);
        EXPECT_EQ(link.steps.size(), 1u) << version;
        EXPECT_EQ(link.clears, version == 5 ? 1 : 0) << version;
    }
    ScriptedLink old;
    old.version = 3;
    HandleSocket h = Gated();
    StreamStatus status;
    // Version 3 takes no step at all, yet BacklogDown still expects its video to be refused: the
    // backlog gate works without rate control.
    BacklogDown(old, status, h);
    EXPECT_TRUE(old.steps.empty());
}

TEST(BandwidthGate, TotalLossWithNothingComingBackAsksForAReconnect) {
    ScriptedLink link;
    HandleSocket h = Gated();
    link.stats->loss = 1.0f;
    link.stats->receivedIgnored = 10;
    StreamStatus status;
    // A single evaluation is enough to ask for the reconnect, and it asks once.
    status.Check(link, &h, "peer", 100, kVideo);
    EXPECT_EQ(link.reconnects, 1);
}

// The gates of two links on two threads at once, as their sends run: each thread's links meet the
// up step's loss and clamp lines and the "not support" line of a far end without bandwidth
// control, whose counters and time are shared by the whole process.
TEST(BandwidthGate, GatesOfLinksOnSeveralThreadsShareTheLogCounters) {
    // Each call builds its own links, statuses and socket, so whatever the two threads touch in
    // common is the process-wide log state.
    auto sends = [] {
        HandleSocket h = Gated();
        ScriptedLink stepping;
        StreamStatus steppingStatus;
        stepping.stats->loss = 0.3f;
        stepping.latestAs = 50000;
        steppingStatus.Check(stepping, &h, "stepping", 100, kVideo);
        // The first check took the down step at 30% loss. The remaining 10% must keep the rate
        // from rising, so the list stays at one entry through all 400 rounds.
        stepping.stats->loss = 0.1f;
        stepping.nowSeconds += 10;
        ScriptedLink old;
        StreamStatus oldStatus;
        old.version = 3;
        old.stats->loss = 0.3f;
        for (int i = 0; i < 400; ++i) {
            stepping.tickMs += 1000;
            steppingStatus.Check(stepping, &h, "stepping", 100, kVideo);
            old.Advance(11);
            oldStatus.Check(old, &h, "old", 100, kVideo);
        }
        return stepping.steps.size() == 1 && old.steps.empty();
    };
    // launch::async forces a real second thread while this one runs the same sends. get() waits
    // for it, so both outcomes are checked.
    auto other = std::async(std::launch::async, sends);
    EXPECT_TRUE(sends());
    EXPECT_TRUE(other.get());
}

}  // namespace
}  // namespace relaycast::link
