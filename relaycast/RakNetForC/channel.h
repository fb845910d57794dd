// The choice of ordering channel for each media stream of a link. Every stream gets a channel of
// its own while at most 31 are active, so that a loss on one stream holds back no other; a stream
// idle for more than 10 s gives its channel up when a new stream looks for one. Runs on the
// sending thread; sends on one link come from one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <map>

namespace relaycast::link {

inline constexpr int kReliableOrdered = 3;  // the library's RELIABLE_ORDERED

class CChannel {
  public:
    static constexpr int kChannels = 32;
    static constexpr uint64_t kIdleMs = 10000;

    // channel and reliability for a send of ssrc at nowMs (calendar milliseconds).
    void getchannel(uint8_t& channel, int& reliability, uint32_t ssrc, uint64_t nowMs);

  private:
    std::array<std::map<uint32_t, uint64_t>, kChannels> lastSend_;  // per channel: ssrc -> ms
    std::map<uint32_t, uint8_t> channelOf_;
};

class CChannelManager {
  public:
    void getchannel(uint64_t link, uint8_t& channel, int& reliability, uint32_t ssrc,
                    uint64_t nowMs) {
        channels_[link].getchannel(channel, reliability, ssrc, nowMs);
    }
    void erase(uint64_t link) { channels_.erase(link); }

  private:
    std::map<uint64_t, CChannel> channels_;
};

}  // namespace relaycast::link
