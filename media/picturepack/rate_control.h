// The encoder's decisions, apart from FFmpeg: which encode scheme (picture size, frame rate and
// rate limits) a wanted bitrate selects, and which source frames are dropped to hold the frame
// rate. Both take values and times and return values.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace quentava::picturepack {

struct EncodeScheme {
    uint16_t width = 0;
    uint16_t height = 0;
    int64_t target = 0;  // bit/s
    int64_t maximum = 0;
    int64_t minimum = 0;
    uint8_t fps = 0;
};

// Rows from the text of "video_resolution.json" (a JSON array, at most ten rows; rates in kbit/s);
// the default five rows when the text gives none.
std::vector<EncodeScheme> LoadSchemes(std::string_view text);
std::vector<EncodeScheme> DefaultSchemes();

inline constexpr int64_t KilobitsToBitrate(long value) {
    return static_cast<int64_t>(static_cast<uint32_t>(value)) * 1024;
}

struct RateState {
    int64_t wantedBitrate = int64_t{512} * 1024;
    int64_t appliedBitrate = int64_t{512} * 1024;
    uint8_t wantedFps = 30;
    uint8_t appliedFps = 30;
    uint16_t schemeWidth = 0;  // 0 until a scheme is chosen
    uint16_t schemeHeight = 0;
};

// Applies a new wanted frame rate and bitrate before a frame is encoded. True when the encoder has
// to be opened again (the frame rate or the scheme's size changed).
bool ApplyRates(RateState& state, std::span<const EncodeScheme> schemes);

// Drops frames that come faster than the wanted frame rate, in whole steps of five frames per
// second, by the ratio of the two rates.
class FrameGate {
  public:
    // True when the frame arriving at `nowMs` (a monotonic clock) is to be encoded.
    bool Accept(int64_t nowMs, uint8_t wantedFps);

  private:
    bool seen_ = false;
    int64_t lastMs_ = 0;
    uint8_t counter_ = 0;
};

}  // namespace quentava::picturepack
