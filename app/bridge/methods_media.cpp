#include "app/bridge/methods.h"
#include "app/host/app_context.h"
#include "app/host/window_client.h"
#include "app/orchestrator/media.h"

namespace quentava::bridge {
namespace {

std::shared_ptr<Media> TheMedia() {
    return AppContext::Instance().media;
}

constexpr Type kNum = Type::kNumber;

// The reply of a rectangle method: the parameters as sent, less "rect", with the id last.
Reply RectReply(const cJSON* params, int id) {
    JsonPtr copy(cJSON_Duplicate(params, true));
    cJSON_DeleteItemFromObject(copy.get(), "rect");
    cJSON_AddNumberToObject(copy.get(), "id", id);
    return Result(std::move(copy));
}

bool HasRectId(const cJSON* params) {
    return Has(Member(params, "rect"), {{"id", kNum}});
}
int RectId(const cJSON* params) {
    return IntMember(Member(params, "rect"), "id");
}

Reply CreateRect(const Request& r) {
    const cJSON* p = r.params;
    if (!Has(p, {{"x", kNum}, {"y", kNum}, {"w", kNum}, {"h", kNum}, {"z", kNum}})) {
        return ParamsError();
    }
    auto media = TheMedia();
    if (!media) return ParamsError();
    RenderRect rect =
        media->CreateRect(IntMember(p, "z"), DoubleMember(p, "x"), DoubleMember(p, "y"),
                          DoubleMember(p, "w"), DoubleMember(p, "h"));
    return RectReply(p, rect.id);
}

Reply CreateRectPx(const Request& r) {
    const cJSON* p = r.params;
    if (!Has(p, {{"x", kNum}, {"y", kNum}, {"z", kNum}, {"w", kNum}, {"h", kNum}})) {
        return ParamsError();
    }
    auto media = TheMedia();
    if (!media) return ParamsError();
    RenderRect rect = media->CreateRectPx(IntMember(p, "x"), IntMember(p, "y"), IntMember(p, "z"),
                                          IntMember(p, "w"), IntMember(p, "h"));
    return RectReply(p, rect.id);
}

Reply AdjustRect(const Request& r) {
    const cJSON* p = r.params;
    if (!HasRectId(p) ||
        !Has(p, {{"x", kNum}, {"y", kNum}, {"w", kNum}, {"h", kNum}, {"z", kNum}})) {
        return ParamsError();
    }
    auto media = TheMedia();
    auto rect =
        media ? media->AdjustRect(RectId(p), IntMember(p, "z"), DoubleMember(p, "x"),
                                  DoubleMember(p, "y"), DoubleMember(p, "w"), DoubleMember(p, "h"))
              : std::nullopt;
    return rect ? RectReply(p, rect->id) : ParamsError();
}

Reply AdjustRectPx(const Request& r) {
    const cJSON* p = r.params;
    if (!HasRectId(p) ||
        !Has(p, {{"x", kNum}, {"y", kNum}, {"z", kNum}, {"w", kNum}, {"h", kNum}})) {
        return ParamsError();
    }
    auto media = TheMedia();
    auto rect = media ? media->AdjustRectPx(RectId(p), IntMember(p, "x"), IntMember(p, "y"),
                                            IntMember(p, "z"), IntMember(p, "w"), IntMember(p, "h"))
                      : std::nullopt;
    return rect ? RectReply(p, rect->id) : ParamsError();
}

Reply DestroyRect(const Request& r) {
    if (!Has(r.params, {{"id", kNum}})) return ParamsError();
    if (auto media = TheMedia()) media->DestroyRect(IntMember(r.params, "id"));
    return Empty();
}

Reply Clear(const Request&) {
    if (auto media = TheMedia()) media->Clear();
    return Empty();
}

Reply PlayCamera(const Request& r) {
    if (!HasRectId(r.params)) return ParamsError();
    auto media = TheMedia();
    return media && media->PlayCamera(RectId(r.params)) == 0 ? Empty() : ParamsError();
}

Reply PlayVideo(const Request& r) {
    if (!HasRectId(r.params) || !Has(r.params, {{"mid", kNum}})) return ParamsError();
    // Whether the rectangle exists is not the page's concern here.
    if (auto media = TheMedia()) media->PlayVideo(RectId(r.params), IntMember(r.params, "mid"));
    return Empty();
}

// Methods of a stream id and a switch: media->*action(mid, bEnable != 0).
template <void (Media::*Action)(int, bool)>
Reply StreamSwitch(const Request& r) {
    if (!Has(r.params, {{"mid", kNum}, {"bEnable", kNum}})) return ParamsError();
    if (auto media = TheMedia()) {
        (media.get()->*Action)(IntMember(r.params, "mid"), IntMember(r.params, "bEnable") != 0);
    }
    return Empty();
}

// The optional encoder parameters: a number or -1 when absent.
int EncodeParam(const cJSON* params, const char* name) {
    const cJSON* value = Member(Member(params, "EncodeParams"), name);
    return cJSON_IsNumber(value) ? IntOf(value) : -1;
}

Reply UpVideo(const Request& r) {
    if (!Has(r.params, {{"mid", kNum}, {"bitrate", kNum}})) return ParamsError();
    if (auto media = TheMedia()) {
        media->UpVideo(IntMember(r.params, "mid"), IntMember(r.params, "bitrate"),
                       EncodeParam(r.params, "i-interval"));
    }
    return Empty();
}

Reply UpExtraVideo(const Request& r) {
    if (!Has(r.params, {{"mid", kNum}, {"bitrate", kNum}})) return ParamsError();
    if (auto media = TheMedia()) {
        media->UpExtraVideo(IntMember(r.params, "mid"), IntMember(r.params, "bitrate"),
                            EncodeParam(r.params, "fps"), EncodeParam(r.params, "i-interval"));
    }
    return Empty();
}

Reply ForceIFrame(const Request& r) {
    if (!Has(r.params, {{"mid", kNum}})) return ParamsError();
    if (auto media = TheMedia()) media->ForceIFrame(IntMember(r.params, "mid"));
    return Empty();
}

Reply ModifyExpectedBitrate(const Request& r) {
    if (!Has(r.params, {{"mid", kNum}, {"bexpect", kNum}})) return ParamsError();
    if (auto media = TheMedia()) {
        media->ModifyExpectedBitrate(IntMember(r.params, "mid"), IntMember(r.params, "bexpect"));
    }
    return Empty();
}

Reply SetCookie(const Request& r) {
    if (!IsOf(r.params, Type::kText)) return ParamsError();
    if (auto media = TheMedia()) media->SetCookie(r.params->valuestring);
    return Empty();
}

Reply ResetCookie(const Request& r) {
    if (!Has(r.params, {{"cookie", Type::kText}})) return ParamsError();
    if (auto media = TheMedia()) media->ResetCookie(TextMember(r.params, "cookie"));
    return Empty();
}

Reply SetUpAudioChannel(const Request& r) {
    if (!Has(r.params, {{"channel", kNum}})) return ParamsError();
    if (auto media = TheMedia()) media->SetUpAudioChannel(IntMember(r.params, "channel") != 0);
    return Empty();
}

Reply SetFillColor(const Request& r) {
    const cJSON* p = r.params;
    if (!Has(p, {{"r", kNum}, {"g", kNum}, {"b", kNum}})) return ParamsError();
    if (auto window = AppContext::Instance().window) {
        window->SetFillColor(IntMember(p, "r"), IntMember(p, "g"), IntMember(p, "b"));
    }
    return Empty();
}

template <int Kind, int On>
Reply Mute(const Request&) {
    if (auto media = TheMedia()) media->SetDeviceMute(Kind, On);
    return Empty();
}

Reply PlayMic(const Request& r) {
    if (!IsOf(r.params, Type::kBool)) return ParamsError();
    if (auto media = TheMedia())
        media->SetDeviceLoopback(kDeviceMicrophone, cJSON_IsTrue(r.params));
    return Empty();
}

Reply PlaySpeaker(const Request& r) {
    const cJSON* p = r.params;
    if (p == nullptr || !(cJSON_IsNull(p) || cJSON_IsObject(p))) return ParamsError();
    auto media = TheMedia();
    if (!media) return Empty();
    const cJSON* path = Member(p, "path");
    const cJSON* loop = Member(p, "isLoop");
    if (path == nullptr || loop == nullptr) {
        media->PlayDeviceFile(kDeviceSpeaker, std::nullopt, 1);  // stops what plays
        return Empty();
    }
    std::optional<std::string> file;
    if (IsOf(path, Type::kText)) file = path->valuestring;
    int looping = cJSON_IsTrue(loop) ? 1 : IntOf(loop);
    media->PlayDeviceFile(kDeviceSpeaker, file, looping != 0 ? 1 : 0);
    return Empty();
}

Reply MicIntensity(const Request&) {
    auto media = TheMedia();
    return Result(
        JsonPtr(cJSON_CreateNumber(media ? media->GetDeviceSpeechLevel(kDeviceMicrophone) : 0)));
}

template <bool Extra>
Reply CameraInfo(const Request&) {
    auto media = TheMedia();
    std::optional<std::string> status =
        media ? media->GetDeviceCameraInfo(kDeviceCamera, Extra) : std::nullopt;
    JsonPtr info(cJSON_CreateObject());
    cJSON_AddStringToObject(info.get(), "status", status ? status->c_str() : "");
    return Result(std::move(info));
}

// A module's JSON text as the result, or "{}" without one.
Reply ParsedResult(const std::optional<std::string>& text) {
    JsonPtr value = text ? ParseJson(*text) : nullptr;
    return value ? Result(std::move(value)) : Empty();
}

template <int Kind>
Reply DeviceList(const Request&) {
    auto media = TheMedia();
    return ParsedResult(media ? media->GetDeviceList(Kind) : std::nullopt);
}

template <int Kind, bool Extra>
Reply CurrentDevice(const Request&) {
    auto media = TheMedia();
    return ParsedResult(media ? media->GetCurrentDevice(Kind, Extra) : std::nullopt);
}

template <bool Extra>
Reply SetCamera(const Request& r) {
    if (!Has(r.params, {{"cameraId", Type::kText}, {"isSave", Type::kBool}})) return ParamsError();
    if (auto media = TheMedia()) {
        media->SetCurrentDevice(kDeviceCamera, TextMember(r.params, "cameraId"),
                                cJSON_IsTrue(Member(r.params, "isSave")), Extra);
    }
    return Empty();
}

template <int Kind>
Reply SetDevice(const Request& r) {
    const char* member = Kind == kDeviceMicrophone ? "micId" : "speakerId";
    if (!Has(r.params, {{member, Type::kText}})) return ParamsError();
    if (auto media = TheMedia()) {
        media->SetCurrentDevice(Kind, TextMember(r.params, member), false, false);
    }
    return Empty();
}

template <int Kind>
Reply GetVolume(const Request&) {
    auto media = TheMedia();
    JsonPtr volume(cJSON_CreateObject());
    cJSON_AddNumberToObject(volume.get(), "value", media ? media->GetDeviceVolume(Kind) : 0);
    return Result(std::move(volume));
}

template <int Kind>
Reply SetVolume(const Request& r) {
    const char* member = Kind == kDeviceMicrophone ? "volume" : "value";
    if (!Has(r.params, {{member, kNum}})) return ParamsError();
    if (auto media = TheMedia()) media->SetDeviceVolume(Kind, IntMember(r.params, member));
    return Empty();
}

Reply Nothing(const Request&) {
    return Empty();
}

constexpr MethodRow kMediaMethods[] = {
    {"media_createRect", CreateRect},
    {"media_createRectPx", CreateRectPx},
    {"media_adjustRect", AdjustRect},
    {"media_adjustRectPx", AdjustRectPx},
    {"media_destroyRect", DestroyRect},
    {"media_clear", Clear},
    {"media_playCamera", PlayCamera},
    {"media_playExtraCamera", Nothing},
    {"media_playVideo", PlayVideo},
    {"media_playAudio", StreamSwitch<&Media::PlayAudio>},
    {"media_upVideo", UpVideo},
    {"media_upExtraVideo", UpExtraVideo},
    {"media_upAudio", StreamSwitch<&Media::UpAudio>},
    {"media_upExtraAudio", StreamSwitch<&Media::UpExtraAudio>},
    {"media_forceIFrame", ForceIFrame},
    {"media_modifyExpectedBitrate", ModifyExpectedBitrate},
    {"media_setCookie", SetCookie},
    {"media_resetCookie", ResetCookie},
    {"media_setUpAudioChannel", SetUpAudioChannel},
    {"media_setFillColor", SetFillColor},
    {"media_muteMic", Mute<kDeviceMicrophone, 1>},
    {"media_unmuteMic", Mute<kDeviceMicrophone, 0>},
    {"media_muteSpeaker", Mute<kDeviceSpeaker, 1>},
    {"media_unmuteSpeaker", Mute<kDeviceSpeaker, 0>},
    {"media_playMic", PlayMic},
    {"media_playSpeaker", PlaySpeaker},
    {"media_getMicIntensity", MicIntensity},
    {"media_getCameraInfo", CameraInfo<false>},
    {"media_getExtraCameraInfo", CameraInfo<true>},
    {"camera_getDeviceList", DeviceList<kDeviceCamera>},
    {"camera_getMainCamera", CurrentDevice<kDeviceCamera, false>},
    {"camera_getExtraCamera", CurrentDevice<kDeviceCamera, true>},
    {"camera_setMainCamera", SetCamera<false>},
    {"camera_setExtraCamera", SetCamera<true>},
    {"mic_getDeviceList", DeviceList<kDeviceMicrophone>},
    {"mic_getCurrentMic", CurrentDevice<kDeviceMicrophone, false>},
    {"mic_setCurrentMic", SetDevice<kDeviceMicrophone>},
    {"mic_getVolume", GetVolume<kDeviceMicrophone>},
    {"mic_setVolume", SetVolume<kDeviceMicrophone>},
    {"speaker_getDeviceList", DeviceList<kDeviceSpeaker>},
    {"speaker_getCurrentSpeaker", CurrentDevice<kDeviceSpeaker, false>},
    {"speaker_setCurrentSpeaker", SetDevice<kDeviceSpeaker>},
    {"speaker_getVolume", GetVolume<kDeviceSpeaker>},
    {"speaker_setVolume", SetVolume<kDeviceSpeaker>},
};

}  // namespace

std::span<const MethodRow> MediaMethods() {
    return kMediaMethods;
}

const MethodRow* FindMethod(const std::string& name) {
    for (auto table : {AppMethods(), MediaMethods()}) {
        for (const MethodRow& row : table) {
            if (name == row.name) return &row;
        }
    }
    return nullptr;
}

}  // namespace quentava::bridge
