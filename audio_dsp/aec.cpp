#include "audio_dsp/aec.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "audio_dsp/bands.h"
#include "audio_dsp/report.h"

namespace {

int aec_nlms_deinit(aec_nlms* f);
int aec_nlms_common_deinit(aec_nlms_common* c);

// Row j of the far-end history: the spectrum of j frames ago.
cpx_vec HistoryRow(const aec_nlms_common& c, uint32_t j) {
    cpx_vec row{};
    matrix_cpx_mat_get_by_row(c.history, (c.pos[0] + j) % c.group_taps, &row);
    return row;
}

cpx_vec Row(const cpx_mat* m, uint32_t j) {
    cpx_vec row{};
    matrix_cpx_mat_get_by_row(m, j, &row);
    return row;
}

cpx_vec Band(const cpx_vec* v, uint32_t first, uint32_t last) {
    cpx_vec band{};
    matrix_cpx_vec_get_subvec(v, first, last, &band);
    return band;
}

aec_nlms* aec_nlms_init(uint32_t frame_ms, uint32_t groups, uint32_t taps_ms, uint32_t first,
                        uint32_t last, float mu) {
    auto* f = static_cast<aec_nlms*>(std::calloc(1, sizeof(aec_nlms)));
    if (f == nullptr) {
        DSP_ERR("malloc err:(size: %d)", static_cast<int>(sizeof(aec_nlms)));
        return nullptr;
    }
    f->nbins = last - first + 1;
    f->taps = groups * taps_ms / frame_ms;
    f->first_band = first;
    f->last_band = last;
    f->groups = groups;
    f->group_taps = f->taps / groups;
    f->mu = mu;
    f->act_thr = static_cast<float>(f->nbins) * 16.0f * 1e-6f;
    f->s_mic = matrix_flt_vec_init(f->nbins);
    f->s_fg = matrix_flt_vec_init(f->nbins);
    f->s_bg = matrix_flt_vec_init(f->nbins);
    f->w_fg = matrix_cpx_mat_init(f->taps, f->nbins);
    f->w_bg = matrix_cpx_mat_init(f->taps, f->nbins);
    if (f->s_mic == nullptr || f->s_fg == nullptr || f->s_bg == nullptr || f->w_fg == nullptr ||
        f->w_bg == nullptr || f->taps == 0) {
        DSP_ERR("malloc err:(size: %d)", static_cast<int>(sizeof(float) * 2 * f->taps * f->nbins));
        aec_nlms_deinit(f);
        return nullptr;
    }
    return f;
}

int aec_nlms_reset(aec_nlms* f) {
    if (f == nullptr) {
        DSP_ERR("param err:(%p)", P(f));
        return -1;
    }
    const size_t taps = sizeof(float) * f->taps * f->nbins;
    std::memset(f->w_fg->re, 0, taps);
    std::memset(f->w_fg->im, 0, taps);
    std::memset(f->w_bg->re, 0, taps);
    std::memset(f->w_bg->im, 0, taps);
    for (flt_vec* v : {f->s_mic, f->s_fg, f->s_bg})
        std::memset(v->data, 0, sizeof(float) * v->len);
    return 0;
}

int aec_nlms_deinit(aec_nlms* f) {
    if (f == nullptr) {
        DSP_ERR("param err:(%p)", P(f));
        return -1;
    }
    for (flt_vec* v : {f->s_mic, f->s_fg, f->s_bg}) {
        if (v != nullptr) matrix_flt_vec_free(v);
    }
    for (cpx_mat* m : {f->w_fg, f->w_bg}) {
        if (m != nullptr) matrix_cpx_mat_free(m);
    }
    std::free(f);
    return 0;
}

aec_nlms_common* aec_nlms_common_init(uint32_t nbins, uint32_t taps, uint32_t groups) {
    auto* c = static_cast<aec_nlms_common*>(std::calloc(1, sizeof(aec_nlms_common)));
    if (c == nullptr) {
        DSP_ERR("malloc err:(%d)", static_cast<int>(sizeof(aec_nlms_common)));
        return nullptr;
    }
    c->nbins = nbins;
    c->taps = taps;
    c->groups = groups;
    c->group_taps = taps / groups;
    c->beta = 0.985f;
    c->floor = 1e-4f;
    c->pos = static_cast<uint32_t*>(std::calloc(groups, sizeof(uint32_t)));
    c->ref_sum = matrix_flt_vec_init(nbins);
    c->ref_sum_s = matrix_flt_vec_init(nbins);
    c->tap_energy = matrix_flt_vec_init(c->group_taps);
    c->scratch = matrix_flt_vec_init(nbins);
    c->p_mic = matrix_flt_vec_init(nbins);
    c->p_bg = matrix_flt_vec_init(nbins);
    c->p_fg = matrix_flt_vec_init(nbins);
    c->e_fg = matrix_cpx_vec_init(nbins);
    c->e_bg = matrix_cpx_vec_init(nbins);
    c->scratch_c = matrix_cpx_vec_init(nbins);
    c->history = matrix_cpx_mat_init(taps, nbins);
    if (c->pos == nullptr || c->ref_sum == nullptr || c->ref_sum_s == nullptr ||
        c->tap_energy == nullptr || c->scratch == nullptr || c->p_mic == nullptr ||
        c->p_bg == nullptr || c->p_fg == nullptr || c->e_fg == nullptr || c->e_bg == nullptr ||
        c->scratch_c == nullptr || c->history == nullptr) {
        DSP_ERR("malloc err:(%d)", static_cast<int>(sizeof(float) * 2 * taps * nbins));
        aec_nlms_common_deinit(c);
        return nullptr;
    }
    return c;
}

int aec_nlms_common_reset(aec_nlms_common* c) {
    if (c == nullptr) {
        DSP_ERR("param err:(%p)", P(c));
        return -1;
    }
    std::memset(c->pos, 0, sizeof(uint32_t) * c->groups);
    c->delay = 0;
    for (flt_vec* v : {c->ref_sum, c->ref_sum_s, c->scratch, c->p_mic, c->p_bg, c->p_fg}) {
        std::memset(v->data, 0, sizeof(float) * v->len);
    }
    for (cpx_vec* v : {c->e_fg, c->e_bg}) {
        std::memset(v->re, 0, sizeof(float) * v->len);
        std::memset(v->im, 0, sizeof(float) * v->len);
    }
    const size_t history = sizeof(float) * c->taps * c->nbins;
    std::memset(c->history->re, 0, history);
    std::memset(c->history->im, 0, history);
    return 0;
}

int aec_nlms_common_deinit(aec_nlms_common* c) {
    if (c == nullptr) {
        DSP_ERR("param err:(%p)", P(c));
        return -1;
    }
    std::free(c->pos);
    for (flt_vec* v :
         {c->ref_sum, c->ref_sum_s, c->tap_energy, c->scratch, c->p_mic, c->p_bg, c->p_fg}) {
        if (v != nullptr) matrix_flt_vec_free(v);
    }
    for (cpx_vec* v : {c->e_fg, c->e_bg, c->scratch_c}) {
        if (v != nullptr) matrix_cpx_vec_free(v);
    }
    if (c->history != nullptr) matrix_cpx_mat_free(c->history);
    std::free(c);
    return 0;
}

// Puts the newest far-end band into the history and the power sums.
int aec_nlms_common_update_spk_history(aec_nlms_common* c, const cpx_vec* x_band) {
    if (c == nullptr || x_band == nullptr) {
        DSP_ERR("param err:(%p %p)", P(c), P(x_band));
        return -1;
    }
    c->pos[0] = c->pos[0] == 0 ? c->group_taps - 1 : c->pos[0] - 1;
    matrix_cpx_mat_paste_by_row(c->history, c->pos[0], x_band);
    // The power over the history is summed afresh: a running sum drifts below zero after long loud
    // audio, and a bin whose normaliser goes negative diverges for good.
    cpx_vec row = HistoryRow(*c, 0);
    matrix_cpx_vec_power(&row, c->ref_sum);
    for (uint32_t j = 1; j < c->group_taps; ++j) {
        row = HistoryRow(*c, j);
        matrix_cpx_vec_power(&row, c->scratch);
        matrix_flt_vec_add(c->ref_sum, c->scratch, c->ref_sum);
    }
    matrix_flt_vec_scale(c->ref_sum_s, c->beta);
    matrix_flt_vec_pariwise_bias(c->ref_sum_s, c->ref_sum, 1.0f - c->beta);
    return 0;
}

// e = y - sum over taps of X_j w[j]; p = |e|^2.
void Residual(const aec_nlms_common& c, const cpx_mat* w, const cpx_vec* y_band, cpx_vec* e,
              flt_vec* p) {
    std::memset(e->re, 0, sizeof(float) * e->len);
    std::memset(e->im, 0, sizeof(float) * e->len);
    for (uint32_t j = 0; j < c.group_taps; ++j) {
        const cpx_vec x = HistoryRow(c, j);
        const cpx_vec tap = Row(w, j);
        matrix_cpx_vec_dot_product(&x, &tap, c.scratch_c);
        matrix_cpx_vec_add(c.scratch_c, e, e);
    }
    matrix_cpx_vec_subtract(y_band, e, e);
    matrix_cpx_vec_power(e, p);
}

void Smooth(flt_vec* s, const flt_vec* p, bool first) {
    if (first) {
        matrix_flt_vec_copy(p, s);
        return;
    }
    matrix_flt_vec_scale(s, 0.93f);
    matrix_flt_vec_pariwise_bias(s, p, 1.0f - 0.93f);
}

// Chooses per bin the residual of least power; returns the sum of the chosen powers.
float aec_nlms_find_best_residual(aec_nlms* f, aec_nlms_common* c, uint32_t count, const cpx_vec* y,
                                  cpx_vec* e) {
    const cpx_vec y_band = Band(y, f->first_band, f->last_band);
    Residual(*c, f->w_fg, &y_band, c->e_fg, c->p_fg);
    Residual(*c, f->w_bg, &y_band, c->e_bg, c->p_bg);
    Smooth(f->s_mic, c->p_mic, count == 0);
    Smooth(f->s_fg, c->p_fg, count == 0);
    Smooth(f->s_bg, c->p_bg, count == 0);
    float chosen = 0.0f;
    for (uint32_t k = 0; k < f->nbins; ++k) {
        const float b = c->p_bg->data[k];
        const float fg = c->p_fg->data[k];
        const float m = c->p_mic->data[k];
        const uint32_t at = f->first_band + k;
        if (fg > b && m > b) {
            e->re[at] = c->e_bg->re[k];
            e->im[at] = c->e_bg->im[k];
            chosen += b;
        } else if (fg < b && fg < m) {
            e->re[at] = c->e_fg->re[k];
            e->im[at] = c->e_fg->im[k];
            chosen += fg;
        } else {
            e->re[at] = y->re[at];
            e->im[at] = y->im[at];
            chosen += m;
        }
    }
    return chosen;
}

void CopyBin(const cpx_mat* from, cpx_mat* to, uint32_t k) {
    for (uint32_t j = 0; j < from->rows; ++j) {
        to->re[j * from->cols + k] = from->re[j * from->cols + k];
        to->im[j * from->cols + k] = from->im[j * from->cols + k];
    }
}

int aec_nlms_filter_transfer(aec_nlms* f, aec_nlms_common* c) {
    if (f == nullptr || c == nullptr) {
        DSP_ERR("param err:(%p %p)", P(f), P(c));
        return -1;
    }
    flt_vec* r = c->scratch;
    matrix_flt_vec_dot_division(f->s_mic, f->s_bg, r);
    for (uint32_t k = 0; k < f->nbins; ++k) {
        if (r->data[k] > 2.0f && f->s_fg->data[k] > 3.0f * f->s_bg->data[k]) {
            CopyBin(f->w_bg, f->w_fg, k);
        }
    }
    matrix_flt_vec_dot_division(f->s_mic, f->s_fg, r);
    for (uint32_t k = 0; k < f->nbins; ++k) {
        if (r->data[k] > 2.0f && f->s_bg->data[k] > 3.0f * f->s_fg->data[k]) {
            CopyBin(f->w_fg, f->w_bg, k);
        }
    }
    return 0;
}

int aec_nlms_update_back_filter(aec_nlms* f, aec_nlms_common* c) {
    if (f == nullptr || c == nullptr) {
        DSP_ERR("param err:(%p %p)", P(f), P(c));
        return -1;
    }
    matrix_flt_vec_add_max(c->ref_sum, c->ref_sum_s, c->scratch, c->floor);
    matrix_cpx_vec_scale(c->e_bg, f->mu);
    matrix_cpx_vec_dot_division_flt(c->e_bg, c->scratch, c->e_bg);
    for (uint32_t j = 0; j < f->taps; ++j) {
        const cpx_vec x = HistoryRow(*c, j);
        cpx_vec tap = Row(f->w_bg, j);
        matrix_cpx_vec_dot_product_conj(c->e_bg, &x, c->scratch_c);
        matrix_cpx_vec_add(c->scratch_c, &tap, &tap);
    }
    return 0;
}

int aec_nlms_common_update_spk_mic_delay(aec_nlms* f, aec_nlms_common* c) {
    if (f == nullptr || c == nullptr) {
        DSP_ERR("param err:(%p %p)", P(f), P(c));
        return -1;
    }
    float best = 0.0f;
    c->delay = 0;
    for (uint32_t i = 0; i < c->group_taps; ++i) {
        const cpx_vec tap = Row(f->w_fg, i);
        matrix_cpx_vec_power(&tap, c->scratch);
        const float energy = matrix_flt_vec_sum(c->scratch);
        c->tap_energy->data[i] = energy;
        if (i == 0 || energy > best) {
            best = energy;
            c->delay = i;
        }
    }
    return 0;
}

int aec_nlms_common_get_spec_ref(aec_nlms* f, aec_nlms_common* c, cpx_vec* x) {
    if (f == nullptr || c == nullptr || x == nullptr) {
        DSP_ERR("param err:(%p %p %p)", P(f), P(c), P(x));
        return -1;
    }
    const cpx_vec delayed = HistoryRow(*c, c->delay);
    cpx_vec band = Band(x, f->first_band, f->last_band);
    matrix_cpx_vec_copy(&delayed, &band);
    return 0;
}

}  // namespace

