// libsoundpack, the audio send relay: RTP packets from the microphone module leave unchanged for
// the transport, retagged as BUF_SEND_AUDIO, with the level pointer of each packet as their extra.
// The input function runs on the microphone's encoder thread and takes no lock but the dump's.
#include <array>
#include <span>

#include "media/contract/codec.h"
#include "media/contract/module.h"
#include "media/contract/stream_dump.h"

namespace {

using namespace quentava::contract;

struct RelaySession : SessionBase {
    BufDesc out{.send = {BUF_SEND_AUDIO, CODEC_OPUS, 0, 0}};
    StreamDump dump;
};

// The capture module gives no timestamp or sequence with a packet; the packet's own RTP header has
// both, and the transport sends what it is given.
void TakeRtpClock(BufSendAudio& out, std::span<const uint8_t> packet) {
    constexpr size_t kRtpHeader = 12;
    if (packet.size() < kRtpHeader || (packet[0] >> 6) != 2) return;
    out.sequence = static_cast<uint16_t>(packet[2] << 8 | packet[3]);
    out.timestamp = static_cast<uint32_t>(packet[4]) << 24 |
                    static_cast<uint32_t>(packet[5]) << 16 | static_cast<uint32_t>(packet[6]) << 8 |
                    packet[7];
}

struct SoundPack {
    using Session = RelaySession;
    static constexpr const char* kHelp = "MICSRC 1.0.0:\n\nSConfig: \nNConfig: \nJConfig: \n";

    static constexpr std::array<SetSKey<Session>, 1> kSetS{
        {{"saveStream", Scope::kSession, &SwitchStreamDump<Session>}}};

    static int Input(Session* session, const BufDesc* desc, const uint8_t* data, int len,
                     void* extra) {
        if (session == nullptr || desc == nullptr) return 0;
        if (desc->type != BUF_CAPTURED_AUDIO) return -1;
        std::span<const uint8_t> packet(data, data != nullptr && len > 0 ? len : 0);
        TakeRtpClock(session->out.send, packet);
        if (!session->down.connected() || packet.empty()) return 0;

        session->out.send.codec = AdoptCodec(session->out.send.codec, desc->captured.codec);
        session->down.Deliver(&session->out, data, len, extra);
        session->dump.WriteRecord(packet);
        return 0;
    }
};

}  // namespace

QUENTAVA_MODULE_EXPORTS(SoundPack)
