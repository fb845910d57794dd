#include "audio_dsp/ns.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "audio_dsp/bands.h"
#include "audio_dsp/report.h"

namespace {

const void* P(const void* p) {
    return p;
}
void* LevelAsPointer(uint32_t level) {
    // The level messages print the level through a pointer placeholder.
    const auto bits = static_cast<uintptr_t>(level);
    return reinterpret_cast<void*>(bits);  // NOLINT(performance-no-int-to-ptr)
}

struct FrameRow {
    uint32_t frame_ms;
    uint32_t avg_rows;
    uint32_t win_frames;
    float alpha_min;
    float alpha_max;
};

constexpr FrameRow kFrames[] = {
    {4, 14, 1000, 0.99195f, 0.99518f}, {8, 5, 500, 0.984f, 0.9904f},   {10, 5, 400, 0.98f, 0.988f},
    {16, 3, 250, 0.9682f, 0.9809f},    {20, 3, 200, 0.9604f, 0.9761f},
};

const FrameRow* FindFrame(uint32_t frame_ms) {
    for (const FrameRow& row : kFrames) {
        if (row.frame_ms == frame_ms) return &row;
    }
    return nullptr;
}

uint32_t BandBins(uint32_t sample_rate, uint32_t frame_ms) {
    return audio_dsp_get_last_band(sample_rate, frame_ms) -
           audio_dsp_get_first_band(sample_rate, frame_ms) + 1;
}

void Fill(flt_vec* v, float value) {
    for (uint32_t k = 0; k < v->len; ++k)
        v->data[k] = value;
}

bool AllZero(const flt_vec* v) {
    for (uint32_t k = 0; k < v->len; ++k) {
        if (v->data[k] != 0.0f) return false;
    }
    return true;
}

}  // namespace

audio_dsp_ne_simple* audio_dsp_ne_simple_init(uint32_t sample_rate, uint32_t frame_ms) {
    const FrameRow* row = FindFrame(frame_ms);
    if (row == nullptr) {
        DSP_ERR("frame_len err(%d)", static_cast<int>(frame_ms));
        return nullptr;
    }
    auto* ne = static_cast<audio_dsp_ne_simple*>(std::calloc(1, sizeof(audio_dsp_ne_simple)));
    if (ne == nullptr) {
        DSP_ERR("malloc failed(%d)", static_cast<int>(sizeof(audio_dsp_ne_simple)));
        return nullptr;
    }
    const uint32_t bins = BandBins(sample_rate, frame_ms);
    ne->last_bin = bins - 1;
    ne->frame_ms = frame_ms;
    ne->avg_rows = row->avg_rows;
    ne->win_frames = row->win_frames;
    ne->avg_scale = 1.0f / static_cast<float>(row->avg_rows);
    ne->min = matrix_flt_vec_init(bins);
    ne->tmp_min = matrix_flt_vec_init(bins);
    ne->since_min = matrix_flt_vec_init(bins);
    ne->avg = matrix_flt_vec_init(bins);
    ne->hist = matrix_flt_mat_init(row->avg_rows, bins);
    if (ne->min == nullptr || ne->tmp_min == nullptr || ne->since_min == nullptr ||
        ne->avg == nullptr || ne->hist == nullptr) {
        DSP_ERR("malloc failed(%d)", static_cast<int>(sizeof(float) * bins * row->avg_rows));
        audio_dsp_ne_simple_deinit(ne);
        return nullptr;
    }
    Fill(ne->min, 1e10f);
    Fill(ne->tmp_min, 1e10f);
    Fill(ne->since_min, 1.0f);
    return ne;
}

