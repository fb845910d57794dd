// The constants of the noise stages for each frame length: the estimator's averaging rows and
// minimum-search window, and the suppressor's smoothing bounds. Internal to the DSP library.
#pragma once

#include <cstdint>

#include "audio_dsp/bands.h"

namespace audio_dsp_noise {

struct FrameRow {
    uint32_t frame_ms;
    uint32_t avg_rows;
    uint32_t win_frames;
    float alpha_min;
    float alpha_max;
};

inline constexpr FrameRow kFrames[] = {
    {4, 14, 1000, 0.99195f, 0.99518f}, {8, 5, 500, 0.984f, 0.9904f},   {10, 5, 400, 0.98f, 0.988f},
    {16, 3, 250, 0.9682f, 0.9809f},    {20, 3, 200, 0.9604f, 0.9761f},
};

inline const FrameRow* FindFrame(uint32_t frame_ms) {
    for (const FrameRow& row : kFrames) {
        if (row.frame_ms == frame_ms) return &row;
    }
    return nullptr;
}

// The bins of the processed band.
inline uint32_t BandBins(uint32_t sample_rate, uint32_t frame_ms) {
    return audio_dsp_get_last_band(sample_rate, frame_ms) -
           audio_dsp_get_first_band(sample_rate, frame_ms) + 1;
}

}  // namespace audio_dsp_noise