audio_dsp_aec* audio_dsp_aec_init(uint32_t frame_ms, uint32_t sample_rate, uint32_t oversampling,
                                  uint32_t groups, uint32_t kind, float tail_ms, float gain,
                                  float mu, float taps_ms) {
    if ((sample_rate != 16000 && sample_rate != 48000) || oversampling == 0 || frame_ms == 0 ||
        groups == 0) {
        DSP_ERR("param err:(sample_rate %d oversample)", static_cast<int>(sample_rate));
        return nullptr;
    }
    DSP_ERR("AEC init: %d, %d, %d, %d, %d, (%f %f), (%f %f)", static_cast<int>(frame_ms),
            static_cast<int>(sample_rate), static_cast<int>(oversampling), static_cast<int>(groups),
            static_cast<int>(kind), static_cast<double>(tail_ms), static_cast<double>(taps_ms),
            static_cast<double>(gain), static_cast<double>(mu));
    auto* aec = static_cast<audio_dsp_aec*>(std::calloc(1, sizeof(audio_dsp_aec)));
    if (aec == nullptr) {
        DSP_ERR("malloc err:(size: %d)", static_cast<int>(sizeof(audio_dsp_aec)));
        return nullptr;
    }
    aec->first_band = audio_dsp_get_first_band(sample_rate, frame_ms);
    aec->last_band = audio_dsp_get_last_band(sample_rate, frame_ms);
    aec->nbins = aec->last_band - aec->first_band + 1;
    // The transform length from the samples themselves: through the bin spacing in whole hertz it
    // would come out wrong for 8 and 16 ms frames, and every spectrum would then be refused.
    aec->fft_len = sample_rate * frame_ms * oversampling / 1000;
    aec->kind = kind;
    aec->groups = groups;
    aec->tail_ms = tail_ms;
    aec->taps_ms = taps_ms;
    aec->gain = gain;
    aec->mu = mu;
    if (kind == 0) {
        aec->nlms = aec_nlms_init(frame_ms, groups, static_cast<uint32_t>(taps_ms), aec->first_band,
                                  aec->last_band, mu);
        if (aec->nlms == nullptr) {
            std::free(aec);
            return nullptr;
        }
    } else if (kind <= 3) {
        DSP_ERR("unsupport aec type:(%d)", static_cast<int>(kind));
    }
    return aec;
}

