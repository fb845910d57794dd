// Received MKAV frames: the frame-tag module's parse and unwrap, and the link layer's frame checks.
// Whatever the bytes, nothing is read outside them and a parsed frame's payload lies within them.
// The module's session then wraps an access unit of its own: one header object serves both
// directions, and whatever the received bytes left in it, the wrap is a whole frame.
extern "C" {
#include <libavcodec/packet.h>
}

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/mkav_layout.h"
#include "media/contract/module_contract.h"
#include "media/frametag/mkav_header.h"
#include "relaycast/RakNetForC/mkav_frame.h"

extern "C" void* createSession(void);
extern "C" BufCallBack getCallback(void* session);
extern "C" int bindCallback(void* session, void* down, BufCallBack fn, void* param);

namespace {

namespace mkav = quentava::mkav;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "frame tag: %s\n", what);
    std::abort();
}

std::vector<uint8_t> g_handedOn;  // what the session passed on last

int Downstream(void*, const BufDesc*, const uint8_t* data, int len, void*) {
    g_handedOn.assign(data, data + len);
    return 0;
}

// An H.264 key unit at 640 x 360, wrapped as an I-frame with 0x81, 0x80 and 0x88.
void WrapKeyUnit(void* session) {
    static constexpr std::array<uint8_t, 12> kUnit{0, 0, 0, 1, 0x67, 0x42, 0, 0x1E, 1, 2, 3, 4};
    AVPacket packet{};
    packet.data = const_cast<uint8_t*>(kUnit.data());
    packet.size = static_cast<int>(kUnit.size());
    BufDesc desc{};
    desc.encoded = {BUF_ENCODED_PACKET, &packet, CODEC_H264, 640, 360, 25, 0, 0};
    g_handedOn.clear();
    if (getCallback(session)(session, &desc, nullptr, 0, nullptr) != 0) Fail("a unit was refused");
    const std::vector<uint8_t>& frame = g_handedOn;
    constexpr size_t kHeader = 24 + 16;
    if (frame.size() != kHeader + kUnit.size() + 8) Fail("a frame of another length");
    const uint8_t* tail = frame.data() + frame.size() - 8;
    if (std::memcmp(frame.data(), mkav::kMagic.data(), 4) != 0 || frame[4] != 0xFD ||
        frame[5] != 0 || frame[6] != 0 || frame[7] != 0 || frame[22] != 16 ||
        frame[23] != mkav::HeaderChecksum(frame) || mkav::ReadLe32(frame, 12) != frame.size() ||
        std::memcmp(tail, mkav::kTailMagic.data(), 4) != 0 ||
        mkav::ReadLe32(frame, frame.size() - 4) != frame.size()) {
        Fail("a head or tail that is not whole");
    }
    if (frame[24] != 0x81 || frame[25] != 0 || frame[26] != 2 || frame[27] != 25 ||
        frame[28] != 0x80 || frame[30] != 640 / 8 || frame[31] != 360 / 8 || frame[32] != 0x88 ||
        mkav::ReadLe32(frame, 33) != mkav::PayloadChecksum(kUnit)) {
        Fail("extensions that are not the ones of the frame");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return -1;
    // An exact copy on the heap, so that any read past the end is caught.
    std::vector<uint8_t> frame(data, data + size);
    const int length = static_cast<int>(size);

    static MKObj* header = createMKObj();
    int payload = 0;
    const int head = parse(header, frame.data(), length, &payload);
    if (head >= 0 && payload >= 0) {
        // The unwrap step copies the payload out from behind the head.
        if (static_cast<size_t>(head) + static_cast<size_t>(payload) > size) std::abort();
        std::vector<uint8_t> out(frame.data() + head, frame.data() + head + payload);
        char letter = 0;
        uint16_t width = 0, height = 0, pts = 0;
        uint8_t byte = 0, second = 0;
        uint32_t sequence = 0;
        int64_t utc = 0;
        getFrameType(header, &letter);
        getFrameRes(header, &width, &height);
        getFramePts(header, &pts);
        getFrameRate(header, &byte);
        getMKType(header, &byte);
        getFrameCodec(header, &byte);
        getAudioParams(header, &byte, &second);
        getFrameSeq(header, &sequence);
        getFrameUtc(header, &utc);
    }
    int whole = 0;
    const int headerLength = getHeaderLength(frame.data(), length, &whole);
    if (headerLength > 0 && static_cast<size_t>(headerLength) > size) std::abort();
    if (size >= 6) getAssistFrameSubType(frame.data());  // it is given a frame's first six bytes

    if (size >= 24) {
        LMorvekFrame checked(frame.data(), length);
        if (checked.IsVaildFrameHead() && checked.IsVaildFrameTail()) {
            checked.GetFrameTS(true);
            if (checked.TotalLength() > size) std::abort();
        }
    }
    static void* session = [] {
        void* made = createSession();
        static int down = 0;
        if (made == nullptr || bindCallback(made, &down, &Downstream, nullptr) != 0)
            Fail("no session");
        return made;
    }();
    WrapKeyUnit(session);  // the session's encode type: H.264
    BufDesc received{};
    received.stream = {BUF_RECV_STREAM, CODEC_H264, 0, 0, nullptr};
    getCallback(session)(session, &received, frame.data(), length, nullptr);
    WrapKeyUnit(session);
    return 0;
}
