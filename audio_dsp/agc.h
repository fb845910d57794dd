// The two time-domain stages after synthesis. The AGC steers near-end speech slowly towards a
// target RMS level, adapting only on speech frames while the far end is quiet. The DRC limits
// peaks block by block with a one-block look-ahead.
#pragma once

#include <cstdint>

#include "audio_dsp/audio_mat.h"
#include "audio_dsp/bands.h"

struct audio_dsp_agc {
    uint32_t frame_len;
    uint32_t fft_len;
    uint32_t frames;      // frames processed while the far end was quiet
    uint32_t speech_run;  // consecutive speech frames
    uint32_t band_lo;
    uint32_t band_hi;
    uint32_t speech_hi;
    uint32_t speech_lo;
    uint32_t hist_count;
    uint32_t hist_pos;
    uint32_t start_frames;
    uint32_t min_hist;
    float win_norm;
    float noise_weight;
    float max_gain;
    float target;
    float gain;
    float gain_prev;
    float gain_step;
    float gain_applied;  // the gain the last frame's ramp ended on
    uint32_t hist_len;
    float* hist;  // mean-square values of adapted frames
};

struct audio_dsp_drc {
    uint32_t block;
    uint32_t block_ms;
    float env;
    float release;
    float slope;
    float limit;
    float gain;
    float full_scale;
    float gate;
    float threshold;
    float out_max;
    float* cur;
    float* prev;
};

audio_dsp_agc* audio_dsp_agc_init(uint32_t sample_rate, uint32_t frame_ms, uint32_t oversampling,
                                  uint32_t start_frames, uint32_t min_hist, float win_norm,
                                  float noise_weight, float max_gain, float init_gain,
                                  float target_dbfs);
int audio_dsp_agc_process_frame(audio_dsp_agc* agc, flt_vec* power, flt_vec* noise,
                                const cpx_vec* spectrum, float* x, uint32_t n,
                                const float* far_power);
int audio_dsp_agc_deinit(audio_dsp_agc* agc);
audio_dsp_drc* audio_dsp_drc_init(uint32_t sample_rate, uint32_t block_ms, float full_scale,
                                  float gate, float threshold, float out_max);
// in and out may be the same array; the output is the input delayed by one block.
int audio_dsp_drc_process_frame(audio_dsp_drc* drc, const float* in, float* out, uint32_t n);
int audio_dsp_drc_deinit(audio_dsp_drc* drc);
