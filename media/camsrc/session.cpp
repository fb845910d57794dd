// libcamsrc: the camera and the screen as video sources. Each bound session gets every picture of
// its kind's device as BUF_RAW_FRAME, on that kind's capture thread.
#include <strings.h>

#include <array>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavdevice/avdevice.h>
}

#include "media/camsrc/capture_source.h"
#include "media/camsrc/devices_file.h"
#include "media/contract/module.h"
#include "media/hotplug/hotplug.h"
#include "platform/capture/capture_input.h"

namespace quentava::camsrc {
namespace {

using namespace contract;

constexpr const char* kDevicesFile = "devices.json";
constexpr size_t kMaxCameras = 10;

struct CameraEntry {
    std::string id;
    std::string name;
};

// The camera choice and the device lists; configuration threads only, under `lock`.
struct CameraChoiceState {
    std::mutex lock;
    std::string configuredId, automaticId, deviceName;
    bool useConfigured = false;
    bool autoDetect = false;
    std::vector<CameraEntry> table;  // the system's camera list, at most ten rows
    std::vector<CameraEntry> enums;  // the last enumeration
};

// The system's camera list. This platform keeps none: cameras are only found by enumeration, so
// the table stays empty and no saved choice matches.
std::vector<CameraEntry> CameraList() {
    return {};
}

struct CamSrc;
using Module = contract::Module<CamSrc>;

// The two capture threads; stopped and joined when the process exits.
struct Sources {
    Sources(CaptureSessions& sessions, ErrorText& errors)
        : camera(kCamera, sessions, errors), screen(kScreen, sessions, errors) {}
    CaptureSource camera;
    CaptureSource screen;
};
Sources& Capture();

CameraChoiceState& Choice() {
    static NoDestroy<CameraChoiceState> state;
    return *state;
}

void RefillTable(CameraChoiceState& state) {
    state.table = CameraList();
    if (state.table.size() > kMaxCameras) state.table.resize(kMaxCameras);
}

void OnCameraPlugged(int) {
    std::lock_guard guard(Choice().lock);
    RefillTable(Choice());
    Capture().camera.reopen = true;
}

// Enumerates the devices and, when one has an id, makes it the automatic choice.
void ChooseAutomatically(CameraChoiceState& state) {
    if (std::optional<std::vector<platform::CameraDevice>> found = platform::ListCameras()) {
        std::printf("device size=%d\n", static_cast<int>(found->size()));
        state.enums.clear();
        for (auto& device : *found)
            state.enums.push_back({device.id, device.name});
    }
    const CameraEntry* chosen = nullptr;
    for (const auto& entry : state.enums) {
        if (!entry.id.empty() && entry.name.find(" Front") != std::string::npos) {
            chosen = &entry;
            break;
        }
    }
    for (const auto& entry : state.enums) {
        if (chosen == nullptr && !entry.id.empty()) chosen = &entry;
    }
    if (chosen == nullptr) return;
    state.automaticId = chosen->id;
    state.deviceName = chosen->name;
    state.useConfigured = false;
}

JsonPtr CameraObject(const std::string* id, const std::string& name) {
    JsonPtr object(cJSON_CreateObject());
    if (id != nullptr) cJSON_AddStringToObject(object.get(), "id", id->c_str());
    cJSON_AddStringToObject(object.get(), "name", name.c_str());
    cJSON_AddStringToObject(object.get(), "type", "USB");
    cJSON_AddBoolToObject(object.get(), "enable", true);
    cJSON_AddStringToObject(object.get(), "status", "online");
    return object;
}

const char* StateText(const CaptureSource& source, bool idleReady) {
    if (source.running()) return source.deviceOpen() ? "busy" : "lost";
    return idleReady ? "ready" : "lost";
}

struct CamSrc {
    using Session = CaptureSession;
    static constexpr const char* kHelp =
        "CAMSRC 1.0.0:\n\nSConfig: \n\t camera\t\t\t(id)(W) {id=''}  // if u need desktop-stream, "
        "set id='desktop'\n\t camera\t\t\t(id)(R) {name='', id='', width=0, height=0, fps=0, "
        "type='', mode=''}\n\t\t mode: 'auto':current camera is auto select, 'manual': current "
        "camera is manual select \nNConfig: \nJConfig: \n\t cameraList\t\t(G)(R) : R = [{name:'', "
        "id:''}] \n\t cameraMediaList\t(G)(R): P = {id=''}  R = [{format:, width:0, height:0, "
        "fps:0}]  \n\t\t P->id\t: camera id \n\t\t R->[]->format : media format, eg: I420, with "
        "FOURCC Codes  \n\t\t R->[]->fps : max fps \n";
    static constexpr bool kDeferredDelete = true;  // the capture threads free sessions

    static void Init() {
        av_log_set_flags(AV_LOG_SKIP_REPEATED);
        avdevice_register_all();
        avformat_network_init();
        CameraChoiceState& state = Choice();
        std::lock_guard guard(state.lock);
        RefillTable(state);
        state.autoDetect = true;
        HOTPLUG_set_callback(1, &OnCameraPlugged, nullptr);
        if (std::optional<CameraChoice> saved = ReadCameraChoice(kDevicesFile)) {
            for (const auto& row : state.table) {
                if (row.id == saved->id && row.name == saved->name) {
                    state.configuredId = saved->id;
                    state.deviceName = saved->name;
                    state.useConfigured = true;
                }
            }
        }
    }

