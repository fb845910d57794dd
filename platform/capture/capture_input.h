// Where the capture module's two devices come from on Linux. Device "0", the camera, is the first
// video4linux2 capture device; device "1", the screen, is x11grab on the current display. The
// environment may name another FFmpeg input for either, as FORMAT:DEVICE, in QUENTAVA_CAMERA and
// QUENTAVA_SCREEN (video4linux2:/dev/video2, or lavfi:testsrc2=size=1280x720:rate=30).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quentava::platform {

struct CaptureInput {
    std::string format;  // an FFmpeg input format name
    std::string url;     // what that format opens
    bool live = true;    // false: the source runs as fast as it is read and is paced by its times
};

// The input for device "0" or "1"; nullopt for any other device, or for the screen without a
// display.
std::optional<CaptureInput> CaptureInputFor(std::string_view device);

// Parses FORMAT:DEVICE; nullopt when either part is empty.
std::optional<CaptureInput> ParseCaptureInput(std::string_view text);

struct CameraDevice {
    std::string id;    // the device path
    std::string name;  // its description
};

// The cameras the system reports, in device order; nullopt when they cannot be listed.
std::optional<std::vector<CameraDevice>> ListCameras();

}  // namespace quentava::platform