int audio_dsp_ne_simple_process(audio_dsp_ne_simple* ne, const flt_vec* power, flt_vec* noise) {
    if (ne == nullptr || power == nullptr || noise == nullptr) {
        DSP_ERR("param error(%p %p %p)", P(ne), P(power), P(noise));
        return -1;
    }
    if (power->len != ne->avg->len || noise->len != ne->avg->len) {
        DSP_ERR("param error(%p %p %p)", P(ne), P(power), P(noise));
        return -1;
    }
    // Digital silence says nothing of the noise: leave the estimate as it is.
    if (!AllZero(power)) {
        matrix_flt_vec_max_value(power, ne->avg, 1e-10f);
        matrix_flt_mat_fifo_push_row(ne->hist, ne->avg);
        matrix_flt_mat_sum_rows(ne->hist, ne->avg);
        matrix_flt_vec_scale(ne->avg, ne->avg_scale);
        if (ne->frames <= 5) {
            ne->frames += 1;
            matrix_flt_vec_copy(ne->avg, ne->min);
        } else {
            const auto window = static_cast<float>(ne->win_frames);
            const float half = window / 2.0f;
            float* min = ne->min->data;
            float* tmp = ne->tmp_min->data;
            float* since = ne->since_min->data;
            const float* avg = ne->avg->data;
            for (uint32_t k = 0; k < ne->avg->len; ++k) {
                if (min[k] > avg[k]) {
                    min[k] = avg[k];
                    since[k] = 0.0f;
                    tmp[k] = 1e10f;
                } else {
                    since[k] += 1.0f;
                    if (since[k] > half) tmp[k] = tmp[k] < avg[k] ? tmp[k] : avg[k];
                }
                if (since[k] > window) {
                    min[k] = tmp[k];
                    tmp[k] = 1e10f;
                    since[k] = half;
                }
            }
        }
    }
    matrix_flt_vec_copy(ne->min, noise);
    matrix_flt_vec_scale(noise, 4.0f);
    return 0;
}

int audio_dsp_ne_simple_deinit(audio_dsp_ne_simple* ne) {
    if (ne == nullptr) {
        DSP_ERR("param error(%d)", 0);
        return -1;
    }
    for (flt_vec* v : {ne->min, ne->tmp_min, ne->since_min, ne->avg}) {
        if (v != nullptr) matrix_flt_vec_free(v);
    }
    if (ne->hist != nullptr) matrix_flt_mat_free(ne->hist);
    std::free(ne);
    return 0;
}

void* audio_dsp_ne_imcra_init() {
    return nullptr;
}
int audio_dsp_ne_imcra_deinit(void*) {
    return -1;
}
int audio_dsp_ne_imcra_process(void*) {
    return -1;
}

audio_dsp_ane* audio_dsp_ane_init(uint32_t type, uint32_t sample_rate, uint32_t frame_ms,
                                  uint32_t unused) {
    if (type != 1 && type != 2) {
        DSP_ERR("ne_type error(%d)", static_cast<int>(type));
        return nullptr;
    }
    if (sample_rate != 16000 && sample_rate != 48000) {
        DSP_ERR("sample_rate error(%d)", static_cast<int>(sample_rate));
        return nullptr;
    }
    DSP_ERR("ANE init: %d, %d, %d, %d", static_cast<int>(type), static_cast<int>(sample_rate),
            static_cast<int>(frame_ms), static_cast<int>(unused));
    auto* ane = static_cast<audio_dsp_ane*>(std::calloc(1, sizeof(audio_dsp_ane)));
    if (ane == nullptr) {
        DSP_ERR("malloc error,size(%d)", static_cast<int>(sizeof(audio_dsp_ane)));
        return nullptr;
    }
    ane->type = type;
    if (type == 2) {
        DSP_ERR("ne_imcra_init failed(%p)", audio_dsp_ne_imcra_init());
        std::free(ane);
        return nullptr;
    }
    ane->handle = audio_dsp_ne_simple_init(sample_rate, frame_ms);
    if (ane->handle == nullptr) {
        DSP_ERR("ne_simple_init failed(%p)", ane->handle);
        std::free(ane);
        return nullptr;
    }
    return ane;
}

int audio_dsp_ane_process_frame(audio_dsp_ane* ane, const flt_vec* power, flt_vec* noise,
                                const void* unused) {
    if (ane == nullptr || power == nullptr || noise == nullptr) {
        DSP_ERR("param err(%p %p %p %p)", P(ane), P(power), P(noise), unused);
        return -1;
    }
    return audio_dsp_ne_simple_process(static_cast<audio_dsp_ne_simple*>(ane->handle), power,
                                       noise);
}

