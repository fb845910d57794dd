// A connection as the bandwidth gate sees it, scripted by the test: time, statistics and the
// callback's answers are the test's, so the gate's rules show without waiting.
#pragma once

#include <optional>
#include <vector>

#include "relaycast/RakNetForC/stream_status.h"

namespace relaycast::link {

class ScriptedLink : public GateLink {
  public:
    uint32_t Tick() override { return tickMs; }
    int64_t Now() override { return nowSeconds; }
    std::optional<GateStatistics> Statistics() override {
        ++statisticsReads;
        return stats;
    }
    float LatestAs() override { return latestAs; }
    void RttMs(double& minimum, double& maximum, double& last) override {
        minimum = maximum = last = -1;
    }
    uint32_t LostCount() override { return 0; }
    void UseQosWindow(bool on) override { qosWindow = on; }
    void ClearSendBuffer() override { ++clears; }
    int RemoteVersion() override { return version; }
    void NeedReconnect() override { ++reconnects; }
    bool HasBandwidthEvent() override { return hasCallback; }
    void CallBandwidthEvent(int bandwidth, int* maxOut, bool up) override {
        *maxOut = answer;
        steps.push_back({bandwidth, up});
    }

    // Moves both clocks on, far enough for the next send to be evaluated.
    void Advance(int64_t seconds) {
        nowSeconds += seconds;
        tickMs += static_cast<uint32_t>(seconds * 1000 + 1000);
    }

    struct Step {
        int bandwidth;
        bool up;
    };
    uint32_t tickMs = 100000;
    int64_t nowSeconds = 1000;
    std::optional<GateStatistics> stats = GateStatistics{};
    float latestAs = 0;
    int version = 5;
    bool hasCallback = true;
    int answer = 16777216;
    bool qosWindow = false;
    int clears = 0;
    int reconnects = 0;
    int statisticsReads = 0;
    std::vector<Step> steps;
};

inline constexpr int kVideo = 21;
inline HandleSocket Gated() {
    HandleSocket h{};
    h.flags = RAK_FLAG_BANDWIDTH_GATE;
    return h;
}

}  // namespace relaycast::link
