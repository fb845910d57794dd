// The engine record behind the audio_dsp_ interface. One instance per library, pointed to by
// paudio_proc. The lock serialises processing and the control calls; the far-end and capture sides
// of the front end each touch only their own ring and count outside it.
#pragma once

#include <atomic>
#include <cstdint>

#include "audio_dsp/aec.h"
#include "audio_dsp/aes.h"
#include "audio_dsp/agc.h"
#include "audio_dsp/audio_dsp.h"
#include "audio_dsp/audio_fb.h"
#include "audio_dsp/dbg.h"
#include "audio_dsp/derevb.h"
#include "audio_dsp/ne.h"
#include "audio_dsp/ns.h"
#include "audio_dsp/os.h"
#include "audio_dsp/rbf.h"

struct audio_dsp_engine {
    uint32_t sample_rate;
    uint32_t frame_ms;
    uint32_t frame_len;  // N
    uint32_t fft_len;    // P
    uint32_t first_band;
    uint32_t last_band;
    uint32_t low_band;
    int32_t aes_on;
    int32_t agc_on;
    int32_t ans_on;
    int32_t dvb_on;
    int32_t drc_on;
    std::atomic<int32_t> ref_paused;
    std::atomic<int32_t> cap_paused;
    int32_t dmp_on;
    std::atomic<int32_t> aligned;  // the capture side aligns; reset clears it
    std::atomic<int32_t> ref_seen;
    std::atomic<int32_t> spk_dly;
    int32_t mic_dly;
    std::atomic<uint32_t> ref_cnt;  // written by the far-end side
    std::atomic<uint32_t> cap_cnt;  // written by the capture side
    float win_norm;
    float pow_alpha;
    float ref_pow_s;
    float out_pow_s;
    float act_thr;
    float* work;
    int16_t* ref_frame;
    int16_t* mic_frame;
    audio_win_data* window;
    audio_dsp_aec* aec;
    audio_dsp_aec_common* aec_common;
    audio_dsp_aes* aes;
    audio_dsp_derevb* dvb;
    audio_dsp_ane* ane_res;
    audio_dsp_ane* ane_out;
    audio_dsp_ans* ans;
    audio_dsp_agc* agc;
    audio_dsp_drc* drc;
    audio_dsp_rbf* ref_rbf;
    audio_dsp_rbf* cap_rbf;
    audio_dsp_fb* fb_ref;
    audio_dsp_fb* fb_mic;
    audio_dsp_fb* fb_out;
    audio_dsp_fb* fb_dmp_aec;
    audio_dsp_fb* fb_dmp_aes;
    audio_dsp_fb* fb_dmp_dvb;
    audio_dbg* dbg;  // nothing sets it
    cpx_vec* spec_ref;
    cpx_vec* spec_mic;
    cpx_vec* spec_out;
    flt_vec* pow_ref;
    flt_vec* pow_out;
    flt_vec* noise_res;
    flt_vec* noise_out;
    os_sem lock;
};

extern audio_dsp_engine* paudio_proc;
extern audio_dsp_param audio_param_default;
extern audio_dsp_param audio_param_current;
extern char clogpath_dft[256];
extern char cdmpPath_dft[256];
