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

// The reply of a rectangle method: the parameters as sent with the id last; an adjustment leaves
// out the "rect" that named the rectangle.
Reply RectReply(const cJSON* params, int id, bool adjusted) {
    JsonPtr copy(cJSON_Duplicate(params, true));
    if (adjusted) cJSON_DeleteItemFromObject(copy.get(), "rect");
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
    const RenderRect& rect =
        media->CreateRect(IntMember(p, "z"), DoubleMember(p, "x"), DoubleMember(p, "y"),
                          DoubleMember(p, "w"), DoubleMember(p, "h"));
    return RectReply(p, rect.id, false);
}

Reply CreateRectPx(const Request& r) {
    const cJSON* p = r.params;
    if (!Has(p, {{"x", kNum}, {"y", kNum}, {"z", kNum}, {"w", kNum}, {"h", kNum}})) {
        return ParamsError();
    }
    auto media = TheMedia();
    if (!media) return ParamsError();
    const RenderRect& rect =
        media->CreateRectPx(IntMember(p, "x"), IntMember(p, "y"), IntMember(p, "z"),
                            IntMember(p, "w"), IntMember(p, "h"));
    return RectReply(p, rect.id, false);
}

Reply AdjustRect(const Request& r) {
    const cJSON* p = r.params;
    if (!HasRectId(p) ||
        !Has(p, {{"x", kNum}, {"y", kNum}, {"w", kNum}, {"h", kNum}, {"z", kNum}})) {
        return ParamsError();
    }
    auto media = TheMedia();
    const RenderRect* rect =
        media ? media->AdjustRect(RectId(p), IntMember(p, "z"), DoubleMember(p, "x"),
                                  DoubleMember(p, "y"), DoubleMember(p, "w"), DoubleMember(p, "h"))
              : nullptr;
    return rect ? RectReply(p, rect->id, true) : ParamsError();
}

Reply AdjustRectPx(const Request& r) {
    const cJSON* p = r.params;
    if (!HasRectId(p) ||
        !Has(p, {{"x", kNum}, {"y", kNum}, {"z", kNum}, {"w", kNum}, {"h", kNum}})) {
        return ParamsError();
    }
    auto media = TheMedia();
    const RenderRect* rect =
        media ? media->AdjustRectPx(RectId(p), IntMember(p, "x"), IntMember(p, "y"),
                                    IntMember(p, "z"), IntMember(p, "w"), IntMember(p, "h"))
              : nullptr;
    return rect ? RectReply(p, rect->id, true) : ParamsError();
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
    if (auto media = TheMedia()) media->ResetCookie(TextMember(r.params, "cookie").c_str());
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

template <DeviceKind Kind, bool On>
Reply Mute(const Request&) {
    if (auto media = TheMedia()) media->SetDeviceMute(Kind, On);
    return Empty();
}

Reply PlayMic(const Request& r) {
    if (!IsOf(r.params, Type::kBool)) return ParamsError();
    if (auto media = TheMedia()) media->SetDeviceLoopback(kMicrophone, cJSON_IsTrue(r.params));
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
        media->PlayDeviceFile(kSpeaker, nullptr, true);  // stops what plays
        return Empty();
    }
    int looping = cJSON_IsTrue(loop) ? 1 : IntOf(loop);
    media->PlayDeviceFile(kSpeaker, IsOf(path, Type::kText) ? path->valuestring : nullptr,
                          looping != 0);
    return Empty();
}

Reply MicIntensity(const Request&) {
    auto media = TheMedia();
    return Result(
        JsonPtr(cJSON_CreateNumber(media ? media->GetDeviceSpeechLevel(kMicrophone) : 0)));
}

template <bool Extra>
Reply CameraInfo(const Request&) {
    auto media = TheMedia();
    std::optional<std::string> status =
        media ? media->GetDeviceCameraInfo(kCamera, Extra) : std::nullopt;
    JsonPtr info(cJSON_CreateObject());
    cJSON_AddStringToObject(info.get(), "status", status ? status->c_str() : "");
    return Result(std::move(info));
}

