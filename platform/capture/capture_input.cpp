/*
 * Turns a device id into the FFmpeg format and URL that open it, and lists the cameras libavdevice
 * reports. The id picks an environment variable, and a non-empty value there goes through the
 * FORMAT:DEVICE parser and decides the result, even when it does not parse. Otherwise the camera
 * comes from a scan of /dev and the screen from DISPLAY.
 */
#include "platform/capture/capture_input.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

extern "C" {
#include <libavdevice/avdevice.h>
}

namespace quentava::platform {
namespace {

constexpr std::string_view kCameraFormat = "video4linux2";
constexpr std::string_view kScreenFormat = "x11grab";

bool IsLive(std::string_view format) {
    return format == kCameraFormat || format == "v4l2" || format == kScreenFormat;
}

// The lowest-numbered /dev/videoN.
std::string FirstCameraPath() {
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev", error)) {
        std::string name = entry.path().filename().string();
        // The size check demands a character after "video": all_of is true for an empty range, and
        // stoi below would throw without digits.
        if (name.starts_with("video") && name.size() > 5 &&
            std::all_of(name.begin() + 5, name.end(),
                        [](char c) { return c >= '0' && c <= '9'; })) {
            found.push_back(name);
        }
    }
    if (found.empty()) return "/dev/video0";
    // Compared as numbers, because as text "video10" would sort before "video2".
    std::sort(found.begin(), found.end(), [](const std::string& a, const std::string& b) {
        return std::stoi(a.substr(5)) < std::stoi(b.substr(5));
    });
    return "/dev/" + found.front();
}

}  // namespace

std::optional<CaptureInput> ParseCaptureInput(std::string_view text) {
    // Only the first colon splits, so the device part may hold more: "x11grab::0.0" gives the
    // format "x11grab" and the url ":0.0".
    size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size()) {
        return std::nullopt;
    }
    std::string format(text.substr(0, colon));
    return CaptureInput{format, std::string(text.substr(colon + 1)), IsLive(format)};
}

std::optional<CaptureInput> CaptureInputFor(std::string_view device) {
    const char* variable = device == "0"   ? "QUENTAVA_CAMERA"
                           : device == "1" ? "QUENTAVA_SCREEN"
                                           : nullptr;
    if (variable == nullptr) return std::nullopt;
    // Read when a device opens; nothing writes the environment while devices are in use.
    if (const char* named = std::getenv(variable);  // NOLINT(concurrency-mt-unsafe)
        named != nullptr && *named != '\0') {
        return ParseCaptureInput(named);
    }
    if (device == "0") return CaptureInput{std::string(kCameraFormat), FirstCameraPath(), true};
    const char* display = std::getenv("DISPLAY");  // NOLINT(concurrency-mt-unsafe)
    if (display == nullptr || *display == '\0') return std::nullopt;
    return CaptureInput{std::string(kScreenFormat), display, true};
}

std::optional<std::vector<CameraDevice>> ListCameras() {
    const AVInputFormat* format = av_find_input_format(kCameraFormat.data());
    // Null here means that this FFmpeg build has no such input or that no devices were registered.
    if (format == nullptr) return std::nullopt;
    AVDeviceInfoList* list = nullptr;
    if (avdevice_list_input_sources(format, nullptr, nullptr, &list) < 0) {
        avdevice_free_list_devices(&list);
        return std::nullopt;
    }
    std::vector<CameraDevice> cameras;
    for (int i = 0; i < list->nb_devices; ++i) {
        const AVDeviceInfo* info = list->devices[i];
        cameras.push_back({info->device_name ? info->device_name : "",
                           info->device_description ? info->device_description : ""});
    }
    // The ids and names were copied into strings above, so the list can go.
    avdevice_free_list_devices(&list);
    return cameras;
}

}  // namespace quentava::platform
