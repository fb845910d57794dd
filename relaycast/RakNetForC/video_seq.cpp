/*
 * Evens out bursts in one video stream. Add brings each message into one form, a media head
 * followed by the payload, and heartbeat takes one per pass on the queue's thread and gives it to
 * the handler. The two sides share fps_, which Add updates from I-frames and heartbeat turns into
 * its sleep, and queue_, which queueMutex_ guards. StartVideoSeq has to set the stream id, address
 * and target before messages come in, since they are read without a lock.
 */
#include "relaycast/RakNetForC/video_seq.h"

#include <algorithm>
#include <cstring>

#include "common/mkav_layout.h"
#include "relaycast/RakNetForC/link_log.h"
#include "relaycast/RakNetForC/media_message.h"
#include "relaycast/RakNetForC/mkav_frame.h"
#include "relaycast/util/calendar_time.h"

namespace relaycast::link {

namespace {

// The second field of a raw socket record holds a handler of pData's form.
struct RawRtpRecord {
    // Not read here; it puts handler at the second pointer's offset.
    void* first;
    RakDataHandler handler;
};

}  // namespace

// The thread has to end before the members go, because heartbeat uses the queue, the mutex and the
// address.
VideoSeq::~VideoSeq() {
    StopVideoSeq();
}

size_t VideoSeq::Queued() {
    LMutexGuard lock(queueMutex_);
    return queue_.size();
}

// Drops the waiting messages but leaves the thread, rate and statistics alone. The log line reads
// queue_.size() directly because the lock that Queued takes is already held.
void VideoSeq::Reset() {
    LMutexGuard lock(queueMutex_);
    LINK_DEBUG("[VideoSeq] Reset m_nStreamId[%d] m_sIp[%s] m_listData[%d]", m_nStreamId,
               m_sIp.c_str(), static_cast<int>(queue_.size()));
    queue_.clear();
}

int VideoSeq::StartVideoSeq(int streamId, const char* ip, HandleSocket* forward,
                            RawRtpSocket* raw) {
    // Ends an earlier run first, so that the fields below do not change under a running heartbeat.
    StopVideoSeq();
    // -1 means no message yet, which keeps the first one out of Add's delay statistics.
    lastSequence_ = -1;
    lastArrival_ = 0;
    m_nMaxDelay = m_nCache = 0;
    windowStart_ = lastTrace_ = DTime::Now();
    m_nStreamId = streamId;
    m_sIp = ip != nullptr ? ip : "";
    forward_ = forward;
    raw_ = raw;
    // Paces the stream until an I-frame brings its own rate: 1000 / 30 gives 33 ms, and nine
    // tenths of that a sleep of 29 ms.
    fps_ = 30;
    // Has to follow the assignments above, as the new thread reads the target, address and
    // lastTrace_ without a lock.
    const int result = Start();
    LINK_DEBUG("[VideoSeq] Start m_nStreamId[%d] m_sIp[%s] m_listData[%d] nRet[%d]", m_nStreamId,
               m_sIp.c_str(), static_cast<int>(Queued()), result);
    return result;
}

int VideoSeq::StopVideoSeq() {
    if (State() == kStopped) return 0;
    LINK_DEBUG("[VideoSeq] Stop m_nStreamId[%d] m_sIp[%s] m_listData[%d] 11111", m_nStreamId,
               m_sIp.c_str(), static_cast<int>(Queued()));
    Stop();
    LINK_DEBUG("[VideoSeq] Stop m_nStreamId[%d] m_sIp[%s] m_listData[%d] 22222", m_nStreamId,
               m_sIp.c_str(), static_cast<int>(Queued()));
    // Clearing after Stop keeps old messages out of a later run; the lock is still needed against
    // Add on another thread.
    LMutexGuard lock(queueMutex_);
    queue_.clear();
    return 0;
}

// Learns the stream's rate and tells Add whether to accept the payload. Once a rate is set, short
// payloads, incomplete frames and frames other than I-frames pass unchanged, and only an I-frame
// whose video extension gives rate 0 is refused. Before that, nothing but a whole I-frame with a
// usable rate is accepted.
bool VideoSeq::CheckFrameRate(const unsigned char* payload, int length) {
    namespace mkav = quentava::mkav;
    if (payload == nullptr || length < static_cast<int>(mkav::kBaseHeaderSize)) {
        if (fps_ != kUnknownRate) return true;
        LINK_ERR(
            "[VideoSeq] ParseFPS err not mk stream m_nStreamId[%d] m_sIp[%s] m_listData[%d] "
            "m_nFpsMs[%d]",
            m_nStreamId, m_sIp.c_str(), static_cast<int>(Queued()), fps_.load());
        return false;
    }
    LMorvekFrame frame(payload, length);
    const bool whole = frame.IsVaildFrameHead() && frame.IsVaildFrameTail();
    const bool iframe = frame.FrameType() == mkav::kFrameI;
    const int queued = static_cast<int>(Queued());
    // fps_ holds 2222 only until StartVideoSeq sets 30 or a rate is read here; a rate is one byte,
    // so 2222 cannot come back.
    if (fps_ == kUnknownRate) {
        if (!whole) {
            LINK_ERR(
                "[VideoSeq] ParseFPS err not mk stream m_nStreamId[%d] m_sIp[%s] "
                "m_listData[%d] m_nFpsMs[%d]",
                m_nStreamId, m_sIp.c_str(), queued, fps_.load());
            return false;
        }
        if (!iframe) {
            LINK_ERR(
                "[VideoSeq] ParseFPS err not I Frame m_nStreamId[%d] m_sIp[%s] "
                "m_listData[%d] m_nFpsMs[%d]",
                m_nStreamId, m_sIp.c_str(), queued, fps_.load());
            return false;
        }
        // The extension must begin at byte 24 on this path, and 28 bytes are needed because the
        // rate is byte 27.
        if (length < 28 || payload[24] != mkav::kExtVideo) return false;
        const int rate = payload[27];
        if (rate == 0) {
            LINK_ERR(
                "[VideoSeq] ParseFPS err fps value m_nStreamId[%d] m_sIp[%s] m_listData[%d] "
                "Now nFpsMs[%d] pre m_nFpsMs[%d]",
                m_nStreamId, m_sIp.c_str(), queued, rate, fps_.load());
            return false;
        }
        LINK_DEBUG(
            "[VideoSeq] ParseFPS ok m_nStreamId[%d] m_sIp[%s] m_listData[%d] Now "
            "nFpsMs[%d] pre m_nFpsMs[%d]",
            m_nStreamId, m_sIp.c_str(), queued, rate, fps_.load());
        fps_ = rate;
        return true;
    }
    if (!whole || !iframe) return true;
    // The video extension among the first extension bytes carries the rate in its third byte.
    const int end = std::min(length - 3, 49);
    // Tries offsets 24 to 48 at most. The bound length - 3 keeps payload[at + 3] inside the
    // payload: with 30 bytes, end is 27, the last offset 26 and the last byte read 29.
    for (int at = 24; at < end; ++at) {
        if (payload[at] != mkav::kExtVideo) continue;
        const int rate = payload[at + 3];
        if (rate == 0) {
            LINK_ERR(
                "[VideoSeq] FPS err m_nStreamId[%d] m_sIp[%s] m_listData[%d] Now "
                "nFpsMs[%d] pre m_nFpsMs[%d]",
                m_nStreamId, m_sIp.c_str(), queued, rate, fps_.load());
            return false;
        }
        if (rate != fps_) {
            LINK_DEBUG(
                "[VideoSeq] ParseFPS 2ok m_nStreamId[%d] m_sIp[%s] m_listData[%d] Now "
                "nFpsMs[%d] pre m_nFpsMs[%d]",
                m_nStreamId, m_sIp.c_str(), queued, rate, fps_.load());
            fps_ = rate;
        }
        // The first match decides, since a later byte of the same value may be ordinary data.
        break;
    }
    return true;
}

// Returns -1 for bad input or a refused frame and 0 otherwise, even when a full queue was dropped.
// With forward_ set, data already starts with a media head and payloadType and timestamp go
// unused; without it, data is the bare payload and the head is built from the arguments.
int VideoSeq::Add(const unsigned char* data, int length, int sequence, char payloadType,
                  unsigned timestamp) {
    if (data == nullptr || length <= 0) return -1;
    std::vector<unsigned char> message;
    if (forward_ != nullptr) {
        const auto head = DecodeMediaHead({data, static_cast<size_t>(length)});
        if (!head || static_cast<int>(head->ssrc) != m_nStreamId) {
            LINK_ERR("[VideoSeq] Add streamId failed, m_nStreamId[%d] m_sIp[%s] m_listData[%d]",
                     m_nStreamId, m_sIp.c_str(), static_cast<int>(Queued()));
            return -1;
        }
        if (!CheckFrameRate(data + kMediaHeadSize, length - static_cast<int>(kMediaHeadSize)))
            return -1;
        message.assign(data, data + length);
    } else {
        if (!CheckFrameRate(data, length)) return -1;
        // The head keeps the low 16 bits of sequence, so 65537 is stored as 1.
        const auto head =
            EncodeMediaHead({static_cast<uint32_t>(m_nStreamId), timestamp,
                             static_cast<uint8_t>(payloadType), static_cast<uint16_t>(sequence)});
        message.assign(head.begin(), head.end());
        message.insert(message.end(), data, data + length);
    }

    // Log-only arrival statistics.
    const int64_t now = DTime::Now();
    const int interval = 1000 / std::max(fps_.load(), 1);
    // Only directly consecutive messages are measured, so a gap left by loss does not count as
    // delay. The mask covers the wrap: 65535 + 1 becomes 0 and matches sequence 0.
    if (lastSequence_ >= 0 && ((lastSequence_ + 1) & 0xFFFF) == (sequence & 0xFFFF)) {
        const int extra = static_cast<int>(now - lastArrival_) - interval;
        if (extra > m_nMaxDelay.load()) m_nMaxDelay = extra;
        // Lateness in whole frames, capped at 15: at 30 fps a message that comes after 100 ms is
        // 67 ms late, and 67 / 33 gives 2.
        const int cache = std::min(15, extra > 0 ? extra / std::max(interval, 1) : 0);
        if (cache > m_nCache.load()) {
            m_nCache = cache;
            LINK_DEBUG(
                "[VideoSeq] add m_nStreamId[%d] m_sIp[%s] m_listData[%d] m_nCache[%d] "
                "m_nMaxDelay[%d] m_nFpsMs[%d]",
                m_nStreamId, m_sIp.c_str(), static_cast<int>(Queued()), m_nCache.load(),
                m_nMaxDelay.load(), fps_.load());
        }
    }
    lastSequence_ = sequence;
    lastArrival_ = now;
    if (now - windowStart_ >= 60000) {
        LINK_DEBUG(
            "[VideoSeq] timeout m_nStreamId[%d] m_sIp[%s] m_listData[%d] m_nCache[%d] "
            "m_nMaxDelay[%d] m_nFpsMs[%d]",
            m_nStreamId, m_sIp.c_str(), static_cast<int>(Queued()), m_nCache.load(),
            m_nMaxDelay.load(), fps_.load());
        windowStart_ = now;
        m_nMaxDelay = m_nCache = 0;
    }

    {
        LMutexGuard lock(queueMutex_);
        // With 49 waiting, 50 < 51 holds and the message goes in; with 50 waiting the test fails,
        // and the new message is lost along with the queue.
        if (queue_.size() + 1 < kQueueBound) {
            queue_.push_back(std::move(message));
            Wake();
            return 0;
        }
    }
    // Runs after the block has released queueMutex_, because Reset takes it itself.
    Reset();
    return 0;
}

// Delivers at most one message per pass, then sleeps nine tenths of a frame time, 36 ms at 25 fps,
// whether or not one was waiting.
int VideoSeq::heartbeat() {
    std::vector<unsigned char> message;
    {
        // Held only for the pop, so a slow handler does not block Add.
        LMutexGuard lock(queueMutex_);
        if (!queue_.empty()) {
            message = std::move(queue_.front());
            queue_.pop_front();
        }
    }
    // A queued message has at least its head, so an empty one means that nothing was waiting.
    if (!message.empty()) {
        const auto head = DecodeMediaHead(message);
        if (head) {
            const char* payload = reinterpret_cast<const char*>(message.data()) + kMediaHeadSize;
            const int length = static_cast<int>(message.size() - kMediaHeadSize);
            RakDataHandler handler = nullptr;
            // Stays null in raw mode, where the handler gets no HandleSocket. If no handler is
            // set, the message is dropped.
            HandleSocket* target = forward_;
            if (forward_ != nullptr) {
                handler = forward_->pData;
            } else if (raw_ != nullptr) {
                handler = reinterpret_cast<RawRtpRecord*>(raw_)->handler;
            }
            if (handler != nullptr)
                handler(target, payload, length, static_cast<int>(head->ssrc),
                        static_cast<long>(head->timestamp), static_cast<char>(head->payloadType),
                        head->sequence, m_sIp.c_str());
        }
    }
    const int64_t now = DTime::Now();
    if (now - lastTrace_ >= 45000) {
        LINK_DEBUG(
            "[VideoSeq] DebugTrace m_nStreamId[%d] m_sIp[%s] m_listData[%d] m_nFpsMs[%d] "
            "m_nCache[%d] m_nMaxDelay[%d]",
            m_nStreamId, m_sIp.c_str(), static_cast<int>(Queued()), fps_.load(), m_nCache.load(),
            m_nMaxDelay.load());
        lastTrace_ = now;
    }
    // A little faster than the stream's own rate, so the queue drains.
    SleepMs(1000 / std::max(fps_.load(), 1) * 9 / 10);
    return 1;
}

}  // namespace relaycast::link
