/*
 * Turns frames of samples into a level that other threads can read. ComputeLevel folds a frame's
 * largest magnitude into a kept peak and, on every third frame without clipping, looks that peak
 * up in a table built at compile time, then quarters it so that the reading falls gradually. A
 * clipping frame skips the lookup and shows 101 at once.
 */
#include "voice_ext/audio_level.h"

#include <array>
#include <cstdlib>

namespace quentava::voice {
namespace {

// Level by kept peak / 100. Each step is listed by the first index at which it holds.
struct Step {
    uint8_t level;
    uint16_t from;
};
constexpr Step kSteps[] = {
    {0, 0},    {3, 2},    {5, 3},     {7, 4},    {9, 5},    {11, 6},   {13, 7},   {15, 8},
    {17, 9},   {19, 10},  {20, 11},   {21, 12},  {22, 13},  {23, 17},  {24, 21},  {25, 25},
    {26, 29},  {27, 33},  {28, 37},   {29, 42},  {30, 46},  {31, 50},  {32, 54},  {33, 58},
    {34, 61},  {35, 65},  {36, 69},   {37, 73},  {38, 77},  {39, 81},  {40, 85},  {41, 89},
    {42, 93},  {43, 97},  {44, 101},  {45, 105}, {46, 109}, {47, 113}, {48, 117}, {49, 121},
    {50, 125}, {51, 129}, {52, 133},  {53, 137}, {54, 141}, {55, 145}, {56, 149}, {57, 153},
    {58, 157}, {59, 161}, {60, 164},  {61, 167}, {62, 170}, {63, 173}, {64, 176}, {65, 179},
    {66, 182}, {67, 185}, {68, 188},  {69, 191}, {70, 194}, {71, 197}, {72, 200}, {73, 203},
    {74, 206}, {75, 209}, {76, 212},  {77, 215}, {78, 218}, {79, 221}, {80, 224}, {81, 227},
    {82, 230}, {83, 233}, {84, 236},  {85, 239}, {86, 242}, {87, 245}, {88, 248}, {89, 251},
    {90, 254}, {91, 258}, {92, 264},  {93, 270}, {94, 276}, {95, 283}, {96, 289}, {97, 295},
    {98, 301}, {99, 309}, {100, 319},
};

constexpr size_t kPermutationSize = 329;

constexpr std::array<uint8_t, kPermutationSize> MakePermutation() {
    std::array<uint8_t, kPermutationSize> table{};
    size_t step = 0;
    for (size_t i = 0; i < table.size(); ++i) {
        // Relies on kSteps rising by from, since step never moves back. The first row starts at 0,
        // so indexes 0 and 1 get level 0 and index 2 gets 3.
        while (step + 1 < std::size(kSteps) && kSteps[step + 1].from <= i)
            ++step;
        table[i] = kSteps[step].level;
    }
    return table;
}

constexpr std::array<uint8_t, kPermutationSize> kPermutation = MakePermutation();
static_assert(kPermutation[200] == 72 && kPermutation[50] == 31 && kPermutation[328] == 100);

constexpr int kFramesPerUpdate = 3;
constexpr int16_t kClipHold = -40;  // a clipping frame holds 101 until the 43rd clean frame

}  // namespace

void AudioLevel::ComputeLevel(std::span<const int16_t> frame) {
    int peak = 0;
    for (int16_t sample : frame)
        peak = std::max(peak, std::abs(static_cast<int>(sample)));
    // The magnitude of -32768 is 32768, which int16_t cannot hold; uncapped, the cast below would
    // give a negative peak.
    peak = std::min(peak, 32767);

    std::lock_guard guard(mutex_);
    kept_peak_ = std::max<int16_t>(kept_peak_, static_cast<int16_t>(peak));
    if (peak >= kClipPeak) {
        level_ = 101;
        frame_count_ = kClipHold;
        return;
    }
    // The kept peak is not cut during the hold after clipping, so the first update afterwards has
    // an index of at least 300 and reads 97 or more.
    if (++frame_count_ < kFramesPerUpdate) return;
    frame_count_ = 0;
    level_full_range_ = kept_peak_;
    // A kept peak of 20000 gives index 200 and level 72; it is then cut to 5000, so three silent
    // frames later index 50 gives 31.
    level_ =
        kPermutation[std::min<size_t>(static_cast<size_t>(kept_peak_ / 100), kPermutationSize - 1)];
    kept_peak_ = static_cast<int16_t>(kept_peak_ >> 2);
}

void AudioLevel::Clear() {
    std::lock_guard guard(mutex_);
    kept_peak_ = 0;
    frame_count_ = 0;
    level_ = 0;
    level_full_range_ = 0;
}

int AudioLevel::Level() const {
    std::lock_guard guard(mutex_);
    return level_;
}

int AudioLevel::LevelFullRange() const {
    std::lock_guard guard(mutex_);
    return level_full_range_;
}

}  // namespace quentava::voice
