/*
 * Turns a frame's power and noise estimate into one gain per bin and multiplies the complex
 * spectrum by it in place. The audio_dsp_ans functions are a thin layer that picks an
 * implementation by type: type 1 goes to the Wiener functions, other types to the omlsa ones,
 * whose frame step refuses. The Wiener state carries the previous frame's clean power and gain
 * into the next, so frames must arrive in order. A level reset between frames keeps that history.
 */
#include "audio_dsp/ns.h"

#include <algorithm>
#include <cstdlib>
#include <initializer_list>

#include "audio_dsp/noise_frames.h"
#include "audio_dsp/report.h"

using audio_dsp_noise::BandBins;
using audio_dsp_noise::FindFrame;
using audio_dsp_noise::FrameRow;

namespace {

void* LevelAsPointer(uint32_t level) {
    // The level messages print the level through a pointer placeholder.
    const auto bits = static_cast<uintptr_t>(level);
    return reinterpret_cast<void*>(bits);  // NOLINT(performance-no-int-to-ptr)
}

// Smallest gain per suppression level. The 1.0 of level 0 is a marker, not a floor: the frame step
// compares against it to choose smoothing over time.
constexpr float kLevelFloor[4] = {1.0f, 0.4f, 0.25f, 0.1f};

// Indexes the table directly, so callers must check level < 4 first. It also needs fft_len to be
// set: at 16 kHz and 10 ms fft_len is 320, giving splits at 106 and 213.
void LoadLevel(audio_dsp_ans_wiener* ans, uint32_t level) {
    ans->level = level;
    ans->floor = kLevelFloor[level];
    if (level == 0) {
        ans->low_split = ans->fft_len / 3;
        ans->high_split = 2 * ans->fft_len / 3;
    }
}

}  // namespace

// Both inits check the rate and log their values in the same words, each in its own body: a
// report line carries the name of the function that writes it.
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
    // Zeroed memory matters: started begins at 0, and vectors not yet made are null, which lets
    // deinit clean up a half-built state.
    auto* ans = static_cast<audio_dsp_ans_wiener*>(std::calloc(1, sizeof(audio_dsp_ans_wiener)));
    if (ans == nullptr) {
        DSP_ERR("malloc failed size(%d)", static_cast<int>(sizeof(audio_dsp_ans_wiener)));
        return nullptr;
    }
    const uint32_t bins = BandBins(sample_rate, frame_ms);
    // Two frames of samples, for example 2 * 48000 * 10 / 1000 = 960.
    ans->fft_len = 2 * sample_rate * frame_ms / 1000;
    ans->nbins = bins;
    ans->last_bin = bins - 1;
    // A frame length without a row leaves both bounds at 0. The weight of the previous frame then
    // comes out as 0 too, and the gain follows the current frame alone.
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

// Cheap enough to call on each frame: constants are reloaded only when the level changes, and the
// clean and gain history stays. A refused level leaves the old one in force.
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

// Decision-directed step: the SNR estimate mixes the previous frame's clean power with this
// frame's SNR excess, becomes a gain, is smoothed across bins and is then applied to spectrum.
// Returns -1, with spectrum untouched, on a null argument or when the lengths differ from nbins.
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
    // The first frame has no predecessor, so it only seeds the clean power and leaves the spectrum
    // as it came.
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
    // The louder the frame is against the noise, the less weight the past gets. With the 10 ms
    // bounds 0.98 and 0.988, a mean of 0.5 gives 0.988, a mean of 1.5 gives 1 - 0.012 * 1.5 =
    // 0.982, and a mean of 2 gives 0.976, raised to 0.98.
    const double alpha = mean < 1.0 ? ans->alpha_max
                                    : std::max(static_cast<double>(ans->alpha_min),
                                               1.0 - (1.0 - ans->alpha_max) * mean);
    const auto a = static_cast<float>(alpha);
    for (uint32_t k = 0; k < bins; ++k) {
        const float divisor = noise->data[k] == 0.0f ? 1e-8f : noise->data[k];
        // clean must still hold the previous frame here; it is overwritten only after the gains
        // are final. With a = 0.98, a clean-to-noise ratio of 4 and an excess of 2, xi is 3.92 +
        // 0.04 = 3.96 and the gain 3.96 / 4.96, about 0.8.
        const float xi = a * ans->clean->data[k] / divisor + (1.0f - a) * g0[k];
        const float denominator = xi + 1.0f;
        g0[k] = xi / (denominator == 0.0f ? 1e-8f : denominator);
    }
    // The smoothing needs two edge bins and an inner one; with fewer bins the stored gain is
    // applied unchanged.
    if (bins >= 3) {
        const float floor = ans->floor;
        auto floored = [&](uint32_t k) {
            if (floor != 1.0f && g0[k] < floor) g0[k] = floor;
        };
        g0[0] = static_cast<float>(0.75 * g0[0] + 0.25 * g0[1]);
        floored(0);
        // Runs in place and upwards, so the left neighbour is already smoothed and floored while
        // the right one is still raw. Raw gains 1, 0, 0, 0 with floor 0.4 give 0.75 in bin 0, then
        // 0.1875 raised to 0.4 in bin 1, and that 0.4 feeds bin 2.
        for (uint32_t k = 1; k + 1 < bins; ++k) {
            g0[k] = static_cast<float>(0.25 * g0[k - 1] + 0.5 * g0[k] + 0.25 * g0[k + 1]);
            floored(k);
        }
        g0[bins - 1] = static_cast<float>(0.25 * g0[bins - 2] + 0.75 * g0[bins - 1]);
        floored(bins - 1);
        if (floor != 1.0f) {
            matrix_flt_vec_copy(ans->snr, ans->gain);
        } else {
            // Level 0 moves the gain a tenth of the way per frame: a stored 0.5 and a new value of
            // 0.1 give 0.46. Bins below low_split are held at 0.25 or more before the averaging,
            // the rest at 0.1.
            for (uint32_t k = 0; k < bins; ++k) {
                const float low = k < ans->low_split ? 0.25f : 0.1f;
                const float value = g0[k] < low ? low : g0[k];
                ans->gain->data[k] =
                    static_cast<float>(0.89999998 * ans->gain->data[k] + 0.10000002 * value);
            }
        }
    }
    // The spectrum is scaled by the gain, so its power scales by the gain squared: power 4 at gain
    // 0.5 leaves 1. This is what the next frame reads as its past.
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

// Knows levels 1 to 3 only; for others, level 0 included, it returns false and leaves *floor
// alone.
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
    // A zero frame length must stop here, because the bin spacing below divides by it.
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
    // Bin spacing in Hz, in whole numbers. At 10 ms it is 50, so at 16 kHz low_bin is 2, last_bin
    // 155 and width 154, which counts both ends.
    const uint32_t spacing = 1000 / (2 * frame_ms);
    ans->fft_len = 2 * sample_rate * frame_ms / 1000;
    ans->low_bin = 100 / spacing;
    ans->last_bin = (sample_rate == 48000 ? 14000 : 7800) / spacing - 1;
    ans->width = (sample_rate == 48000 ? 13900 : 7700) / spacing;
    ans->level = level;
    ans->floor = floor;
    // Iterates by reference so that each vector is stored in the struct at once; if one fails,
    // deinit frees the earlier ones and skips the null rest.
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

// The result can be non-null although the inner init failed and left handle null. Later level and
// frame calls then return -1.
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

// Frees the wrapper even when the inner deinit reports -1 for a null handle, so ans must not be
// used again after either result.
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
