// The bandwidth gate that every media send of a link asks first, and the rate control behind it.
// On links under bandwidth control (bit 0 of the HandleSocket's flags) the state of the peer is
// re-evaluated at most once every 500 to 999 ms: video is refused while the send backlog is too
// large (with hysteresis) or after pushed data outran sent data for 5 s, audio always passes; a
// target rate per peer is stepped down on congestion, backlog or loss and up again once loss stays
// low, and every step is reported to the bandwidth callback. Everything runs on the link's sending
// thread; time and the peer's statistics come in through GateLink, so the rules can be driven by a
// test without waiting.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "RakNetForC.h"
#include "relaycast/util/ref_obj.h"

namespace relaycast::link {

// One second of the library's statistics for a connection.
struct GateStatistics {
    uint64_t pushed = 0;             // USER_MESSAGE_BYTES_PUSHED
    uint64_t sent = 0;               // USER_MESSAGE_BYTES_SENT
    uint64_t resent = 0;             // USER_MESSAGE_BYTES_RESENT
    uint64_t receivedProcessed = 0;  // USER_MESSAGE_BYTES_RECEIVED_PROCESSED
    uint64_t receivedIgnored = 0;    // USER_MESSAGE_BYTES_RECEIVED_IGNORED
    uint64_t actualSent = 0;         // ACTUAL_BYTES_SENT
    double sendBuffer[4] = {};       // bytesInSendBuffer per priority
    uint32_t messagesInResendBuffer = 0;
    uint64_t bytesInResendBuffer = 0;
    float loss = 0;  // packetlossLastSecond, 0 to 1
};

// The connection as the gate sees it, with the clocks it reads.
class GateLink {
  public:
    virtual ~GateLink() = default;
    virtual uint32_t Tick() = 0;  // calendar milliseconds, 32 bits, wrapping
    virtual int64_t Now() = 0;    // calendar seconds
    virtual std::optional<GateStatistics> Statistics() = 0;
    virtual float LatestAs() = 0;
    virtual void RttMs(double& minimum, double& maximum, double& last) = 0;
    virtual uint32_t LostCount() = 0;
    virtual void UseQosWindow(bool on) = 0;
    virtual void ClearSendBuffer() = 0;
    virtual int RemoteVersion() = 0;
    virtual void NeedReconnect() = 0;
    virtual bool HasBandwidthEvent() = 0;
    virtual void CallBandwidthEvent(int bandwidth, int* maxOut, bool up) = 0;
};

// The rate state of one peer.
class BindwidthSession : public DRefObj {
  public:
    int64_t lastDownTime = 0;        // seconds; 0: none
    int m_nBit = 0;                  // target rate, bit/s
    uint64_t m_nUpBytes = 16777216;  // highest rate the callback allows
    int64_t m_tFeedback = 0;         // up steps resume after this time (seconds)
    bool down = false;
    int lowestRate = 0;           // lowest measured rate since the last down step; 0: none
    int64_t pushWindowStart = 0;  // seconds; 0: not started
    double pushedTotal = 0;       // units of 128 bytes per second
    double actualTotal = 0;
    int lastDownRate = 0;  // measured rate at the last down step
};

class StreamStatus : public DRefObj {
  public:
    static constexpr uint64_t kMaxUpBytes = 16777216;

    StreamStatus();

    // 1 pass, 0 refuse.
    int Check(GateLink& link, HandleSocket* h, const std::string& addr, int length, int ssrc);

    // Read by tests.
    const BindwidthSession& Rate() const { return *bandwidth_; }
    bool Passing() const { return passing_; }
    int MaxVideoSize() const { return m_nMaxVideoSize; }
    int DownUpCount() const { return downupcount; }

  private:
    struct Evaluation;

    void Account(Evaluation& e, int length);
    void UpStep(Evaluation& e);
    int StreamCheck(Evaluation& e);
    void LossCheck(Evaluation& e);
    void DownDecision(Evaluation& e, std::optional<int64_t> feedback);
    void FillMembers(Json::Value& member, const Evaluation& e);
    void LogVideo(const char* state, const Evaluation& e);

    uint32_t nextTick_ = 0;
    int verdict_ = 1;
    DRef<BindwidthSession> bandwidth_;
    bool downDecided_ = false;
    Json::Value statistics_{Json::objectValue};
    int m_nMaxVideoSize = 0;
    bool passing_ = true;
    int audioLogCount_ = 0;
    int videoLogCount_ = 0;
    int64_t lastStatisticsLine_ = 0;
    bool lastStepWasDown_ = false;
    int downupcount = 0;
};

// The gates of one link socket, by peer address (with ':' and port).
class StreamStatusManager {
  public:
    int CheckStreamStatus(GateLink& link, HandleSocket* h, const std::string& addr, int length,
                          int ssrc);
    void clear(const std::string& addr);
    const char* GetNetStatus(const std::string&) const { return ""; }
    StreamStatus* Find(const std::string& addr);

  private:
    std::mutex mutex_;  // the map only; the server role clears entries from its receive thread
    std::map<std::string, DRef<StreamStatus>> statuses_;
};

// The target-rate step of an up step, by the rate before it.
int UpStepSize(int bitRate);

}  // namespace relaycast::link
