#include "voe/device_file.h"

#include "common/atomic_file.h"
#include "common/json.h"

namespace quentava::voe {

std::optional<DeviceChoice> ReadDeviceChoice(const std::filesystem::path& file,
                                             const char* member) {
    std::optional<std::string> text = ReadWholeFile(file);
    if (!text) return std::nullopt;
    JsonPtr root = ParseJson(*text);
    if (!root) return std::nullopt;
    const cJSON* entry = cJSON_GetObjectItemCaseSensitive(root.get(), member);
    const cJSON* id = cJSON_GetObjectItemCaseSensitive(entry, "id");
    const cJSON* name = cJSON_GetObjectItemCaseSensitive(entry, "name");
    if (!cJSON_IsString(id) || !cJSON_IsString(name)) return std::nullopt;
    return DeviceChoice{id->valuestring, name->valuestring};
}

bool WriteDeviceChoice(const std::filesystem::path& file, const char* member,
                       const DeviceChoice& choice) {
    std::optional<std::string> text = ReadWholeFile(file);
    JsonPtr root = text ? ParseJson(*text) : nullptr;
    if (!root || !cJSON_IsObject(root.get())) root.reset(cJSON_CreateObject());
    if (!root) return false;

    cJSON* entry = cJSON_GetObjectItemCaseSensitive(root.get(), member);
    if (cJSON_IsObject(entry) && !cJSON_HasObjectItem(entry, "id")) {
        // A member without an id keeps what else it holds and gains the choice.
        cJSON_DeleteItemFromObjectCaseSensitive(entry, "name");
        cJSON_AddStringToObject(entry, "id", choice.id.c_str());
        cJSON_AddStringToObject(entry, "name", choice.name.c_str());
    } else {
        cJSON* fresh = cJSON_CreateObject();
        if (fresh == nullptr) return false;
        cJSON_AddStringToObject(fresh, "id", choice.id.c_str());
        cJSON_AddStringToObject(fresh, "name", choice.name.c_str());
        if (entry != nullptr) {
            cJSON_ReplaceItemInObjectCaseSensitive(root.get(), member, fresh);
        } else {
            cJSON_AddItemToObject(root.get(), member, fresh);
        }
    }
    return ReplaceFile(file, PrintJson(*root));
}

}  // namespace quentava::voe