int audio_dsp_ane_deinit(audio_dsp_ane* ane) {
    if (ane == nullptr) {
        DSP_ERR("param error(%d)", 0);
        return -1;
    }
    if (ane->type == 1) audio_dsp_ne_simple_deinit(static_cast<audio_dsp_ne_simple*>(ane->handle));
    std::free(ane);
    return 0;
}

namespace {

constexpr float kLevelFloor[4] = {1.0f, 0.4f, 0.25f, 0.1f};

void LoadLevel(audio_dsp_ans_wiener* ans, uint32_t level) {
    ans->level = level;
    ans->floor = kLevelFloor[level];
    if (level == 0) {
        ans->low_split = ans->fft_len / 3;
        ans->high_split = 2 * ans->fft_len / 3;
    }
}

}  // namespace

audio_dsp_ans_wiener* audio_dsp_ans_wiener_init(uint32_t sample_rate, uint32_t frame_ms,
                                                uint32_t level) {
    if (sample_rate != 16000 && sample_rate != 48000) {
        DSP_ERR("sample_rate err(%d)", static_cast<int>(sample_rate));
        return nullptr;
    }
    DSP_ERR("ANS init: %d, %d, %d", static_cast<int>(sample_rate), static_cast<int>(frame_ms),
            static_cast<int>(level));
    if (frame_ms == 0) {
        DSP_ERR("frame_len err(%d)", 0);
        return nullptr;
    }
    auto* ans = static_cast<audio_dsp_ans_wiener*>(std::calloc(1, sizeof(audio_dsp_ans_wiener)));
    if (ans == nullptr) {
        DSP_ERR("malloc failed size(%d)", static_cast<int>(sizeof(audio_dsp_ans_wiener)));
        return nullptr;
    }
    const uint32_t bins = BandBins(sample_rate, frame_ms);
    ans->fft_len = 2 * sample_rate * frame_ms / 1000;
    ans->nbins = bins;
    ans->last_bin = bins - 1;
    if (const FrameRow* row = FindFrame(frame_ms)) {
        ans->alpha_min = row->alpha_min;
        ans->alpha_max = row->alpha_max;
    }
    ans->clean = matrix_flt_vec_init(bins);
    ans->gain = matrix_flt_vec_init(bins);
    ans->snr = matrix_flt_vec_init(bins);
    if (ans->clean == nullptr || ans->gain == nullptr || ans->snr == nullptr) {
        DSP_ERR("malloc failed size(%d)", static_cast<int>(sizeof(float) * bins));
        audio_dsp_ans_wiener_deinit(ans);
        return nullptr;
    }
    // A level without constants keeps a floor of 0 until the first level reset loads a known one.
    ans->level = level;
    if (level < 4) LoadLevel(ans, level);
    return ans;
}

int audio_dsp_ans_wiener_level_reset(audio_dsp_ans_wiener* ans, uint32_t level) {
    if (ans == nullptr) {
        DSP_ERR("param err(%p)", P(ans));
        return -1;
    }
    if (level >= 4) {
        DSP_ERR("level err(%p)", LevelAsPointer(level));
        return -1;
    }
    if (level != ans->level) LoadLevel(ans, level);
    return 0;
}