audio_dsp_aec_common* audio_dsp_aec_common_init(const audio_dsp_aec* aec) {
    if (aec == nullptr) {
        DSP_ERR("param err:(%p)", P(aec));
        return nullptr;
    }
    auto* common = static_cast<audio_dsp_aec_common*>(std::calloc(1, sizeof(audio_dsp_aec_common)));
    if (common == nullptr) {
        DSP_ERR("malloc err:(%d)", static_cast<int>(sizeof(audio_dsp_aec_common)));
        return nullptr;
    }
    if (aec->kind == 0 && aec->nlms != nullptr) {
        common->nlms_common = aec_nlms_common_init(aec->nbins, aec->nlms->taps, aec->groups);
        if (common->nlms_common == nullptr) {
            std::free(common);
            return nullptr;
        }
    } else if (aec->kind >= 1 && aec->kind <= 3) {
        DSP_ERR("unsupport aec type:(%d)", static_cast<int>(aec->kind));
    }
    return common;
}

int audio_dsp_aec_input_ref_frame(audio_dsp_aec* aec, audio_dsp_aec_common* common,
                                  const cpx_vec* x) {
    if (aec == nullptr || common == nullptr || x == nullptr) {
        DSP_ERR("param err:(%p %p %p)", P(aec), P(common), P(x));
        return -1;
    }
    if (x->len != aec->fft_len / 2 + 1) {
        DSP_ERR("dim & bands err:(%d %d)", static_cast<int>(x->len),
                static_cast<int>(aec->fft_len));
        return -1;
    }
    if (aec->nlms == nullptr || common->nlms_common == nullptr) return -1;
    const cpx_vec band = Band(x, aec->first_band, aec->last_band);
    return aec_nlms_common_update_spk_history(common->nlms_common, &band);
}

