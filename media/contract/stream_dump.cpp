#include "media/contract/stream_dump.h"

#include <array>
#include <mutex>

namespace quentava::contract {

int StreamDump::Switch(const char* path) {
    if (path == nullptr) return -1;
    std::unique_lock guard(lock_);
    file_.reset();
    if (*path != '\0') file_.reset(fopen(path, "wb"));
    return 0;
}

void StreamDump::Write(std::span<const uint8_t> bytes) {
    std::shared_lock guard(lock_);
    if (file_) fwrite(bytes.data(), 1, bytes.size(), file_.get());
}

void StreamDump::WriteRecord(std::span<const uint8_t> bytes) {
    std::shared_lock guard(lock_);
    if (!file_) return;
    auto length = static_cast<uint32_t>(bytes.size());
    std::array<uint8_t, 4> prefix{static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                                  static_cast<uint8_t>(length >> 16),
                                  static_cast<uint8_t>(length >> 24)};
    fwrite(prefix.data(), 1, prefix.size(), file_.get());
    fwrite(bytes.data(), 1, bytes.size(), file_.get());
}

bool StreamDump::open() const {
    std::shared_lock guard(lock_);
    return file_ != nullptr;
}

}  // namespace quentava::contract
