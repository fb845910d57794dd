/*
 * Levels and limits time-domain samples with two independent stages, each with its own state from
 * init to deinit. The AGC takes its measurements from spectra but applies its gain to samples: it
 * gates on far-end power and speech level, averages a history of frame energies, and moves the
 * gain by a small factor per frame. The DRC follows the peak of each block, maps it through a
 * static curve to a gain, and applies that to the block before. Both ramp linearly between gains,
 * so each call depends on where the previous one ended.
 */
#include "audio_dsp/agc.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "audio_dsp/report.h"

namespace {

float BandSum(const flt_vec* v, uint32_t first, uint32_t last) {
    flt_vec band{};
    matrix_flt_vec_get_subvec(v, first, last, &band);
    return matrix_flt_vec_sum(&band);
}

// The step of the gain towards the need, by how far off it is (r = gain / need).
double Factor(float r) {
    if (r > 4.0f) return 0.89999998;
    if (r > 2.0f) return 0.95999998;
    if (r > 1.414f) return 0.98000002;
    if (r > 1.0f) return 0.995;
    if (r == 1.0f) return 1.0;  // there: hold
    if (r > 0.70709997f) return 1.005;
    if (r > 0.5f) return 1.02;
    return 1.04;  // also when r is not a number
}

}  // namespace

uint32_t audio_dsp_get_first_band(uint32_t, uint32_t) {
    return 0;
}

// The bin width assumes an oversampling of 2: 10 ms frames give 50 Hz, hence 7800 / 50 - 1 = 155
// at 16 kHz and 14000 / 50 - 1 = 279 at any other rate.
uint32_t audio_dsp_get_last_band(uint32_t sample_rate, uint32_t frame_ms) {
    return (sample_rate == 16000 ? 7800 : 14000) / (1000 / (2 * frame_ms)) - 1;
}

audio_dsp_agc* audio_dsp_agc_init(uint32_t sample_rate, uint32_t frame_ms, uint32_t oversampling,
                                  uint32_t start_frames, uint32_t min_hist, float win_norm,
                                  float noise_weight, float max_gain, float init_gain,
                                  float target_dbfs) {
    if (sample_rate != 16000 && sample_rate != 48000) {
        DSP_ERR("sample_rate err(%d)", static_cast<int>(sample_rate));
        return nullptr;
    }
    if (oversampling == 0) {
        DSP_ERR("over_sample err(%d)", 0);
        return nullptr;
    }
    DSP_ERR("AGC init: %d, %d, %d, %d, %d, %f, %f, %f, %f, %f", static_cast<int>(sample_rate),
            static_cast<int>(frame_ms), static_cast<int>(oversampling),
            static_cast<int>(start_frames), static_cast<int>(min_hist),
            static_cast<double>(win_norm), static_cast<double>(noise_weight),
            static_cast<double>(max_gain), static_cast<double>(init_gain),
            static_cast<double>(target_dbfs));
    constexpr uint32_t kHistLen = 100;
    auto* agc = static_cast<audio_dsp_agc*>(std::calloc(1, sizeof(audio_dsp_agc)));
    float* hist = static_cast<float*>(std::calloc(kHistLen, sizeof(float)));
    // A zero frame_ms is caught here, ahead of the division by it below. Either pointer may be
    // null at this point, which free accepts.
    if (agc == nullptr || hist == nullptr || frame_ms == 0) {
        DSP_ERR("malloc err, size(%d)", static_cast<int>(sizeof(audio_dsp_agc)));
        std::free(agc);
        std::free(hist);
        return nullptr;
    }
    // For 10 ms frames and an oversampling of 2 the width is 50 Hz, so the level band starts at
    // bin 2 and the speech band runs from bin 4 to bin 50. At 16 kHz band_hi is 155.
    const uint32_t spacing = 1000 / (frame_ms * oversampling);
    agc->frame_len = sample_rate * frame_ms / 1000;
    agc->fft_len = agc->frame_len * oversampling;
    agc->band_lo = 100 / spacing;
    agc->band_hi = (sample_rate == 48000 ? 14000 : 7800) / spacing - 1;
    agc->speech_hi = 2500 / spacing;
    agc->speech_lo = 200 / spacing;
    agc->start_frames = start_frames;
    // hist_count stops at kHistLen, so a larger min_hist would never be reached and the gain would
    // never adapt.
    agc->min_hist = min_hist < kHistLen ? min_hist : kHistLen;
    agc->win_norm = win_norm;
    agc->noise_weight = noise_weight;
    agc->max_gain = max_gain;
    // Converts decibels to an amplitude where full scale is 1.0: -20 gives 0.1.
    agc->target = std::pow(10.0f, target_dbfs / 20.0f);
    // Equal starting values make the first ramp flat unless that frame already adapts the gain.
    agc->gain = agc->gain_prev = agc->gain_applied = init_gain;
    agc->hist_len = kHistLen;
    agc->hist = hist;
    return agc;
}

