// RTP packets into a voice receive channel, as the transport hands them over from the network:
// the packet parse, the payload-type map, the timeline that rewrites timestamps, and the jitter
// buffer with every decoder of the codec table, pulled as playout would pull it. One channel lives
// for the whole run, so packets meet whatever state earlier ones left.
//
// Input: packets, each as a byte of arrival step (milliseconds; bit 7: pull a frame after it), a
// two-byte length and the packet.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "rtc_base/logging.h"
#include "voice_ext/channel.h"
#include "voice_ext/opus_codec.h"

namespace {

using quentava::voice::Channel;

Channel& Receiver() {
    static auto* channel = [] {
        rtc::LogMessage::LogToDebug(rtc::LS_NONE);  // a refused packet is no news here
        auto* made = new Channel(1, quentava::voice::CreateVoiceDecoderFactory());
        for (int row = 0; row < quentava::voice::kCodecCount; ++row) {
            auto codec = quentava::voice::CodecRow(row);
            if (codec) made->SetRecPayloadType(*codec);
        }
        made->StartReceive();
        made->StartPlayout();
        return made;
    }();
    return *channel;
}

void Pull(Channel& channel) {
    webrtc::AudioFrame frame;
    channel.GetAudioFrameWithInfo(16000, &frame);
    if (frame.samples_per_channel_ * frame.num_channels_ >
        webrtc::AudioFrame::kMaxDataSizeSamples) {
        std::fprintf(stderr, "a frame larger than its buffer\n");
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static auto now = quentava::voice::RtpTimeline::Clock::time_point{} + std::chrono::hours(1);
    Channel& channel = Receiver();
    size_t at = 0;
    while (size - at >= 3) {
        const uint8_t step = data[at];
        size_t length = static_cast<size_t>(data[at + 1] | data[at + 2] << 8);
        at += 3;
        length = std::min(length, size - at);
        now += std::chrono::milliseconds(step & 0x7F);
        channel.ReceivedRTPPacket(data + at, length, now);
        at += length;
        if ((step & 0x80) != 0) Pull(channel);
    }
    Pull(channel);
    return 0;
}
