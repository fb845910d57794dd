// The speech-level meter: 0 to 100 on a scale that rises quickly at low levels, 101 while the
// signal clips. One meter watches the processed microphone signal, one the mixed playout.
//
// Written once per 10 ms frame by the thread that owns the signal; read from any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>

namespace quentava::voice {

class AudioLevel {
  public:
    // A peak of this or more counts as clipping.
    static constexpr int kClipPeak = 30001;

    void ComputeLevel(std::span<const int16_t> frame);
    void Clear();

    int Level() const;           // 0..100, 101 clipping
    int LevelFullRange() const;  // the kept peak at the last update

  private:
    mutable std::mutex mutex_;
    int16_t kept_peak_ = 0;         // guarded by mutex_
    int16_t frame_count_ = 0;       // guarded by mutex_
    uint8_t level_ = 0;             // guarded by mutex_
    int16_t level_full_range_ = 0;  // guarded by mutex_
};

}  // namespace quentava::voice
