// A session's dump of the units it passes on, switched by its "saveStream" key.
#pragma once

#include <cstdint>
#include <cstdio>
#include <shared_mutex>
#include <span>

#include "common/c_handle.h"

namespace quentava::contract {

class StreamDump {
  public:
    // The "saveStream" rules: null path -1; an open dump is closed first; an empty path only
    // closes; otherwise the file is opened for writing (truncated). A file that does not open
    // leaves no dump, and the answer is 0 either way.
    int Switch(const char* path);

    // Appends the bytes as they are. Writers take the shared side: one session is fed by one
    // thread.
    void Write(std::span<const uint8_t> bytes);

    // Appends one record: the length as a signed 32-bit little-endian integer, then the bytes.
    void WriteRecord(std::span<const uint8_t> bytes);

    bool open() const;

  private:
    using File = CHandle<FILE, fclose>;

    mutable std::shared_mutex lock_;  // open and close exclusive, writes shared
    File file_;                       // guarded by lock_
};

}  // namespace quentava::contract

namespace quentava::contract {

// The "saveStream" session key of every module that dumps through a `dump` member.
template <class Session>
int SwitchStreamDump(Session* session, const char* path) {
    return session->dump.Switch(path);
}

}  // namespace quentava::contract
