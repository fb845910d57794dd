// "config/devices.json" in the working folder: one JSON object shared by the two audio modules,
// each owning one member ({"id": text, "name": text}). A rewrite keeps every other member, whatever
// the file's size, and replaces the file atomically.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quentava::voe {

inline constexpr const char* kDeviceFile = "config/devices.json";

struct DeviceChoice {
    std::string id;
    std::string name;
};

// The member's id and name, when both are texts.
std::optional<DeviceChoice> ReadDeviceChoice(const std::filesystem::path& file, const char* member);

// Records the choice under member. False when the file could not be written (the choice then
// stands unsaved).
bool WriteDeviceChoice(const std::filesystem::path& file, const char* member,
                       const DeviceChoice& choice);

}  // namespace quentava::voe
