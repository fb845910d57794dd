/*
 * Attenuates the echo left in a set of spectra with one real gain per bin, and carries its running
 * averages from frame to frame in a single state block. Each frame updates smoothed powers and
 * cross-spectra, turns them into coherences, and lets their means over the decision band choose a
 * near-end or an echo path. Echo frames first pass a warm-up with a fixed extra attenuation; after
 * it, tracked minima steer an overdrive that sharpens the gain. The scratch vectors serve several
 * stages of one frame, so the order of the steps matters.
 */
#include "audio_dsp/aes.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "audio_dsp/report.h"

namespace {

// One row of tuning, chosen by mode; within it od_max and target are indexed by level. target is
// the value to which the overdrive should bring the tracked minimum, and init keeps its natural
// logarithm.
struct ModeRow {
    float warm_gain;
    uint32_t warm_len;
    float overdrive;
    float od_max[3];  // level 1, level 2, other levels
    double target[3];
};

// Mode 1 aims far lower than the others: at level 1 its target is 1e-4 against 0.5, and its
// warm-up scales by 0.01 (40 dB down) instead of 0.4 (about 8 dB down).
constexpr ModeRow kModes[3] = {
    {0.01f, 200, 4.0f, {2.5f, 5.0f, 7.5f}, {1e-4, 1e-6, 1e-8}},  // mode 1
    {0.4f, 300, 2.0f, {0.9f, 1.25f, 1.5f}, {0.5, 0.3, 0.1}},     // mode 2
    {0.4f, 300, 1.25f, {0.25f, 0.6f, 0.9f}, {0.5, 0.3, 0.1}},    // other modes
};

void Fill(flt_vec* v, float value, uint32_t count) {
    for (uint32_t k = 0; k < count; ++k)
        v->data[k] = value;
}

void Zero(flt_vec* v) {
    std::memset(v->data, 0, sizeof(float) * v->len);
}
void Zero(cpx_vec* v) {
    std::memset(v->re, 0, sizeof(float) * v->len);
    std::memset(v->im, 0, sizeof(float) * v->len);
}

// s = a s + (1 - a) p.
void Recursive(flt_vec* s, const flt_vec* p, float a) {
    matrix_flt_vec_scale(s, a);
    matrix_flt_vec_pariwise_bias(s, p, 1.0f - a);
}

float Mean(const flt_vec* v, uint32_t first, uint32_t last) {
    flt_vec band{};
    matrix_flt_vec_get_subvec(v, first, last, &band);
    return matrix_flt_vec_sum(&band) / static_cast<float>(band.len);
}

void ApplyGain(cpx_vec** outputs, uint32_t count, const flt_vec* gain) {
    for (uint32_t i = 0; i < count; ++i) {
        matrix_cpx_vec_dot_product_flt(outputs[i], gain, outputs[i]);
    }
}

}  // namespace

// Gives qsort ascending order, so that an index into the sorted copy reads off a quantile.
int audio_dsp_compare_float_data(const void* a, const void* b) {
    const float x = *static_cast<const float*>(a);
    const float y = *static_cast<const float*>(b);
    if (x < y) return -1;
    if (x == y) return 0;
    return 1;
}

