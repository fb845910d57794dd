// Received MKAV frames: the frame-tag module's parse and unwrap, and the link layer's frame checks.
// Whatever the bytes, nothing is read outside them and a parsed frame's payload lies within them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "media/frametag/mkav_header.h"
#include "relaycast/RakNetForC/mkav_frame.h"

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
    return 0;
}
