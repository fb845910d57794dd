/*
 * Decides whether a media send may go out and steers a target rate for each peer from the
 * connection's statistics. StreamStatusManager finds or creates the peer's StreamStatus and calls
 * Check, which answers from a cached verdict between evaluations. An evaluation takes one
 * statistics snapshot and runs Account, UpStep, StreamCheck and LossCheck on it in that order; the
 * last two may enter DownDecision. UpStep and DownDecision share one BindwidthSession, whose
 * m_nBit drives both the bandwidth callback and the video backlog limit in StreamCheck. Rate
 * timing is in whole seconds, the evaluation timer in milliseconds.
 */
#include "relaycast/RakNetForC/stream_status.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "relaycast/RakNetForC/link_log.h"

namespace relaycast::link {

namespace {

// In bytes. It serves twice: as the lowest value the backlog limit may take, and as the mark a
// refused link must drain to before video passes again.
constexpr int kMinVideoBacklog = 32000;
constexpr int kDefaultVideoBacklog = 40000000;

// Process-wide, as the log rates of the up step and the "not supported" line are.
// Sends on several links run on several threads at once.
std::atomic<unsigned> g_upClampLogCount{0};
std::atomic<unsigned> g_upLossLogCount{0};
std::atomic<int64_t> g_lastNotSupportedLine{0};

// A counter divided by 128 as peers have always computed it: its low 32 bits as a signed int.
int Per128(uint64_t counter) {
    // Counters from 2147483648 upward come out negative: 3000000000 becomes -1294967296, and the
    // result is -10116932.
    return static_cast<int32_t>(static_cast<uint32_t>(counter)) / 128;
}

// Ids from 500000000 to 999999999 are audio; below that range only multiples of 10 are, so 1234560
// is audio and 1234561 is video. Ids of 1000000000 and above are video.
bool IsAudio(int ssrc) {
    return (ssrc >= 500000000 && ssrc <= 999999999) || (ssrc < 500000000 && ssrc % 10 == 0);
}

// Logs on every 40th refusal; the counter runs from 0 to 500.
bool RefusalDue(int& counter) {
    // A counter at 0 is due, so the first refusal after a pass, which resets the counter, is
    // logged at once. In a long run the counts 0, 40 and so on up to 480 log; 500 does not, and
    // the count then restarts.
    const bool due = counter % 40 == 0;
    counter = counter >= 500 ? 0 : counter + 1;
    return due;
}

}  // namespace

// The working set of one evaluation. It holds references to the arguments of Check, so it must not
// outlive that call. All steps judge the same statistics snapshot. backlog is in bytes: the four
// send buffers plus the resend buffer.
struct StreamStatus::Evaluation {
    GateLink& link;
    HandleSocket* h;
    const std::string& addr;
    int ssrc;
    int64_t now;
    GateStatistics stats;
    double backlog;
};

// The bounds are inclusive: a rate of 512000 steps by 20000, 512001 by 40000.
int UpStepSize(int bitRate) {
    if (bitRate <= 512000) return 20000;
    if (bitRate <= 1048576) return 40000;
    if (bitRate <= 2097152) return 80000;
    if (bitRate <= 4194304) return 160000;
    return 240000;
}

StreamStatus::StreamStatus() : bandwidth_(new BindwidthSession) {}

int StreamStatus::Check(GateLink& link, HandleSocket* h, const std::string& addr, int length,
                        int ssrc) {
    const uint32_t tick = link.Tick();
    if (!(nextTick_ < tick)) {
        // nextTick_ is set at most 999 ms ahead, so a gap of 3000 or more means the tick wrapped
        // or the clock was set back. Without this reset the cached verdict would stay in force
        // until the tick caught up again.
        if (nextTick_ - tick >= 3000) nextTick_ = tick;
        // The cached verdict may come from a video send; audio is never refused.
        return IsAudio(ssrc) ? 1 : verdict_;
    }
    // nextTick_ is left alone here, so sends on an ungated link do not delay the first evaluation
    // once the flag is set.
    if (h == nullptr || (h->flags & RAK_FLAG_BANDWIDTH_GATE) == 0) {
        link.UseQosWindow(false);
        verdict_ = 1;
        return 1;
    }
    link.UseQosWindow(true);
    srand(tick);
    // With tick 10000 the next evaluation waits until the tick has passed a value from 10500 to
    // 10999. This is set before the statistics are read, so a failed read also waits that long
    // before the next try, with sends passing meanwhile.
    nextTick_ = tick + 500 + static_cast<uint32_t>(rand() % 500);

    std::optional<GateStatistics> stats = link.Statistics();
    if (!stats) {
        verdict_ = 1;
        return verdict_;
    }
    Evaluation e{link, h, addr, ssrc, link.Now(), *stats, 0};
    for (double bytes : e.stats.sendBuffer)
        e.backlog += bytes;
    e.backlog += static_cast<double>(e.stats.bytesInResendBuffer);

    // The order matters. UpStep sees the rate state left by earlier evaluations, so a down step
    // taken below is not followed by an up step in the same pass. The verdict is fixed before
    // LossCheck, so heavy loss lowers the rate without refusing this send.
    Account(e, length);
    UpStep(e);
    verdict_ = StreamCheck(e);
    LossCheck(e);
    return verdict_;
}

void StreamStatus::FillMembers(Json::Value& member, const Evaluation& e) {
    member["addr"] = e.addr;
    // The backlog is not split by stream kind: all of it is reported here, and dAudioLen is a
    // constant 0.
    member["dVideoLen"] = e.backlog;
    member["dAudioLen"] = 0.0;
    member["ResendBuffer"] = Json::UInt64(e.stats.bytesInResendBuffer);
    member["Buffer0"] = e.stats.sendBuffer[0];
    member["Buffer1"] = e.stats.sendBuffer[1];
    member["Buffer2"] = e.stats.sendBuffer[2];
    member["Buffer3"] = e.stats.sendBuffer[3];
    member["nLastSendRet"] = 1;
    member["Actual Send"] = Per128(e.stats.actualSent);
    member["Call Send"] = Per128(e.stats.sent);
    member["Push Send"] = Per128(e.stats.pushed);
    member["hSocket"] = Json::Int64(reinterpret_cast<intptr_t>(e.h));
}

// Collects one JSON member per stream id and logs them together. dataLen adds up only the sends
// that lead to an evaluation, not those answered from the cached verdict.
void StreamStatus::Account(Evaluation& e, int length) {
    char name[32];
    snprintf(name, sizeof(name), "nStreamId[%d]", e.ssrc);
    Json::Value& member = statistics_[name];
    if (!member.isMember("addr")) FillMembers(member, e);
    member["dataLen"] = member.get("dataLen", 0).asInt() + length;
    // The line is due after more than 40 seconds: last written at 100, it comes at 141 at the
    // earliest. A last time in the future, after the clock was set back, also makes it due.
    if (!(lastStatisticsLine_ < e.now - 40 || lastStatisticsLine_ > e.now)) return;

    // Only the current stream is refreshed; the other members keep the values from their first
    // appearance since the last line.
    FillMembers(member, e);
    double minimum = -1, maximum = -1, last = -1;
    e.link.RttMs(minimum, maximum, last);
    member["delay"] = last;
    member["minDelay"] = minimum;
    member["maxDelay"] = maximum;
    member["totalLostCount"] = e.link.LostCount();
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    const std::string line = Json::writeString(writer, statistics_) + "\n";
    LINK_DEBUG("[Send Net] %s", line.c_str());
    lastStatisticsLine_ = e.now;
    // member refers into this object, so the reset has to come last.
    statistics_ = Json::Value(Json::objectValue);
}

void StreamStatus::LogVideo(const char* state, const Evaluation& e) {
    const double* b = e.stats.sendBuffer;
    LINK_INFO(
        "HasBufSize[%s] hSocket[%p] m_nMaxVideoSize[%d] nStreamId[%d] dVideoLen[%.2f] "
        "dAudioLen[%.2f] addr[%s] ResendBuffer[%llu], 0[%.2f], 1[%.2f], 2[%.2f], 3[%.2f]",
        state, static_cast<void*>(e.h), m_nMaxVideoSize, e.ssrc, e.backlog, 0.0, e.addr.c_str(),
        static_cast<unsigned long long>(e.stats.bytesInResendBuffer), b[0], b[1], b[2], b[3]);
}

int StreamStatus::StreamCheck(Evaluation& e) {
    BindwidthSession& rate = *bandwidth_;
    const int pushed = Per128(e.stats.pushed);
    const int actual = Per128(e.stats.actualSent);
    if (m_nMaxVideoSize == 0) m_nMaxVideoSize = kDefaultVideoBacklog;
    if (m_nMaxVideoSize < kMinVideoBacklog) m_nMaxVideoSize = kMinVideoBacklog;

    if (rate.pushWindowStart == 0) rate.pushWindowStart = e.now;
    rate.pushedTotal += pushed;
    rate.actualTotal += actual;
    // One evaluation in which sending kept up wipes the totals. The window therefore reaches 5
    // seconds only through an unbroken run of evaluations with pushed above actual.
    if (actual >= pushed) {
        rate.pushWindowStart = e.now;
        rate.pushedTotal = rate.actualTotal = 0;
    }

    // Audio leaves only after its sample has been added to the push window, so audio sends count
    // towards the congestion that video is judged by.
    if (IsAudio(e.ssrc)) {
        audioLogCount_ = 0;
        return 1;
    }

    // The limit is three seconds of the target rate in bytes: 1000000 bit/s gives 3 * 125000 =
    // 375000. At 80000 bit/s the result of 30000 is raised to 32000.
    if (rate.m_nBit != 0 && e.link.HasBandwidthEvent())
        m_nMaxVideoSize = std::max(3 * (rate.m_nBit / 8), kMinVideoBacklog);

    if (e.now < rate.pushWindowStart || e.now - rate.pushWindowStart >= 5) {
        const bool outran = rate.pushedTotal > rate.actualTotal;
        if (outran) {
            const double* b = e.stats.sendBuffer;
            LINK_INFO(
                "HasBufSize[Video] nPushSend[%f] > nActualSend[%f], hSocket[%p] "
                "m_nMaxVideoSize[%d] nStreamId[%d] dVideoLen[%.2f] dAudioLen[%.2f] addr[%s] "
                "ResendBuffer[%llu], 0[%.2f], 1[%.2f], 2[%.2f], 3[%.2f]",
                rate.pushedTotal, rate.actualTotal, static_cast<void*>(e.h), m_nMaxVideoSize,
                e.ssrc, e.backlog, 0.0, e.addr.c_str(),
                static_cast<unsigned long long>(e.stats.bytesInResendBuffer), b[0], b[1], b[2],
                b[3]);
            // Clearing passing_ makes the refusal outlast this evaluation: later video has to meet
            // the lower backlog mark below first.
            passing_ = false;
        }
        rate.pushWindowStart = e.now;
        rate.pushedTotal = rate.actualTotal = 0;
        if (outran) {
            DownDecision(e, e.now + 150);
            return 0;
        }
    }

    if (e.backlog > m_nMaxVideoSize) DownDecision(e, e.now + 150);

    // Two thresholds keep the gate from flapping. With a limit of 375000, passing video is refused
    // once the backlog exceeds 375000, and refused video resumes only at 32000 or less; in
    // between, the current state holds.
    if (passing_) {
        if (e.backlog > m_nMaxVideoSize) {
            passing_ = false;
            if (RefusalDue(videoLogCount_)) {
                LogVideo("Video", e);
            }
            return 0;
        }
        audioLogCount_ = videoLogCount_ = 0;
        return 1;
    }
    if (e.backlog > kMinVideoBacklog) {
        if (RefusalDue(videoLogCount_)) {
            LogVideo("Video--not over", e);
        }
        return 0;
    }
    const double* b = e.stats.sendBuffer;
    LINK_INFO(
        "HasBufSize[XXXXXXXXXXXXX] hSocket[%p] m_nTimeNum[%d] m_nMaxVideoSize[%d] nStreamId[%d] "
        "dVideoLen[%.2f] dAudioLen[%.2f] addr[%s] ResendBuffer[%llu] 0[%.2f], 1[%.2f], 2[%.2f], "
        "3[%.2f]",
        static_cast<void*>(e.h), 0, m_nMaxVideoSize, e.ssrc, e.backlog, 0.0, e.addr.c_str(),
        static_cast<unsigned long long>(e.stats.bytesInResendBuffer), b[0], b[1], b[2], b[3]);
    audioLogCount_ = videoLogCount_ = 0;
    passing_ = true;
    return 1;
}

void StreamStatus::LossCheck(Evaluation& e) {
    const GateStatistics& s = e.stats;
    // Total loss while data arrives but none of it is processed, and nothing was pushed, is taken
    // as a dead connection. The loss of 1 also meets the test below, so a down decision follows.
    if (s.loss == 1.0f && s.receivedProcessed == 0 && s.receivedIgnored != 0 && s.pushed == 0) {
        e.link.NeedReconnect();
        LINK_ERR(
            "[HasBufSize] packetlossLastSecond[%f] NeedReconned is 100 lost hSocket[%p] "
            "sysAddrs[%s]",
            s.loss, static_cast<void*>(e.h), e.addr.c_str());
    }
    // Without a feedback time DownDecision uses 25 seconds from now. This runs after StreamCheck,
    // so it replaces the 150 seconds a backlog decision may have set in the same pass.
    if (s.loss >= 0.25f) DownDecision(e, std::nullopt);
}

// Lowers the target rate to a measured one and reports it. feedback is the time until which up
// steps are held back. Without a callback, or with a peer below version 4, it returns before
// touching the rate state.
void StreamStatus::DownDecision(Evaluation& e, std::optional<int64_t> feedback) {
    BindwidthSession& rate = *bandwidth_;
    const GateStatistics& s = e.stats;
    const int trueBit = static_cast<int>(e.link.LatestAs() * 8);
    const bool hasCallback = e.link.HasBandwidthEvent();
    LINK_ERR(
        "[DownBandwidth] nowLost[%f] lost trueBit[%d] ACTUAL_BYTES_SENT[%lld] "
        "USER_MESSAGE_BYTES_PUSHED[%lld] USER_MESSAGE_BYTES_RESENT[%lld]0[%.2f], 1[%.2f], "
        "2[%.2f], 3[%.2f], bytesInResendBuffer[%lld],  hSocket[%p] sysAddrs[%s] bNeedRet[%d]",
        s.loss, trueBit, static_cast<long long>(s.actualSent), static_cast<long long>(s.pushed),
        static_cast<long long>(s.resent), s.sendBuffer[0], s.sendBuffer[1], s.sendBuffer[2],
        s.sendBuffer[3], static_cast<long long>(s.bytesInResendBuffer), static_cast<void*>(e.h),
        e.addr.c_str(), hasCallback ? 0 : 1);
    if (!hasCallback) return;
    const int version = e.link.RemoteVersion();
    if (version < 4) {
        const int64_t last = g_lastNotSupportedLine;
        if (e.now - last > 10 || last > e.now) {
            LINK_ERR("[DownBandwidth] failed not support, hSocket[%p] sysAddrs[%s]",
                     static_cast<void*>(e.h), e.addr.c_str());
            g_lastNotSupportedLine = e.now;
        }
        return;
    }
    rate.m_tFeedback = feedback.value_or(e.now + 25);

    int measured = trueBit;
    // With no measured rate, the delivered share of the sent bytes stands in: loss 0.25 and 200000
    // sent give 150000. A larger lastDownRate, say 180000, is preferred.
    if (trueBit == 0) {
        const double estimate = (1.0 - s.loss) * static_cast<double>(s.actualSent);
        measured = rate.lastDownRate != 0 && rate.lastDownRate > estimate
                       ? rate.lastDownRate
                       : static_cast<int>(estimate);
    }
    // A step sets lowestRate back to 0, so the next decision always takes its own measurement
    // here. With a positive m_nBit it also clears lastDownTime, and the step below goes ahead at
    // once.
    if (rate.lowestRate == 0 || rate.lowestRate > measured) {
        if (rate.lowestRate < rate.m_nBit) rate.lastDownTime = 0;
        rate.lowestRate = measured;
    }

    if (rate.lastDownTime == 0 || rate.lastDownTime > e.now || e.now - rate.lastDownTime > 2) {
        const int previous = rate.m_nBit;
        rate.lastDownTime = e.now;
        rate.m_nBit = rate.lowestRate;
        rate.lowestRate = 0;
        // Consecutive down steps count once; the count grows only when an up step came between.
        // UpStep waits 10 seconds per count, so a rate that keeps falling back is retried after
        // 10, 20 and then at most 30 seconds.
        if (!lastStepWasDown_) {
            downupcount = downupcount < 0 ? 1 : std::min(downupcount + 1, 3);
            lastStepWasDown_ = true;
        }
        int maxOut = 0;
        if (rate.m_nBit != 0 || s.messagesInResendBuffer < 31) {
            e.link.CallBandwidthEvent(static_cast<int>(rate.m_nBit * 0.8), &maxOut, false);
            LINK_ERR(
                "[DownBandwidth] now[%f] CallBandwidthEvent hSocket[%p] szAddr[%s] m_nBit[%d] "
                "nMaxSpeed[%d] nPreBit[%d] downupcount[%d]",
                s.loss, static_cast<void*>(e.h), e.addr.c_str(), rate.m_nBit, maxOut, previous,
                downupcount);
        } else {
            const int speed =
                static_cast<int>((1.0 - s.loss) * static_cast<double>(s.actualSent) * 8 / 1024);
            e.link.CallBandwidthEvent(speed, &maxOut, false);
            LINK_ERR(
                "[DownBandwidth] now[%f] CallBandwidthEvent222 hSocket[%p] szAddr[%s] m_nBit[%d] "
                "nSpeed[%d] nMaxSpeed[%d] nPreBit[%d] downupcount[%d]",
                s.loss, static_cast<void*>(e.h), e.addr.c_str(), rate.m_nBit, speed, maxOut,
                previous, downupcount);
        }
        // A negative answer from the callback counts as 0, and 0 blocks UpStep until a later down
        // step brings a positive ceiling.
        rate.m_nUpBytes =
            std::min<uint64_t>(static_cast<uint64_t>(std::max(maxOut, 0)), kMaxUpBytes);
        // A version 4 peer gets the rate step alone; from version 5 on the send buffer is emptied
        // as well.
        if (version >= 5) {
            e.link.ClearSendBuffer();
            LINK_ERR("[DownBandwidth] ClearSendBuffer %s", e.addr.c_str());
        }
        rate.lastDownRate = measured;
    }
    // Both flags arm UpStep. downDecided_ stays set from then on, while rate.down is cleared once
    // the rate has climbed to the ceiling.
    downDecided_ = true;
    rate.down = true;
}

// Raises the target rate step by step after a down step, until the callback's ceiling is reached.
// Example with downupcount 1: a backlog decision at second 1000 sets m_tFeedback to 1150, an
// evaluation at 1010 cuts it to 1035, and with low loss the first up step can come at 1041.
void StreamStatus::UpStep(Evaluation& e) {
    BindwidthSession& rate = *bandwidth_;
    const GateStatistics& s = e.stats;
    if (!downDecided_ || !e.link.HasBandwidthEvent() || !rate.down ||
        e.now < rate.lastDownTime + 10 * downupcount || rate.m_nUpBytes == 0 ||
        rate.m_nBit * 0.8 > static_cast<double>(rate.m_nUpBytes))
        return;
    if (rate.m_tFeedback > e.now + 25) {
        rate.m_tFeedback = e.now + 25;
        if (EveryNth(g_upClampLogCount, 150)) {
            LINK_ERR(
                "[UpBandwidth] time over now[%f] > 0.05 hSocket[%p] szAddr[%s] trueBit[%d] "
                "m_nBit[%d] m_nUpBytes[%lld] resend[%lld] send[%lld] tNow[%lld] "
                "m_tFeedback[%lld]",
                s.loss, static_cast<void*>(e.h), e.addr.c_str(),
                static_cast<int>(e.link.LatestAs() * 8), rate.m_nBit,
                static_cast<long long>(rate.m_nUpBytes), static_cast<long long>(s.resent),
                static_cast<long long>(s.actualSent), static_cast<long long>(e.now),
                static_cast<long long>(rate.m_tFeedback));
        }
    }
    if (s.loss > 0.03f) {
        // Each evaluation with loss above 3 percent moves the hold 5 seconds further, and the cut
        // above keeps it from running more than about 30 seconds ahead.
        rate.m_tFeedback = std::max(rate.m_tFeedback, e.now) + 5;
        if (EveryNth(g_upLossLogCount, 150)) {
            LINK_ERR(
                "[UpBandwidth] now[%f] ? 0.03 hSocket[%p] szAddr[%s] m_nBit[%d] m_nUpBytes[%lld] "
                "resend[%lld] send[%lld] tNow[%d] m_tFeedback[%lld]",
                s.loss, static_cast<void*>(e.h), e.addr.c_str(), rate.m_nBit,
                static_cast<long long>(rate.m_nUpBytes), static_cast<long long>(s.resent),
                static_cast<long long>(s.actualSent), static_cast<int>(e.now),
                static_cast<long long>(rate.m_tFeedback));
        }
        return;
    }
    if (e.now <= rate.m_tFeedback + 5) return;

    lastStepWasDown_ = false;
    rate.m_tFeedback = e.now;
    // A rate of 1000000 grows by 40000 to 1040000, and the callback is given 80 percent of it,
    // 832000.
    rate.m_nBit += UpStepSize(rate.m_nBit);
    int maxOut = 0;
    e.link.CallBandwidthEvent(static_cast<int>(rate.m_nBit * 0.8), &maxOut, true);
    rate.m_nUpBytes = std::min<uint64_t>(static_cast<uint64_t>(std::max(maxOut, 0)), kMaxUpBytes);
    // The ceiling is reached, so the climb ends here. No further up step is taken until a new down
    // decision sets rate.down again.
    if (rate.m_nUpBytes <= static_cast<uint64_t>(rate.m_nBit)) {
        downupcount = 0;
        rate.down = false;
    }
    LINK_ERR(
        "[Bandwidth] up CallBandwidthEvent hSocket[%p] szAddr[%s] trueBit[%d] m_nBit[%d] "
        "upBit[%d] m_nUpBytes[%d] downupcount[%d]",
        static_cast<void*>(e.h), e.addr.c_str(), static_cast<int>(e.link.LatestAs() * 8),
        rate.m_nBit, rate.m_nBit - 40000, static_cast<int>(rate.m_nUpBytes), downupcount);
}

// The lock covers only the map lookup. Check runs outside it on a local reference, so clear can
// erase the entry from another thread while this call still holds the status.
int StreamStatusManager::CheckStreamStatus(GateLink& link, HandleSocket* h, const std::string& addr,
                                           int length, int ssrc) {
    DRef<StreamStatus> status;
    {
        std::lock_guard lock(mutex_);
        DRef<StreamStatus>& slot = statuses_[addr];
        if (!slot) slot = DRef<StreamStatus>(new StreamStatus);
        status = slot;
    }
    return status->Check(link, h, addr, length, ssrc);
}

// Drops the peer's whole gate state, target rate and refusal included; the next send to this
// address starts from defaults.
void StreamStatusManager::clear(const std::string& addr) {
    std::lock_guard lock(mutex_);
    statuses_.erase(addr);
}

// Returns nullptr for an unknown address and creates nothing. The pointer carries no reference of
// its own, so the caller must not keep it past a clear of that address.
StreamStatus* StreamStatusManager::Find(const std::string& addr) {
    std::lock_guard lock(mutex_);
    auto it = statuses_.find(addr);
    return it == statuses_.end() ? nullptr : it->second.get();
}

}  // namespace relaycast::link
