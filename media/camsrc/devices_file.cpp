#include "media/camsrc/devices_file.h"

#include "common/atomic_file.h"
#include "common/json.h"

namespace quentava::camsrc {

std::optional<CameraChoice> ReadCameraChoice(const std::filesystem::path& file) {
    std::optional<std::string> text = ReadWholeFile(file);
    if (!text) return std::nullopt;
    JsonPtr root = ParseJson(*text);
    if (!root) return std::nullopt;
    const cJSON* camera = cJSON_GetObjectItemCaseSensitive(root.get(), "camera");
    const cJSON* id = cJSON_GetObjectItemCaseSensitive(camera, "id");
    const cJSON* name = cJSON_GetObjectItemCaseSensitive(camera, "name");
    if (!cJSON_IsString(id) || !cJSON_IsString(name)) return std::nullopt;
    return CameraChoice{id->valuestring, name->valuestring};
}

bool SaveCameraChoice(const std::filesystem::path& file, const CameraChoice& choice) {
    JsonPtr root;
    if (std::optional<std::string> text = ReadWholeFile(file)) root = ParseJson(*text);
    if (!cJSON_IsObject(root.get())) root.reset(cJSON_CreateObject());
    if (!root) return false;

    cJSON* camera = cJSON_GetObjectItemCaseSensitive(root.get(), "camera");
    if (cJSON_IsObject(camera) && cJSON_GetObjectItemCaseSensitive(camera, "id") == nullptr) {
        cJSON_AddStringToObject(camera, "id", choice.id.c_str());
        cJSON_DeleteItemFromObjectCaseSensitive(camera, "name");
        cJSON_AddStringToObject(camera, "name", choice.name.c_str());
    } else {
        cJSON* fresh = cJSON_CreateObject();
        if (fresh == nullptr) return false;
        cJSON_AddStringToObject(fresh, "id", choice.id.c_str());
        cJSON_AddStringToObject(fresh, "name", choice.name.c_str());
        if (camera != nullptr) {
            cJSON_ReplaceItemInObjectCaseSensitive(root.get(), "camera", fresh);
        } else {
            cJSON_AddItemToObject(root.get(), "camera", fresh);
        }
    }
    return ReplaceFile(file, PrintJson(*root));
}

}  // namespace quentava::camsrc
