// Units that the media server sends to a registered session: media-control packets (their head,
// cipher and JSON body) and media units of every payload type, on either link, to sessions
// without a cipher and with SM4, each as the library starts and in the vendor mode that the
// transport module sets. A marker after each input shows that the session still delivers media;
// a session that the server called invalid is built anew.
//
// Input: a byte of choices (bit 0: SM4; bit 1: the second link; bit 2: a control packet whose
// head the target writes; bit 3: vendor mode; bits 4-7: how far the clock moves on, in 200 ms
// steps), then either the control packet's action and body, or a unit's ssrc (4 bytes), payload
// type, sequence (2), timestamp (4) and payload.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "relaycast/NorviMediaRtp/cipher.h"
#include "relaycast/NorviMediaRtp/media_control.h"
#include "tests/fuzz/media_sessions.h"

namespace {

using quentava::fuzz::MediaSessions;

constexpr char kKeyText[] = "q7M2cXvJ0fTzR4bW8nLdYg==";

// The sessions by choice: bit 0 SM4, bit 1 vendor mode.
struct Target {
    MediaSessions sessions;
    std::array<MediaSessions::Registered, 4> registered;
    relaycast::nmr::PayloadCipher cipher{1, kKeyText};

    static std::string Extra(int which) {
        return (which & 1) == 0 ? std::string()
                                : std::string(R"(,"encrypt":{"type":1,"key":")") + kKeyText + "\"}";
    }

    void Register(int which) {
        registered[which] = sessions.Register(7000 + which, Extra(which), (which & 2) != 0);
    }

    Target() {
        for (int which = 0; which < 4; ++which)
            Register(which);
    }
};

uint32_t Load32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static auto* target = new Target;  // one pair of sessions for the whole run
    if (size < 2) return -1;
    const int which = (data[0] & 1) | (data[0] >> 2 & 2);
    MediaSessions::Registered& session = target->registered[which];
    HandleSocket* link = (data[0] & 2) != 0 ? session.second : session.first;
    target->sessions.link().Advance(200u * (data[0] >> 4));

    std::vector<uint8_t> unit;
    uint32_t ssrc = 0, timestamp = 0;
    uint8_t type = PLT_MC_FIRST;
    uint16_t sequence = 0;
    if ((data[0] & 4) != 0) {
        relaycast::nmr::MediaControlPacket packet(data[1] % 20);
        std::vector<uint8_t> body(data + 2, data + size);
        if ((which & 1) != 0) target->cipher.Encode(body.data(), body.data(), body.size());
        packet.AddBody(body);
        unit.assign(packet.wire().begin(), packet.wire().end());
    } else {
        if (size < 12) return -1;
        ssrc = Load32(data + 1);
        if (ssrc == quentava::fuzz::kSessionMarkerSsrc) return -1;
        type = data[5];
        sequence = static_cast<uint16_t>(data[6] | data[7] << 8);
        timestamp = Load32(data + 8);
        unit.assign(data + 12, data + size);
    }
    const bool kept =
        target->sessions.Deliver(session, link, unit, ssrc, type, sequence, timestamp);
    target->sessions.ForgetSent();
    if (!kept) target->Register(which);
    return 0;
}
