// The linear echo canceller. In each bin of the processed band two complex multi-tap filters run
// over the last L far-end spectra: a background filter adapted by normalised LMS every frame, and a
// foreground filter that takes background coefficients only where they prove better. Each bin puts
// out whichever of the two residuals or the microphone bin has the least power. The canceller also
// finds the tap that carries the most echo and hands the far end, delayed by that many frames, to
// the residual echo suppressor.
#pragma once

#include <cstdint>

#include "audio_dsp/audio_mat.h"

struct aec_nlms {
    uint32_t nbins;  // K
    uint32_t taps;   // L
    uint32_t first_band;
    uint32_t last_band;
    uint32_t groups;
    uint32_t group_taps;
    float mu;
    float act_thr;  // far-end energy above which the background filter adapts
    flt_vec* s_mic;
    flt_vec* s_fg;
    flt_vec* s_bg;
    cpx_mat* w_fg;  // L x K, row j holds tap j of every bin
    cpx_mat* w_bg;
};

struct aec_nlms_common {
    uint32_t nbins;
    uint32_t taps;
    uint32_t groups;
    uint32_t group_taps;
    float beta;
    float floor;
    uint32_t* pos;     // per group: the history row of the newest far-end spectrum
    uint32_t delay;    // the tap with the most foreground energy
    flt_vec* ref_sum;  // sum of |X|^2 over the history
    flt_vec* ref_sum_s;
    flt_vec* tap_energy;
    flt_vec* scratch;
    flt_vec* p_mic;
    flt_vec* p_bg;
    flt_vec* p_fg;
    cpx_vec* e_fg;
    cpx_vec* e_bg;
    cpx_vec* scratch_c;
    cpx_mat* history;  // row (pos + j) mod L holds the spectrum of j frames ago
};

struct audio_dsp_aec {
    uint32_t first_band;
    uint32_t last_band;
    uint32_t nbins;
    uint32_t fft_len;
    uint32_t kind;  // 0 NLMS; 1 to 3 are named without an implementation
    uint32_t groups;
    float res_pwr;  // power of the bins put out by the last frame
    float tail_ms;
    float taps_ms;
    float gain;
    float mu;
    aec_nlms* nlms;
};

struct audio_dsp_aec_common {
    uint32_t count;  // frames since reset
    float erle_s;    // smoothed echo return loss enhancement, dB
    aec_nlms_common* nlms_common;
};

audio_dsp_aec* audio_dsp_aec_init(uint32_t frame_ms, uint32_t sample_rate, uint32_t oversampling,
                                  uint32_t groups, uint32_t kind, float tail_ms, float gain,
                                  float mu, float taps_ms);
audio_dsp_aec_common* audio_dsp_aec_common_init(const audio_dsp_aec* aec);
int audio_dsp_aec_input_ref_frame(audio_dsp_aec* aec, audio_dsp_aec_common* common,
                                  const cpx_vec* x);
int audio_dsp_aec_process_frame(audio_dsp_aec* aec, audio_dsp_aec_common* common, const cpx_vec* y,
                                cpx_vec* e);
int audio_dsp_aec_common_update(audio_dsp_aec* aec, audio_dsp_aec_common* common, int flag,
                                const cpx_vec* y);
int audio_dsp_aec_get_spec_ref(audio_dsp_aec* aec, audio_dsp_aec_common* common, cpx_vec* x);
int audio_dsp_aec_reset(audio_dsp_aec* aec);
int audio_dsp_aec_common_reset(audio_dsp_aec_common* common);
int audio_dsp_aec_deinit(audio_dsp_aec* aec);
int audio_dsp_aec_common_deinit(audio_dsp_aec_common* common);