// A module's JSON text as the result, or "{}" without one.
Reply ParsedResult(const std::optional<std::string>& text) {
    JsonPtr value = text ? ParseJson(*text) : nullptr;
    return value ? Result(std::move(value)) : Empty();
}

template <DeviceKind Kind>
Reply DeviceList(const Request&) {
    auto media = TheMedia();
    return ParsedResult(media ? media->GetDeviceList(Kind) : std::nullopt);
}

template <DeviceKind Kind, bool Extra>
Reply CurrentDevice(const Request&) {
    auto media = TheMedia();
    return ParsedResult(media ? media->GetCurrentDevice(Kind, Extra) : std::nullopt);
}

template <bool Extra>
Reply SetCamera(const Request& r) {
    if (!Has(r.params, {{"cameraId", Type::kText}, {"isSave", Type::kBool}})) return ParamsError();
    if (auto media = TheMedia()) {
        media->SetCurrentDevice(kCamera, TextMember(r.params, "cameraId"),
                                cJSON_IsTrue(Member(r.params, "isSave")), Extra);
    }
    return Empty();
}

template <DeviceKind Kind>
Reply SetDevice(const Request& r) {
    const char* member = Kind == kMicrophone ? "micId" : "speakerId";
    if (!Has(r.params, {{member, Type::kText}})) return ParamsError();
    if (auto media = TheMedia()) {
        media->SetCurrentDevice(Kind, TextMember(r.params, member), false, false);
    }
    return Empty();
}

template <DeviceKind Kind>
Reply GetVolume(const Request&) {
    auto media = TheMedia();
    JsonPtr volume(cJSON_CreateObject());
    cJSON_AddNumberToObject(volume.get(), "value", media ? media->GetDeviceVolume(Kind) : 0);
    return Result(std::move(volume));
}

template <DeviceKind Kind>
Reply SetVolume(const Request& r) {
    const char* member = Kind == kMicrophone ? "volume" : "value";
    if (!Has(r.params, {{member, kNum}})) return ParamsError();
    if (auto media = TheMedia()) media->SetDeviceVolume(Kind, IntMember(r.params, member));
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
    {"media_muteMic", Mute<kMicrophone, true>},
    {"media_unmuteMic", Mute<kMicrophone, false>},
    {"media_muteSpeaker", Mute<kSpeaker, true>},
    {"media_unmuteSpeaker", Mute<kSpeaker, false>},
    {"media_playMic", PlayMic},
    {"media_playSpeaker", PlaySpeaker},
    {"media_getMicIntensity", MicIntensity},
    {"media_getCameraInfo", CameraInfo<false>},
    {"media_getExtraCameraInfo", CameraInfo<true>},
    {"camera_getDeviceList", DeviceList<kCamera>},
    {"camera_getMainCamera", CurrentDevice<kCamera, false>},
    {"camera_getExtraCamera", CurrentDevice<kCamera, true>},
    {"camera_setMainCamera", SetCamera<false>},
    {"camera_setExtraCamera", SetCamera<true>},
    {"mic_getDeviceList", DeviceList<kMicrophone>},
    {"mic_getCurrentMic", CurrentDevice<kMicrophone, false>},
    {"mic_setCurrentMic", SetDevice<kMicrophone>},
    {"mic_getVolume", GetVolume<kMicrophone>},
    {"mic_setVolume", SetVolume<kMicrophone>},
    {"speaker_getDeviceList", DeviceList<kSpeaker>},
    {"speaker_getCurrentSpeaker", CurrentDevice<kSpeaker, false>},
    {"speaker_setCurrentSpeaker", SetDevice<kSpeaker>},
    {"speaker_getVolume", GetVolume<kSpeaker>},
    {"speaker_setVolume", SetVolume<kSpeaker>},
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
