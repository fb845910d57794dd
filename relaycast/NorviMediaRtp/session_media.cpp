// Media units: the send gate, framing and cipher ranges on the way out; cipher, audio stage,
// video delivery and sequence tracking on the way in.
#include "relaycast/NorviMediaRtp/session.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "relaycast/NorviMediaRtp/session_internal.h"
#include "relaycast/NorviMediaRtp/session_messages.h"

namespace relaycast::nmr {

using namespace internal;

bool MediaSsrcSession::NeedSendStreamInfo(const _StreamInfo& next) {
    bool changed = false;
    if (info.cStreamType == 255 || info.cStreamType != next.cStreamType) {
        changed = true;
    } else if (next.cStreamType == 1) {
        changed = info.fps != next.fps || info.width != next.width || info.height != next.height ||
                  info.bitrate != next.bitrate;
    } else if (next.cStreamType == 0) {
        changed = info.sampleRate != next.sampleRate || info.bitrate != next.bitrate;
    }
    if (changed && next.cStreamType != 0 && next.cStreamType != 1) changed = false;
    if (changed) {
        NMR_LOG(Level::kInfo,
                "stream info changed type[%d->%d] fps[%d->%d] size[%dx%d->%dx%d] rate[%u->%u]",
                info.cStreamType, next.cStreamType, info.fps, next.fps, info.width, info.height,
                next.width, next.height, info.bitrate, next.bitrate);
    }
    info = next;
    return changed;
}

bool OrrinMediaSession::PassesAudioGate(uint32_t ssrc, uint8_t level, uint64_t nowMs) {
    uint8_t threshold = audioThreshold_;
    bool loud = level == 255 || level >= threshold;
    auto it = audioSendTick_.find(ssrc);
    if (loud) {
        if (it == audioSendTick_.end()) {
            NMR_LOG(Level::kDebug, "[OrrinMediaSession] handle[%d] start audio send[%u]!", handle_,
                    ssrc);
            it = audioSendTick_.emplace(ssrc, nowMs).first;
        }
        it->second = nowMs;
        return true;
    }
    if (it == audioSendTick_.end()) {
        if (quietLog_.Due()) {
            NMR_LOG(Level::kDebug, "[OrrinMediaSession] handle[%d] audio_volume[%d] mid[%u]",
                    handle_, level, ssrc);
        }
        return false;
    }
    if (it->second + kQuietAudioMs < nowMs) {
        audioSendTick_.erase(it);
        NMR_LOG(Level::kDebug, "[OrrinMediaSession] handle[%d] stop audio send[%u]!", handle_,
                ssrc);
        return false;
    }
    return true;
}

int OrrinMediaSession::Send(const uint8_t* data, int length, uint32_t ssrc, uint64_t timestamp,
                            int type, const _StreamInfo& info) {
    if (type == PLT_H265 && !vendorMode_) {
        if (h265Log_.Due()) {
            NMR_LOG(Level::kDebug, "[OrrinMediaSession] handle[%d] PLT_H265 raw media not support",
                    handle_);
        }
        return NMR_ERR_PAYLOAD_TYPE;
    }
    ZpMutexGuard guard(state_);
    if (active_ < 0) {
        if (notConnectedLog_.Due()) {
            NMR_LOG(Level::kDebug, "[OrrinMediaSession] handle[%d] send failed do not connected",
                    handle_);
        }
        return NMR_ERR_NOT_CONNECTED;
    }
    if (invalid_) {
        if (invalidLog_.Due())
            NMR_LOG(Level::kDebug, "[OrrinMediaSession] handle[%d] invalid", handle_);
        return NMR_ERR_INVALID_SESSION;
    }
    if (ssrc != 0 && !regrps_) {
        if (unregisteredLog_.Due()) {
            NMR_LOG(Level::kDebug, "[OrrinMediaSession] handle[%d] not registered yet", handle_);
        }
        return 0;
    }
    if (data == nullptr || length < 0) return NMR_ERR_PAYLOAD_TYPE;
    uint64_t now = link_.Now();
    if (ssrc != 0 && info.cStreamType == 0 && !PassesAudioGate(ssrc, info.audio_volume, now)) {
        return 0;
    }
    MediaSsrcSession& record = ssrcs_[ssrc];
    if (ssrc != 0 && record.NeedSendStreamInfo(info)) {
        Json::Value v(Json::objectValue);
        v["Bitrate"] = info.bitrate;
        v["Fps"] = info.fps;
        v["Height"] = info.height;
        v["Ssrc"] = ssrc;
        v["Type"] = info.cStreamType;
        v["Width"] = info.width;
        SendMC(kMcStreamInfo, json::Compact(v).c_str());
    }
    uint16_t sequence = record.sequence++;

    std::span<const uint8_t> in(data, static_cast<size_t>(length));
    std::span<const uint8_t> unit;
    EndpointSlot* slot = nullptr;
    int priority = 0;
    switch (type) {
        case PLT_OPUS_8K:
        case PLT_OPUS_48K: {
            uint8_t level = info.audio_volume;
            if (level > 101 && level != 255) return NMR_ERR_PAYLOAD_TYPE;
            std::fill(staging_.begin(), staging_.end(), 0);
            auto staged = vendorMode_ ? AddPrivateHeadRtp(staging_, in, ssrc, level)
                                      : AddPrivateHeadRaw(staging_, in, static_cast<uint8_t>(type),
                                                          sequence, ssrc, level);
            if (!staged) return NMR_ERR_PAYLOAD_TYPE;
            unit = std::span<const uint8_t>(staging_).first(*staged);
            slot = ActiveFirst();
            break;
        }
        case PLT_H264:
        case PLT_H265:
            if (vendorMode_ && in.size() < 4) return NMR_ERR_PAYLOAD_TYPE;
            unit = in;
            slot = ActiveSecond();
            priority = 1;
            break;
        case PLT_MC_SECOND:
            unit = in;
            slot = ActiveSecond();
            break;
        case PLT_MC_FIRST:
            unit = in;
            slot = ActiveFirst();
            break;
        default:
            NMR_LOG(Level::kInfo, "[OrrinMediaSession] plt error handle[%d] [%d]", handle_, type);
            return NMR_ERR_PAYLOAD_TYPE;
    }
    if (cipherBuffer_.size() < unit.size()) cipherBuffer_.resize(unit.size() / 1024 * 1024 + 8192);

    const uint8_t* out = unit.data();
    if (type == PLT_OPUS_8K || type == PLT_OPUS_48K) {
        int rc = cipher_.Encode(cipherBuffer_.data(), unit.data(), unit.size());
        if (rc < PayloadCipher::kNoCipher) return NMR_ERR_CIPHER;
        if (rc == 0) out = cipherBuffer_.data();
    } else if (type == PLT_H264 || type == PLT_H265) {
        size_t offset = vendorMode_ ? 4 : 0;
        size_t span = std::min(unit.size() - offset, kVideoCipherSpan);
        int rc = cipher_.Encode(cipherBuffer_.data() + offset, unit.data() + offset, span);
        if (rc < PayloadCipher::kNoCipher) return NMR_ERR_CIPHER;
        if (rc == 0) {
            std::memcpy(cipherBuffer_.data(), unit.data(), offset);
            if (unit.size() > offset + span) {
                std::memcpy(cipherBuffer_.data() + offset + span, unit.data() + offset + span,
                            unit.size() - offset - span);
            }
            out = cipherBuffer_.data();
        }
    }

    long sent = link_.SendToServer(
        slot->ip.c_str(), slot->port, &slot->link, reinterpret_cast<const char*>(out),
        static_cast<int>(unit.size()), priority, static_cast<int>(ssrc), 3,
        static_cast<long>(timestamp), static_cast<char>(type), sequence);
    if (sent <= 0) {
        NMR_LOG(Level::kErr, "handle[%d] send failed[%ld] seq[%u]", handle_, sent, sequence);
        return NMR_ERR_NOT_CONNECTED;
    }
    sendBytes_ += static_cast<int>(unit.size());
    if (ssrc != 0) dump_.Save(ssrc, in, static_cast<uint8_t>(type), true);
    if ((type == PLT_H264 || type == PLT_H265) && in.size() > 4 && in[4] == 0xFD) {
        NMR_LOG(Level::kInfo, "handle[%d] key frame sent ssrc[%u]", handle_, ssrc);
    }
    return 0;
}

void OrrinMediaSession::OnData(IMediaFrame& frame) {
    if (frame.ssrc == 0) {
        OnMC(frame);
        return;
    }
    if (invalid_) return;
    uint8_t type = frame.type;
    bool audio = type == 8 || type == 80 || type == 120;
    bool video = type == 105 || type == 106;
    if (!audio && !video) return;
    size_t length = static_cast<size_t>(frame.length);
    size_t offset = video && vendorMode_ ? 4 : 0;
    if (video && length < offset) {
        NMR_LOG(Level::kInfo, "[OrrinMediaSession] handle[%d] video unit of %zu bytes dropped",
                handle_, length);
        return;
    }
    size_t span = audio ? length : std::min(length - offset, kVideoCipherSpan);
    int rc = cipher_.Decode(frame.bytes() + offset, frame.bytes() + offset, span);
    if (rc < PayloadCipher::kNoCipher) {
        NMR_LOG(Level::kInfo, "[OrrinMediaSession] handle[%d] decode failed[%d]", handle_, rc);
        return;
    }
    if (audio) {
        uint64_t now = link_.Now();
        lastAudioCheck_ = now;
        audio_.OnData(std::span(frame.data, length), frame.ssrc, frame.timestamp, type,
                      frame.sequence, now);
        return;
    }
    OnVideo(frame);
}

void OrrinMediaSession::OnVideo(IMediaFrame& frame) {
    bool key = vendorMode_ && frame.length > 4 && frame.data[4] == 0xFD;
    // Dumped first: a unit the application has seen is in the dump.
    dump_.Save(frame.ssrc, std::span(frame.data, static_cast<size_t>(frame.length)), frame.type,
               false);
    DeliverData(frame.data, frame.length, frame.ssrc, static_cast<uint64_t>(frame.timestamp),
                frame.type, frame.sequence);
    if (key) {
        recvSeq_.erase(frame.ssrc);
        NMR_LOG(Level::kInfo, "[OrrinMediaSession] handle[%d] key frame ssrc[%u]", handle_,
                frame.ssrc);
    }
    // The first unit of a stream (or the first after a key frame) starts the tracking: whatever
    // its sequence, it is in order. Later units are compared as plain integers, so 0 after 65535
    // is a jump.
    auto [it, added] = recvSeq_.try_emplace(frame.ssrc, frame.sequence);
    uint16_t& last = it->second;
    if (added) return;
    if (static_cast<int>(last) + 1 == static_cast<int>(frame.sequence)) {
        last = frame.sequence;
    } else {
        NMR_LOG(Level::kInfo, "[OrrinMediaSession] handle[%d] seq error:[%ld] lastseq[%d] seq[%d]",
                handle_, static_cast<long>(frame.ssrc), last, frame.sequence);
        if (std::abs(static_cast<int>(frame.sequence) - static_cast<int>(last)) >= kKeyFrameJump) {
            NMR_LOG(Level::kInfo,
                    "[OrrinMediaSession] handle[%d] auto requestiframe[%u] current seq:[%d]",
                    handle_, frame.ssrc, frame.sequence);
            QueueControl(new CMsg_SendRequestIFrame(this, frame.ssrc));
            last = frame.sequence;
        }
    }
}

}  // namespace relaycast::nmr
