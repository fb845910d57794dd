// libmicsrc, the microphone: the voice engine's send channel codes the microphone into RTP packets,
// and each packet is handed to every bound session with its speech level. Module-wide keys choose
// the microphone (kept in the device file), set its volume and the send rate, and mute the output.
//
// Threads: configuration on the application's threads; delivery on the engine's encoder queue,
// under the list's read lock. The microphone table and choice have their own lock (s_micLock).
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/atomic_file.h"
#include "common/json.h"
#include "media/contract/module.h"
#include "media/hotplug/hotplug.h"
#include "voe/audio_devices.h"
#include "voe/device_file.h"
#include "voe/mk_ssm_voe.h"
#include "voe/send_channel.h"

namespace {

using namespace quentava::contract;
using quentava::JsonPtr;
using quentava::voe::AudioDeviceRow;
using quentava::voe::DeviceObject;
using quentava::voe::FindDevice;

constexpr size_t kText = 256;
constexpr int kMinBitrate = 24000;
constexpr int kMaxBitrate = 96000;
constexpr int kOpusIndex = 0;    // the adapter's send-codec index for Opus 48 kHz
constexpr int kOpus8Index = 18;  // and for opus-8

struct MicSession : SessionBase {
    int32_t source_type = 0;  // 1 for "soundcard"; kept for the application
    // Goes out with each packet, cast to a BufDesc, so the type tag has to stay its first member.
    // The codec is 0 until Bound stores the one the send channel reports.
    BufCapturedAudio descriptor{BUF_CAPTURED_AUDIO, 0};
};

// Holds two candidate indices, where -1 means none: cfgIdx comes from the "mic" key or the device
// file, autoIdx from the automatic choice, and useCfg says which one counts.
// INL_DEVICE_applySelection passes a changed choice on only while applyPending is set.
struct MicSelection {
    int16_t cfgIdx = -1;   // NOLINT(readability-identifier-naming)
    int16_t autoIdx = -1;  // NOLINT(readability-identifier-naming)
    std::string id;
    bool applyPending = true;  // NOLINT(readability-identifier-naming)
    bool useCfg = false;       // NOLINT(readability-identifier-naming)
    bool autoDetect = false;   // NOLINT(readability-identifier-naming)
};

struct EncodeScheme {
    int codec = CODEC_OPUS_8K;
    int bitrate = 24000;
};

std::mutex s_micLock;
// A row pointer found in this table is good only while s_micLock is held, as a hot-plug event
// replaces the whole vector.
std::vector<AudioDeviceRow> s_mics;  // guarded by s_micLock
MicSelection s_micInfo;              // guarded by s_micLock
EncodeScheme s_EncodeScheme;         // written once by initialisation
// Atomic because the encoder queue reads it for each packet without s_micLock.
std::atomic<uint8_t> s_disabled{0};

int INL_CAPTURE_sendAudioPacket(const char* rtp, int len, void* user, int level);
void INL_DEVICE_detectMicCallBack(int event);

// The send channel's one owner: binds, deletes and "output" open, close and set its codec there.
quentava::voe::SendChannel& TheSendChannel() {
    static quentava::voe::SendChannel channel({
        [] { MK_SSM_Enc_Channel_Create(&INL_CAPTURE_sendAudioPacket, nullptr); },
        [] { MK_SSM_Enc_Channel_Release(); },
        [](int codec, int bitrate) {
            MK_SSM_Enc_Set_EncType(codec == CODEC_OPUS ? kOpusIndex : kOpus8Index);
            // The codec file's bitrate is not range-checked when read, so it is limited here:
            // 16000 becomes 24000 and 128000 becomes 96000.
            MK_SSM_Enc_SetBitrate(std::clamp(bitrate, kMinBitrate, kMaxBitrate));
        },
    });
    return channel;
}

// Whether the session list holds at most `count` sessions.
bool SessionsAtMost(size_t count);

std::vector<AudioDeviceRow> INL_DEVICE_enumerate() {
    return quentava::voe::EnumerateDevices(&MK_SSM_GetNumOfMicDevices, &MK_SSM_GetMicDeviceName);
}

// Under s_micLock. 0 when the choice was given to the engine or nothing was pending.
int INL_DEVICE_applySelection() {
    if (!s_micInfo.applyPending) return 0;
    int16_t index = s_micInfo.useCfg ? s_micInfo.cfgIdx : s_micInfo.autoIdx;
    // A negative index means the side picked by useCfg has no device. The loop below then makes
    // the first row with a usable index the automatic choice: with useCfg set, cfgIdx -1 and rows
    // indexed -1 and 0, it takes row 0 and clears useCfg.
    if (index >= 0) {
        MK_SSM_SetMicDevice(index);
        s_micInfo.applyPending = false;
        return 0;
    }
    for (const auto& row : s_mics) {
        if (row.index < 0) continue;
        s_micInfo.autoIdx = row.index;
        s_micInfo.useCfg = false;
        s_micInfo.id = row.id;
        MK_SSM_SetMicDevice(row.index);
        s_micInfo.applyPending = false;
        return 0;
    }
    // applyPending stays true, so the next call tries again.
    return -1;
}

EncodeScheme ReadCodecFile() {
    EncodeScheme scheme;
    std::optional<std::string> text = quentava::ReadWholeFile("config/audio_codec.json");
    if (!text) return scheme;
    // Only the first 1024 bytes are parsed; if the cut breaks the JSON, the defaults are returned.
    if (text->size() > 1024) text->resize(1024);
    JsonPtr root = quentava::ParseJson(*text);
    if (!root) return scheme;
    const cJSON* codec = cJSON_GetObjectItemCaseSensitive(root.get(), "codec");
    if (cJSON_IsString(codec)) {
        // The match is exact: "opus" in lower case selects opus-8 too.
        scheme.codec = std::string(codec->valuestring) == "OPUS" ? CODEC_OPUS : CODEC_OPUS_8K;
    }
    const cJSON* bitrate = cJSON_GetObjectItemCaseSensitive(root.get(), "bitrate");
    if (cJSON_IsNumber(bitrate)) scheme.bitrate = bitrate->valueint;
    return scheme;
}

struct MicSrc {
    using Session = MicSession;
    static constexpr const char* kHelp = "MICSRC 1.0.0:\n\nSConfig: \nNConfig: \nJConfig: \n";

