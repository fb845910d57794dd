// Dereverberation: predicts the late reverberant power of each bin from the smoothed power a few
// frames earlier, decayed by the room's reverberation time, and subtracts it spectrally with a
// floored, time-smoothed gain and a fixed make-up gain.
#pragma once

#include <cstdint>

#include "audio_dsp/audio_mat.h"

struct audio_dsp_derevb {
    uint32_t nbins;
    uint32_t frame_ms;
    uint32_t depth;  // smoothed spectra kept
    uint32_t pos;    // the current slot
    uint32_t level;
    float rt60_ms;
    float jump;      // a rise above jump x the smoothed power is taken at once
    float decay;     // reverberant power left after depth frames
    float out_gain;  // make-up gain
    float floor;
    flt_vec* ratio;
    flt_vec* gain_s;
    flt_vec** slots;  // depth ring of smoothed power spectra
};

audio_dsp_derevb* audio_dsp_derevb_init(uint32_t nbins, uint32_t frame_ms, uint32_t depth,
                                        uint32_t level, float rt60_ms, float jump, float out_gain);
// in and out may be the same spectrum.
int audio_dsp_derevb_process_frame(audio_dsp_derevb* dvb, const cpx_vec* in, cpx_vec* out);
int audio_dsp_derevb_level_reset(audio_dsp_derevb* dvb, uint32_t level);
int audio_dsp_derevb_deinit(audio_dsp_derevb* dvb);