audio_dsp_aes* audio_dsp_aes_init(uint32_t sample_rate, uint32_t frame_ms, uint32_t oversampling,
                                  uint32_t, uint32_t level, uint32_t mode) {
    DSP_ERR("AES init: %d, %d, %d, %d, %d, %d", static_cast<int>(sample_rate),
            static_cast<int>(frame_ms), static_cast<int>(oversampling), static_cast<int>(mode),
            static_cast<int>(level), static_cast<int>(mode));
    if (frame_ms == 0 || oversampling == 0) {
        DSP_ERR("param err:(%d %d)", static_cast<int>(frame_ms), static_cast<int>(oversampling));
        return nullptr;
    }
    auto* aes = static_cast<audio_dsp_aes*>(std::calloc(1, sizeof(audio_dsp_aes)));
    if (aes == nullptr) {
        DSP_ERR("malloc err:(%d)", static_cast<int>(sizeof(audio_dsp_aes)));
        return nullptr;
    }
    // Bin width in Hz: 10 ms frames with an oversampling of 2 give 50, so coh_last becomes 3000 /
    // 50 - 1 = 59 and, at 16 kHz, fft_len becomes 320.
    const uint32_t spacing = 1000 / (frame_ms * oversampling);
    aes->mode = mode;
    aes->level = level;
    aes->first_band = 0;
    aes->coh_last = 3000 / spacing - 1;
    aes->fft_len = sample_rate * frame_ms * oversampling / 1000;
    // The decay constants are stated for 10 ms frames, and the exponent tscale keeps the decay per
    // unit of time the same for other lengths. A 20 ms frame has tscale 2, so a_pow is 0.85
    // squared, or 0.7225.
    aes->tscale = static_cast<float>(frame_ms) / 10.0f;
    aes->a_pow = static_cast<float>(std::pow(0.85, aes->tscale));
    aes->a_od = static_cast<float>(std::pow(0.99, aes->tscale));
    aes->nlp_min = 1.0f;
    aes->local_min = 1.0f;
    aes->min_rise = 0.0004f * aes->tscale;
    // Any mode but 1 and 2, zero included, takes the last row, and any level but 1 and 2 the last
    // column.
    const ModeRow& row = kModes[mode == 1 ? 0 : mode == 2 ? 1 : 2];
    const int column = level == 1 ? 0 : level == 2 ? 1 : 2;
    aes->warm_gain = row.warm_gain;
    aes->warm_len = row.warm_len;
    aes->overdrive = row.overdrive;
    aes->od_max = row.od_max[column];
    aes->ln_target = static_cast<float>(std::log(row.target[column]));

    const uint32_t bins = aes->fft_len / 2 + 1;
    flt_vec** reals[] = {&aes->gain, &aes->coh_ye, &aes->coh_xy, &aes->smooth_w,  &aes->od_w,
                         &aes->s_yy, &aes->s_ee,   &aes->s_xx,   &aes->scratch_a, &aes->scratch_b};
    // After the first failure the && stops further allocation. Pointers not reached are still null
    // from calloc, which lets audio_dsp_aes_deinit release a half-built state.
    bool made = true;
    for (flt_vec** v : reals)
        made = made && (*v = matrix_flt_vec_init(bins)) != nullptr;
    for (cpx_vec** v : {&aes->c_ye, &aes->c_xy, &aes->scratch_c}) {
        made = made && (*v = matrix_cpx_vec_init(bins)) != nullptr;
    }
    if (!made) {
        DSP_ERR("malloc err:(%d)", static_cast<int>(sizeof(float) * bins));
        audio_dsp_aes_deinit(aes);
        return nullptr;
    }
    const uint32_t half = aes->fft_len / 2;
    for (uint32_t k = 0; k < half; ++k) {
        // s grows with the root of frequency, so at tscale 1 the smoothing weight falls from 0.8
        // towards 0.5 while the overdrive weight climbs from 1 towards 2. A quarter of the way up
        // s is 0.5, giving 0.65 and 1.5.
        const float s = std::sqrt(static_cast<float>(k) / static_cast<float>(half));
        const double bracket = 0.80000001 - 0.30000001 * static_cast<double>(s);
        aes->smooth_w->data[k] = static_cast<float>(std::pow(bracket, aes->tscale));
        aes->od_w->data[k] = 1.0f + s;
    }
    Fill(aes->s_yy, 1.0f, half);
    Fill(aes->s_ee, 1.0f, half);
    Fill(aes->s_xx, 1.0f, half);
    return aes;
}

