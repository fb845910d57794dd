// VideoSeq, a pacing queue for one video stream of the server role: complete media messages go in,
// and a thread of the queue's own hands them on at a little above the stream's frame rate, which it
// reads from the I-frames' video extension. At 51 waiting entries the whole queue is dropped. No
// operation of the system creates one; the role keeps a table of them per client.
#pragma once

#include <atomic>
#include <deque>
#include <string>
#include <vector>

#include "RakNetForC.h"
#include "relaycast/util/mutex.h"
#include "relaycast/util/ref_obj.h"
#include "relaycast/util/thread.h"

namespace relaycast::link {

class VideoSeq : public DRefObj, private LThread {
  public:
    static constexpr int kUnknownRate = 2222;
    static constexpr size_t kQueueBound = 51;

    VideoSeq() = default;
    ~VideoSeq() override;

    void Reset() override;
    // Exactly one of forward (its pData gets each message) and raw (the handler in its second
    // field) is given.
    int StartVideoSeq(int streamId, const char* ip, HandleSocket* forward, RawRtpSocket* raw);
    int Add(const unsigned char* data, int length, int sequence, char payloadType,
            unsigned timestamp);
    int StopVideoSeq();

    int FrameRate() const { return fps_; }
    size_t Queued();

  private:
    int heartbeat() override;
    bool CheckFrameRate(const unsigned char* payload, int length);

    int m_nStreamId = -1;
    std::string m_sIp;
    std::atomic<int> fps_{kUnknownRate};  // set by Add, read by the queue's thread
    HandleSocket* forward_ = nullptr;
    RawRtpSocket* raw_ = nullptr;
    LMutex queueMutex_;
    std::deque<std::vector<unsigned char>> queue_;  // guarded by queueMutex_
    // Log-only statistics; the two that the thread's trace line prints are atomic.
    int lastSequence_ = -1;
    int64_t lastArrival_ = 0;
    std::atomic<int> m_nMaxDelay{0};
    std::atomic<int> m_nCache{0};
    int64_t windowStart_ = 0;
    int64_t lastTrace_ = 0;
};

}  // namespace relaycast::link