int audio_dsp_ans_wiener_process_frame(audio_dsp_ans_wiener* ans, const flt_vec* power,
                                       const flt_vec* noise, cpx_vec* spectrum) {
    if (ans == nullptr || power == nullptr || noise == nullptr || spectrum == nullptr) {
        DSP_ERR("param err(%p %p %p %p)", P(ans), P(power), P(noise), P(spectrum));
        return -1;
    }
    if (power->len != noise->len || noise->len != spectrum->len || power->len != ans->nbins) {
        DSP_ERR("dim err(%d %d %d)", static_cast<int>(power->len), static_cast<int>(noise->len),
                static_cast<int>(spectrum->len));
        return -1;
    }
    if (ans->started == 0) {
        matrix_flt_vec_copy(power, ans->clean);
        ans->started = 1;
        return 0;
    }
    const uint32_t bins = ans->nbins;
    float* g0 = ans->snr->data;  // first the SNR excess, then the gain before smoothing
    matrix_flt_vec_dot_division(power, noise, ans->snr);
    matrix_flt_vec_subtract_max(ans->snr, ans->snr, 1.0f, 0.0f);
    const double mean = matrix_flt_vec_sum(ans->snr) / static_cast<float>(bins);
    const double alpha = mean < 1.0 ? ans->alpha_max
                                    : std::max(static_cast<double>(ans->alpha_min),
                                               1.0 - (1.0 - ans->alpha_max) * mean);
    const auto a = static_cast<float>(alpha);
    for (uint32_t k = 0; k < bins; ++k) {
        const float divisor = noise->data[k] == 0.0f ? 1e-8f : noise->data[k];
        const float xi = a * ans->clean->data[k] / divisor + (1.0f - a) * g0[k];
        const float denominator = xi + 1.0f;
        g0[k] = xi / (denominator == 0.0f ? 1e-8f : denominator);
    }
    if (bins >= 3) {
        const float floor = ans->floor;
        auto floored = [&](uint32_t k) {
            if (floor != 1.0f && g0[k] < floor) g0[k] = floor;
        };
        g0[0] = static_cast<float>(0.75 * g0[0] + 0.25 * g0[1]);
        floored(0);
        for (uint32_t k = 1; k + 1 < bins; ++k) {
            g0[k] = static_cast<float>(0.25 * g0[k - 1] + 0.5 * g0[k] + 0.25 * g0[k + 1]);
            floored(k);
        }
        g0[bins - 1] = static_cast<float>(0.25 * g0[bins - 2] + 0.75 * g0[bins - 1]);
        floored(bins - 1);
        if (floor != 1.0f) {
            matrix_flt_vec_copy(ans->snr, ans->gain);
        } else {
            for (uint32_t k = 0; k < bins; ++k) {
                const float low = k < ans->low_split ? 0.25f : 0.1f;
                const float value = g0[k] < low ? low : g0[k];
                ans->gain->data[k] =
                    static_cast<float>(0.89999998 * ans->gain->data[k] + 0.10000002 * value);
            }
        }
    }
    matrix_flt_vec_dot_product(power, ans->gain, ans->clean);
    matrix_flt_vec_dot_product(ans->clean, ans->gain, ans->clean);
    matrix_cpx_vec_dot_product_flt(spectrum, ans->gain, spectrum);
    return 0;
}

int audio_dsp_ans_wiener_deinit(audio_dsp_ans_wiener* ans) {
    if (ans == nullptr) {
        DSP_ERR("param err(%p)", P(ans));
        return -1;
    }
    for (flt_vec* v : {ans->clean, ans->gain, ans->snr}) {
        if (v != nullptr) matrix_flt_vec_free(v);
    }
    std::free(ans);
    return 0;
}

namespace {

bool OmlsaFloor(uint32_t level, float* floor) {
    switch (level) {
        case 1:
            *floor = 0.4f;
            return true;
        case 2:
            *floor = 0.2f;
            return true;
        case 3:
            *floor = 0.1f;
            return true;
        default:
            return false;
    }
}

}  // namespace

audio_dsp_ans_omlsa* audio_dsp_ans_omlsa_init(uint32_t sample_rate, uint32_t frame_ms,
                                              uint32_t level) {
    if (sample_rate != 16000 && sample_rate != 48000) {
        DSP_ERR("sample_rate err(%d)", static_cast<int>(sample_rate));
        return nullptr;
    }
    DSP_ERR("ANS init: %d, %d, %d", static_cast<int>(sample_rate), static_cast<int>(frame_ms),
            static_cast<int>(level));
    float floor = 0.0f;
    if (!OmlsaFloor(level, &floor) || frame_ms == 0) {
        DSP_ERR("level err(%p)", LevelAsPointer(level));
        DSP_ERR("Unsupported NR level!");
        return nullptr;
    }
    auto* ans = static_cast<audio_dsp_ans_omlsa*>(std::calloc(1, sizeof(audio_dsp_ans_omlsa)));
    if (ans == nullptr) {
        DSP_ERR("malloc failed size(%d)", static_cast<int>(sizeof(audio_dsp_ans_omlsa)));
        return nullptr;
    }
    const uint32_t spacing = 1000 / (2 * frame_ms);
    ans->fft_len = 2 * sample_rate * frame_ms / 1000;
    ans->low_bin = 100 / spacing;
    ans->last_bin = (sample_rate == 48000 ? 14000 : 7800) / spacing - 1;
    ans->width = (sample_rate == 48000 ? 13900 : 7700) / spacing;
    ans->level = level;
    ans->floor = floor;
    for (flt_vec*& v : ans->vectors) {
        v = matrix_flt_vec_init(ans->width);
        if (v == nullptr) {
            audio_dsp_ans_omlsa_deinit(ans);
            return nullptr;
        }
    }
    return ans;
}

