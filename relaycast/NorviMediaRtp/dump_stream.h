// Raw dumps of a session's media, one file per ssrc, switched on and off by the "dump.txt" marker
// in the log folder. The first unit recorded for an ssrc names its file "send" or "recv":
// "<folder>/<send|recv>.<ssrc>_<YYYYMMDDhhmmss UTC>". Audio units (types 80, 120) are preceded by
// their length as 4 little-endian bytes; all others are written bare.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <span>
#include <string>

#include "common/c_handle.h"

namespace relaycast::nmr {

// The file name of a dump opened at time t.
std::string DumpFileName(const std::string& folder, uint32_t ssrc, bool send, std::time_t t);

class DumpStream {
  public:
    void Dump(bool enable, const std::string& folder);
    void Save(uint32_t ssrc, std::span<const uint8_t> data, uint8_t type, bool send);
    bool enabled() const { return enabled_.load(); }

  private:
    using File = quentava::CHandle<FILE, &fclose>;

    std::recursive_mutex lock_;
    std::atomic<bool> enabled_{false};  // read unlocked first, then again under lock_
    std::string folder_;                // guarded by lock_
    std::map<uint32_t, File> files_;    // a null file: the open failed, skip the ssrc
};

}  // namespace relaycast::nmr