    // The order matters: the engine is created before its microphones are listed, and the list is
    // filled before a choice is applied. The automatic choice comes first, so it stays in place
    // when the saved one is absent or does not fit.
    static void Init() {
        TheSendChannel().ForgetCodec([] { return true; });
        MK_SSM_VOE_Create();
        std::lock_guard guard(s_micLock);
        s_micInfo = MicSelection{};
        s_mics = INL_DEVICE_enumerate();
        INL_DEVICE_applySelection();
        if (!s_micInfo.autoDetect) {
            s_micInfo.autoDetect = true;
            HOTPLUG_set_callback(0, &INL_DEVICE_detectMicCallBack, nullptr);
        }
        s_EncodeScheme = ReadCodecFile();
        if (auto choice = quentava::voe::ReadDeviceChoice(quentava::voe::kDeviceFile, "mic")) {
            const AudioDeviceRow* row = FindDevice(s_mics, choice->id);
            // Id and name must both match the saved pair; an id now carried by a device of another
            // name is ignored.
            if (row != nullptr && row->index >= 0 && row->name == choice->name) {
                s_micInfo.id = row->id;
                s_micInfo.cfgIdx = row->index;
                s_micInfo.useCfg = true;
                // The first INL_DEVICE_applySelection may have cleared this flag; unless it is set
                // again, the call below returns without telling the engine.
                s_micInfo.applyPending = true;
                INL_DEVICE_applySelection();
            }
        }
    }