int audio_dsp_aes_process_frame(audio_dsp_aes* aes, const cpx_vec* y, const cpx_vec* x,
                                const flt_vec* noise, cpx_vec** outputs, uint32_t count) {
    if (aes == nullptr || y == nullptr || x == nullptr || noise == nullptr || outputs == nullptr ||
        count == 0 || outputs[0] == nullptr) {
        DSP_ERR("param err:(%p %p %p %p %p %d)", P(aes), P(y), P(x), P(noise), P(outputs),
                static_cast<int>(count));
        return -1;
    }
    const cpx_vec* e = outputs[0];
    if (y->len != x->len || x->len != e->len || e->len != aes->gain->len) {
        DSP_ERR("param dim err:(%d %d %d)", static_cast<int>(y->len), static_cast<int>(x->len),
                static_cast<int>(e->len));
        return -1;
    }
    // scratch_a holds in turn the power of y, the power of e, both coherence denominators and the
    // sorted gains. scratch_b must keep the far-end power until its mean is taken.
    flt_vec* power = aes->scratch_a;
    flt_vec* far_power = aes->scratch_b;
    flt_vec* gain = aes->gain;

    // Smoothed spectra and cross-spectra.
    matrix_cpx_vec_power(y, power);
    Recursive(aes->s_yy, power, aes->a_pow);
    matrix_cpx_vec_power(e, power);
    Recursive(aes->s_ee, power, aes->a_pow);
    matrix_cpx_vec_power(x, far_power);
    Recursive(aes->s_xx, far_power, aes->a_pow);
    // The cross-spectra are averaged as complex numbers before their power is taken. For a single
    // frame the coherence would be 1 in any bin with signal; only a relation that varies from
    // frame to frame pulls it down.
    matrix_cpx_vec_dot_product_conj(y, e, aes->scratch_c);
    matrix_cpx_vec_scale(aes->c_ye, aes->a_pow);
    matrix_cpx_vec_pariwise_bias(aes->c_ye, aes->scratch_c, 1.0f - aes->a_pow);
    matrix_cpx_vec_dot_product_conj(x, y, aes->scratch_c);
    matrix_cpx_vec_scale(aes->c_xy, aes->a_pow);
    matrix_cpx_vec_pariwise_bias(aes->c_xy, aes->scratch_c, 1.0f - aes->a_pow);

    // Coherences.
    matrix_cpx_vec_power(aes->c_ye, aes->coh_ye);
    matrix_flt_vec_dot_product(aes->s_yy, aes->s_ee, power);
    matrix_flt_vec_ratio_flt(aes->coh_ye, power, aes->coh_ye, 1e-20f);
    matrix_cpx_vec_power(aes->c_xy, aes->coh_xy);
    matrix_flt_vec_dot_product(aes->s_xx, aes->s_yy, power);
    matrix_flt_vec_ratio_flt(aes->coh_xy, power, aes->coh_xy, 1e-20f);

    const float m_ye = Mean(aes->coh_ye, aes->first_band, aes->coh_last);
    const float m_xy = Mean(aes->coh_xy, aes->first_band, aes->coh_last);
    // Unlike the coherences this uses the present frame alone, so it drops at once when the far
    // end stops.
    const float m_x = Mean(far_power, aes->first_band, aes->coh_last);

    // Two pairs of thresholds give hysteresis. Means of 0.96 and 0.1 enter the near-end state,
    // 0.92 and 0.1 keep whichever state was there, and 0.92 and 0.25 leave it.
    bool near_end;
    if (static_cast<double>(m_ye) > 0.95 && static_cast<double>(m_xy) < 0.15) {
        aes->near_state = 1;
        near_end = true;
    } else if (static_cast<double>(m_ye) < 0.9 || static_cast<double>(m_xy) > 0.2) {
        aes->near_state = 0;
        near_end = false;
    } else {
        near_end = aes->near_state == 1;
    }

    // The level towards which the gain is smoothed: the band mean on the near-end path, the upper
    // quartile of the gains on the echo path.
    float fb;
    if (near_end) {
        matrix_flt_vec_copy(aes->coh_ye, gain);
        fb = m_ye;
        if (fb < 0.5f && fb < aes->local_min) aes->local_min = aes->nlp_min = fb;
    } else {
        matrix_flt_vec_subtract_min(aes->coh_xy, aes->coh_ye, gain, 1.0f);
        // The count starts at 0 and the test includes warm_len, so a warm_len of 200 covers 201
        // echo frames. These return early and leave the minima and the overdrive as they were;
        // near-end frames neither count nor wait.
        if (aes->warm_frames <= aes->warm_len) {
            // A far end too faint to count ends no warm-up, so it attenuates nothing either.
            if (m_x <= 1e-6f) return 0;
            aes->warm_frames += 1;
            ApplyGain(outputs, count, gain);
            for (uint32_t i = 0; i < count; ++i)
                matrix_cpx_vec_scale(outputs[i], aes->warm_gain);
            return 0;
        }
        // Sorting a copy leaves gain in bin order. With a band of 60 bins the median is read at
        // index 30 and the upper quartile at index 45.
        const uint32_t band = aes->coh_last - aes->first_band + 1;
        float* sorted = power->data;
        std::memcpy(sorted, gain->data + aes->first_band, sizeof(float) * band);
        std::qsort(sorted, band, sizeof(float), audio_dsp_compare_float_data);
        const float q50 = sorted[static_cast<uint32_t>(std::lround(0.5 * band))];
        fb = sorted[static_cast<uint32_t>(std::lround(0.75 * band))];
        // Both minima drop together, but only local_min creeps up again. nlp_min therefore keeps
        // the last depth found until a median undercuts the risen local_min; at 10 ms frames,
        // climbing from 0.1 to 0.5 takes 1000 echo frames.
        if (q50 < 0.5f && q50 < aes->local_min) aes->local_min = aes->nlp_min = q50;
        aes->local_min = std::fmin(aes->local_min + aes->min_rise, 1.0f);
    }

    // Overdrive.
    const auto t =
        static_cast<float>(static_cast<double>(aes->ln_target) /
                           (std::log(static_cast<double>(aes->nlp_min) + 1e-10) + 1e-10));
    // t is the exponent that takes nlp_min to the target: for 0.25 and a target of 0.5 it is 0.5,
    // since 0.25 to that power is 0.5. With nlp_min still at 1 the logarithm is almost zero and t
    // hugely negative, so the floor of 1e-6 applies.
    float od = std::isnan(t) ? aes->od_max : (aes->od_max < t ? aes->od_max : t);
    od = std::isnan(od) || od < 1e-6f ? 1e-6f : od;
    aes->overdrive = aes->a_od * aes->overdrive + (1.0f - aes->a_od) * od;

    // Gain: smoothed towards the decision value, kept non-negative (a coherence that rounds above
    // 1 would otherwise make the power not a number), then raised by the overdrive.
    matrix_flt_vec_smooth(gain, aes->smooth_w, fb);
    matrix_flt_vec_max_value(gain, gain, 0.0f);
    matrix_flt_vec_powf(gain, aes->od_w, aes->overdrive);

    // With no far-end power in the band there is no echo to remove, so the outputs stay as they
    // are, although the averages and the overdrive have already moved on.
    if (m_x == 0.0f) return 0;
    ApplyGain(outputs, count, gain);
    return 0;
}

