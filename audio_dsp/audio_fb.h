// Real transforms over FFTW, the low-delay window and the weighted overlap-add filter bank that
// turns frames of N samples into P/2 + 1 bins (analysis) and back (synthesis). Analysis followed by
// synthesis gives the input back 3N samples later, without its DC component.
#pragma once

#include <fftw3.h>

#include <cstdint>

#include "audio_dsp/audio_mat.h"

struct audio_dsp_fft {
    uint32_t inverse;  // 0 real to complex, 1 complex to real; both unnormalised
    uint32_t n;
    float* time;  // n values
    fftwf_plan plan;
    float* freq;  // n/2 + 1 complex values, real part first
};

struct audio_win_data {
    uint32_t len;
    float* syn;  // the synthesis window w
    float* ana;  // w reversed
};

struct audio_dsp_fb {
    uint32_t type;  // 0 analysis, 1 synthesis
    uint32_t hop;   // N
    uint32_t proc;  // P = oversampling x N
    uint32_t blocks;
    uint32_t buf_len;  // blocks x P
    uint32_t keep;     // buf_len - N
    uint32_t own_fft;
    float* in_buf;                 // analysis history
    float* acc;                    // synthesis accumulator
    const audio_win_data* window;  // lent by the caller
    audio_dsp_fft* fft;
};

audio_dsp_fft* audio_dsp_fft_init(uint32_t n, uint32_t inverse);
int audio_dsp_fft_compute(audio_dsp_fft* fft);
int audio_dsp_ifft_compute(audio_dsp_fft* fft);
int audio_dsp_fft_deinit(audio_dsp_fft* fft);

int audio_idct_compute_float(const double* coefficients, uint32_t count, float* out_syn,
                             float* out_ana, uint32_t len);
audio_win_data* audio_win_data_init(uint32_t len, uint32_t unused_a, uint32_t unused_b);
int audio_win_data_deinit(audio_win_data* window);

// fft may be null: the bank then makes and owns one.
audio_dsp_fb* audio_dsp_fb_init(uint32_t type, uint32_t hop, uint32_t blocks, uint32_t oversampling,
                                const audio_win_data* window, audio_dsp_fft* fft);
int audio_dsp_fb_frqconvert(audio_dsp_fb* bank, const float* x, uint32_t n, cpx_vec* spectrum);
int audio_dsp_fb_timrecover(audio_dsp_fb* bank, const cpx_vec* spectrum, float* y);
int audio_dsp_fb_reset(audio_dsp_fb* bank);
int audio_dsp_fb_deinit(audio_dsp_fb* bank);
