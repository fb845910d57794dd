// The lines that the link layer writes only on every nth occurrence, read from the log itself.
// Their counters are process-wide and start with the process, so these tests have a process of
// their own and each counter has one test.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "relaycast/RakNetForC/raknet_client.h"
#include "relaycast/RakNetForC/stream_status.h"
#include "tests/relaycast/scripted_gate_link.h"

namespace relaycast::link {
namespace {

// Runs step count times and gives, for each text, the runs after which a line holding it was
// written.
std::vector<std::vector<unsigned>> RunsLogged(const std::vector<std::string>& texts, unsigned count,
                                              const std::function<void()>& step) {
    std::vector<std::vector<unsigned>> logged(texts.size());
    for (unsigned run = 1; run <= count; ++run) {
        ::testing::internal::CaptureStderr();
        step();
        const std::string lines = ::testing::internal::GetCapturedStderr();
        for (size_t i = 0; i < texts.size(); ++i)
            if (lines.find(texts[i]) != std::string::npos) logged[i].push_back(run);
    }
    return logged;
}

// A client link whose peer is not there yet: every receive step counts, every 100th writes.
TEST(EveryNthLogLine, NotReadyFromTheHundredthReceiveStep) {
    RakNetClient client;
    const auto logged =
        RunsLogged({"[RakNetClient] not ready!!!"}, 201, [&] { client.Heatbeat(); });
    EXPECT_EQ(logged[0], (std::vector<unsigned>{100, 200}));
}

// A rate stepped down, whose loss then stays above 3 % while the clock stands still: every
// evaluation meets the loss rule of the up step and puts the feedback time 5 s further out, and
// from the fourth on that time is also clamped to 25 s ahead. Each of the two lines is written on
// its own 150th occurrence.
TEST(EveryNthLogLine, UpStepLinesFromTheHundredAndFiftiethOccurrence) {
    ScriptedLink link;
    HandleSocket h = Gated();
    StreamStatus status;
    link.stats->loss = 0.3f;
    link.latestAs = 50000;
    status.Check(link, &h, "peer", 100, kVideo);
    ASSERT_EQ(link.steps.size(), 1u);
    link.stats->loss = 0.1f;
    link.nowSeconds += 10;  // the up step's wait after one down step
    const auto logged = RunsLogged({"? 0.03", "time over"}, 303, [&] {
        link.tickMs += 1000;
        status.Check(link, &h, "peer", 100, kVideo);
    });
    EXPECT_EQ(logged[0], (std::vector<unsigned>{150, 300}));
    EXPECT_EQ(logged[1], (std::vector<unsigned>{153, 303}));
    EXPECT_EQ(link.steps.size(), 1u);
}

}  // namespace
}  // namespace relaycast::link