int audio_dsp_aes_reset(audio_dsp_aes* aes) {
    if (aes == nullptr) {
        DSP_ERR("param err:(%p)", P(aes));
        return -1;
    }
    const uint32_t half = aes->fft_len / 2;
    // Unit powers over zero cross-spectra make the coherences start low instead of dividing zero
    // by zero. smooth_w and od_w are left alone because they depend only on the settings given to
    // init.
    for (flt_vec* v : {aes->s_yy, aes->s_ee, aes->s_xx}) {
        Zero(v);
        Fill(v, 1.0f, half);
    }
    for (flt_vec* v : {aes->gain, aes->coh_ye, aes->coh_xy, aes->scratch_a, aes->scratch_b})
        Zero(v);
    for (cpx_vec* v : {aes->c_ye, aes->c_xy, aes->scratch_c})
        Zero(v);
    aes->nlp_min = 1.0f;
    aes->local_min = 1.0f;
    aes->near_state = 0;
    aes->warm_frames = 0;
    aes->overdrive = 2.0f;
    return 0;
}

int audio_dsp_aes_deinit(audio_dsp_aes* aes) {
    if (aes == nullptr) {
        DSP_ERR("param err:(%p)", P(aes));
        return -1;
    }
    for (flt_vec* v : {aes->gain, aes->coh_ye, aes->coh_xy, aes->smooth_w, aes->od_w, aes->s_yy,
                       aes->s_ee, aes->s_xx, aes->scratch_a, aes->scratch_b}) {
        if (v != nullptr) matrix_flt_vec_free(v);
    }
    for (cpx_vec* v : {aes->c_ye, aes->c_xy, aes->scratch_c}) {
        if (v != nullptr) matrix_cpx_vec_free(v);
    }
    std::free(aes);
    return 0;
}
