#include "app/orchestrator/media.h"

#include "app/bridge/events.h"
#include "common/json.h"

namespace quentava {
namespace {

// The module that owns each device kind's keys.
int DeviceModule(int kind) {
    switch (kind) {
        case kDeviceMicrophone:
            return MODULE_AUDIO_CAPTURE;
        case kDeviceSpeaker:
            return MODULE_AUDIO_PLAYBACK;
        case kDeviceCamera:
            return MODULE_VIDEO_CAPTURE;
        default:
            return -1;
    }
}

std::optional<std::string> Copied(const char* text) {
    if (text == nullptr) return std::nullopt;
    return std::string(text);
}

}  // namespace

Media::Media(std::function<void(int&, int&)> window_size) : window_size_(std::move(window_size)) {
    if (ModuleApi* display = GetModuleApi(MODULE_VIDEO_DISPLAY); display && display->getNConfig) {
        long address = display->getNConfig(nullptr, "draw");
        if (address != 0 && address != -1) draw_ = reinterpret_cast<DisplayDrawFn>(address);
    }
    if (ModuleApi* transport = GetModuleApi(MODULE_TRANSPORT); transport && transport->setNConfig) {
        transport->setNConfig(nullptr, "nmrEventCB",
                              reinterpret_cast<long>(&Media::OnMediaTransportEvent));
    }
}

Media::~Media() {
    draw_ = nullptr;
    Clear();
}

int Media::DrawFrame(int width, int height, SDL_Renderer* renderer, SDL_Texture* page) {
    return draw_ != nullptr ? draw_(width, height, renderer, page) : 0;
}

void Media::Fractions(RenderRect& rect) const {
    int width = 0, height = 0;
    if (window_size_) window_size_(width, height);
    // Single precision, as the page's layout computes them.
    rect.x = width > 0 ? double(float(rect.pixel_x) / float(width)) : 0;
    rect.w = width > 0 ? double(float(rect.pixel_w) / float(width)) : 0;
    rect.y = height > 0 ? double(float(rect.pixel_y) / float(height)) : 0;
    rect.h = height > 0 ? double(float(rect.pixel_h) / float(height)) : 0;
}

RenderRect Media::CreateRect(int z, double x, double y, double w, double h) {
    std::lock_guard guard(rects_lock_);
    RenderRect rect;
    rect.id = next_rect_id_++;
    rect.kind = 2;
    rect.z = z;
    rect.x = x;
    rect.y = y;
    rect.w = w;
    rect.h = h;
    return rects_[rect.id] = rect;
}

RenderRect Media::CreateRectPx(int x, int y, int z, int w, int h) {
    RenderRect rect;
    rect.kind = 1;
    rect.z = z;
    rect.pixel_x = x;
    rect.pixel_y = y;
    rect.pixel_w = w;
    rect.pixel_h = h;
    Fractions(rect);
    std::lock_guard guard(rects_lock_);
    rect.id = next_rect_id_++;
    return rects_[rect.id] = rect;
}

std::optional<RenderRect> Media::AdjustRect(int id, int z, double x, double y, double w, double h) {
    std::lock_guard guard(rects_lock_);
    auto found = rects_.find(id);
    if (found == rects_.end()) return std::nullopt;
    RenderRect& rect = found->second;
    rect.kind = 2;
    rect.z = z;
    rect.x = x;
    rect.y = y;
    rect.w = w;
    rect.h = h;
    return rect;
}

std::optional<RenderRect> Media::AdjustRectPx(int id, int x, int y, int z, int w, int h) {
    RenderRect values;
    values.pixel_x = x;
    values.pixel_y = y;
    values.pixel_w = w;
    values.pixel_h = h;
    Fractions(values);
    std::lock_guard guard(rects_lock_);
    auto found = rects_.find(id);
    if (found == rects_.end()) return std::nullopt;
    RenderRect& rect = found->second;
    values.id = rect.id;
    values.kind = 1;
    values.z = z;
    values.mid = rect.mid;
    return rect = values;
}

void Media::DestroyRect(int id) {
    std::lock_guard guard(rects_lock_);
    rects_.erase(id);
}

void Media::Clear() {
    {
        std::lock_guard guard(rects_lock_);
        rects_.clear();
    }
    PlayAudio(0, false);
    UpVideo(0, 0, -1);
    UpAudio(0, false);
}

int Media::PlayCamera(int id) {
    std::lock_guard guard(rects_lock_);
    return rects_.count(id) != 0 ? 0 : -1;
}

int Media::PlayVideo(int id, int mid) {
    std::lock_guard guard(rects_lock_);
    auto found = rects_.find(id);
    if (found == rects_.end()) return -1;
    if (found->second.mid == 0) found->second.mid = mid;
    return 0;
}

// Streams, cookies and subscriptions are carried out by the media pipeline.
void Media::PlayAudio(int, bool) {}
void Media::UpVideo(int, int, int) {}
void Media::UpExtraVideo(int, int, int, int) {}
void Media::UpAudio(int, bool) {}
void Media::UpExtraAudio(int, bool) {}
void Media::ForceIFrame(int) {}
void Media::ModifyExpectedBitrate(int, int) {}
void Media::Attach(const std::string&, bool, bool, int) {}
void Media::Detach(const std::string&) {}
void Media::OpenDumps() {}
void Media::CloseDumps() {}
void Media::SetDeviceLoopback(int, bool) {}
void Media::PlayDeviceFile(int, const std::optional<std::string>&, int) {}

void Media::SetCookie(const std::string& cookie) {
    if (ModuleApi* api = GetModuleApi(MODULE_TRANSPORT); api && api->setSConfig) {
        api->setSConfig(nullptr, "cookie", cookie.c_str());
    }
}

void Media::ResetCookie(const std::string& cookie) {
    if (ModuleApi* api = GetModuleApi(MODULE_TRANSPORT); api && api->setSConfig) {
        api->setSConfig(nullptr, "resetcookie", cookie.c_str());
    }
}

void Media::SetUpAudioChannel(bool on) {
    if (ModuleApi* api = GetModuleApi(MODULE_AUDIO_CAPTURE); api && api->setNConfig) {
        api->setNConfig(nullptr, "output", on ? 1 : 0);
    }
}

void Media::SetDeviceMute(int kind, int on) {
    ModuleApi* api = GetModuleApi(DeviceModule(kind));
    if (api && api->setNConfig) api->setNConfig(nullptr, "disabled", on);
}

int Media::GetDeviceSpeechLevel(int kind) {
    ModuleApi* api = GetModuleApi(DeviceModule(kind));
    return api && api->getNConfig ? int(api->getNConfig(nullptr, "speechLevel")) : 0;
}

std::optional<std::string> Media::GetDeviceCameraInfo(int kind, bool extra) {
    if (kind != kDeviceCamera) return std::nullopt;
    ModuleApi* api = GetModuleApi(MODULE_VIDEO_CAPTURE);
    if (!api || !api->getSConfig) return std::nullopt;
    return Copied(api->getSConfig(nullptr, extra ? "extraCameraInfo" : "cameraInfo"));
}

std::optional<std::string> Media::GetDeviceList(int kind) {
    static constexpr const char* kKeys[] = {"micList", "speakerList", "cameraList"};
    ModuleApi* api = GetModuleApi(DeviceModule(kind));
    if (!api || !api->getJConfig) return std::nullopt;
    return Copied(api->getJConfig(nullptr, kKeys[kind], nullptr));
}

std::optional<std::string> Media::GetCurrentDevice(int kind, bool extra) {
    const char* key = kind == kDeviceMicrophone ? "mic"
                      : kind == kDeviceSpeaker  ? "speaker"
                      : extra                   ? "extraCamera"
                                                : "camera";
    ModuleApi* api = GetModuleApi(DeviceModule(kind));
    if (!api || !api->getJConfig) return std::nullopt;
    return Copied(api->getJConfig(nullptr, key, nullptr));
}

void Media::SetCurrentDevice(int kind, const std::string& id, bool is_save, bool extra) {
    ModuleApi* api = GetModuleApi(DeviceModule(kind));
    if (!api) return;
    if (kind == kDeviceCamera) {
        if (extra || !api->setJConfig) return;
        JsonPtr choice(cJSON_CreateObject());
        cJSON_AddStringToObject(choice.get(), "cameraId", id.c_str());
        cJSON_AddBoolToObject(choice.get(), "isSave", is_save);
        api->setJConfig(nullptr, "camera", PrintJson(*choice).c_str());
    } else if (api->setSConfig) {
        api->setSConfig(nullptr, kind == kDeviceMicrophone ? "mic" : "speaker", id.c_str());
    }
}

void Media::SetDeviceVolume(int kind, int value) {
    if (kind == kDeviceCamera) return;
    ModuleApi* api = GetModuleApi(DeviceModule(kind));
    if (api && api->setNConfig) api->setNConfig(nullptr, "volume", value);
}

int Media::GetDeviceVolume(int kind) {
    if (kind == kDeviceCamera) return 0;
    ModuleApi* api = GetModuleApi(DeviceModule(kind));
    return api && api->getNConfig ? int(api->getNConfig(nullptr, "volume")) : 0;
}

int Media::OnMediaTransportEvent(const char* name, const char* json) {
    if (name == nullptr || json == nullptr || !PageHasMainFrame()) return -1;
    std::string event = name;
    if (event == "NMR_Event_NetBandwidth") {
        JsonPtr object(cJSON_CreateObject());
        cJSON_AddStringToObject(object.get(), "method", "notify.media.netBandwidthChange");
        if (JsonPtr params = ParseJson(json))
            cJSON_AddItemToObject(object.get(), "params", params.release());
        EmitEvent(*object);
    } else if (event == "NMR_Event_EMidSwitchTo") {
        JsonPtr parsed = ParseJson(json);
        auto text = [&](const char* member) {
            const cJSON* item = parsed ? cJSON_GetObjectItem(parsed.get(), member) : nullptr;
            return cJSON_IsString(item) ? item->valuestring : "";
        };
        const cJSON* mid = parsed ? cJSON_GetObjectItem(parsed.get(), "mid") : nullptr;
        JsonPtr object(cJSON_CreateObject());
        cJSON_AddStringToObject(object.get(), "method", "notify.media.streamContentChange");
        cJSON* params = cJSON_AddObjectToObject(object.get(), "params");
        cJSON_AddNumberToObject(params, "mid", cJSON_IsNumber(mid) ? mid->valuedouble : 0);
        cJSON_AddStringToObject(params, "nid", text("nid"));
        cJSON_AddStringToObject(params, "name", text("name"));
        cJSON_AddStringToObject(params, "type", text("type"));
        EmitEvent(*object);
    }
    return 0;
}

}  // namespace quentava
