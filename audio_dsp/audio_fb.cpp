/*
 * Turns frames of hop samples into spectra by folding a long windowed history into one short FFTW
 * transform, and turns spectra back into frames by spreading the inverse over an accumulator. The
 * window has to exist before a bank is made, and a bank runs in one direction only, fixed by its
 * type. Each bank carries state from frame to frame, so frames must arrive in order, one hop per
 * call. The transform's arrays are scratch space for the running bank, so banks that share a
 * transform must not run at the same time.
 */
#include "audio_dsp/audio_fb.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "audio_dsp/report.h"

namespace {

// The window is the inverse cosine transform of these coefficients.
constexpr double kWindowCoefficients[32] = {
    0.408248290463863,      0.290820553860757,      -0.35362857565155,      -0.443045397135254,
    0.064947457601684,      0.133688790158739,      2.251524489102494e-05,  0.004584587581327405,
    0.0003063908832143242,  0.001390669828604023,   0.0001452717737943626,  -6.281730297224106e-05,
    -0.0002600471730922835, 0.0003905133226739028,  -0.0001610977891284244, -0.000763743410178654,
    0.0003190159895949194,  -0.0001491844516858591, 2.648167771712619e-05,  0.0004103820117530637,
    0.0002018675368505506,  6.041072190567779e-05,  -4.080531464696294e-06, 1.813598013238819e-05,
    8.052866063482628e-05,  8.643670924767156e-05,  5.489334642924341e-05,  7.789866470784228e-05,
    -2.42875266628562e-05,  5.946317056851961e-05,  -3.888683456117845e-06, 9.204717785489856e-05,
};

// FFTW's planner is one per process, shared by every library that links this code; its own lock
// makes planning safe from any of them.
void MakePlannerThreadSafe() {
    // A second thread arriving here waits until the first has finished the call, so no plan is
    // made before the planner has its lock.
    static std::once_flag once;
    std::call_once(once, [] { fftwf_make_planner_thread_safe(); });
}

// fftwf_malloc gives the alignment that FFTW's SIMD code wants. The memory is not cleared and must
// go back through fftwf_free, not std::free.
float* Floats(uint32_t count) {
    return static_cast<float*>(fftwf_malloc(sizeof(float) * count));
}

}  // namespace

// The plan is bound to the two arrays allocated here: callers fill one in place, run the transform
// and read the other, and neither pointer may be replaced. For n = 320, freq holds 2 * (320 / 2 +
// 1) = 322 floats, which is 161 bins.
audio_dsp_fft* audio_dsp_fft_init(uint32_t n, uint32_t inverse) {
    if (n == 0 || inverse >= 2) {
        DSP_ERR("param err:(%d %d)", static_cast<int>(n), static_cast<int>(inverse));
        return nullptr;
    }
    auto* fft = static_cast<audio_dsp_fft*>(std::calloc(1, sizeof(audio_dsp_fft)));
    if (fft == nullptr) {
        DSP_ERR("malloc size(%d) failed!", static_cast<int>(sizeof(audio_dsp_fft)));
        return nullptr;
    }
    fft->inverse = inverse;
    fft->n = n;
    fft->time = Floats(n);
    fft->freq = Floats(2 * (n / 2 + 1));
    if (fft->time == nullptr || fft->freq == nullptr) {
        DSP_ERR("malloc size(%d) failed!", static_cast<int>(sizeof(float) * (n + 2 * (n / 2 + 1))));
        fftwf_free(fft->time);
        fftwf_free(fft->freq);
        std::free(fft);
        return nullptr;
    }
    std::memset(fft->time, 0, sizeof(float) * n);
    std::memset(fft->freq, 0, sizeof(float) * 2 * (n / 2 + 1));
    MakePlannerThreadSafe();
    auto* freq = reinterpret_cast<fftwf_complex*>(fft->freq);
    // FFTW_ESTIMATE plans without measuring, so the zeroed arrays stay as they are. A
    // complex-to-real plan may overwrite its input, so freq must be filled again before each
    // inverse run.
    fft->plan = inverse == 0
                    ? fftwf_plan_dft_r2c_1d(static_cast<int>(n), fft->time, freq, FFTW_ESTIMATE)
                    : fftwf_plan_dft_c2r_1d(static_cast<int>(n), freq, fft->time, FFTW_ESTIMATE);
    return fft;
}

namespace {

// Both directions run their own plan; the refusal names the direction asked for.
int RunPlan(audio_dsp_fft* fft, const char* function) {
    if (fft == nullptr) {
        DSP_ERR_FOR(function, "param err:(%p)", P(fft));
        return -1;
    }
    // The direction comes from the plan alone, whichever of the two compute functions was called.
    fftwf_execute(fft->plan);
    return 0;
}

}  // namespace

int audio_dsp_fft_compute(audio_dsp_fft* fft) {
    return RunPlan(fft, __func__);
}

int audio_dsp_ifft_compute(audio_dsp_fft* fft) {
    return RunPlan(fft, __func__);
}

