// libsoundunpack, the audio receive relay: received audio units leave unchanged for the speaker
// module, retagged as BUF_PLAYOUT_AUDIO. The input function runs on wirelink's delivery thread and
// takes no lock but the dump's.
#include <array>
#include <span>

#include "media/contract/codec.h"
#include "media/contract/module.h"
#include "media/contract/stream_dump.h"

namespace {

using namespace quentava::contract;

struct RelaySession : SessionBase {
    BufDesc out{.playout = {BUF_PLAYOUT_AUDIO, CODEC_OPUS}};
    StreamDump dump;
};

constexpr uint32_t CodecOf(const BufDesc& desc) {
    return desc.type == BUF_SEND_AUDIO ? desc.send.codec : desc.stream.codec;
}

struct SoundUnpack {
    using Session = RelaySession;
    static constexpr const char* kHelp = "MICSRC 1.0.0:\n\nSConfig: \nNConfig: \nJConfig: \n";

    static constexpr std::array<SetSKey<Session>, 1> kSetS{
        {{"saveStream", Scope::kSession, &SwitchStreamDump<Session>}}};

    static int Input(Session* session, const BufDesc* desc, const uint8_t* data, int len, void*) {
        if (session == nullptr || desc == nullptr) return 0;
        if (desc->type != BUF_RECV_STREAM_ALT && desc->type != BUF_RECV_STREAM &&
            desc->type != BUF_SEND_AUDIO) {
            return -1;
        }
        if (!session->down.connected() || data == nullptr || len < 1) return 0;

        session->out.playout.codec = AdoptCodec(session->out.playout.codec, CodecOf(*desc));
        session->down.Deliver(&session->out, data, len, session->down.param());
        session->dump.WriteRecord(std::span(data, static_cast<size_t>(len)));
        return 0;
    }
};

}  // namespace

QUENTAVA_MODULE_EXPORTS(SoundUnpack)
