/*
 * Finds a stream's channel by its ssrc or, for a new stream, sweeps idle streams out until a
 * channel is empty. Both maps must change together, or a stream would keep a channel that no
 * longer lists it.
 */
#include "relaycast/RakNetForC/channel.h"

#include <cstdlib>

namespace relaycast::link {

void CChannel::getchannel(uint8_t& channel, int& reliability, uint32_t ssrc, uint64_t nowMs) {
    reliability = kReliableOrdered;
    // Channel 0 is kept for sends without an ssrc: the search below starts at 1.
    if (ssrc == 0) {
        channel = 0;
        return;
    }
    auto known = channelOf_.find(ssrc);
    if (known != channelOf_.end()) {
        channel = known->second;
    } else {
        channel = 0;
        for (int candidate = 1; candidate < kChannels && channel == 0; ++candidate) {
            auto& table = lastSend_[candidate];
            for (auto it = table.begin(); it != table.end();) {
                // The limit is strict: at nowMs 25000 a stream last sent at 14999 goes, one at
                // 15000 stays.
                if (it->second + kIdleMs < nowMs) {
                    channelOf_.erase(it->first);
                    it = table.erase(it);
                } else {
                    ++it;
                }
            }
            if (table.empty()) channel = static_cast<uint8_t>(candidate);
        }
        // Every channel busy: share one at random (1 to 30, as peers have always seen it).
        if (channel == 0) channel = static_cast<uint8_t>(1 + rand() % 30);
        channelOf_[ssrc] = channel;
    }
    lastSend_[channel][ssrc] = nowMs;
}

}  // namespace relaycast::link
