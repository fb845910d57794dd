// Noise estimation by minimum statistics, and decision-directed Wiener suppression. Both work on
// the processed band (K bins). Type 1 is the implemented estimator and suppressor; the other types
// exist as names that refuse.
#pragma once

#include <cstdint>

#include "audio_dsp/audio_mat.h"

struct audio_dsp_ne_simple {
    uint32_t last_bin;
    uint32_t frames;  // the first frames, stops at 6
    uint32_t frame_ms;
    uint32_t avg_rows;
    uint32_t win_frames;  // 4 s
    float avg_scale;
    flt_vec* min;
    flt_vec* tmp_min;
    flt_vec* since_min;
    flt_mat* hist;  // the last avg_rows power spectra
    flt_vec* avg;
};

struct audio_dsp_ane {
    uint32_t type;
    void* handle;
};

struct audio_dsp_ans_wiener {
    uint32_t fft_len;
    uint32_t nbins;
    uint32_t last_bin;
    uint32_t level;
    uint32_t low_split;
    uint32_t high_split;
    int32_t started;
    float floor;  // 1.0 selects the level-0 smoothing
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
    flt_vec* vectors[15];
};

struct audio_dsp_ans {
    uint32_t type;
    float floor;
    void* handle;
};

audio_dsp_ane* audio_dsp_ane_init(uint32_t type, uint32_t sample_rate, uint32_t frame_ms,
                                  uint32_t unused);
int audio_dsp_ane_process_frame(audio_dsp_ane* ane, const flt_vec* power, flt_vec* noise,
                                const void* unused = nullptr);
int audio_dsp_ane_deinit(audio_dsp_ane* ane);
audio_dsp_ne_simple* audio_dsp_ne_simple_init(uint32_t sample_rate, uint32_t frame_ms);
int audio_dsp_ne_simple_process(audio_dsp_ne_simple* ne, const flt_vec* power, flt_vec* noise);
int audio_dsp_ne_simple_deinit(audio_dsp_ne_simple* ne);
void* audio_dsp_ne_imcra_init();
int audio_dsp_ne_imcra_deinit(void* ne);
int audio_dsp_ne_imcra_process(void* ne);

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
