// What the two audio modules share about devices: the rows of a device list, the JSON object that
// describes one device to the page, and the mapping between the page's volume (percent) and the
// engine's volume scale (0..255).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quentava::voe {

struct AudioDeviceRow {
    int16_t index = -1;  // the engine's device index
    std::string id;
    std::string name;
};

inline constexpr size_t kMaxDeviceRows = 10;

// The engine's devices as the two queries report them, at most 10 rows; a device whose query fails
// is left out.
using DeviceCount = int (*)();
using DeviceName = int (*)(int index, char* name, char* id);
std::vector<AudioDeviceRow> EnumerateDevices(DeviceCount count, DeviceName name);

// The first row with that id, or null.
const AudioDeviceRow* FindDevice(const std::vector<AudioDeviceRow>& rows, const std::string& id);

// {"id", "name", "type": "USB", "enable": true, "status": "online"}; without a row only the last
// three members.
std::string DeviceObject(const AudioDeviceRow* row);

// The engine volume for a "volume" key: the low 32 bits of the value as a signed percentage, times
// 255 / 100, truncated. None when the result is not an unsigned 32-bit number (a negative or a
// huge percentage), which would wrap into some volume of the scale.
std::optional<unsigned> EngineVolume(int64_t key_value);

// The percentage that an engine volume reads as.
long KeyVolume(unsigned engine_volume);

}  // namespace quentava::voe
