// The audio DSP engine: echo cancellation, residual echo suppression, noise suppression,
// dereverberation, AGC and DRC over 10 ms frames of 16-bit mono audio.
//
// One engine exists per library that links this code. The far-end side (audio_dsp_send_ref_frame)
// and the capture side (audio_dsp_process_async) may be called from two threads at once; the
// control calls may come from a third. Init and deinit must not overlap any other call. Frames are
// exactly N = sample_rate * frame_ms / 1000 samples, read (or, for out, written) only during the
// call.
#pragma once

#include <stdint.h>

#if defined(__GNUC__)
#define AUDIO_DSP_API __attribute__((visibility("default")))
#else
#define AUDIO_DSP_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Engine parameters; twelve 32-bit fields in this order.
typedef struct audio_dsp_param {
    uint32_t frame_ms;       // frame length in milliseconds (10)
    uint32_t sample_rate;    // Hz (16000)
    int32_t reserved;        // not read by the engine (7800)
    uint32_t aec_tail_ms;    // echo tail covered by the canceller (400)
    uint32_t es_mode;        // residual echo suppressor mode (2)
    uint32_t es_level;       // residual echo suppressor level (3)
    uint32_t nr_level;       // noise suppressor level (2)
    float agc_target_dbfs;   // AGC target RMS level (-21.0)
    float agc_noise_weight;  // AGC amplitude weight of the noise estimate (0.25)
    float agc_max_gain;      // AGC largest gain factor (31.6)
    float agc_init_gain;     // AGC gain at start (1.0)
    uint32_t dervb_level;    // dereverberation floor level (2)
} audio_dsp_param;

typedef struct audio_dsp_engine audio_dsp_engine;

// Results of the interface.
enum {
    AUDIO_DSP_OK = 0,
    AUDIO_DSP_ERR = -1,            // invalid handle or argument, or an internal step failed
    AUDIO_DSP_REF_PAUSED = -2,     // far-end side paused
    AUDIO_DSP_CAP_PAUSED = -3,     // capture side paused
    AUDIO_DSP_NO_REF_YET = -4,     // no far-end frame yet
    AUDIO_DSP_REF_SHORT = -5,      // far-end ring short of a frame
    AUDIO_DSP_MIC_SHORT = -6,      // microphone ring short of a frame
    AUDIO_DSP_REF_WRITE = -7,      // far-end ring write failed
    AUDIO_DSP_MIC_WRITE = -8,      // microphone ring write failed
    AUDIO_DSP_REF_TOO_MANY = -9,   // far end 15 or more frames ahead
    AUDIO_DSP_MIC_TOO_MANY = -10,  // capture side 15 or more frames ahead
};

// Module numbers of audio_dsp_set_mod_switch.
enum {
    AUDIO_DSP_MOD_AES = 0,
    AUDIO_DSP_MOD_DVB = 1,
    AUDIO_DSP_MOD_ANS = 2,
    AUDIO_DSP_MOD_AGC = 3,
    AUDIO_DSP_MOD_DRC = 4
};

// Kernel selector: 1 SSE4 (the initial value), 2 AVX2, 3 none, anything else portable.
extern AUDIO_DSP_API int32_t hw_acce_type;

// Creates the engine from a copy of *param; returns the existing engine when one exists, or null.
// The engine is owned by the library and released by audio_dsp_deinit.
AUDIO_DSP_API audio_dsp_engine* audio_dsp_init_with_param(const audio_dsp_param* param);
// As above with the defaults and the two values given (which become the new defaults).
AUDIO_DSP_API audio_dsp_engine* audio_dsp_init(uint32_t frame_ms, uint32_t sample_rate);
AUDIO_DSP_API int audio_dsp_deinit(audio_dsp_engine* handle);

// One step over a far-end frame and a microphone frame that the caller aligned.
AUDIO_DSP_API int audio_dsp_process_sync(audio_dsp_engine* handle, const int16_t* ref,
                                         const int16_t* mic, int16_t* out);
// The asynchronous front end: far-end frames from the playback path, microphone frames from the
// capture path; each side reports its delay in frames, and the first microphone frame aligns the
// two streams by their sum. out always holds audio: the processed frame or, on failure, mic.
AUDIO_DSP_API int audio_dsp_send_ref_frame(audio_dsp_engine* handle, const int16_t* ref,
                                           int spk_dly);
AUDIO_DSP_API int audio_dsp_process_async(audio_dsp_engine* handle, const int16_t* mic,
                                          int16_t* out, int mic_dly);

// side non-zero: the far-end side; 0: the capture side.
AUDIO_DSP_API int audio_dsp_aec_pause(audio_dsp_engine* handle, int side);
AUDIO_DSP_API int audio_dsp_aec_resume(audio_dsp_engine* handle, int side);
AUDIO_DSP_API int audio_dsp_reset(audio_dsp_engine* handle);
AUDIO_DSP_API int audio_dsp_set_mod_switch(audio_dsp_engine* handle, unsigned module,
                                           unsigned value);
AUDIO_DSP_API int audio_dsp_set_dmp_switch(audio_dsp_engine* handle, unsigned value);
AUDIO_DSP_API int audio_dsp_set_log_dir(const char* dir);
AUDIO_DSP_API int audio_dsp_set_dmp_dir(const char* dir);
AUDIO_DSP_API int audio_dsp_get_version(int* version, int* build);

#ifdef __cplusplus
}
#endif
