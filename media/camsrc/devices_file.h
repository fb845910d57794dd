// The camera choice kept in "devices.json": {"camera": {"id": ..., "name": ...}} beside whatever
// other members the file holds, which a rewrite keeps.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quentava::camsrc {

struct CameraChoice {
    std::string id;
    std::string name;
};

// The saved choice; nullopt when the file is missing, is not JSON, or has no camera with both an
// id and a name.
std::optional<CameraChoice> ReadCameraChoice(const std::filesystem::path& file);

// Rewrites the file atomically with the choice: a missing file is created, a camera object without
// an id is completed, one with an id is replaced. False when the file could not be written.
bool SaveCameraChoice(const std::filesystem::path& file, const CameraChoice& choice);

}  // namespace quentava::camsrc
