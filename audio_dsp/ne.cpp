/*
 * Estimates the noise power of each bin as four times the lowest value that a short moving average
 * of the power spectrum has reached within a sliding window. The audio_dsp_ane calls are a thin
 * layer that checks type and rate and hands each frame to the audio_dsp_ne_simple calls through an
 * untyped handle. The history, minima and ages live in the estimator record and carry over between
 * calls, so the frames of one signal must arrive in order and each signal needs an estimator of
 * its own.
 */
#include "audio_dsp/ne.h"

#include <cstdlib>
#include <initializer_list>

#include "audio_dsp/noise_frames.h"
#include "audio_dsp/report.h"

using audio_dsp_noise::BandBins;
using audio_dsp_noise::FindFrame;
using audio_dsp_noise::FrameRow;

namespace {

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
        // The record came from calloc, so vectors that were not made are null and deinit skips
        // them.
        audio_dsp_ne_simple_deinit(ne);
        return nullptr;
    }
    // 1e10 stands for "no minimum yet": an average below it replaces it at the first comparison.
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
        // avg is scratch space first: it carries this frame into the history, then takes the sum
        // over the rows. The push has to come before the sum for the current frame to count.
        matrix_flt_vec_max_value(power, ne->avg, 1e-10f);
        matrix_flt_mat_fifo_push_row(ne->hist, ne->avg);
        matrix_flt_mat_sum_rows(ne->hist, ne->avg);
        matrix_flt_vec_scale(ne->avg, ne->avg_scale);
        // For the first six non-silent frames, frames 0 to 5, the minimum simply follows the
        // average; the counter then stays at 6 and the tracking below takes over.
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
                // A new low restarts the search: the age returns to 0 and the candidate is
                // dropped.
                if (min[k] > avg[k]) {
                    min[k] = avg[k];
                    since[k] = 0.0f;
                    tmp[k] = 1e10f;
                } else {
                    since[k] += 1.0f;
                    // The candidate gathers only in the second half of the window, so that it
                    // reflects recent frames when it takes over.
                    if (since[k] > half) tmp[k] = tmp[k] < avg[k] ? tmp[k] : avg[k];
                }
                // Lets the estimate rise again when the noise has grown. With a window of 400, the
                // candidate gathers at ages 201 to 401 and replaces the minimum at 401. The age
                // restarts at 200, not 0, so gathering resumes on the next frame and the next
                // replacement can come 201 frames later.
                if (since[k] > window) {
                    min[k] = tmp[k];
                    tmp[k] = 1e10f;
                    since[k] = half;
                }
            }
        }
    }
    // Runs for silent frames too, so noise is filled on each successful call. The factor of 4 goes
    // on the copy; applied to min, it would build up from frame to frame.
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
    // Type 2 passes the check above but ends here, as its init returns null.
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
    // The cast holds because audio_dsp_ane_init returns a record only for type 1, with its handle
    // set.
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