int audio_dsp_fft_deinit(audio_dsp_fft* fft) {
    if (fft == nullptr) {
        DSP_ERR("param err:(%p)", P(fft));
        return -1;
    }
    fftwf_destroy_plan(fft->plan);
    fftwf_free(fft->time);
    fftwf_free(fft->freq);
    std::free(fft);
    return 0;
}

// Computes w[i] = (c[0] / sqrt(2) + the sum of c[j] * cos(pi * j * (i + 0.5) / len)) / sqrt(len /
// 2), with j from 1 to count - 1. The outputs must not overlap, since one is filled from the front
// while the other is filled from the back.
int audio_idct_compute_float(const double* coefficients, uint32_t count, float* out_syn,
                             float* out_ana, uint32_t len) {
    if (coefficients == nullptr || count == 0 || out_syn == nullptr || out_ana == nullptr ||
        len == 0) {
        DSP_ERR("param err:(%p %d %p %p %d)", P(coefficients), static_cast<int>(count), P(out_syn),
                P(out_ana), static_cast<int>(len));
        return -1;
    }
    const uint32_t half = len / 2;  // the floor of M / 2
    const double scale = std::sqrt(static_cast<double>(half));
    for (uint32_t i = 0; i < len; ++i) {
        double value = coefficients[0] / std::sqrt(2.0);
        for (uint32_t j = 1; j < count; ++j) {
            value += coefficients[j] * std::cos(M_PI * j * (i + 0.5) / len);
        }
        // The sum stays in double and is narrowed once, so the single terms add no float rounding.
        const auto w = static_cast<float>(value / scale);
        out_syn[i] = w;
        // Mirror image: with len = 960, w[0] lands in out_ana[959].
        out_ana[len - 1 - i] = w;
    }
    return 0;
}

// Only len has an effect; the two unnamed arguments are ignored.
audio_win_data* audio_win_data_init(uint32_t len, uint32_t, uint32_t) {
    if (len == 0) {
        DSP_ERR("param err:(%d)", 0);
        return nullptr;
    }
    auto* window = static_cast<audio_win_data*>(std::calloc(1, sizeof(audio_win_data)));
    float* syn = static_cast<float*>(std::calloc(len, sizeof(float)));
    float* ana = static_cast<float*>(std::calloc(len, sizeof(float)));
    if (window == nullptr || syn == nullptr || ana == nullptr) {
        DSP_ERR("malloc size(%d) failed!", static_cast<int>(sizeof(float) * len));
        // Any of the three may be the one that failed; std::free accepts null.
        std::free(window);
        std::free(syn);
        std::free(ana);
        return nullptr;
    }
    window->len = len;
    window->syn = syn;
    window->ana = ana;
    const int result = audio_idct_compute_float(kWindowCoefficients, 32, syn, ana, len);
    if (result != 0) {
        DSP_ERR("execute err:(%d)", result);
        audio_win_data_deinit(window);
        return nullptr;
    }
    return window;
}

int audio_win_data_deinit(audio_win_data* window) {
    if (window == nullptr) {
        DSP_ERR("param err:(%p)", P(window));
        return -1;
    }
    std::free(window->syn);
    std::free(window->ana);
    std::free(window);
    return 0;
}

// For hop = 160, blocks = 3 and oversampling = 2, proc is 320, buf_len 960 and keep 800, so the
// window must have 960 points. The window, and a transform if one is passed, must stay valid while
// the bank is in use; that transform needs length proc and the direction given by type.
audio_dsp_fb* audio_dsp_fb_init(uint32_t type, uint32_t hop, uint32_t blocks, uint32_t oversampling,
                                const audio_win_data* window, audio_dsp_fft* fft) {
    if (type >= 2) {
        DSP_ERR("fft type err:(%d)", static_cast<int>(type));
        return nullptr;
    }
    if (window == nullptr || window->len != blocks * oversampling * hop) {
        DSP_ERR("win param err:(%p %p)", P(window), P(window != nullptr ? window->syn : nullptr));
        return nullptr;
    }
    auto* bank = static_cast<audio_dsp_fb*>(std::calloc(1, sizeof(audio_dsp_fb)));
    if (bank == nullptr) {
        DSP_ERR("malloc size(%d) failed!", static_cast<int>(sizeof(audio_dsp_fb)));
        return nullptr;
    }
    bank->type = type;
    bank->hop = hop;
    bank->proc = oversampling * hop;
    bank->blocks = blocks;
    bank->buf_len = blocks * bank->proc;
    bank->keep = bank->buf_len - hop;
    bank->window = window;
    // One buffer serves the bank: type decides whether it becomes in_buf or acc, and the other
    // pointer stays null.
    float* buffer = static_cast<float*>(std::calloc(bank->buf_len, sizeof(float)));
    if (buffer == nullptr) {
        DSP_ERR("malloc size(%d) failed!", static_cast<int>(sizeof(float) * bank->buf_len));
        std::free(bank);
        return nullptr;
    }
    (type == 0 ? bank->in_buf : bank->acc) = buffer;
    if (fft == nullptr) {
        fft = audio_dsp_fft_init(bank->proc, type);
        if (fft == nullptr) {
            std::free(buffer);
            std::free(bank);
            return nullptr;
        }
        // Set only for a transform made here, so that deinit leaves a lent one to its owner.
        bank->own_fft = 1;
    }
    bank->fft = fft;
    return bank;
}

