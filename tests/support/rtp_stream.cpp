/*
 * Turns PCM into Opus packets with RTP headers and back, and measures how strongly a tone is
 * present in a signal. Tone supplies the input, MakeStream and DecodeStream are the two ends of
 * the transport, and ToneShare averages WindowShare over the result. Both ends rely on the same
 * fixed 12-byte header, and each call makes and destroys its own codec, so no state passes between
 * calls.
 */
#include "tests/support/rtp_stream.h"

#include <opus.h>

#include <algorithm>
#include <cmath>

namespace quentava::test {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr size_t kRtpHeader = 12;

// Goertzel filter: one pass yields the signal's power at a single frequency. The result is scaled
// by length and total energy, so loudness cancels out: a pure tone of amplitude A over N samples
// has power (A*N/2)^2 and total A*A*N/2, which gives about 1. Silence gives 0 instead of a
// division by zero.
double WindowShare(std::span<const int16_t> pcm, double hz) {
    double coeff = 2 * std::cos(2 * kPi * hz / 16000);
    double s1 = 0, s2 = 0, total = 0;
    for (int16_t x : pcm) {
        double s = x + coeff * s1 - s2;
        s2 = s1;
        s1 = s;
        total += static_cast<double>(x) * x;
    }
    double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    return total == 0 ? 0 : 2 * power / (static_cast<double>(pcm.size()) * total);
}

}  // namespace

std::vector<std::vector<uint8_t>> MakeStream(const std::vector<int16_t>& pcm, int rate,
                                             int payload_type, uint32_t ssrc) {
    int error = 0;
    OpusEncoder* encoder = opus_encoder_create(rate, 1, OPUS_APPLICATION_VOIP, &error);
    opus_encoder_ctl(encoder, OPUS_SET_BITRATE(24000));
    std::vector<std::vector<uint8_t>> packets;
    // 20 ms of samples: 160 at 8000, 960 at 48000. A remainder shorter than a frame at the end of
    // pcm is not sent.
    size_t frame = static_cast<size_t>(rate / 50);
    for (size_t at = 0, seq = 0; at + frame <= pcm.size(); at += frame, ++seq) {
        std::vector<uint8_t> packet(kRtpHeader + 400);
        int bytes = opus_encode(encoder, pcm.data() + at, static_cast<int>(frame),
                                packet.data() + kRtpHeader, 400);
        // Trims the packet to what was encoded. A failed encode returns a negative number and
        // leaves a bare header, which DecodeStream skips.
        packet.resize(kRtpHeader + static_cast<size_t>(std::max(bytes, 0)));
        auto ts = static_cast<uint32_t>(at);
        // RTP version 2 without padding, extension or contributing sources, then fields in network
        // byte order: sequence number 258 becomes bytes 1 and 2. The timestamp counts samples at
        // the given rate.
        const uint8_t head[kRtpHeader] = {0x80,
                                          static_cast<uint8_t>(payload_type),
                                          static_cast<uint8_t>(seq >> 8),
                                          static_cast<uint8_t>(seq),
                                          static_cast<uint8_t>(ts >> 24),
                                          static_cast<uint8_t>(ts >> 16),
                                          static_cast<uint8_t>(ts >> 8),
                                          static_cast<uint8_t>(ts),
                                          static_cast<uint8_t>(ssrc >> 24),
                                          static_cast<uint8_t>(ssrc >> 16),
                                          static_cast<uint8_t>(ssrc >> 8),
                                          static_cast<uint8_t>(ssrc)};
        std::copy(head, head + kRtpHeader, packet.begin());
        packets.push_back(std::move(packet));
    }
    opus_encoder_destroy(encoder);
    return packets;
}

std::vector<int16_t> Tone(double hz, int rate, double seconds) {
    std::vector<int16_t> pcm(static_cast<size_t>(rate * seconds));
    for (size_t i = 0; i < pcm.size(); ++i) {
        pcm[i] =
            static_cast<int16_t>(8000 * std::sin(2 * kPi * hz * static_cast<double>(i) / rate));
    }
    return pcm;
}

double ToneShare(const std::vector<int16_t>& pcm, double hz) {
    constexpr size_t kWindow = 3200;
    double sum = 0;
    size_t windows = 0;
    // Whole windows only: leftover samples are ignored, and a recording under 3200 samples gives
    // 0.
    for (size_t at = 0; at + kWindow <= pcm.size(); at += kWindow, ++windows) {
        sum += WindowShare(std::span<const int16_t>(pcm).subspan(at, kWindow), hz);
    }
    return windows == 0 ? 0 : sum / static_cast<double>(windows);
}

std::vector<int16_t> DecodeStream(const std::vector<std::vector<uint8_t>>& packets, int rate) {
    int error = 0;
    OpusDecoder* decoder = opus_decoder_create(rate, 1, &error);
    std::vector<int16_t> pcm;
    // Room for 120 ms, the longest Opus packet: 5760 samples at 48000.
    std::vector<int16_t> frame(static_cast<size_t>(rate / 50 * 6));
    for (const auto& p : packets) {
        if (p.size() <= kRtpHeader) continue;
        int samples = opus_decode(decoder, p.data() + kRtpHeader,
                                  static_cast<opus_int32>(p.size() - kRtpHeader), frame.data(),
                                  static_cast<int>(frame.size()), 0);
        if (samples > 0) pcm.insert(pcm.end(), frame.begin(), frame.begin() + samples);
    }
    opus_decoder_destroy(decoder);
    return pcm;
}

}  // namespace quentava::test
