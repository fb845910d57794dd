#include "relaycast/NorviMediaRtp/dump_stream.h"

#include <array>

namespace relaycast::nmr {

std::string DumpFileName(const std::string& folder, uint32_t ssrc, bool send, std::time_t t) {
    std::tm utc{};
    gmtime_r(&t, &utc);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return folder + "/" + (send ? "send" : "recv") + "." + std::to_string(ssrc) + "_" + stamp;
}

void DumpStream::Dump(bool enable, const std::string& folder) {
    std::lock_guard guard(lock_);
    enabled_ = enable;
    if (enable) {
        folder_ = folder;
    } else {
        files_.clear();
    }
}

void DumpStream::Save(uint32_t ssrc, std::span<const uint8_t> data, uint8_t type, bool send) {
    if (!enabled_) return;
    std::lock_guard guard(lock_);
    if (!enabled_) return;
    auto it = files_.find(ssrc);
    if (it == files_.end()) {
        std::string name = DumpFileName(folder_, ssrc, send, std::time(nullptr));
        it = files_.emplace(ssrc, File(std::fopen(name.c_str(), "wb"))).first;
    }
    FILE* file = it->second.get();
    if (file == nullptr) return;
    if (type == 80 || type == 120) {
        auto length = static_cast<uint32_t>(data.size());
        std::array<uint8_t, 4> prefix{
            static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
            static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)};
        std::fwrite(prefix.data(), 1, prefix.size(), file);
    }
    if (!data.empty()) std::fwrite(data.data(), 1, data.size(), file);
}

}  // namespace relaycast::nmr
