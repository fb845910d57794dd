/*
 * Holds the fixed list of codecs and translates between three ways of naming one: a table row, a
 * CodecInst and an SDP format. A send choice leads through SendCodecFor to a row and a bit rate,
 * and CodecRow turns the row into a CodecInst. CodecInstToSdp and SdpToCodecInst convert in
 * opposite directions and must agree on two peculiarities, the Opus stereo parameter and the G722
 * clock. The tables are constant, so the functions need no lock.
 */
#include "voice_ext/codec_table.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace quentava::voice {
namespace {

struct Row {
    int pltype;
    const char* plname;
    int plfreq;
    int pacsize;
    size_t channels;
    int rate;
};

// The position of a row is its identity: CodecRow and the first number in kSendCodecs both count
// from 0 here. Inserting or moving a row would silently change which codec those numbers select.
constexpr std::array<Row, kCodecCount> kCodecs{{
    {103, "ISAC", 16000, 480, 1, 32000},
    {104, "ISAC", 32000, 960, 1, 56000},
    {107, "L16", 8000, 80, 1, 128000},
    {108, "L16", 16000, 160, 1, 256000},
    {109, "L16", 32000, 320, 1, 512000},
    {111, "L16", 8000, 80, 2, 128000},
    {112, "L16", 16000, 160, 2, 256000},
    {113, "L16", 32000, 320, 2, 512000},
    {0, "PCMU", 8000, 160, 1, 64000},
    {8, "PCMA", 8000, 160, 1, 64000},
    {110, "PCMU", 8000, 160, 2, 64000},
    {118, "PCMA", 8000, 160, 2, 64000},
    {9, "G722", 16000, 320, 1, 64000},
    {119, "G722", 16000, 640, 2, 128000},
    {120, "opus", 48000, 960, 2, 64000},
    {13, "CN", 8000, 240, 1, 0},
    {98, "CN", 16000, 480, 1, 0},
    {99, "CN", 32000, 960, 1, 0},
    {106, "telephone-event", 8000, 240, 1, 0},
    {83, "telephone-event", 16000, 240, 1, 0},
    {82, "telephone-event", 32000, 240, 1, 0},
    {81, "telephone-event", 48000, 240, 1, 0},
    {80, "opus-8", 8000, 160, 2, 24000},
}};

// Rows above 22 name codecs this engine does not have; choosing them fails at lookup.
constexpr std::array<SendChoice, 19> kSendCodecs{{
    {14, 24000}, {29, 96000}, {30, 96000}, {31, 48000}, {9, 64000},  {8, 64000},  {22, 32000},
    {12, 64000}, {25, 48000}, {32, 16000}, {27, 24000}, {26, 32000}, {23, 16000}, {24, 24000},
    {33, 96000}, {28, 8000},  {34, 8000},  {3, 256000}, {22, 24000},
}};

// Samples at 8000 Hz, so 10, 20, 40 and 80 ms.
constexpr std::array<int, 4> kOpus8Sizes{80, 160, 320, 640};
constexpr std::array<int, 4> kOpusSizes{480, 960, 1920, 2880};  // 10, 20, 40 and 60 ms

bool SameText(std::string_view a, std::string_view b) {
    // The sizes must be compared first, because this form of std::equal reads as many characters
    // from b as a has. The casts to unsigned char are needed since tolower is undefined for
    // negative values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// "stereo": absent or "0" one channel, "1" two; anything else fits nothing.
std::optional<size_t> StereoParameter(const webrtc::SdpAudioFormat& format) {
    auto it = format.parameters.find("stereo");
    if (it == format.parameters.end() || it->second == "0") return 1;
    if (it->second == "1") return 2;
    return std::nullopt;
}

}  // namespace

std::optional<CodecInst> CodecRow(int row) {
    if (row < 0 || row >= kCodecCount) return std::nullopt;
    const Row& r = kCodecs[static_cast<size_t>(row)];
    return CodecInst{r.pltype, r.plname, r.plfreq, r.pacsize, r.channels, r.rate};
}

SendChoice SendCodecFor(int index) {
    // An index outside the list falls back to Opus at 24000 instead of failing. Within it, index 4
    // gives row 9, PCMA, at 64000.
    if (index < 0 || index >= static_cast<int>(kSendCodecs.size())) return {kOpusRow, 24000};
    return kSendCodecs[static_cast<size_t>(index)];
}

// True for both Opus variants, so code that treats them differently has to ask IsOpus8Name as
// well.
bool IsOpusName(std::string_view name) {
    return SameText(name, "opus") || IsOpus8Name(name);
}
bool IsOpus8Name(std::string_view name) {
    return SameText(name, "opus-8");
}

bool IsValidSendCodec(const CodecInst& codec) {
    // Opus is judged by bit rate, packet size and channel count, not by its table row, so mono
    // passes although the row lists two channels. Its sample rate is checked in CodecInstToSdp.
    if (IsOpusName(codec.plname)) {
        if (codec.rate < 6000 || codec.rate > 510000) return false;
        std::span<const int> sizes = IsOpus8Name(codec.plname) ? std::span<const int>(kOpus8Sizes)
                                                               : std::span<const int>(kOpusSizes);
        return std::find(sizes.begin(), sizes.end(), codec.pacsize) != sizes.end() &&
               codec.channels >= 1 && codec.channels <= 2;
    }
    // For other codecs the name, sample rate and channel count must match a row; packet size and
    // bit rate are not compared.
    return std::any_of(kCodecs.begin(), kCodecs.end(), [&](const Row& r) {
        return SameText(r.plname, codec.plname) && r.plfreq == codec.plfreq &&
               r.channels == codec.channels;
    });
}

std::optional<webrtc::SdpAudioFormat> CodecInstToSdp(const CodecInst& codec) {
    if (codec.channels < 1 || codec.channels > 2) return std::nullopt;
    webrtc::SdpAudioFormat::Parameters stereo;
    // SDP names Opus with two channels even for mono, so the real count travels in this parameter.
    // A mono codec gets no parameter, which StereoParameter reads back as one channel.
    if (codec.channels == 2) stereo.emplace(std::string("stereo"), std::string(1, '1'));
    if (IsOpus8Name(codec.plname)) {
        if (codec.plfreq != 8000) return std::nullopt;
        return webrtc::SdpAudioFormat("opus-8", 8000, 2, std::move(stereo));
    }
    if (SameText(codec.plname, "opus")) {
        if (codec.plfreq != 48000) return std::nullopt;
        return webrtc::SdpAudioFormat("opus", 48000, 2, std::move(stereo));
    }
    // G722's RTP clock is 8000 whatever its sample rate.
    int clock = SameText(codec.plname, "G722") ? 8000 : codec.plfreq;
    // G722 at 16000 Hz mono therefore becomes G722 with clock 8000 and one channel.
    return webrtc::SdpAudioFormat(codec.plname, clock, codec.channels);
}

std::optional<CodecInst> SdpToCodecInst(int payload_type, const webrtc::SdpAudioFormat& format) {
    if (IsOpusName(format.name)) {
        bool eight = IsOpus8Name(format.name);
        if (format.clockrate_hz != (eight ? 8000 : 48000) || format.num_channels != 2) {
            return std::nullopt;
        }
        std::optional<size_t> channels = StereoParameter(format);
        if (!channels) return std::nullopt;
        // The row supplies packet size and bit rate, while payload type and channels come from the
        // caller's format. Opus offered as type 111 without a stereo parameter becomes type 111
        // with one channel, not the row's 120 with two.
        CodecInst codec = *CodecRow(eight ? kOpus8Row : kOpusRow);
        codec.pltype = payload_type;
        codec.channels = *channels;
        return codec;
    }
    for (const Row& r : kCodecs) {
        // Compares clocks, not sample rates: a G722 format with clock 8000 matches the row that
        // lists 16000, and the result carries 16000. Without this G722 would never be found.
        int clock = SameText(r.plname, "G722") ? 8000 : r.plfreq;
        if (SameText(r.plname, format.name) && clock == format.clockrate_hz &&
            r.channels == format.num_channels) {
            return CodecInst{payload_type, r.plname, r.plfreq, r.pacsize, r.channels, r.rate};
        }
    }
    return std::nullopt;
}

// Kinds 28 and 29 carry no stereo parameter and so mean one channel to SdpToCodecInst; 30 and 31
// are the same two codecs with two channels. Other kinds give no format.
std::optional<webrtc::SdpAudioFormat> DecoderKindToSdp(int kind) {
    switch (kind) {
        case 28:
            return webrtc::SdpAudioFormat("opus", 48000, 2);
        case 29:
            return webrtc::SdpAudioFormat("opus-8", 8000, 2);
        case 30:
            return webrtc::SdpAudioFormat("opus", 48000, 2, {{"stereo", "1"}});
        case 31:
            return webrtc::SdpAudioFormat("opus-8", 8000, 2, {{"stereo", "1"}});
        default:
            return std::nullopt;
    }
}

}  // namespace quentava::voice
