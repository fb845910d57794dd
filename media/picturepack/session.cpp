// libpicturepack: encodes captured pictures into H.264 at the size, frame rate and rate limits of
// the encode scheme that the wanted bitrate selects, and hands each packet on as
// BUF_ENCODED_PACKET.
//
// Threads: keys come from the bridge thread and are read, as atomics, with the next picture; the
// input function runs on the capture thread, which alone uses the session's encoder, and holds the
// list's read side while the chain below runs, so that the session is not freed meanwhile.
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <shared_mutex>

#include "common/atomic_file.h"
#include "media/contract/codec.h"
#include "media/contract/module.h"
#include "media/contract/stream_dump.h"
#include "media/picturepack/h264_encoder.h"
#include "media/picturepack/rate_control.h"

namespace quentava::picturepack {
namespace {

using namespace contract;

constexpr const char* kSchemeFile = "video_resolution.json";
constexpr size_t kSchemeFileLimit = 5120;

struct EncodeSession : SessionBase {
    // Set from configuration threads, read with the next frame.
    std::atomic<int64_t> wantedBitrate{int64_t{512} * 1024};
    std::atomic<uint8_t> wantedFps{30};
    std::atomic<uint8_t> forceKeyFrame{0};

    // The capture thread's.
    H264Encoder encoder;
    bool reopen = true;  // no open encoder, or it must be made again
    RateState rates;
    FrameGate gate;
    uint64_t packets = 0;  // delivered packets: the source of the presentation time
    uint16_t forcedWidth = 0, forcedHeight = 0;
    BufDesc out{.encoded = {BUF_ENCODED_PACKET, nullptr, CODEC_NONE, 0, 0, 0, 0, 0}};
    StreamDump dump;
};

std::vector<EncodeScheme>& Schemes() {
    static NoDestroy<std::vector<EncodeScheme>> schemes;
    return *schemes;
}

int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void Deliver(EncodeSession& session, AVPacket& packet) {
    const AVCodecContext& context = session.encoder.context();
    BufEncodedPacket& out = session.out.encoded;
    if (session.down.connected()) {
        out.packet = &packet;
        out.width = static_cast<uint16_t>(context.width);
        out.height = static_cast<uint16_t>(context.height);
        out.fps = static_cast<uint16_t>(context.time_base.den / context.time_base.num);
        out.pts = static_cast<int64_t>(context.time_base.num * 90000LL / context.time_base.den *
                                       static_cast<long long>(session.packets));
        ++session.packets;
        session.down.Deliver(&session.out, nullptr, 0, session.down.param());
        ++out.sequence;
        out.packet = nullptr;
    }
    session.dump.Write(std::span<const uint8_t>(packet.data, static_cast<size_t>(packet.size)));
}

void Encode(EncodeSession& session, const BufRawFrame& raw) {
    session.out.encoded.codec = CODEC_H264;
    if (std::strncmp(raw.source, "DESKTOP", sizeof raw.source) == 0) {
        session.forcedWidth = 1280;
        session.forcedHeight = 720;
    }
    if (raw.frame == nullptr) {
        session.reopen = true;  // end of stream: a new encoder for the next picture
        return;
    }

    RateState& rates = session.rates;
    rates.wantedBitrate = session.wantedBitrate;
    rates.wantedFps = session.wantedFps;
    bool reopen = ApplyRates(rates, Schemes());
    session.wantedFps = rates.wantedFps;
    if (rates.schemeWidth == 0 && session.forcedWidth == 0) return;  // nothing to encode at yet

    if (reopen || session.reopen || !session.encoder.open()) {
        int width = session.forcedWidth != 0 ? session.forcedWidth : rates.schemeWidth;
        int height = session.forcedHeight != 0 ? session.forcedHeight : rates.schemeHeight;
        session.reopen =
            !session.encoder.Open(width, height, rates.appliedFps, rates.appliedBitrate);
        if (session.reopen) return;  // tried again with the next picture
    } else {
        session.encoder.SetBitrate(rates.appliedBitrate);
    }

    if (!session.gate.Accept(NowMs(), rates.wantedFps)) return;
    bool key = session.forceKeyFrame.exchange(0) != 0;
    session.encoder.Encode(*raw.frame, key, [&](AVPacket& packet) { Deliver(session, packet); });
}

struct PicturePack {
    using Session = EncodeSession;
    static constexpr const char* kHelp = "PICTUREPACK 1.0.0:\n\nSConfig: \nNConfig: \nJConfig: \n";

    static void Init() {
        std::string text;
        if (std::optional<std::string> file = ReadWholeFile(kSchemeFile)) {
            text = file->substr(0, kSchemeFileLimit);
        }
        Schemes() = LoadSchemes(text);
    }

    static int SetBitrate(Session* session, long value) {
        session->wantedBitrate = KilobitsToBitrate(value);
        return 0;
    }
    static int SetFps(Session* session, long value) {
        session->wantedFps = static_cast<uint8_t>(value & 0xFF);
        return 0;
    }
    static int SetForceIFrame(Session* session, long value) {
        session->forceKeyFrame = static_cast<uint8_t>(value & 0xFF);
        return 0;
    }

    static constexpr std::array<SetSKey<Session>, 1> kSetS{
        {{"saveStream", Scope::kSession, &SwitchStreamDump<Session>}}};
    static constexpr std::array<SetNKey<Session>, 3> kSetN{
        {{"bitrate", Scope::kSession, &SetBitrate},
         {"fps", Scope::kSession, &SetFps},
         {"forceIFrame", Scope::kSession, &SetForceIFrame}}};

    static int Input(Session* session, const BufDesc* desc, const uint8_t*, int, void*) {
        if (session == nullptr || desc == nullptr) return 0;
        // Held while the chain below runs, so the session cannot go away meanwhile.
        std::shared_lock guard(contract::Module<PicturePack>::Sessions().lock());
        if (contract::Module<PicturePack>::Sessions().Find(session) == nullptr) return 0;
        if (desc->type != BUF_RAW_FRAME) return -1;
        Encode(*session, desc->raw);
        return 0;
    }
};

}  // namespace
}  // namespace quentava::picturepack

QUENTAVA_MODULE_EXPORTS(quentava::picturepack::PicturePack)
