/*
 * Owns the page's rectangles, the audio and video streams and the devices, and turns the page's
 * calls into work on module chains. A stream runs while its object sits in one of the maps or in a
 * rectangle, so starting means inserting and building, and stopping means erasing. Changes to
 * those containers are made under streams_lock_, since StatusReport walks them for the notifier.
 * Transport events take another path: a static callback finds the live object through g_instance
 * and passes them to the page through host_.emit. The last stream switch is kept under a lock of
 * its own.
 */
#include "app/orchestrator/media.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <shared_mutex>

namespace quentava {
namespace {

// The live orchestrator, for the transport's host event callback, which runs on transport threads.
std::shared_mutex g_instance_lock;
Media* g_instance = nullptr;  // guarded by g_instance_lock

JsonPtr Event(const char* method) {
    JsonPtr event(cJSON_CreateObject());
    cJSON_AddStringToObject(event.get(), "method", method);
    return event;
}

// {"mid", "nid", "name", "type"} of a stream switch; zero and empty texts for what is missing.
JsonPtr ContentChange(const char* json) {
    // cJSON's lookups and type tests accept null, so text that does not parse gives the same zero
    // and empty values as missing members.
    JsonPtr parsed = ParseJson(json);
    auto text = [&](const char* name) {
        const cJSON* member = cJSON_GetObjectItemCaseSensitive(parsed.get(), name);
        return cJSON_IsString(member) ? member->valuestring : "";
    };
    const cJSON* mid = cJSON_GetObjectItemCaseSensitive(parsed.get(), "mid");
    JsonPtr params(cJSON_CreateObject());
    cJSON_AddNumberToObject(params.get(), "mid", cJSON_IsNumber(mid) ? mid->valuedouble : 0);
    cJSON_AddStringToObject(params.get(), "nid", text("nid"));
    cJSON_AddStringToObject(params.get(), "name", text("name"));
    cJSON_AddStringToObject(params.get(), "type", text("type"));
    return params;
}

// Appends a stream's status, marked with its mid and direction; none or not JSON is left out.
void AddStatus(cJSON* list, const std::optional<std::string>& status, int mid,
               const char* direction) {
    if (!status) return;
    JsonPtr parsed = ParseJson(*status);
    if (!cJSON_IsObject(parsed.get())) return;
    cJSON_AddNumberToObject(parsed.get(), "mid", mid);
    cJSON_AddStringToObject(parsed.get(), "direction", direction);
    // The list takes ownership, hence release(): otherwise parsed would free the item as well.
    cJSON_AddItemToArray(list, parsed.release());
}

template <class Map>
void EraseOneOrAll(Map& streams, bool all, int mid) {
    if (all) {
        streams.clear();
    } else {
        streams.erase(mid);
    }
}

}  // namespace

Media::Media(const ModuleCalls& calls, MediaHost host)
    : calls_(calls),
      host_(std::move(host)),
      notifier_([this](const std::string& name) { EmitNotification(name); }) {
    draw_ = reinterpret_cast<DrawFn>(calls_.GetN(MODULE_VIDEO_DISPLAY, nullptr, "draw"));
    for (DeviceKind kind : {kMicrophone, kSpeaker, kCamera}) {
        devices_[kind] = MakeMediaDevice(calls_, kind, host_.executable);
    }
    {
        std::unique_lock guard(g_instance_lock);
        g_instance = this;
    }
    // Comes after g_instance is set, so that the first event finds the object. The function's
    // address travels as a long, which must be as wide as a pointer, as on 64-bit Linux.
    calls_.SetN(MODULE_TRANSPORT, nullptr, "nmrEventCB",
                reinterpret_cast<long>(&Media::OnTransportEvent));
}

Media::~Media() {
    {
        // The exclusive lock waits for callbacks that are running; later ones find null and
        // return. The streams and devices go after that, since a callback uses members of this
        // object.
        std::unique_lock guard(g_instance_lock);
        g_instance = nullptr;
    }
    draw_ = nullptr;
    Clear();
    devices_.clear();
}

int Media::DrawFrame(int width, int height, void* renderer, void* page_texture) {
    return draw_ != nullptr ? draw_(width, height, renderer, page_texture) : 0;
}

RenderRect& Media::InsertRect(RenderRect rect) {
    std::lock_guard guard(streams_lock_);
    rect.id = next_rect_id_++;
    return rects_.emplace(rect.id, std::move(rect)).first->second;
}

// Takes no lock, so the map must be changed on the calling thread only; the lock guards those
// changes against StatusReport. The pointer is null for an unknown id and dangles once DestroyRect
// or Clear has removed the rectangle.
RenderRect* Media::FindRect(int id) {
    auto found = rects_.find(id);
    return found != rects_.end() ? &found->second : nullptr;
}

// Pixels to fractions of the window, in single precision.
void Media::Fractions(RenderRect& rect) const {
    // A rectangle at 320 pixels in a window 1280 wide gets x = 0.25; a window side of 0 gives 0
    // rather than a division by zero.
    auto [width, height] = host_.window_size();
    auto part = [](int value, int whole) {
        return whole != 0
                   ? static_cast<double>(static_cast<float>(value) / static_cast<float>(whole))
                   : 0.0;
    };
    rect.x = part(rect.px, width);
    rect.w = part(rect.pw, width);
    rect.y = part(rect.py, height);
    rect.h = part(rect.ph, height);
}

const RenderRect& Media::CreateRect(int z, double x, double y, double w, double h) {
    RenderRect rect;
    rect.kind = RenderRect::kFractions;
    rect.z = z;
    rect.x = x, rect.y = y, rect.w = w, rect.h = h;
    return InsertRect(std::move(rect));
}

const RenderRect& Media::CreateRectPx(int x, int y, int z, int w, int h) {
    RenderRect rect;
    rect.kind = RenderRect::kPixels;
    rect.z = z;
    // Both forms are kept: kind records that pixels were asked for, and the fractions are worked
    // out from the window's size at this moment.
    rect.px = x, rect.py = y, rect.pw = w, rect.ph = h;
    Fractions(rect);
    return InsertRect(std::move(rect));
}

// A moved rectangle moves the chain that fills it.
void Media::Rearrange(RenderRect& rect) {
    // The caller holds streams_lock_. PlayCamera and PlayVideo each drop the other's chain, so at
    // most one of the two is there to move.
    if (rect.preview) {
        rect.preview->SetRect(rect.canvas());
    } else if (rect.remote) {
        rect.remote->BuildOrUpdate(rect.mid, rect.canvas());
    }
}

const RenderRect* Media::AdjustRect(int id, int z, double x, double y, double w, double h) {
    RenderRect* rect = FindRect(id);
    if (rect == nullptr) return nullptr;
    rect->kind = RenderRect::kFractions;
    rect->z = z;
    rect->x = x, rect->y = y, rect->w = w, rect->h = h;
    std::lock_guard guard(streams_lock_);  // moving a chain may create its missing sessions
    Rearrange(*rect);
    return rect;
}

const RenderRect* Media::AdjustRectPx(int id, int x, int y, int z, int w, int h) {
    RenderRect* rect = FindRect(id);
    if (rect == nullptr) return nullptr;
    rect->kind = RenderRect::kPixels;
    rect->z = z;
    rect->px = x, rect->py = y, rect->pw = w, rect->ph = h;
    Fractions(*rect);
    std::lock_guard guard(streams_lock_);
    Rearrange(*rect);
    return rect;
}

void Media::DestroyRect(int id) {
    std::lock_guard guard(streams_lock_);
    rects_.erase(id);  // the rectangle's chains are torn down with it
}

void Media::Clear() {
    ForgetContentChange();
    {
        std::lock_guard guard(streams_lock_);
        rects_.clear();
    }
    // Zero values stand for all streams here: these three calls empty the received audio, the sent
    // video and the sent audio, whatever type is passed.
    PlayAudio(0, false);
    SetUpVideo(UpVideoStream::kCamera, 0, 0, 0, 0);
    SetUpAudio(UpAudioStream::kMicrophone, 0, false);
}

int Media::PlayCamera(int id) {
    RenderRect* rect = FindRect(id);
    if (rect == nullptr) return -1;
    std::lock_guard guard(streams_lock_);
    // A rectangle shows one source, so the remote chain goes before the preview is made; a preview
    // that already exists is kept as it is.
    rect->remote.reset();
    if (!rect->preview) {
        rect->preview = std::make_unique<LocalPreviewChain>(calls_, host_.renderer);
        rect->preview->SetRect(rect->canvas());
    }
    return 0;
}

int Media::PlayVideo(int id, int mid) {
    RenderRect* rect = FindRect(id);
    if (rect == nullptr) return -1;
    std::lock_guard guard(streams_lock_);
    rect->preview.reset();
    if (!rect->remote) {
        rect->remote = std::make_unique<RemoteVideoChain>(calls_, host_.renderer);
        rect->remote->BuildOrUpdate(mid, rect->canvas());
        rect->mid = mid;
    }
    return 0;
}

// Mid and bitrate together choose the action: 7 and 500 start stream 7, or change its bitrate and
// frame rate if it is already there; 7 and 0 stop it; 0 and 0 stop all sent video; 0 with a
// bitrate does nothing. An existing stream keeps its type and interval.
void Media::SetUpVideo(UpVideoStream::Type type, int mid, int bitrate, int fps, int interval) {
    if (mid != 0 && bitrate != 0) {
        auto found = up_video_.find(mid);
        if (found != up_video_.end()) {
            found->second->Change(bitrate, fps);
            return;
        }
        // Held across both the insertion and Build, so that StatusReport cannot meet a half-built
        // stream.
        std::lock_guard guard(streams_lock_);
        auto& stream = up_video_[mid] = std::make_unique<UpVideoStream>(calls_, type);
        stream->Build(mid, bitrate, fps, interval);
        return;
    }
    if (bitrate != 0) return;  // mid 0 with a bitrate
    std::lock_guard guard(streams_lock_);
    EraseOneOrAll(up_video_, mid == 0, mid);
}

void Media::UpVideo(int mid, int bitrate, int interval) {
    SetUpVideo(UpVideoStream::kCamera, mid, bitrate, 30, interval);
}

void Media::UpExtraVideo(int mid, int bitrate, int fps, int interval) {
    // -1 selects the default of 10 frames per second, and higher rates are cut to 30: 15 stays 15,
    // 60 becomes 30.
    SetUpVideo(UpVideoStream::kDesktop, mid, bitrate, fps == -1 ? 10 : std::min(fps, 30), interval);
}

void Media::ForceIFrame(int mid) {
    if (auto found = up_video_.find(mid); found != up_video_.end()) found->second->ForceKeyFrame();
}

void Media::ModifyExpectedBitrate(int mid, int bexpect) {
    if (auto found = up_video_.find(mid); found != up_video_.end())
        found->second->SetBitrate(bexpect);
}

void Media::SetUpAudio(UpAudioStream::Type type, int mid, bool enable) {
    std::lock_guard guard(streams_lock_);
    // When turning off, a mid below 1 stops all sent audio, whereas video takes exactly 0 for
    // that.
    if (!enable) {
        EraseOneOrAll(up_audio_, mid < 1, mid);
        return;
    }
    // Microphone and sound card streams share this map, so a mid carries one of them: enabling it
    // again, even with the other type, changes nothing.
    if (up_audio_.contains(mid)) return;
    auto& stream = up_audio_[mid] = std::make_unique<UpAudioStream>(calls_, type);
    stream->SetBitrate(24);
    stream->Build(mid);
}

void Media::UpAudio(int mid, bool enable) {
    SetUpAudio(UpAudioStream::kMicrophone, mid, enable);
}

void Media::UpExtraAudio(int mid, bool enable) {
    SetUpAudio(UpAudioStream::kSoundCard, mid, enable);
}

void Media::SetUpAudioChannel(bool on) {
    calls_.SetN(MODULE_AUDIO_CAPTURE, nullptr, "output", on ? 1 : 0);
}

void Media::PlayAudio(int mid, bool enable) {
    std::lock_guard guard(streams_lock_);
    // Mid 0 names no single stream: turning it off clears all received audio, turning it on does
    // nothing.
    if (mid == 0) {
        if (!enable) down_audio_.clear();
        return;
    }
    if (!enable) {
        down_audio_.erase(mid);
    } else if (!down_audio_.contains(mid)) {
        down_audio_[mid] = std::make_unique<DownAudioStream>(calls_);
        down_audio_[mid]->Build(mid);
    }
}

// A new cookie is a new call: the previous call's stream switch is not its content.
void Media::SetCookie(const char* cookie) {
    // Forgotten before the cookie is set: a switch that the new call reports at once would
    // otherwise be wiped.
    ForgetContentChange();
    calls_.SetS(MODULE_TRANSPORT, nullptr, "cookie", cookie);
}

void Media::ResetCookie(const char* cookie) {
    ForgetContentChange();
    calls_.SetS(MODULE_TRANSPORT, nullptr, "resetcookie", cookie);
}

void Media::ForgetContentChange() {
    std::lock_guard keep(content_lock_);
    last_content_change_.clear();
}

void Media::OnTransportEvent(const char* name, const char* json) {
    if (name == nullptr || json == nullptr) return;
    // The shared side lets several transport threads in together and keeps the object alive until
    // they leave. The host's emit runs under it, so it must not destroy this object: the
    // destructor would wait for the very call it is in.
    std::shared_lock guard(g_instance_lock);
    if (g_instance != nullptr) g_instance->RaiseTransportEvent(name, json);
}

// Runs on a transport thread, under the instance lock's shared side.
void Media::RaiseTransportEvent(const char* name, const char* json) {
    std::string_view event_name(name);
    if (event_name == "NMR_Event_EMidSwitchTo") {
        // Stored before the page check, so that a switch which comes while there is no page can
        // still be reported by EmitNotification.
        std::lock_guard keep(content_lock_);
        last_content_change_ = json;
    }
    if (host_.has_page && !host_.has_page()) return;
    if (event_name == "NMR_Event_NetBandwidth") {
        JsonPtr event = Event("notify.media.netBandwidthChange");
        if (JsonPtr params = ParseJson(json))
            cJSON_AddItemToObject(event.get(), "params", params.release());
        host_.emit(*event);
    } else if (event_name == "NMR_Event_EMidSwitchTo") {
        JsonPtr event = Event("notify.media.streamContentChange");
        cJSON_AddItemToObject(event.get(), "params", ContentChange(json).release());
        host_.emit(*event);
    }
}

void Media::Attach(const std::string& name, bool get, bool update, int interval) {
    notifier_.Attach(name, get, update, interval);
}

void Media::Detach(const std::string& name) {
    notifier_.Detach(name);
}

JsonPtr Media::StatusReport() {
    JsonPtr params(cJSON_CreateObject());
    cJSON* video = cJSON_AddArrayToObject(params.get(), "video");
    cJSON* audio = cJSON_AddArrayToObject(params.get(), "audio");
    // Held for the whole walk, because the status comes from sessions that the page's calls may
    // delete meanwhile.
    std::lock_guard guard(streams_lock_);
    for (const auto& [mid, stream] : up_video_)
        AddStatus(video, stream->Status(), mid, "up");
    for (const auto& [id, rect] : rects_) {
        if (rect.remote) AddStatus(video, rect.remote->Status(), rect.mid, "down");
    }
    for (const auto& [mid, stream] : up_audio_)
        AddStatus(audio, stream->Status(), mid, "up");
    for (const auto& [mid, stream] : down_audio_)
        AddStatus(audio, stream->Status(), mid, "down");
    return params;
}

void Media::EmitNotification(const std::string& name) {
    if (name == "notify.media.streamStatus") {
        JsonPtr event = Event(name.c_str());
        // StatusReport has released streams_lock_ by the time emit runs, so the host is not called
        // with that lock held.
        cJSON_AddItemToObject(event.get(), "params", StatusReport().release());
        host_.emit(*event);
    } else if (name == "notify.media.streamContentChange") {
        std::string last;
        {
            // Copied, so that the lock is not held while the event is built and emitted.
            std::lock_guard keep(content_lock_);
            last = last_content_change_;
        }
        if (last.empty()) return;
        JsonPtr event = Event(name.c_str());
        cJSON_AddItemToObject(event.get(), "params", ContentChange(last.c_str()).release());
        host_.emit(*event);
    }
}

std::filesystem::path Media::DumpFolder() const {
    time_t now = time(nullptr);
    tm utc{};
    gmtime_r(&now, &utc);
    char day[32];
    snprintf(day, sizeof day, "av_%d%02d%02d", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday);
    std::filesystem::path folder = std::filesystem::path("Debug") / day;
    // The parent goes first, as mkdir makes one level at a time. The results are ignored, which
    // covers folders that already exist.
    mkdir("Debug", 0775);
    mkdir(folder.c_str(), 0775);
    return folder;
}

void Media::OpenDumps() {
    std::filesystem::path folder = DumpFolder();
    auto file = [&](const char* direction, int mid, const char* kind) {
        // Direction up, mid 7 and kind video give up_7.video in the day's folder.
        return (folder / (std::string(direction) + "_" + std::to_string(mid) + "." + kind))
            .string();
    };
    for (const auto& [mid, stream] : up_video_) {
        // Recorded video can be decoded only from a key frame on, so one is asked for as the dump
        // starts.
        stream->ForceKeyFrame();
        stream->Dump(file("up", mid, "video").c_str());
    }
    {
        std::lock_guard guard(streams_lock_);  // a received stream's dump may create sessions
        for (auto& [id, rect] : rects_) {
            if (rect.remote) rect.remote->Dump(file("down", rect.mid, "video").c_str());
        }
    }
    for (const auto& [mid, stream] : up_audio_)
        stream->Dump(file("up", mid, "audio").c_str());
    for (const auto& [mid, stream] : down_audio_)
        stream->Dump(file("down", mid, "audio").c_str());
    // Sent audio goes from 24 to 64 while dumps are open. aecDelay is set without a session, so
    // further streams repeat the same value, and with no sent audio it stays untouched.
    for (auto& [mid, stream] : up_audio_) {
        stream->SetBitrate(64);
        calls_.SetN(MODULE_AUDIO_CAPTURE, nullptr, "aecDelay", 4000);
    }
}

void Media::CloseDumps() {
    for (const auto& [mid, stream] : up_video_)
        stream->Dump("");
    {
        std::lock_guard guard(streams_lock_);
        for (auto& [id, rect] : rects_) {
            if (rect.remote) rect.remote->Dump("");
        }
    }
    for (const auto& [mid, stream] : up_audio_)
        stream->Dump("");
    for (const auto& [mid, stream] : down_audio_)
        stream->Dump("");
    // Goes back to the bitrate that SetUpAudio sets and takes aecDelay from 4000 to 0.
    for (auto& [mid, stream] : up_audio_) {
        stream->SetBitrate(24);
        calls_.SetN(MODULE_AUDIO_CAPTURE, nullptr, "aecDelay", 0);
    }
}

// Null for a kind the constructor did not make. The wrappers below check for it: setters then do
// nothing, the speech level and volume read 0, and texts come back as nullopt.
Media_device* Media::Device(DeviceKind kind) {
    auto found = devices_.find(kind);
    return found != devices_.end() ? found->second.get() : nullptr;
}

void Media::SetDeviceMute(DeviceKind kind, bool on) {
    if (auto* device = Device(kind)) device->SetMute(on);
}

void Media::SetDeviceLoopback(DeviceKind kind, bool on) {
    if (auto* device = Device(kind)) device->SetLoopback(on);
}

void Media::PlayDeviceFile(DeviceKind kind, const char* path, bool loop) {
    if (auto* device = Device(kind)) device->PlayFile(path, loop);
}

int Media::GetDeviceSpeechLevel(DeviceKind kind) {
    auto* device = Device(kind);
    return device != nullptr ? device->GetSpeechLevel() : 0;
}

std::optional<std::string> Media::GetDeviceCameraInfo(DeviceKind kind, bool extra) {
    auto* device = Device(kind);
    return device != nullptr ? device->GetCameraInfo(extra) : std::nullopt;
}

std::optional<std::string> Media::GetDeviceList(DeviceKind kind) {
    auto* device = Device(kind);
    return device != nullptr ? device->GetDeviceList() : std::nullopt;
}

std::optional<std::string> Media::GetCurrentDevice(DeviceKind kind, bool extra) {
    auto* device = Device(kind);
    return device != nullptr ? device->GetCurrentDevice(extra) : std::nullopt;
}

void Media::SetCurrentDevice(DeviceKind kind, const std::string& id, bool isSave, bool extra) {
    if (auto* device = Device(kind)) device->SetCurrentDevice(id, isSave, extra);
}

void Media::SetDeviceVolume(DeviceKind kind, int value) {
    if (auto* device = Device(kind)) device->SetVolume(value);
}

int Media::GetDeviceVolume(DeviceKind kind) {
    auto* device = Device(kind);
    return device != nullptr ? device->GetVolume() : 0;
}

}  // namespace quentava