    // A session created into an empty list: the next bind applies the codec again.
    static void Created(Session&) {
        TheSendChannel().ForgetCodec([] { return SessionsAtMost(1); });
    }

    // The mute does not outlive the sessions: once the channel reports the last one gone,
    // s_disabled returns to 0.
    static void Deleted() {
        if (TheSendChannel().SessionsGone([] { return SessionsAtMost(0); })) s_disabled = 0;
    }

    static int Bound(Session& session) {
        if (session.down.unbound()) return 0;
        // Bind runs before the list lock is taken, so deliveries are not held up while it works.
        // The codec it returns, not the configured one, goes into the descriptor. s_EncodeScheme
        // is read without a lock because only Init writes it.
        const int codec = TheSendChannel().Bind(s_EncodeScheme.codec, s_EncodeScheme.bitrate);
        // Deliveries read the descriptor under the list's read lock.
        std::unique_lock list(Module<MicSrc>::Sessions().lock());
        session.descriptor.codec = static_cast<uint32_t>(codec);
        return 0;
    }

    static int SetMic(Session*, const char* value);
    static int SetUpAudioType(Session* session, const char* value) {
        if (session == nullptr || value == nullptr) return -1;
        session->source_type = std::string(value) == "soundcard" ? 1 : 0;
        return 0;
    }

    // Only the low byte counts, so 256 means off. A repeated value leaves the registration alone.
    static int SetAutoDetect(Session*, long value) {
        bool on = (value & 0xFF) != 0;
        std::lock_guard guard(s_micLock);
        if (on != s_micInfo.autoDetect) {
            s_micInfo.autoDetect = on;
            HOTPLUG_set_callback(0, on ? &INL_DEVICE_detectMicCallBack : nullptr, nullptr);
        }
        return 0;
    }
    // The low byte is stored and read back as given, but INL_CAPTURE_sendAudioPacket mutes on
    // exactly 1.
    static int SetDisabled(Session*, long value) {
        s_disabled = static_cast<uint8_t>(value & 0xFF);
        return 0;
    }
    static long GetDisabled(Session*) { return s_disabled; }
    // A volume off the scale is refused as the engine refuses one beyond it.
    static int SetVolume(Session*, long value) {
        auto volume = quentava::voe::EngineVolume(value);
        return volume ? MK_SSM_SetMicVolume(*volume) : -1;
    }
    static long GetVolume(Session*) {
        unsigned volume = 0;
        MK_SSM_GetMicVolume(&volume);
        return quentava::voe::KeyVolume(volume);
    }
    static int SetBitrate(Session*, long value) {
        // The value is in kbit/s, and its low 32 bits are read as signed. With a 64-bit long the
        // product cannot overflow before the clamp: 48 gives 48000, 10 and -1 give 24000, and
        // 3000000 gives 96000.
        long bps = static_cast<long>(static_cast<int32_t>(value & 0xFFFFFFFF)) * 1000;
        return MK_SSM_Enc_SetBitrate(
            static_cast<int>(std::clamp<long>(bps, kMinBitrate, kMaxBitrate)));
    }
    static int SetAecDelay(Session*, long value) {
        return MK_SSM_3A_AEC_SetDelay(static_cast<int>(value));
    }
    static int SetOutput(Session*, long value) {
        TheSendChannel().SetOutput(value != 0);
        return 0;
    }
    static long GetSpeechLevel(Session*) { return MK_SSM_GetSpeechMicLevel(); }

    static std::optional<std::string> GetMicList(Session*, const cJSON*);
    static std::optional<std::string> GetMic(Session*, const cJSON*);

