// Noise estimation by minimum statistics over the processed band (K bins), for the noise
// suppressor. Type 1 is the implemented estimator; type 2 exists as a name that refuses.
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
