// libspkout, the speaker: each session owns one receive channel of this library's voice engine,
// fed with the RTP packets its input function gets; the engine mixes the channels to the chosen
// speaker. Module-wide keys choose the speaker (kept in the device file), set the volume, mute the
// input, read the playout level and play a sound file.
//
// Threads: the input function runs on the upstream chain's thread without the list lock (the
// application unbinds the upstream before deleting a session); configuration on the application's
// threads; playout on the engine's threads.
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "common/json.h"
#include "media/contract/module.h"
#include "voe/audio_devices.h"
#include "voe/device_file.h"
#include "voe/mk_ssm_voe.h"

namespace {

using namespace quentava::contract;
using quentava::JsonPtr;
using quentava::voe::AudioDeviceRow;
using quentava::voe::DeviceObject;

constexpr size_t kText = 256;

// Channel ids are handed out in order: no two sessions ever share one.
std::atomic<int32_t> s_nextChannel{1};

// The receive channel is made with the session; deleteSession releases it (ReleaseChannels).
struct PlaybackSession : SessionBase {
    PlaybackSession() : channel(s_nextChannel++) { MK_SSM_Dec_Channel_Create(channel); }
    PlaybackSession(const PlaybackSession&) = delete;
    PlaybackSession& operator=(const PlaybackSession&) = delete;

