// libpictureunpack: decodes received H.264 and H.265 units and hands each picture on as
// BUF_DECODED_FRAME; after a gap in the sequence numbers it waits for a key unit, and it reports
// its state back to the transport through each unit's feedback record.
//
// Threads: keys come from the bridge thread; the input function runs on the thread that delivers
// into the session (wirelink's delivery thread in a call), which alone uses the session's decoder,
// and holds no lock of ours.
#include <array>
#include <cstring>
#include <shared_mutex>
#include <span>
#include <vector>

#include "media/contract/module.h"
#include "media/contract/stream_dump.h"
#include "media/pictureunpack/sync_rules.h"
#include "media/video/ffmpeg_handles.h"

namespace quentava::pictureunpack {
namespace {

using namespace contract;

struct DecodeSession : SessionBase {
    int32_t codec = CODEC_NONE;
    video::CodecContextPtr context;
    video::PacketPtr packet;
    video::FramePtr frame;
    SyncState sync;
    BufDesc out{.decoded = {BUF_DECODED_FRAME, nullptr, 0, 0, 0, 0}};
    std::vector<uint8_t> padded;  // the unit with the zeroed tail FFmpeg's parsers may read
    StreamDump dump;
};

bool OpenDecoder(DecodeSession& session, int32_t codec) {
    session.context.reset();
    session.frame.reset();
    session.packet.reset();
    const AVCodec* decoder =
        avcodec_find_decoder(codec == CODEC_H264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC);
    video::PacketPtr packet(av_packet_alloc());
    video::CodecContextPtr context(decoder ? avcodec_alloc_context3(decoder) : nullptr);
    video::FramePtr frame(av_frame_alloc());
    if (!packet || !context || !frame || avcodec_open2(context.get(), decoder, nullptr) < 0) {
        return false;
    }
    session.packet = std::move(packet);
    session.context = std::move(context);
    session.frame = std::move(frame);
    return true;
}

void Report(DecodeSession& session, DecodeFeedback* feedback) {
    BufDecodedFrame& out = session.out.decoded;
    out.state = session.sync.state;
    const AVCodecContext* context = session.context.get();
    out.fps = context && context->framerate.den != 0
                  ? static_cast<uint16_t>(context->framerate.num / context->framerate.den)
                  : 0;
    out.width = context ? static_cast<uint16_t>(context->width) : 0;
    out.height = context ? static_cast<uint16_t>(context->height) : 0;
    if (feedback != nullptr) *feedback = out;
}

// `packet` holds the unit (padded); it is sent and then released.
void DecodeUnit(DecodeSession& session, AVPacket& packet) {
    AVCodecContext* context = session.context.get();
    if (avcodec_send_packet(context, &packet) < 0) {
        session.sync.state = DECODE_STATE_NEED_KEY_FRAME;
        session.sync.synced = false;
        av_packet_unref(&packet);
        return;
    }
    for (;;) {
        int received = avcodec_receive_frame(context, session.frame.get());
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) break;
        if (received < 0) {
            session.sync.state = DECODE_STATE_NEED_KEY_FRAME;
            session.sync.synced = false;
            break;
        }
        if (session.down.connected()) {
            session.out.decoded.frame = session.frame.get();
            session.down.Deliver(&session.out, nullptr, 0, session.down.param());
            session.out.decoded.frame = nullptr;
        }
        av_frame_unref(session.frame.get());
    }
    av_packet_unref(&packet);
}

// One unit: the bytes, or the encoder's packet when it came straight from the encoder.
void Decode(DecodeSession& session, int32_t codec, uint16_t sequence, std::span<const uint8_t> unit,
            const AVPacket* encoded, DecodeFeedback* feedback) {
    session.dump.Write(unit);
    if (codec != CODEC_H264 && codec != CODEC_H265) {
        session.codec = CODEC_NONE;
        return;
    }
    if (codec != session.codec) {
        session.codec = codec;
        if (!OpenDecoder(session, codec)) {
            session.context.reset();
            session.codec = CODEC_NONE;
            return;
        }
    }
    if (!session.sync.Admit(sequence, IsKeyUnit(codec, unit))) return;
    if (unit.empty()) return;

    AVPacket& packet = *session.packet;
    if (encoded != nullptr) {
        if (av_packet_ref(&packet, encoded) < 0) return;
    } else {
        session.padded.resize(unit.size() + AV_INPUT_BUFFER_PADDING_SIZE);
        std::memcpy(session.padded.data(), unit.data(), unit.size());
        std::memset(session.padded.data() + unit.size(), 0, AV_INPUT_BUFFER_PADDING_SIZE);
        packet.data = session.padded.data();
        packet.size = static_cast<int>(unit.size());
    }
    DecodeUnit(session, packet);
    Report(session, feedback);
}

struct PictureUnpack {
    using Session = DecodeSession;
    static constexpr const char* kHelp =
        "PICTUREUNPACK 1.0.0:\n\nSConfig: \nNConfig: \nJConfig: \n";

    static void Init() { av_log_set_level(AV_LOG_ERROR); }

    static constexpr std::array<SetSKey<Session>, 1> kSetS{
        {{"saveStream", Scope::kSession, &SwitchStreamDump<Session>}}};

    static int Input(Session* session, const BufDesc* desc, const uint8_t* data, int len, void*) {
        if (session == nullptr || desc == nullptr || NoSessions()) return 0;
        switch (desc->type) {
            case BUF_ENCODED_PACKET: {
                const AVPacket* packet = desc->encoded.packet;
                if (packet == nullptr) return -1;
                Decode(*session, desc->encoded.codec, desc->encoded.sequence,
                       {packet->data, static_cast<size_t>(std::max(packet->size, 0))}, packet,
                       nullptr);
                return 0;
            }
            case BUF_STREAM_DATA: {
                if (data == nullptr || desc->stream.codec < CODEC_NONE) return -1;
                Decode(*session, static_cast<int32_t>(desc->stream.codec), desc->stream.sequence,
                       {data, static_cast<size_t>(std::max(len, 0))}, nullptr,
                       desc->stream.feedback);
                return 0;
            }
            case BUF_RAW_FRAME:
            case BUF_RECV_STREAM_ALT:
            case BUF_RECV_STREAM:
                return 0;
            default:
                return -1;
        }
    }

    static bool NoSessions();
};

bool PictureUnpack::NoSessions() {
    auto& sessions = contract::Module<PictureUnpack>::Sessions();
    std::shared_lock guard(sessions.lock());
    return sessions.items().empty();
}

}  // namespace
}  // namespace quentava::pictureunpack

QUENTAVA_MODULE_EXPORTS(quentava::pictureunpack::PictureUnpack)
