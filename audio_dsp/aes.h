// The residual echo suppressor. Per bin it compares the coherence of the microphone and the
// canceller's output (high for near-end speech) with that of the delay-aligned far end and the
// microphone (high for echo), decides whether the frame is near-end only, builds a gain from the
// coherences, shapes it by an overdrive that follows how deep the echo has been, and applies it.
#pragma once

#include <cstdint>

#include "audio_dsp/audio_mat.h"

struct audio_dsp_aes {
    uint32_t mode;
    uint32_t level;
    uint32_t first_band;
    uint32_t coh_last;  // last bin of the decision band (0 to 3 kHz)
    uint32_t fft_len;
    int32_t near_state;  // 1 while frames are judged near-end only
    uint32_t warm_frames;
    uint32_t warm_len;
    float tscale;
    float a_pow;
    float a_od;
    float nlp_min;
    float local_min;
    float min_rise;
    float warm_gain;
    float ln_target;
    float overdrive;
    float od_max;
    flt_vec* gain;  // H
    flt_vec* coh_ye;
    flt_vec* coh_xy;
    flt_vec* smooth_w;  // a[k]
    flt_vec* od_w;      // w[k]
    flt_vec* s_yy;
    flt_vec* s_ee;
    flt_vec* s_xx;
    flt_vec* scratch_a;
    flt_vec* scratch_b;
    cpx_vec* c_ye;
    cpx_vec* c_xy;
    cpx_vec* scratch_c;
};

audio_dsp_aes* audio_dsp_aes_init(uint32_t sample_rate, uint32_t frame_ms, uint32_t oversampling,
                                  uint32_t unused, uint32_t level, uint32_t mode);
// outputs[0] is E, processed in place; every output gets the same gain.
int audio_dsp_aes_process_frame(audio_dsp_aes* aes, const cpx_vec* y, const cpx_vec* x,
                                const flt_vec* noise, cpx_vec** outputs, uint32_t count);
int audio_dsp_aes_reset(audio_dsp_aes* aes);
int audio_dsp_aes_deinit(audio_dsp_aes* aes);
// -1 when *a < *b, 1 when larger or either is not a number, 0 when equal.
int audio_dsp_compare_float_data(const void* a, const void* b);
