// Received video units into the picture-unpack module, as the transport hands them over: the
// sequence rules and key-unit test, and the decoder with the module's padding and its feedback to
// the transport. One session lives for the whole run. Every picture handed on must be a whole
// decoded frame of the size the feedback names.
//
// Input: a byte (bit 0: H.265 instead of H.264), then units, each as a two-byte sequence step, a
// two-byte length and the unit.
extern "C" {
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "media/contract/module_contract.h"

extern "C" void* createSession(void);
extern "C" BufCallBack getCallback(void* session);
extern "C" int bindCallback(void* session, void* down, BufCallBack fn, void* param);

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "picture unpack: %s\n", what);
    std::abort();
}

int Downstream(void*, const BufDesc* desc, const uint8_t*, int, void*) {
    if (desc == nullptr || desc->type != BUF_DECODED_FRAME) Fail("not a decoded frame");
    const AVFrame* frame = static_cast<const AVFrame*>(desc->decoded.frame);
    if (frame == nullptr || frame->width <= 0 || frame->height <= 0 || frame->data[0] == nullptr)
        Fail("an empty picture");
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static void* session = [] {
        void* made = createSession();
        static int down = 0;
        if (made == nullptr || bindCallback(made, &down, &Downstream, nullptr) != 0)
            Fail("no session");
        // The decoder's complaints about broken units would fill the run's log.
        av_log_set_level(AV_LOG_QUIET);
        return made;
    }();
    static uint16_t sequence = 0;
    if (size < 1) return -1;
    const uint32_t codec = (data[0] & 1) != 0 ? CODEC_H265 : CODEC_H264;
    BufCallBack input = getCallback(session);
    size_t at = 1;
    while (size - at >= 4) {
        sequence = static_cast<uint16_t>(sequence + (data[at] | data[at + 1] << 8));
        size_t length = static_cast<size_t>(data[at + 2] | data[at + 3] << 8);
        at += 4;
        length = std::min(length, size - at);
        DecodeFeedback feedback{};
        BufDesc desc{};
        desc.stream = {BUF_STREAM_DATA, codec, 0, sequence, &feedback};
        if (input(session, &desc, data + at, static_cast<int>(length), nullptr) != 0)
            Fail("a unit was refused");
        if (feedback.state > DECODE_STATE_FLUSH_QUEUE) Fail("a state the transport does not know");
        at += length;
    }
    return 0;
}
