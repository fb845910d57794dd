/*
 * Counts bytes and units as a stream moves and turns them into rates when a window closes.
 * AddBytes closes windows, so the rates change only while data flows; Status formats the last
 * result as JSON and clears it once it is stale.
 */
#include "media/wirelink/stream_stats.h"

#include "common/json.h"

namespace wirelink {
namespace {

// The divisions by 5 in AddBytes rely on this length and must change with it.
constexpr int64_t kWindowUs = 5'000'000;
constexpr int64_t kStaleUs = 11'000'000;

const char* FormatOf(int32_t codec) {
    switch (codec) {
        case 1:
        case 3:
            return "opus";
        case 2:
            return "g711a";
        case 4:
            return "g711u";
        case 101:
            return "h264";
        case 102:
            return "h265";
        default:
            return "unknown";
    }
}

}  // namespace

void StreamStats::Audio(int32_t codec) {
    kind_ = kAudio;
    codec_ = codec;
}

void StreamStats::Video(int32_t codec) {
    kind_ = kVideo;
    codec_ = codec;
}

void StreamStats::SetPicture(uint16_t width, uint16_t height) {
    width_.store(width, std::memory_order_relaxed);
    height_.store(height, std::memory_order_relaxed);
}

void StreamStats::AddBytes(uint32_t length, int64_t nowUs) {
    bytes_.fetch_add(length, std::memory_order_relaxed);
    if (nowUs - windowStart_.load() >= kWindowUs) {
        // The exchange reads and clears in one step, so a unit counted by another thread meanwhile
        // goes to the next window. With 150 units and 640000 bytes, the rates become 30 fps and
        // 128000 bytes per second.
        fps_ = static_cast<uint16_t>(units_.exchange(0) / 5);
        byteRate_ = bytes_.exchange(0) / 5;
        windowStart_ = nowUs;
    }
}

std::string StreamStats::Status(int64_t nowUs) {
    quentava::JsonPtr root(cJSON_CreateObject());
    uint32_t bitrate = 0;
    if (nowUs - windowStart_.load() < kStaleUs) {
        // Dividing by 128 is times 8 over 1024: 128000 bytes per second gives 1000.
        bitrate = byteRate_ / 128;
    } else {
        units_ = 0;
        bytes_ = 0;
        byteRate_ = 0;
        windowStart_ = nowUs;
    }
    cJSON_AddNumberToObject(root.get(), "bitrate", bitrate);
    cJSON_AddStringToObject(root.get(), "format", FormatOf(codec_));
    if (kind_ == kAudio) {
        cJSON_AddNumberToObject(root.get(), "samplingrate", 0);
    } else if (kind_ == kVideo) {
        cJSON_AddNumberToObject(root.get(), "fps", fps_);
        cJSON* resolution = cJSON_AddObjectToObject(root.get(), "resolution");
        cJSON_AddNumberToObject(resolution, "w", width_);
        cJSON_AddNumberToObject(resolution, "h", height_);
    }
    return quentava::PrintJson(*root);
}

}  // namespace wirelink
