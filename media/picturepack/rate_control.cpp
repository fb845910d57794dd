/*
 * Chooses picture size, frame rate and bitrate for an encoder from a table of schemes, and thins
 * out frames that arrive too fast. LoadSchemes builds the table from JSON or falls back to the
 * built-in one. ApplyRates compares the wanted values in RateState with the applied ones and moves
 * to another row only when the current one no longer holds the bitrate. FrameGate works apart from
 * the table, from arrival times and a wanted rate.
 */
#include "media/picturepack/rate_control.h"

#include <cmath>
#include <cstdlib>
#include <numeric>
#include <optional>

#include "common/json.h"

namespace quentava::picturepack {
namespace {

constexpr size_t kMaxSchemes = 10;

bool Contains(const EncodeScheme& row, int64_t bitrate) {
    return row.minimum <= bitrate && bitrate <= row.maximum;
}

// A row without a picture size can never be encoded.
bool Usable(const EncodeScheme& row) {
    return row.width != 0 && row.height != 0;
}

int64_t DistanceToRange(const EncodeScheme& row, int64_t bitrate) {
    if (bitrate < row.minimum) return row.minimum - bitrate;
    if (bitrate > row.maximum) return bitrate - row.maximum;
    return 0;
}

// The first two rows whose range holds the bitrate: the second only when its target is strictly
// nearer.
std::optional<EncodeScheme> Candidate(std::span<const EncodeScheme> schemes, int64_t bitrate) {
    const EncodeScheme* first = nullptr;
    const EncodeScheme* second = nullptr;
    for (const auto& row : schemes) {
        if (!Usable(row) || !Contains(row, bitrate)) continue;
        if (first == nullptr) {
            first = &row;
        } else {
            second = &row;
            break;
        }
    }
    if (first == nullptr) return std::nullopt;
    // With the default rows, 460 kbit lies in both 480x270 (target 300) and 640x360 (target 600);
    // the distances are 160 and 140, so the second wins. At 450 both are 150 and the first stays.
    if (second != nullptr &&
        std::llabs(second->target - bitrate) < std::llabs(first->target - bitrate)) {
        return *second;
    }
    return *first;
}

// For a first bitrate that lies in no range: the row whose range is nearest, the first on a tie.
std::optional<EncodeScheme> Nearest(std::span<const EncodeScheme> schemes, int64_t bitrate) {
    const EncodeScheme* best = nullptr;
    for (const auto& row : schemes) {
        if (!Usable(row)) continue;
        // With the default rows, 75 kbit is 25 away from both 320x180 and 480x270, so the first is
        // kept; 80 is 30 and 20 away and picks 480x270.
        if (best == nullptr || DistanceToRange(row, bitrate) < DistanceToRange(*best, bitrate)) {
            best = &row;
        }
    }
    if (best == nullptr) return std::nullopt;
    return *best;
}

// A frame rate just asked for wins over the row's own. Otherwise both fields are set together, so
// the next ApplyRates does not see a difference and report a change.
void TakeRowFps(RateState& state, const EncodeScheme& row, bool fpsChanged) {
    if (fpsChanged || row.fps == 0) return;  // a row without a rate keeps the current one
    state.wantedFps = row.fps;
    state.appliedFps = row.fps;
}

}  // namespace

std::vector<EncodeScheme> DefaultSchemes() {
    auto row = [](uint16_t w, uint16_t h, int64_t target, int64_t maximum, int64_t minimum,
                  uint8_t fps) {
        return EncodeScheme{w, h, target * 1024, maximum * 1024, minimum * 1024, fps};
    };
    return {row(320, 180, 50, 50, 50, 15), row(480, 270, 300, 500, 100, 25),
            row(640, 360, 600, 800, 400, 30), row(960, 540, 1350, 2000, 700, 30),
            row(1280, 720, 2500, 4000, 1000, 30)};
}

std::vector<EncodeScheme> LoadSchemes(std::string_view text) {
    JsonPtr root = ParseJson(text);
    std::vector<EncodeScheme> schemes;
    if (cJSON_IsArray(root.get())) {
        const cJSON* element = nullptr;
        cJSON_ArrayForEach(element, root.get()) {
            if (schemes.size() == kMaxSchemes) break;
            // A missing or non-numeric member counts as 0, so a row without a width or height is
            // stored but later passed over by Usable.
            auto number = [element](const char* name) -> long {
                const cJSON* member = cJSON_GetObjectItemCaseSensitive(element, name);
                return cJSON_IsNumber(member) ? static_cast<long>(member->valuedouble) : 0;
            };
            schemes.push_back(
                {static_cast<uint16_t>(number("width")), static_cast<uint16_t>(number("height")),
                 KilobitsToBitrate(number("btarget")), KilobitsToBitrate(number("bmax")),
                 KilobitsToBitrate(number("bmin")), static_cast<uint8_t>(number("fps"))});
        }
    }
    return schemes.empty() ? DefaultSchemes() : schemes;
}

// Returns true when a newly wanted frame rate was taken up or the picture size changed. A new
// bitrate within the same size shows only in appliedBitrate.
bool ApplyRates(RateState& state, std::span<const EncodeScheme> schemes) {
    bool fpsChanged = false;
    if (state.wantedFps != 0 && state.wantedFps != state.appliedFps) {
        state.appliedFps = state.wantedFps;
        fpsChanged = true;
    }

    const int64_t bitrate = state.wantedBitrate;
    const bool inScheme = state.schemeWidth != 0 && state.schemeHeight != 0;
    if (inScheme && bitrate == state.appliedBitrate) return fpsChanged;

    if (inScheme) {
        for (const auto& row : schemes) {
            if (row.width != state.schemeWidth || row.height != state.schemeHeight) continue;
            // The current size is kept as long as its range holds the bitrate, which avoids
            // switching back and forth where ranges overlap: at 640x360 (400 to 800 kbit) a drop
            // to 420 stays, though the target of 480x270 is nearer, and 390 moves down.
            if (Contains(row, bitrate)) {
                state.appliedBitrate = bitrate;
                TakeRowFps(state, row, fpsChanged);
                return fpsChanged;  // new rate values only
            }
            break;
        }
    }

    std::optional<EncodeScheme> row = Candidate(schemes, bitrate);
    // Only the first choice may settle for a row that does not hold the bitrate. Later such a
    // bitrate changes nothing and appliedBitrate keeps its old value, so the next call looks
    // again.
    if (!row && !inScheme) row = Nearest(schemes, bitrate);
    if (!row) return fpsChanged;
    state.appliedBitrate = bitrate;
    bool resized = row->width != state.schemeWidth || row->height != state.schemeHeight;
    state.schemeWidth = row->width;
    state.schemeHeight = row->height;
    TakeRowFps(state, *row, fpsChanged);
    return fpsChanged || resized;
}

bool FrameGate::Accept(int64_t nowMs, uint8_t wantedFps) {
    if (seen_) {
        int64_t dt = nowMs - lastMs_;
        // Both rates are rounded down to multiples of 5, so a wanted rate below 5 lets every frame
        // through.
        int want = wantedFps / 5 * 5;
        int have = 0;
        if (dt > 0) {
            double perSecond = std::trunc(1000.0 / static_cast<double>(dt) / 5.0) * 5.0;
            have = static_cast<int>(std::fmod(perSecond, 256.0));
        }
        if (want > 0 && have > want) {
            int g = std::gcd(have, want);
            ++counter_;
            // Passes want / g frames out of each have / g. Frames 40 ms apart give have 25; with
            // want 15, g is 5, so three pass and two are dropped before the counter restarts.
            if (counter_ > want / g) {
                if (counter_ >= have / g) counter_ = 0;
                // Set for dropped frames too, so dt measures the incoming rate and not the rate of
                // accepted frames.
                lastMs_ = nowMs;
                return false;
            }
        }
    }
    seen_ = true;
    lastMs_ = nowMs;
    return true;
}

}  // namespace quentava::picturepack