    std::atomic<int32_t> codec{0};  // the last codec number seen
    const int32_t channel;
};

// The open receive channels, in the order their sessions were made.
std::mutex s_channelLock;
std::vector<int32_t> s_channels;  // guarded by s_channelLock

// Releases the channels whose sessions are gone, the newest first: deleting every session at once
// takes them down in the reverse of the order they came.
void ReleaseChannels(const std::vector<int32_t>& live) {
    std::lock_guard guard(s_channelLock);
    for (size_t i = s_channels.size(); i-- > 0;) {
        if (std::find(live.begin(), live.end(), s_channels[i]) != live.end()) continue;
        MK_SSM_Dec_Channel_Release(s_channels[i]);
        s_channels.erase(s_channels.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

std::mutex s_deviceLock;
std::string s_currentDevice;  // guarded by s_deviceLock
std::atomic<uint8_t> s_deviceMute{0};

std::vector<AudioDeviceRow> INL_DEVICE_enumerate() {
    return quentava::voe::EnumerateDevices(&MK_SSM_GetNumOfSpkDevices, &MK_SSM_GetSpkDeviceName);
}

struct SpkOut {
    using Session = PlaybackSession;
    static constexpr const char* kHelp = "MICSRC 1.0.0:\n\nSConfig: \nNConfig: \nJConfig: \n";
    static constexpr Bind kBind = Bind::kSink;

    static void Init() {
        MK_SSM_VOE_Create();
        std::vector<AudioDeviceRow> rows = INL_DEVICE_enumerate();
        if (rows.empty()) return;
        auto choice = quentava::voe::ReadDeviceChoice(quentava::voe::kDeviceFile, "speaker");
        if (!choice) return;
        for (const auto& row : rows) {
            if (row.id != choice->id || row.name != choice->name) continue;
            std::lock_guard guard(s_deviceLock);
            s_currentDevice = row.id.substr(0, kText - 1);
            if (row.index >= 0) MK_SSM_SetSpkDevice(row.index);
            return;
        }
    }

    static void Created(Session& session) {
        {
            std::lock_guard guard(s_channelLock);
            s_channels.push_back(session.channel);
        }
        std::shared_lock guard(Module<SpkOut>::Sessions().lock());
        if (Module<SpkOut>::Sessions().items().size() == 1) s_deviceMute = 0;
    }

    static void Deleted() {
        std::vector<int32_t> live;
        {
            std::shared_lock guard(Module<SpkOut>::Sessions().lock());
            for (const auto& session : Module<SpkOut>::Sessions().items())
                live.push_back(session->channel);
        }
        ReleaseChannels(live);
        if (live.empty()) s_deviceMute = 0;
    }

    static int Input(Session* session, const BufDesc* desc, const uint8_t* data, int len, void*) {
        if (session == nullptr || desc == nullptr) return 0;
        if (desc->type != BUF_CAPTURED_AUDIO && desc->type != BUF_PLAYOUT_AUDIO) return -1;
        uint32_t codec =
            desc->type == BUF_CAPTURED_AUDIO ? desc->captured.codec : desc->playout.codec;
        if (s_deviceMute == 1 || data == nullptr || codec < 1 || codec > 99) return 0;
        session->codec = static_cast<int32_t>(codec);
        if (len > 0) MK_SSM_Dec_Receive(reinterpret_cast<const char*>(data), len, session->channel);
        return 0;
    }

    static int SetSpeaker(Session*, const char* value) {
        if (value == nullptr) return -1;
        std::vector<AudioDeviceRow> rows = INL_DEVICE_enumerate();
        for (const auto& row : rows) {
            if (row.id != value) continue;
            if (row.index >= 0) MK_SSM_SetSpkDevice(row.index);
            {
                std::lock_guard guard(s_deviceLock);
                s_currentDevice = row.id;
            }
            quentava::voe::WriteDeviceChoice(quentava::voe::kDeviceFile, "speaker",
                                             {row.id, row.name});
            return 0;
        }
        return -1;
    }

    static int SetDisabled(Session*, long value) {
        s_deviceMute = static_cast<uint8_t>(value & 0xFF);
        return 0;
    }
    // A volume off the scale is left alone; the key answers 0 as for every volume.
    static int SetVolume(Session*, long value) {
        if (auto volume = quentava::voe::EngineVolume(value)) MK_SSM_SetPlayoutVolume(*volume);
        return 0;
    }
    static long GetVolume(Session*) {
        unsigned volume = 0;
        MK_SSM_GetPlayoutVolume(&volume);
        return quentava::voe::KeyVolume(volume);
    }
    static long GetSpeechLevel(Session*) {
        return static_cast<long>(std::trunc(MK_SSM_GetSpeechPlayLevel() * 99.0 / 100));
    }

    static int SetPlayFile(Session*, const cJSON& json);

    static std::optional<std::string> GetSpeakerList(Session*, const cJSON*) {
        std::vector<AudioDeviceRow> rows = INL_DEVICE_enumerate();
        if (rows.empty()) return std::nullopt;
        {
            std::lock_guard guard(s_deviceLock);
            if (s_currentDevice.empty()) {
                MK_SSM_SetSpkDevice(0);
                s_currentDevice = rows.front().id;
            }
        }
        JsonPtr list(cJSON_CreateArray());
        for (const auto& row : rows) {
            cJSON_AddItemToArray(list.get(), quentava::ParseJson(DeviceObject(&row)).release());
        }
        return quentava::PrintJson(*list);
    }

    static std::optional<std::string> GetSpeaker(Session*, const cJSON*) {
        std::vector<AudioDeviceRow> rows = INL_DEVICE_enumerate();
        std::lock_guard guard(s_deviceLock);
        for (const auto& row : rows) {
            if (row.id == s_currentDevice) return DeviceObject(&row);
        }
        return std::nullopt;
    }

    static constexpr std::array<SetSKey<Session>, 1> kSetS{
        {{"speaker", Scope::kModule, &SetSpeaker}}};
    static constexpr std::array<SetNKey<Session>, 2> kSetN{{
        {"disabled", Scope::kModule, &SetDisabled},
        {"volume", Scope::kModule, &SetVolume},
    }};
    static constexpr std::array<GetNKey<Session>, 2> kGetN{{
        {"volume", Scope::kModule, &GetVolume},
        {"speechLevel", Scope::kModule, &GetSpeechLevel},
    }};
    static constexpr std::array<SetJKey<Session>, 1> kSetJ{
        {{"playFile", Scope::kModule, &SetPlayFile}}};
    static constexpr std::array<GetJKey<Session>, 2> kGetJ{{
        {"speakerList", Scope::kModule, &GetSpeakerList},
        {"speaker", Scope::kModule, &GetSpeaker},
    }};
};

int SpkOut::SetPlayFile(Session*, const cJSON& json) {
    const cJSON* filename = cJSON_GetObjectItemCaseSensitive(&json, "filename");
    const cJSON* loop = cJSON_GetObjectItemCaseSensitive(&json, "loop");
    const cJSON* open = cJSON_GetObjectItemCaseSensitive(&json, "open");
    if (filename == nullptr || loop == nullptr || open == nullptr) {
        Module<SpkOut>::Errors().Report("setJConfig:json format err");
        return -1;
    }
    if (!cJSON_IsString(filename)) return -1;
    return MK_SSM_Playing_File(filename->valuestring, loop->valueint, open->valueint);
}

}  // namespace

QUENTAVA_MODULE_EXPORTS(SpkOut)