int audio_dsp_aec_process_frame(audio_dsp_aec* aec, audio_dsp_aec_common* common, const cpx_vec* y,
                                cpx_vec* e) {
    if (aec == nullptr || common == nullptr || y == nullptr || e == nullptr) {
        DSP_ERR("param err:(%p %p %p %p)", P(aec), P(common), P(y), P(e));
        return -1;
    }
    aec_nlms* f = aec->nlms;
    aec_nlms_common* c = common->nlms_common;
    if (f == nullptr || c == nullptr) return -1;
    if (y->len != aec->fft_len / 2 + 1 || e->len != y->len) {
        DSP_ERR("dim & bands err:(%d %d)", static_cast<int>(y->len),
                static_cast<int>(aec->fft_len));
        return -1;
    }
    const float far_energy = matrix_flt_vec_sum(c->ref_sum);
    const cpx_vec y_band = Band(y, f->first_band, f->last_band);
    matrix_cpx_vec_power(&y_band, c->p_mic);
    aec->res_pwr = 0.0f;
    aec->res_pwr += aec_nlms_find_best_residual(f, c, common->count, y, e);
    aec_nlms_filter_transfer(f, c);
    if (far_energy > f->act_thr) aec_nlms_update_back_filter(f, c);
    return 0;
}

int audio_dsp_aec_common_update(audio_dsp_aec* aec, audio_dsp_aec_common* common, int,
                                const cpx_vec* y) {
    if (aec == nullptr || common == nullptr || y == nullptr) {
        DSP_ERR("param err:(%p %p %p)", P(aec), P(common), P(y));
        return -1;
    }
    aec_nlms_common* c = common->nlms_common;
    const float mic = aec->nlms != nullptr && c != nullptr ? matrix_flt_vec_sum(c->p_mic) : 0.0f;
    // A digitally silent microphone has no enhancement to measure.
    if (mic != 0.0f) {
        const auto ratio = static_cast<float>(static_cast<double>(mic) /
                                              (static_cast<double>(aec->res_pwr) + 1e-10));
        const float erle = 10.0f * std::log10(ratio);
        if (std::isinf(erle)) {
            DSP_ERR("Invalid erle %f sum_pwr %e res_pwr %e dat %e ", static_cast<double>(erle),
                    static_cast<double>(mic), static_cast<double>(aec->res_pwr),
                    static_cast<double>(ratio));
        } else if (common->count == 0) {
            common->erle_s = erle;
        } else {
            common->erle_s = static_cast<float>(0.95 * common->erle_s + 0.05 * erle);
        }
    }
    common->count += 1;
    if (common->erle_s > 2.0f && aec->nlms != nullptr && c != nullptr) {
        aec_nlms_common_update_spk_mic_delay(aec->nlms, c);
    }
    return 0;
}

