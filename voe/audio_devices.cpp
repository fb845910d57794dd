#include "voe/audio_devices.h"

#include <array>
#include <cmath>
#include <limits>

#include "common/json.h"

namespace quentava::voe {

std::vector<AudioDeviceRow> EnumerateDevices(DeviceCount count, DeviceName name) {
    constexpr size_t kText = 256;
    std::vector<AudioDeviceRow> rows;
    const int devices = count();
    for (int i = 0; i < devices && rows.size() < kMaxDeviceRows; ++i) {
        std::array<char, kText> device_name{};
        std::array<char, kText> id{};
        if (name(i, device_name.data(), id.data()) != 0) continue;
        rows.push_back({static_cast<int16_t>(i), id.data(), device_name.data()});
    }
    return rows;
}

const AudioDeviceRow* FindDevice(const std::vector<AudioDeviceRow>& rows, const std::string& id) {
    for (const auto& row : rows) {
        if (row.id == id) return &row;
    }
    return nullptr;
}

std::string DeviceObject(const AudioDeviceRow* row) {
    JsonPtr object(cJSON_CreateObject());
    if (row != nullptr) {
        cJSON_AddStringToObject(object.get(), "id", row->id.c_str());
        cJSON_AddStringToObject(object.get(), "name", row->name.c_str());
    }
    cJSON_AddStringToObject(object.get(), "type", "USB");
    cJSON_AddBoolToObject(object.get(), "enable", true);
    cJSON_AddStringToObject(object.get(), "status", "online");
    return PrintJson(*object);
}

std::optional<unsigned> EngineVolume(int64_t key_value) {
    const double percent = static_cast<int32_t>(key_value & 0xFFFFFFFF);
    const double volume = std::trunc(percent * 255 / 100);
    if (!std::isfinite(volume) || volume < 0 ||
        volume > static_cast<double>(std::numeric_limits<unsigned>::max())) {
        return std::nullopt;
    }
    return static_cast<unsigned>(volume);
}

long KeyVolume(unsigned engine_volume) {
    return static_cast<long>(std::trunc(engine_volume * 100.0 / 255));
}

}  // namespace quentava::voe