int audio_dsp_agc_process_frame(audio_dsp_agc* agc, flt_vec* power, flt_vec* noise,
                                const cpx_vec* spectrum, float* x, uint32_t n,
                                const float* far_power) {
    if (agc == nullptr || power == nullptr || noise == nullptr || spectrum == nullptr ||
        x == nullptr || far_power == nullptr) {
        DSP_ERR("param err(%p %p %p %p %p %p)", P(agc), P(power), P(noise), P(spectrum), P(x),
                P(far_power));
        return -1;
    }
    if (power->len != agc->fft_len / 2 + 1 || noise->len != power->len ||
        spectrum->len != power->len || n == 0) {
        DSP_ERR("dim err(%d %d)", static_cast<int>(power->len), static_cast<int>(agc->fft_len / 2));
        return -1;
    }
    // Summed before band_power is filled from spectrum, so the energy comes from the values the
    // caller passed in. Divided by n, it serves below as the mean square of the frame.
    const float energy = agc->win_norm * BandSum(power, agc->band_lo, agc->band_hi);
    cpx_vec band_spectrum{};
    flt_vec band_power{};
    matrix_cpx_vec_get_subvec(spectrum, agc->band_lo, agc->band_hi, &band_spectrum);
    matrix_flt_vec_get_subvec(power, agc->band_lo, agc->band_hi, &band_power);
    matrix_cpx_vec_power(&band_spectrum, &band_power);
    const float speech = BandSum(power, agc->speech_lo, agc->speech_hi);
    // The noise entries are those of the speech band shifted down by band_lo.
    flt_vec band_noise{};
    // With band_lo 2 and a speech band of 4 to 50, this picks noise entries 2 to 48. speech_lo is
    // never below band_lo, so the differences cannot wrap.
    matrix_flt_vec_get_subvec(noise, agc->speech_lo - agc->band_lo, agc->speech_hi - agc->band_lo,
                              &band_noise);
    // The weight is an amplitude factor, and is squared because the entries are powers.
    matrix_flt_vec_scale(&band_noise, agc->noise_weight * agc->noise_weight);
    const float noise_sum = matrix_flt_vec_sum(&band_noise);

    // Written as a negation so that a far-end power that is not a number counts as quiet. While
    // the far end is loud the speech run, the history and the frame count all stand still and the
    // gain holds.
    if (!(*far_power > 9.9999997e-6f)) {
        bool adapt = false;
        // Speech has to exceed the weighted noise by a factor of 16 in power (12 dB), and the
        // frame needs an RMS above about -50 dB of full scale. Missing either one restarts the
        // run.
        if (speech <= 16.0f * noise_sum ||
            std::sqrt(energy / static_cast<float>(n)) <= 0.0031600001f) {
            agc->speech_run = 0;
        } else {
            agc->speech_run += 1;
            // The third speech frame in a row is the first that may adapt, which keeps short
            // clicks out of the history.
            adapt = agc->speech_run > 2 && agc->frames >= agc->start_frames;
        }
        if (adapt) {
            // The history is a ring: once full, the newest value replaces the oldest. Until then
            // the filled entries sit at the front, so a sum over hist_count entries covers just
            // those.
            agc->hist[agc->hist_pos] = energy / static_cast<float>(n);
            agc->hist_pos = (agc->hist_pos + 1) % agc->hist_len;
            if (agc->hist_count < agc->hist_len) agc->hist_count += 1;
            adapt = agc->hist_count >= agc->min_hist;
        }
        if (adapt) {
            const float mean = matrix_flt_dat_sum(agc->hist, 0, agc->hist_count) /
                               static_cast<float>(agc->hist_count);
            const float rms = std::sqrt(mean);
            float need = agc->target / rms;
            // The negated test also sends a need that is infinite or not a number to max_gain. For
            // example, a target of 0.1 and an RMS of 0.02 need a gain of 5; from a gain of 1, r is
            // 0.2 and the new gain is 1.04.
            if (!(need < agc->max_gain)) need = agc->max_gain;
            const float r = agc->gain_prev / need;
            agc->gain = static_cast<float>(agc->gain_prev * Factor(r));
            agc->gain_step = agc->gain - agc->gain_prev;
        } else if (agc->frames != 0) {
            agc->gain = agc->gain_prev;
            agc->gain_step = 0.0f;
        }
        agc->gain_prev = agc->gain;
        agc->frames += 1;
    }
    // One ramp per frame from where the last frame ended to the gain of this frame: no overshoot,
    // and no ramp repeated while the far end holds the gain.
    const float step = (agc->gain - agc->gain_applied) / static_cast<float>(n);
    for (uint32_t i = 0; i < n; ++i) {
        x[i] = x[i] * (agc->gain_applied + static_cast<float>(i) * step);
    }
    // The last sample stops one step short and the next frame starts on the full gain. From 1.0 to
    // 1.04 over 160 samples the step is 0.00025, the last factor 1.03975 and the next one 1.04.
    agc->gain_applied = agc->gain;
    return 0;
}

int audio_dsp_agc_deinit(audio_dsp_agc* agc) {
    if (agc == nullptr) {
        DSP_ERR("param err(%p)", P(agc));
        return -1;
    }
    std::free(agc->hist);
    std::free(agc);
    return 0;
}