int audio_dsp_aec_get_spec_ref(audio_dsp_aec* aec, audio_dsp_aec_common* common, cpx_vec* x) {
    if (aec == nullptr || common == nullptr || x == nullptr) {
        DSP_ERR("param err:(%p %p %p)", P(aec), P(common), P(x));
        return -1;
    }
    if (aec->nlms == nullptr || common->nlms_common == nullptr) return 0;
    return aec_nlms_common_get_spec_ref(aec->nlms, common->nlms_common, x);
}

int audio_dsp_aec_reset(audio_dsp_aec* aec) {
    if (aec == nullptr) {
        DSP_ERR("param err:(%p)", P(aec));
        return -1;
    }
    return aec->nlms != nullptr ? aec_nlms_reset(aec->nlms) : 0;
}

int audio_dsp_aec_common_reset(audio_dsp_aec_common* common) {
    if (common == nullptr) {
        DSP_ERR("param err:(%p)", P(common));
        return -1;
    }
    common->count = 0;
    return common->nlms_common != nullptr ? aec_nlms_common_reset(common->nlms_common) : 0;
}

int audio_dsp_aec_deinit(audio_dsp_aec* aec) {
    if (aec == nullptr) {
        DSP_ERR("param err:(%p)", P(aec));
        return -1;
    }
    if (aec->nlms != nullptr) aec_nlms_deinit(aec->nlms);
    std::free(aec);
    return 0;
}

int audio_dsp_aec_common_deinit(audio_dsp_aec_common* common) {
    if (common == nullptr) {
        DSP_ERR("param err:(%p)", P(common));
        return -1;
    }
    if (common->nlms_common != nullptr) aec_nlms_common_deinit(common->nlms_common);
    std::free(common);
    return 0;
}