    // In these tables the array size must equal the number of rows: a smaller one does not
    // compile, and a larger one leaves a zeroed row at the end.
    static constexpr std::array<SetSKey<Session>, 2> kSetS{{
        {"mic", Scope::kModule, &SetMic},
        {"upAudioType", Scope::kSession, &SetUpAudioType},
    }};
    static constexpr std::array<SetNKey<Session>, 6> kSetN{{
        {"autoDetect", Scope::kModule, &SetAutoDetect},
        {"disabled", Scope::kModule, &SetDisabled},
        {"volume", Scope::kModule, &SetVolume},
        {"bitrate", Scope::kModule, &SetBitrate},
        {"aecDelay", Scope::kModule, &SetAecDelay},
        {"output", Scope::kModule, &SetOutput},
    }};
    static constexpr std::array<GetNKey<Session>, 3> kGetN{{
        {"disabled", Scope::kModule, &GetDisabled},
        {"volume", Scope::kModule, &GetVolume},
        {"speechLevel", Scope::kModule, &GetSpeechLevel},
    }};
    static constexpr std::array<GetJKey<Session>, 2> kGetJ{{
        {"micList", Scope::kModule, &GetMicList},
        {"mic", Scope::kModule, &GetMic},
    }};
};

// Looks the id up in s_mics; an id that is not there returns -1 and leaves the current microphone
// in place. An accepted choice goes to the engine and then to the device file, where Init finds
// it. Choosing the configured microphone already in use does neither.
int MicSrc::SetMic(Session*, const char* value) {
    if (value == nullptr) return -1;
    std::lock_guard guard(s_micLock);
    const AudioDeviceRow* row = FindDevice(s_mics, value);
    if (row == nullptr || row->index < 0) return -1;
    if (row->index == s_micInfo.cfgIdx && s_micInfo.useCfg) return 0;
    s_micInfo.id = std::string(value).substr(0, kText - 1);
    s_micInfo.cfgIdx = row->index;
    s_micInfo.useCfg = true;
    s_micInfo.applyPending = true;
    INL_DEVICE_applySelection();
    quentava::voe::WriteDeviceChoice(quentava::voe::kDeviceFile, "mic", {row->id, row->name});
    return 0;
}

std::optional<std::string> MicSrc::GetMicList(Session*, const cJSON*) {
    std::vector<AudioDeviceRow> rows = INL_DEVICE_enumerate();
    if (rows.empty()) return "[]";
    {
        std::lock_guard guard(s_micLock);
        // With both indices negative no microphone is chosen, so asking for the list also selects
        // its first entry.
        if (s_micInfo.cfgIdx < 0 && s_micInfo.autoIdx < 0) {
            MK_SSM_SetMicDevice(rows.front().index);
            s_micInfo.autoIdx = rows.front().index;
            s_micInfo.id = rows.front().id;
            s_micInfo.useCfg = false;
        }
    }
    JsonPtr list(cJSON_CreateArray());
    for (const auto& row : rows) {
        // The array takes ownership of the item, hence release(). Going through DeviceObject gives
        // each entry the same form as the answer of GetMic.
        cJSON_AddItemToArray(list.get(), quentava::ParseJson(DeviceObject(&row)).release());
    }
    return quentava::PrintJson(*list);
}

std::optional<std::string> MicSrc::GetMic(Session*, const cJSON*) {
    std::lock_guard guard(s_micLock);
    if (!s_micInfo.id.empty()) {
        const AudioDeviceRow* row = FindDevice(s_mics, s_micInfo.id);
        // The stored id is reported even when its device is not in the table; the name is then
        // empty.
        const AudioDeviceRow chosen{0, s_micInfo.id, row != nullptr ? row->name : ""};
        return DeviceObject(&chosen);
    }
    // An index of -1 is raised to 0, so with nothing chosen the row with index 0 is reported, or
    // failing that the first row.
    int16_t index = std::max<int16_t>(s_micInfo.useCfg ? s_micInfo.cfgIdx : s_micInfo.autoIdx, 0);
    for (const auto& row : s_mics) {
        if (row.index == index) return DeviceObject(&row);
    }
    return DeviceObject(s_mics.empty() ? nullptr : &s_mics.front());
}

// Defined below MicSrc because Module needs the complete type. It takes the list's read lock, so a
// thread that already holds that lock exclusively must not get here, not even through a predicate
// given to the send channel: it would wait for itself.
bool SessionsAtMost(size_t count) {
    std::shared_lock guard(Module<MicSrc>::Sessions().lock());
    return Module<MicSrc>::Sessions().items().size() <= count;
}

// The read lock is held across all deliveries, so a slow receiver delays whoever needs the list
// exclusively, such as Bound, and a receiver must not ask for that lock from inside Deliver.
int INL_CAPTURE_sendAudioPacket(const char* rtp, int len, void*, int level) {
    if (rtp == nullptr || len < 1) return -1;
    if (s_disabled == 1) return 0;
    auto& sessions = Module<MicSrc>::Sessions();
    std::shared_lock guard(sessions.lock());
    for (const auto& session : sessions.items()) {
        if (!session->down.connected() || session->deleted) continue;
        // A copy for each session, so a receiver that writes through the pointer cannot change the
        // level the next one sees.
        int packet_level = level;  // lives for the call
        session->down.Deliver(reinterpret_cast<const BufDesc*>(&session->descriptor),
                              reinterpret_cast<const uint8_t*>(rtp), len, &packet_level);
    }
    return 0;
}

// Registered with the hot-plug library, which in this system never calls back.
void INL_DEVICE_detectMicCallBack(int event) {
    {
        std::lock_guard guard(s_micLock);
        if (event != 0 && event != 1) return;
    }
    // Polls until the engine's device count differs from the table, since the event may come
    // before the count changes. It gives up after 1500 checks 10 ms apart, about 15 seconds. The
    // lock is held only for the comparison, so keys are still served during the wait.
    for (int tries = 0; tries < 1500; ++tries) {
        size_t count = static_cast<size_t>(std::max(MK_SSM_GetNumOfMicDevices(), 0) & 0xFFFF);
        {
            std::lock_guard guard(s_micLock);
            if (count != s_mics.size()) break;
        }
        if (tries == 1499) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::vector<AudioDeviceRow> fresh = INL_DEVICE_enumerate();
    std::lock_guard guard(s_micLock);
    if (event == 0) {
        const AudioDeviceRow* added = nullptr;
        for (const auto& row : fresh) {
            if (FindDevice(s_mics, row.id) == nullptr) {
                added = &row;
                break;
            }
        }
        if (added == nullptr) return;
        // An arriving microphone takes over even from a configured one, whose cfgIdx is kept.
        s_micInfo.autoIdx = added->index;
        s_micInfo.id = added->id;
        s_micInfo.useCfg = false;
        s_micInfo.applyPending = true;
    } else {
        const AudioDeviceRow* gone = nullptr;
        for (const auto& row : s_mics) {
            if (FindDevice(fresh, row.id) == nullptr) {
                gone = &row;
                break;
            }
        }
        if (gone == nullptr) return;
        bool switched = false;
        if (gone->index == s_micInfo.autoIdx) {
            s_micInfo.autoIdx = -1;
            // If autoIdx 1 is in use, cfgIdx is -1 and device 1 goes, useCfg becomes true,
            // INL_DEVICE_applySelection finds -1 and falls back to the first usable row of the new
            // table.
            if (!s_micInfo.useCfg) {
                s_micInfo.useCfg = true;
                s_micInfo.applyPending = true;
                switched = true;
            }
        }
        if (!switched && gone->index == s_micInfo.cfgIdx) {
            s_micInfo.cfgIdx = -1;
            if (s_micInfo.useCfg) {
                s_micInfo.useCfg = false;
                s_micInfo.applyPending = true;
            }
        }
        if (s_micInfo.autoIdx < 0 && s_micInfo.cfgIdx < 0) s_micInfo.id.clear();
    }
    // Has to follow the searches above, which need the old table, and precede
    // INL_DEVICE_applySelection, whose fallback reads the new one.
    s_mics = std::move(fresh);
    INL_DEVICE_applySelection();
}

}  // namespace

QUENTAVA_MODULE_EXPORTS(MicSrc)