int audio_dsp_ans_omlsa_level_reset(audio_dsp_ans_omlsa* ans, uint32_t level) {
    float floor = 0.0f;
    if (ans == nullptr || !OmlsaFloor(level, &floor)) {
        DSP_ERR("level err(%p)", LevelAsPointer(level));
        return -1;
    }
    ans->floor = floor;
    ans->level = level;
    return 0;
}

int audio_dsp_ans_omlsa_process_frame(audio_dsp_ans_omlsa*) {
    DSP_ERR("Not implemented!");
    return -1;
}

int audio_dsp_ans_omlsa_deinit(audio_dsp_ans_omlsa* ans) {
    if (ans == nullptr) {
        DSP_ERR("param err(%p)", P(ans));
        return -1;
    }
    for (flt_vec* v : ans->vectors) {
        if (v != nullptr) matrix_flt_vec_free(v);
    }
    std::free(ans);
    return 0;
}

audio_dsp_ans* audio_dsp_ans_init(uint32_t type, uint32_t sample_rate, uint32_t frame_ms,
                                  uint32_t level) {
    auto* ans = static_cast<audio_dsp_ans*>(std::calloc(1, sizeof(audio_dsp_ans)));
    if (ans == nullptr) {
        DSP_ERR("malloc failed size(%d)", static_cast<int>(sizeof(audio_dsp_ans)));
        return nullptr;
    }
    ans->type = type;
    ans->floor = level < 4 ? kLevelFloor[level] : 0.0f;
    if (type == 1) {
        ans->handle = audio_dsp_ans_wiener_init(sample_rate, frame_ms, level);
    } else {
        ans->handle = audio_dsp_ans_omlsa_init(sample_rate, frame_ms, level);
    }
    return ans;
}

int audio_dsp_ans_level_reset(audio_dsp_ans* ans, uint32_t level) {
    if (ans == nullptr) {
        DSP_ERR("param err(%p)", P(ans));
        return -1;
    }
    if (ans->type == 1) {
        return audio_dsp_ans_wiener_level_reset(static_cast<audio_dsp_ans_wiener*>(ans->handle),
                                                level);
    }
    return audio_dsp_ans_omlsa_level_reset(static_cast<audio_dsp_ans_omlsa*>(ans->handle), level);
}

int audio_dsp_ans_process_frame(audio_dsp_ans* ans, const flt_vec* power, const flt_vec* noise,
                                cpx_vec* spectrum) {
    if (ans == nullptr || power == nullptr || noise == nullptr || spectrum == nullptr) {
        DSP_ERR("param err(%p %p %p %p)", P(ans), P(power), P(noise), P(spectrum));
        return -1;
    }
    if (ans->type != 1) {
        return audio_dsp_ans_omlsa_process_frame(static_cast<audio_dsp_ans_omlsa*>(ans->handle));
    }
    return audio_dsp_ans_wiener_process_frame(static_cast<audio_dsp_ans_wiener*>(ans->handle),
                                              power, noise, spectrum);
}

int audio_dsp_ans_deinit(audio_dsp_ans* ans) {
    if (ans == nullptr) {
        DSP_ERR("param err(%p)", P(ans));
        return -1;
    }
    int result = 0;
    if (ans->type == 1) {
        result = audio_dsp_ans_wiener_deinit(static_cast<audio_dsp_ans_wiener*>(ans->handle));
    } else {
        result = audio_dsp_ans_omlsa_deinit(static_cast<audio_dsp_ans_omlsa*>(ans->handle));
    }
    std::free(ans);
    return result;
}