int audio_dsp_fb_frqconvert(audio_dsp_fb* bank, const float* x, uint32_t n, cpx_vec* spectrum) {
    if (bank == nullptr || x == nullptr || n == 0 || spectrum == nullptr) {
        DSP_ERR("param err:(%p %p %d %p)", P(bank), P(x), static_cast<int>(n), P(spectrum));
        return -1;
    }
    if (bank->type != 0) {
        DSP_ERR("fft type err:(%d)", static_cast<int>(bank->type));
        return -1;
    }
    if (n != bank->hop) {
        DSP_ERR("frame size err:(%d)", static_cast<int>(bank->hop));
        return -1;
    }
    if (spectrum->len != bank->proc / 2 + 1) {
        DSP_ERR("dim != proc_size/2+1");
        return -1;
    }
    // Drops the oldest hop and appends the new one; the ranges overlap, hence memmove. The history
    // has moved on even if a later step fails, so sending the same frame again would put it in
    // twice.
    std::memmove(bank->in_buf, bank->in_buf + n, sizeof(float) * bank->keep);
    std::memcpy(bank->in_buf + bank->keep, x, sizeof(float) * n);
    audio_dsp_fft* fft = bank->fft;
    // The windowing step adds to its target, so the previous frame's samples have to be cleared
    // first.
    std::memset(fft->time, 0, sizeof(float) * bank->proc);
    // Folds the history to one transform length. With proc = 320 and three blocks, time[0] is the
    // windowed sum of history samples 0, 320 and 640.
    if (matrix_pcm_vec_addwindow(bank->in_buf, bank->window->ana, fft->time, bank->proc,
                                 bank->blocks) != 0) {
        DSP_ERR("add window failed!");
        return -1;
    }
    if (audio_dsp_fft_compute(fft) != 0) {
        DSP_ERR("do fft failed!");
        return -1;
    }
    if (matrix_cpx_vec_eop_split(fft->freq, spectrum, bank->hop) != 0) {
        DSP_ERR("do eop split failed!");
        return -1;
    }
    return 0;
}

int audio_dsp_fb_timrecover(audio_dsp_fb* bank, const cpx_vec* spectrum, float* y) {
    if (bank == nullptr || spectrum == nullptr || y == nullptr) {
        DSP_ERR("param err:(%p %p %p)", P(bank), P(spectrum), P(y));
        return -1;
    }
    if (bank->type != 1) {
        DSP_ERR("fft type err:(%d)", static_cast<int>(bank->type));
        return -1;
    }
    audio_dsp_fft* fft = bank->fft;
    // The transform may be a lent one, so its length is checked before freq is indexed by proc.
    if (fft->n != bank->proc) {
        DSP_ERR("pfft->samples != proc_size");
        return -1;
    }
    if (matrix_cpx_vec_eop_merge(fft->freq, spectrum, bank->hop) != 0) {
        DSP_ERR("do eop merge");
        return -1;
    }
    // DC and Nyquist never reach the output.
    fft->freq[0] = fft->freq[1] = 0.0f;
    // Each bin takes two floats, so bin proc / 2 starts at index proc.
    fft->freq[bank->proc] = fft->freq[bank->proc + 1] = 0.0f;
    if (audio_dsp_ifft_compute(fft) != 0) {
        DSP_ERR("do ifft");
        return -1;
    }
    // Repeats the proc output samples across all blocks, weights them with the synthesis window
    // and adds them to what earlier frames left in acc.
    if (matrix_pcm_vec_dewindow(fft->time, bank->window->syn, bank->acc, bank->proc,
                                bank->blocks) != 0) {
        DSP_ERR("remove window failed!");
        return -1;
    }
    // The next frame starts one hop later and adds nothing to these samples, so they are final.
    // The tail freed by the shift must be zeroed because the next frame is added onto it.
    std::memcpy(y, bank->acc, sizeof(float) * bank->hop);
    std::memmove(bank->acc, bank->acc + bank->hop, sizeof(float) * bank->keep);
    std::memset(bank->acc + bank->keep, 0, sizeof(float) * bank->hop);
    return 0;
}

int audio_dsp_fb_reset(audio_dsp_fb* bank) {
    if (bank == nullptr) {
        DSP_ERR("param err:(%p)", P(bank));
        return -1;
    }
    // Clears the one buffer this type has; the transform's arrays are left alone.
    std::memset(bank->type == 0 ? bank->in_buf : bank->acc, 0, sizeof(float) * bank->buf_len);
    return 0;
}

int audio_dsp_fb_deinit(audio_dsp_fb* bank) {
    if (bank == nullptr) {
        DSP_ERR("param err:(%p)", P(bank));
        return -1;
    }
    // One of these two is null, depending on type. The window is not released here because it
    // belongs to the caller.
    std::free(bank->in_buf);
    std::free(bank->acc);
    if (bank->own_fft != 0) audio_dsp_fft_deinit(bank->fft);
    std::free(bank);
    return 0;
}