audio_dsp_drc* audio_dsp_drc_init(uint32_t sample_rate, uint32_t block_ms, float full_scale,
                                  float gate, float threshold, float out_max) {
    // A rate in whole kilohertz makes every block a whole number of samples.
    if (sample_rate % 1000 != 0 || sample_rate == 0 || block_ms == 0) {
        DSP_ERR("sample_rate err(%d)", static_cast<int>(sample_rate));
        return nullptr;
    }
    DSP_ERR("DRC init: %d, %d, %f, %f, %f, %f", static_cast<int>(sample_rate),
            static_cast<int>(block_ms), static_cast<double>(full_scale), static_cast<double>(gate),
            static_cast<double>(threshold), static_cast<double>(out_max));
    const uint32_t block = sample_rate * block_ms / 1000;
    auto* drc = static_cast<audio_dsp_drc*>(std::calloc(1, sizeof(audio_dsp_drc)));
    float* cur = static_cast<float*>(std::calloc(block, sizeof(float)));
    float* prev = static_cast<float*>(std::calloc(block, sizeof(float)));
    if (drc == nullptr || cur == nullptr || prev == nullptr) {
        DSP_ERR("malloc failed, size(%d)", static_cast<int>(sizeof(audio_dsp_drc)));
        std::free(drc);
        std::free(cur);
        std::free(prev);
        return nullptr;
    }
    drc->block = block;
    drc->block_ms = block_ms;
    // The decay is 0.99 per millisecond, so a 10 ms block keeps about 0.904 of the envelope's
    // excess over the peak.
    drc->release = static_cast<float>(std::pow(0.99, block_ms));
    // The slope is chosen so that an input peak of 1.0, scaled to full_scale, lands on out_max.
    // With full_scale 2, threshold 0.5 and out_max 0.9 it is 0.4 / 1.5, and the knee gives 1.5 *
    // 0.2667 + 0.5 = 0.9.
    drc->slope = (out_max - threshold) / (full_scale - threshold);
    drc->limit = out_max * 0.99989998f;
    drc->gain = 1.0f;
    drc->full_scale = full_scale;
    // The gate is a divisor in the low-level branch of the curve, so zero is replaced.
    drc->gate = gate == 0.0f ? 1e-6f : gate;
    drc->threshold = threshold;
    drc->out_max = out_max;
    drc->cur = cur;
    drc->prev = prev;
    return drc;
}

int audio_dsp_drc_process_frame(audio_dsp_drc* drc, const float* in, float* out, uint32_t n) {
    if (drc == nullptr || in == nullptr || out == nullptr || n == 0) {
        DSP_ERR("param err(%p %p %p %d)", P(drc), P(in), P(out), static_cast<int>(n));
        return -1;
    }
    if (n % drc->block != 0) {
        DSP_ERR("len & frame_size err(%d %d)", static_cast<int>(n), static_cast<int>(drc->block));
        return -1;
    }
    const uint32_t block = drc->block;
    for (uint32_t b = 0; b < n; b += block) {
        // The input block is copied before the same stretch of out is written, which is what
        // allows both to be one array.
        std::memcpy(drc->cur, in + b, sizeof(float) * block);
        const float peak = matrix_flt_dat_abs_max(drc->cur, block);
        // Uses the envelope from before its decay, which is at least the peak of the previous
        // block. The new gain thus suits both the delayed block now going out and the one just
        // read.
        const float level = peak > drc->env ? peak : drc->env;
        drc->env = drc->env > peak ? drc->release * drc->env + (1.0f - drc->release) * peak : peak;
        const float from = drc->gain;
        const float scaled = level * drc->full_scale;
        float g;
        if (scaled > drc->threshold) {
            const float knee = (scaled - drc->threshold) * drc->slope + drc->threshold;
            g = (knee < drc->limit ? knee : drc->limit) / level;
        } else if (scaled <= drc->gate) {
            // Below the gate the gain falls linearly from full_scale to 1 at silence, so faint
            // noise is raised less. With full_scale 4 and gate 0.01, a scaled level of 0.005 gives
            // 2.5.
            g = (drc->full_scale - 1.0f) * scaled / drc->gate + 1.0f;
        } else {
            g = drc->full_scale;
        }
        drc->gain = g;
        // The delayed block carries the ramp, so the gain has reached g by the time the block that
        // called for it is put out.
        for (uint32_t j = 0; j < block; ++j) {
            out[b + j] = drc->prev[j] *
                         (from + static_cast<float>(j) * (g - from) / static_cast<float>(block));
        }
        // Swapping the pointers keeps the block just read for the next round without a second
        // copy. prev also survives between calls; after init it is zero, so the first block out is
        // silent.
        float* swap = drc->cur;
        drc->cur = drc->prev;
        drc->prev = swap;
    }
    return 0;
}

int audio_dsp_drc_deinit(audio_dsp_drc* drc) {
    if (drc == nullptr) {
        DSP_REPORT("param err(%p)!", P(drc));
        return -1;
    }
    std::free(drc->cur);
    std::free(drc->prev);
    std::free(drc);
    return 0;
}