    static int Bound(Session& session) {
        uint32_t kind = session.kind;
        if (kind != kCamera && kind != kScreen) {
            Module::Errors().Report("session's camera type unknow:%d", static_cast<int>(kind));
            return -1;
        }
        CaptureSource& source = kind == kCamera ? Capture().camera : Capture().screen;
        if (session.down.unbound()) {
            source.Wake();  // it may be the last one: let the thread see it now
        } else if (session.down.fn() != nullptr) {
            source.EnsureRunning();
        }
        return 0;
    }

    static int SetCameraType(Session* session, const char* value) {
        if (value == nullptr) return -1;
        session->kind = strcasecmp(value, "desktop") == 0 ? kScreen : kCamera;
        return 0;
    }
    static const char* CameraInfo(Session*) {
        bool listed = [] {
            std::lock_guard guard(Choice().lock);
            return !Choice().table.empty();
        }();
        return StateText(Capture().camera, listed);
    }
    static const char* ExtraCameraInfo(Session*) { return StateText(Capture().screen, true); }

    static int SetAutoDetect(Session*, long value) {
        bool on = (value & 0xFF) != 0;
        std::lock_guard guard(Choice().lock);
        if (on != Choice().autoDetect) {
            Choice().autoDetect = on;
            RefillTable(Choice());
            HOTPLUG_set_callback(1, on ? &OnCameraPlugged : nullptr, nullptr);
        }
        return 0;
    }
    static int SetDisabled(Session*, long value) {
        Capture().camera.disabled = static_cast<uint8_t>(value & 0xFF);
        Capture().camera.Wake();
        return 0;
    }
    static long GetDisabled(Session*) { return Capture().camera.disabled; }

    static int SetCamera(Session* session, const cJSON& json) {
        if (session != nullptr) return 0;
        const cJSON* id = cJSON_GetObjectItemCaseSensitive(&json, "cameraId");
        const cJSON* save = cJSON_GetObjectItemCaseSensitive(&json, "isSave");
        if (!cJSON_IsString(id) || !cJSON_IsBool(save)) return 0;
        CameraChoiceState& state = Choice();
        std::lock_guard guard(state.lock);
        for (const auto& row : state.table) {
            if (row.id != id->valuestring) continue;
            state.configuredId = row.id;
            state.deviceName = row.name;
            state.useConfigured = true;
            Capture().camera.reopen = true;
            if (cJSON_IsTrue(save) && !SaveCameraChoice(kDevicesFile, {row.id, row.name})) {
                Module::Errors().Report("cannot save the camera choice in %s", kDevicesFile);
            }
            break;
        }
        return 0;
    }

    static std::optional<std::string> GetCamera(Session*, const cJSON*) {
        CameraChoiceState& state = Choice();
        std::lock_guard guard(state.lock);
        const std::string* id = nullptr;
        if (state.useConfigured && !state.configuredId.empty()) {
            id = &state.configuredId;
        } else if (!state.useConfigured && !state.automaticId.empty()) {
            id = &state.automaticId;
        } else {
            ChooseAutomatically(state);
            if (!state.automaticId.empty()) id = &state.automaticId;
        }
        return PrintJson(*CameraObject(id, state.deviceName));
    }

    static std::optional<std::string> GetCameraList(Session*, const cJSON*) {
        CameraChoiceState& state = Choice();
        std::lock_guard guard(state.lock);
        if (state.configuredId.empty() && state.automaticId.empty()) ChooseAutomatically(state);
        JsonPtr list(cJSON_CreateArray());
        for (const auto& row : state.table)
            cJSON_AddItemToArray(list.get(), CameraObject(&row.id, row.name).release());
        return PrintJson(*list);
    }

    // No camera reports its formats on this platform.
    static std::optional<std::string> GetCameraMediaList(Session*, const cJSON* params) {
        if (params == nullptr) return std::nullopt;
        return std::string("[]");
    }
    static std::optional<std::string> GetExtraCamera(Session*, const cJSON*) {
        return std::nullopt;
    }

    static constexpr std::array<SetSKey<Session>, 1> kSetS{
        {{"cameraType", Scope::kSession, &SetCameraType}}};
    static constexpr std::array<GetSKey<Session>, 2> kGetS{
        {{"cameraInfo", Scope::kModule, &CameraInfo},
         {"extraCameraInfo", Scope::kModule, &ExtraCameraInfo}}};
    static constexpr std::array<SetNKey<Session>, 2> kSetN{
        {{"autoDetect", Scope::kModule, &SetAutoDetect},
         {"disabled", Scope::kModule, &SetDisabled}}};
    static constexpr std::array<GetNKey<Session>, 1> kGetN{
        {{"disabled", Scope::kModule, &GetDisabled}}};
    static constexpr std::array<SetJKey<Session>, 1> kSetJ{{{"camera", Scope::kAny, &SetCamera}}};
    static constexpr std::array<GetJKey<Session>, 4> kGetJ{
        {{"cameraList", Scope::kModule, &GetCameraList},
         {"camera", Scope::kModule, &GetCamera},
         {"cameraMediaList", Scope::kModule, &GetCameraMediaList},
         {"extraCamera", Scope::kModule, &GetExtraCamera}}};
};

Sources& Capture() {
    static Sources sources(Module::Sessions(), Module::Errors());
    return sources;
}

}  // namespace
}  // namespace quentava::camsrc

QUENTAVA_MODULE_EXPORTS(quentava::camsrc::CamSrc)
