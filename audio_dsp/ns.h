// Decision-directed Wiener suppression over the processed band (K bins), driven by the noise
// estimate (ne.h). Type 1 is the implemented suppressor; the other types exist as names that
// refuse.
#pragma once

#include <cstdint>

#include "audio_dsp/audio_mat.h"

// State of the Wiener suppressor. It owns its three vectors, each nbins long; clean and gain carry
// over between frames, while snr is working space.
struct audio_dsp_ans_wiener {
    uint32_t fft_len;
    uint32_t nbins;
    uint32_t last_bin;
    uint32_t level;
    // Set only when level 0 is loaded, and compared with the bin index inside the band.
    uint32_t low_split;
    uint32_t high_split;
    // 0 until the first frame has seeded clean.
    int32_t started;
    float floor;  // 1.0 selects the level-0 smoothing
    // Bounds for the weight of the previous frame; both stay 0 for a frame length without a table
    // row.
    float alpha_min;
    float alpha_max;
    flt_vec* clean;
    flt_vec* gain;
    flt_vec* snr;
};

struct audio_dsp_ans_omlsa {
    uint32_t fft_len;
    uint32_t low_bin;
    uint32_t last_bin;
    uint32_t width;
    uint32_t level;
    float floor;
    // Each holds width floats and is owned by the struct.
    flt_vec* vectors[15];
};

// type decides which struct handle points to, so it must not change between init and deinit.
struct audio_dsp_ans {
    uint32_t type;
    float floor;
    // Owned; null when the chosen init failed.
    void* handle;
};

audio_dsp_ans* audio_dsp_ans_init(uint32_t type, uint32_t sample_rate, uint32_t frame_ms,
                                  uint32_t level);
int audio_dsp_ans_level_reset(audio_dsp_ans* ans, uint32_t level);
int audio_dsp_ans_process_frame(audio_dsp_ans* ans, const flt_vec* power, const flt_vec* noise,
                                cpx_vec* spectrum);
int audio_dsp_ans_deinit(audio_dsp_ans* ans);
audio_dsp_ans_wiener* audio_dsp_ans_wiener_init(uint32_t sample_rate, uint32_t frame_ms,
                                                uint32_t level);
int audio_dsp_ans_wiener_level_reset(audio_dsp_ans_wiener* ans, uint32_t level);
int audio_dsp_ans_wiener_process_frame(audio_dsp_ans_wiener* ans, const flt_vec* power,
                                       const flt_vec* noise, cpx_vec* spectrum);
int audio_dsp_ans_wiener_deinit(audio_dsp_ans_wiener* ans);
audio_dsp_ans_omlsa* audio_dsp_ans_omlsa_init(uint32_t sample_rate, uint32_t frame_ms,
                                              uint32_t level);
int audio_dsp_ans_omlsa_level_reset(audio_dsp_ans_omlsa* ans, uint32_t level);
int audio_dsp_ans_omlsa_process_frame(audio_dsp_ans_omlsa* ans);
int audio_dsp_ans_omlsa_deinit(audio_dsp_ans_omlsa* ans);
