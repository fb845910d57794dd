/*
 * Reduces reverberation in a spectrum, one frame at a time. For each bin it keeps a smoothed power
 * in a ring of depth slots, takes a decayed copy of the oldest slot as the estimate of the late
 * echo, and turns its share of the current power into a gain. The gain is smoothed over frames,
 * held above a floor and applied to the input. The slots, gain_s and pos carry over between calls,
 * so each stream needs its own record and its frames in order.
 */
#include "audio_dsp/derevb.h"

#include <cmath>
#include <cstdlib>
#include <initializer_list>

#include "audio_dsp/report.h"

audio_dsp_derevb* audio_dsp_derevb_init(uint32_t nbins, uint32_t frame_ms, uint32_t depth,
                                        uint32_t level, float rt60_ms, float jump, float out_gain) {
    DSP_ERR("DER init: %d, %d, %d, %d, %f, %f, %f", static_cast<int>(nbins),
            static_cast<int>(frame_ms), static_cast<int>(depth), static_cast<int>(level),
            static_cast<double>(rt60_ms), static_cast<double>(jump), static_cast<double>(out_gain));
    if (nbins == 0 || depth == 0) {
        DSP_ERR("param err:(%d %d)", static_cast<int>(nbins), static_cast<int>(depth));
        return nullptr;
    }
    auto* dvb = static_cast<audio_dsp_derevb*>(std::calloc(1, sizeof(audio_dsp_derevb)));
    // An array of depth pointers, each to a vector of its own.
    auto** slots = static_cast<flt_vec**>(std::calloc(depth, sizeof(flt_vec*)));  // NOLINT
    if (dvb == nullptr || slots == nullptr) {
        DSP_ERR("malloc err:(%d)", static_cast<int>(sizeof(audio_dsp_derevb)));
        std::free(dvb);
        std::free(slots);
        return nullptr;
    }
    dvb->nbins = nbins;
    dvb->frame_ms = frame_ms;
    dvb->depth = depth;
    dvb->level = level;
    dvb->rt60_ms = rt60_ms;
    dvb->jump = jump;
    // The factor shrinks as the ring spans more time and grows with rt60_ms: 10 ms frames, a depth
    // of 5 and an rt60_ms of 500 give exp(-1.38), about 0.25.
    dvb->decay = std::exp(-2.0f * 6.9077997f * static_cast<float>(frame_ms * depth) / rt60_ms);
    dvb->out_gain = out_gain;
    dvb->floor = level == 1 ? 0.2f : level == 2 ? 0.1f : 0.03f;
    dvb->slots = slots;
    dvb->ratio = matrix_flt_vec_init(nbins);
    dvb->gain_s = matrix_flt_vec_init(nbins);
    bool made = dvb->ratio != nullptr && dvb->gain_s != nullptr;
    for (uint32_t i = 0; made && i < depth; ++i)
        made = (slots[i] = matrix_flt_vec_init(nbins)) != nullptr;
    // slots is already in the record and unfilled entries are null from calloc, so deinit can
    // release a partly built record.
    if (!made) {
        DSP_ERR("malloc err:(%d)", static_cast<int>(sizeof(float) * nbins * (depth + 2)));
        audio_dsp_derevb_deinit(dvb);
        return nullptr;
    }
    // Starting at 1 lets the first frames through at full level instead of fading in.
    for (uint32_t k = 0; k < nbins; ++k)
        dvb->gain_s->data[k] = 1.0f;
    return dvb;
}

int audio_dsp_derevb_process_frame(audio_dsp_derevb* dvb, const cpx_vec* in, cpx_vec* out) {
    if (dvb == nullptr || in == nullptr || out == nullptr) {
        DSP_ERR("param err:(%p %p %p)", P(dvb), P(in), P(out));
        return -1;
    }
    if (in->len != dvb->nbins || out->len != dvb->nbins) {
        DSP_ERR("param err:(%p %p %p)", P(dvb), P(in), P(out));
        return -1;
    }
    const uint32_t i = dvb->pos;
    // p and dvb->ratio are the same vector: it holds the power until the division below replaces
    // it, so every use of the power must come first.
    flt_vec* p = dvb->ratio;
    flt_vec* slot = dvb->slots[i];
    const flt_vec* previous = dvb->slots[i == 0 ? dvb->depth - 1 : i - 1];
    matrix_cpx_vec_power(in, p);
    matrix_flt_vec_copy(p, slot);
    matrix_flt_vec_scale(slot, 0.05f);
    matrix_flt_vec_pariwise_bias(slot, previous, 0.95f);
    for (uint32_t k = 0; k < dvb->nbins; ++k) {
        // A sudden rise skips the smoothing: previous 1 and power 10 smooth to 1.45, and with a
        // jump of 3 the limit is 4.35, so the slot takes 10.
        if (p->data[k] > slot->data[k] * dvb->jump) slot->data[k] = p->data[k];
    }
    const uint32_t n = (i + 1) % dvb->depth;
    flt_vec* oldest = dvb->slots[n];
    // Scaling in place is fine when depth is above 1, because the next frame overwrites this slot.
    matrix_flt_vec_scale(oldest, dvb->decay);
    matrix_flt_vec_dot_division(oldest, p, dvb->ratio);
    for (uint32_t k = 0; k < dvb->nbins; ++k) {
        // The root turns a power ratio into an amplitude ratio: 0.25 gives a gain of 0.5, and a
        // ratio of 1 or more gives 0.
        const float g = 1.0f - std::sqrt(dvb->ratio->data[k]);
        dvb->ratio->data[k] = g > 0.0f ? g : 0.0f;
    }
    matrix_flt_vec_scale(dvb->gain_s, 0.9f);
    matrix_flt_vec_pariwise_bias(dvb->gain_s, dvb->ratio, 0.1f);
    // The floor is written back into gain_s, so the next frame's smoothing starts from the raised
    // value.
    matrix_flt_vec_max_value(dvb->gain_s, dvb->gain_s, dvb->floor);
    matrix_cpx_vec_dot_product_flt(in, dvb->gain_s, out);
    matrix_cpx_vec_scale(out, dvb->out_gain);
    dvb->pos = n;
    return 0;
}

int audio_dsp_derevb_level_reset(audio_dsp_derevb* dvb, uint32_t level) {
    if (dvb == nullptr || level < 1 || level > 3) {
        DSP_ERR("param err:(%p %d)", P(dvb), static_cast<int>(level));
        return -1;
    }
    // Level 3 floors at 0.3 here but at 0.03 when the record is made.
    dvb->floor = level == 1 ? 0.2f : level == 2 ? 0.1f : 0.3f;
    dvb->level = level;
    return 0;
}

int audio_dsp_derevb_deinit(audio_dsp_derevb* dvb) {
    if (dvb == nullptr) {
        DSP_ERR("param err:(%p)", P(dvb));
        return -1;
    }
    for (uint32_t i = 0; i < dvb->depth; ++i) {
        if (dvb->slots[i] != nullptr) matrix_flt_vec_free(dvb->slots[i]);
    }
    std::free(dvb->slots);
    if (dvb->ratio != nullptr) matrix_flt_vec_free(dvb->ratio);
    if (dvb->gain_s != nullptr) matrix_flt_vec_free(dvb->gain_s);
    std::free(dvb);
    return 0;
}
