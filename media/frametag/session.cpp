// libframetag: wraps each encoded access unit in an MKAV frame on the way to the transport, and
// strips the MKAV head and tail from received frames on the way to the decoder.
//
// Threads: keys and binds come from the bridge thread; the input function runs on the thread that
// delivers into the session (the capture thread for sent units, wirelink's delivery thread for
// received ones), which alone uses the session's header and buffer, and holds no lock of ours.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <vector>

#include "media/contract/module.h"
#include "media/frametag/frame_kind.h"
#include "media/frametag/mkav_header.h"
#include "media/video/ffmpeg_handles.h"

namespace quentava::frametag {
namespace {

using namespace contract;
using HeaderPtr = CHandle<MKObj, delMKObj>;

struct FrameTagSession : SessionBase {
    // Of the last encoded packet.
    int32_t encodeType = 0;
    uint16_t fps = 0, width = 0, height = 0;

    HeaderPtr header;  // made on first use, reused for every unit
    BufDesc out{.stream = {BUF_STREAM_DATA, 0, 0, 0, nullptr}};
    std::vector<uint8_t> buffer = std::vector<uint8_t>(1024);  // grows, never shrinks
    size_t used = 0;

    // The downstream parameter from the bind, replaced by the extra of each received unit.
    void* extra = nullptr;
    // What the transport reads the picture size and rate of a wrapped video unit from.
    BufDesc pictureInfo{.encoded = {BUF_ENCODED_PACKET, nullptr, 0, 0, 0, 0, 0, 0}};
};

int64_t NowMilliseconds() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count() * 1000;
}

// The payload of a frame whose head parses; false drops the unit.
bool Unwrap(FrameTagSession& session, std::span<const uint8_t> unit) {
    int payload = 0;
    int header = parse(session.header.get(), unit.data(), static_cast<int>(unit.size()), &payload);
    if (header < 0 || payload < 0) return false;
    session.buffer.resize(std::max(session.buffer.size(), static_cast<size_t>(payload)));
    std::memcpy(session.buffer.data(), unit.data() + header, static_cast<size_t>(payload));
    session.used = static_cast<size_t>(payload);
    return true;
}

void Wrap(FrameTagSession& session, std::span<const uint8_t> unit) {
    MKObj* header = session.header.get();
    PresetMKObj(*header);  // the last unwrap may have left anything in it, even no magic
    setFrameRes(header, session.width, session.height);
    setFrameRate(header, static_cast<uint8_t>(session.fps));
    setFrameType(header, FrameLetterOf(session.encodeType, unit));
    setMKType(header, static_cast<uint8_t>(session.encodeType));
    setChannelID(header, 0);
    setFrameSeq(header, session.out.stream.sequence);
    setFrameUtc(header, NowMilliseconds());
    setFramePts(header, session.out.stream.timestamp);

    int headerLength = 0;
    int total = setLength(header, static_cast<int>(unit.size()), &headerLength);
    session.buffer.resize(std::max(session.buffer.size(), static_cast<size_t>(total)));
    if (!unit.empty()) std::memcpy(session.buffer.data() + headerLength, unit.data(), unit.size());
    make(header, session.buffer.data());
    session.used = static_cast<size_t>(total);
}

void Process(FrameTagSession& session, std::span<const uint8_t> unit) {
    if (!session.down.connected()) return;
    if (!session.header) session.header.reset(createMKObj());
    if (!session.header) return;

    void* extra = session.extra;
    if (getHeaderLength(unit.data(), static_cast<int>(unit.size()), nullptr) > 0) {
        if (!Unwrap(session, unit)) return;
    } else {
        Wrap(session, unit);
        if (session.encodeType == kVendorH264 || session.encodeType == kVendorH265) {
            session.pictureInfo.encoded.codec = static_cast<int32_t>(session.out.stream.codec);
            session.pictureInfo.encoded.width = session.width;
            session.pictureInfo.encoded.height = session.height;
            session.pictureInfo.encoded.fps = session.fps;
            extra = &session.pictureInfo;
        }
    }
    session.down.Deliver(&session.out, session.buffer.data(), static_cast<int>(session.used),
                         extra);
}

std::span<const uint8_t> Bytes(const uint8_t* data, int len) {
    return {data, len > 0 ? static_cast<size_t>(len) : 0};
}

struct FrameTag {
    using Session = FrameTagSession;
    static constexpr const char* kHelp = "PICTUREPACK 1.0.0:\n\nSConfig: \nNConfig: \nJConfig: \n";

    static int Bound(Session& session) {
        session.extra = session.down.param();
        return 0;
    }

    static int Input(Session* session, const BufDesc* desc, const uint8_t* data, int len,
                     void* extra) {
        if (session == nullptr || desc == nullptr || NoSessions()) return -1;
        switch (desc->type) {
            case BUF_ENCODED_PACKET: {
                const BufEncodedPacket& packet = desc->encoded;
                if (packet.packet == nullptr) return -1;
                int32_t encodeType = VendorTypeOf(packet.codec);
                if (encodeType < 0) return -1;
                session->encodeType = encodeType;
                session->fps = packet.fps;
                session->width = packet.width;
                session->height = packet.height;
                session->out.stream.codec = static_cast<uint32_t>(packet.codec);
                session->out.stream.timestamp = static_cast<uint64_t>(packet.pts);
                session->out.stream.sequence = packet.sequence;
                Process(*session, Bytes(packet.packet->data, packet.packet->size));
                return 0;
            }
            case BUF_STREAM_DATA:
            case BUF_RECV_STREAM_ALT:
            case BUF_RECV_STREAM: {
                if (data == nullptr) return -1;
                const BufStreamData& stream = desc->stream;
                session->out.stream.codec = stream.codec;
                session->out.stream.sequence = stream.sequence;
                if (desc->type == BUF_STREAM_DATA) session->out.stream.timestamp = stream.timestamp;
                if (desc->type == BUF_RECV_STREAM) {
                    session->out.stream.feedback = stream.feedback;
                    session->extra = extra;
                }
                Process(*session, Bytes(data, len));
                return 0;
            }
            default:
                return -1;
        }
    }

    static bool NoSessions();
};

using Module = contract::Module<FrameTag>;

bool FrameTag::NoSessions() {
    std::shared_lock guard(Module::Sessions().lock());
    return Module::Sessions().items().empty();
}

}  // namespace
}  // namespace quentava::frametag

QUENTAVA_MODULE_EXPORTS(quentava::frametag::FrameTag)
