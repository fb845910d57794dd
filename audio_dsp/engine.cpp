// Making, resetting and releasing the engine, and its control calls.
#include "audio_dsp/engine.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>

#include "audio_dsp/report.h"

audio_dsp_engine* paudio_proc = nullptr;
audio_dsp_param audio_param_default = {10, 16000,  7800,  400,   2,    3,
                                       2,  -21.0f, 0.25f, 31.6f, 1.0f, 2};
audio_dsp_param audio_param_current = audio_param_default;
char clogpath_dft[256] = ".";
char cdmpPath_dft[256] = ".";

namespace {

// The release's build date; the version's build number is formed from it.
constexpr const char* kBuildDate = "May  7 2020";

// The frame lengths every stage knows.
bool SupportedFrame(uint32_t frame_ms) {
    return frame_ms == 4 || frame_ms == 8 || frame_ms == 10 || frame_ms == 16 || frame_ms == 20;
}

// Also serves an engine that is only partly built: a null pointer marks what was not made. Parts
// go before what they were built on: aec_common before aec, the filter banks before the window
// they share, the rings before audio_dsp_rbf_deinit. The lock is left alone, because init can fail
// before it exists.
void Release(audio_dsp_engine* e) {
    for (flt_vec* v : {e->pow_ref, e->pow_out, e->noise_res, e->noise_out}) {
        if (v != nullptr) matrix_flt_vec_free(v);
    }
    for (cpx_vec* v : {e->spec_ref, e->spec_mic, e->spec_out}) {
        if (v != nullptr) matrix_cpx_vec_free(v);
    }
    if (e->drc != nullptr) audio_dsp_drc_deinit(e->drc);
    if (e->agc != nullptr) audio_dsp_agc_deinit(e->agc);
    if (e->ans != nullptr) audio_dsp_ans_deinit(e->ans);
    if (e->ane_res != nullptr) audio_dsp_ane_deinit(e->ane_res);
    if (e->ane_out != nullptr) audio_dsp_ane_deinit(e->ane_out);
    if (e->dvb != nullptr) audio_dsp_derevb_deinit(e->dvb);
    if (e->aes != nullptr) audio_dsp_aes_deinit(e->aes);
    if (e->aec_common != nullptr) audio_dsp_aec_common_deinit(e->aec_common);
    if (e->aec != nullptr) audio_dsp_aec_deinit(e->aec);
    for (audio_dsp_fb* bank :
         {e->fb_ref, e->fb_mic, e->fb_out, e->fb_dmp_aec, e->fb_dmp_aes, e->fb_dmp_dvb}) {
        if (bank != nullptr) audio_dsp_fb_deinit(bank);
    }
    if (e->window != nullptr) audio_win_data_deinit(e->window);
    std::free(e->work);
    std::free(e->ref_frame);
    std::free(e->mic_frame);
    if (e->ref_rbf != nullptr) audio_dsp_rbf_free(e->ref_rbf);
    if (e->cap_rbf != nullptr) audio_dsp_rbf_free(e->cap_rbf);
    if (e->dbg != nullptr) audio_dbg_deinit(e->dbg);
    audio_dsp_rbf_deinit();
    delete e;
    // Clearing the global lets the next init build again and makes OwnHandle refuse the old
    // handle.
    paudio_proc = nullptr;
}

// Returns zeroed memory. Once failed is set, later calls return null without allocating or
// reporting, so a caller can make several and test once. The caller passes its own name, since
// __func__ here would name this helper.
template <class T>
T* Allocate(size_t count, bool& failed, const char* function) {
    if (failed) return nullptr;
    auto* p = static_cast<T*>(std::calloc(count, sizeof(T)));
    if (p == nullptr) {
        DSP_ERR_FOR(function, "malloc err size:(%d)", static_cast<int>(count * sizeof(T)));
        failed = true;
    }
    return p;
}

// The null test matters while no engine exists: paudio_proc is null then too, and a null handle
// would compare equal.
bool OwnHandle(const audio_dsp_engine* handle) {
    return handle != nullptr && handle == paudio_proc;
}

int SetFolder(const char* dir, char* store, const char* function) {
    if (dir == nullptr) {
        DSP_ERR_FOR(function, "param error(%p)", P(dir));
        return -1;
    }
    if (access(dir, R_OK | W_OK) != 0) {
        DSP_ERR_FOR(function, "dir can't access(%s)", dir);
        return -1;
    }
    // The folder buffers hold 256 bytes, so 255 characters is the longest path that leaves room
    // for the terminator strcpy writes.
    if (std::strlen(dir) > 255) {
        DSP_ERR_FOR(function, "dir path too long(%s)", dir);
        return -1;
    }
    std::strcpy(store, dir);
    return 0;
}

}  // namespace

audio_dsp_engine* audio_dsp_init_with_param(const audio_dsp_param* param) {
    if (param == nullptr) {
        DSP_ERR("param err:(pparam %p)", P(param));
        return nullptr;
    }
    audio_param_current = *param;
    const audio_dsp_param& p = audio_param_current;
    // Beyond the multiple of 1000, the rates and frame lengths that the stages refuse are refused
    // here too: the bands would not fit the spectra.
    if ((p.sample_rate * p.frame_ms) % 1000 != 0 || p.frame_ms == 0 ||
        (p.sample_rate != 16000 && p.sample_rate != 48000) || !SupportedFrame(p.frame_ms)) {
        DSP_ERR("param err:(sample_rate %d sample_rate %d)", static_cast<int>(p.frame_ms),
                static_cast<int>(p.sample_rate));
        return nullptr;
    }
    // A second call builds nothing and returns the running engine, which keeps the rate and frame
    // length it was made with.
    if (paudio_proc != nullptr) {
        DSP_ERR("module already initiated(%p),deinit first", P(paudio_proc));
        return paudio_proc;
    }
    // The empty braces zero the whole record, so Release can tell from the null pointers how far
    // the build got.
    auto* e = new (std::nothrow) audio_dsp_engine{};
    if (e == nullptr) {
        DSP_ERR("malloc err size:(%d)", static_cast<int>(sizeof(audio_dsp_engine)));
        return nullptr;
    }
    paudio_proc = e;
    audio_dsp_rbf_init();

    e->sample_rate = p.sample_rate;
    e->frame_ms = p.frame_ms;
    // Exact because of the multiple-of-1000 check above: 16000 Hz and 10 ms give 16000 * 10 / 1000
    // = 160 samples, an fft_len of 320 and 320 / 2 + 1 = 161 bins.
    e->frame_len = p.sample_rate * p.frame_ms / 1000;
    e->fft_len = 2 * e->frame_len;
    e->first_band = audio_dsp_get_first_band(p.sample_rate, p.frame_ms);
    e->last_band = audio_dsp_get_last_band(p.sample_rate, p.frame_ms);
    e->low_band = e->first_band;
    const uint32_t n = e->frame_len;
    const uint32_t bins = e->fft_len / 2 + 1;
    // Sized for the whole frames that fit in 500 ms. At 16000 Hz, 10 ms gives 2 * 160 * 50 =
    // 16000; 16 ms gives 500 / 16 = 31 frames, so 2 * 256 * 31 = 15872.
    const uint32_t ring = 2 * n * (500 / p.frame_ms);
    bool failed = false;
    e->ref_rbf = audio_dsp_rbf_create(ring);
    e->ref_frame = Allocate<int16_t>(n, failed, __func__);
    e->cap_rbf = audio_dsp_rbf_create(ring);
    e->mic_frame = Allocate<int16_t>(n, failed, __func__);
    e->work = Allocate<float>(n, failed, __func__);
    failed = failed || e->ref_rbf == nullptr || e->cap_rbf == nullptr;
    if (!failed) {
        e->window = audio_win_data_init(3 * e->fft_len, 0, 0);
        if (e->window == nullptr) {
            DSP_ERR("win init err");
            failed = true;
        }
    }
    if (failed) {
        Release(e);
        return nullptr;
    }
    // win_norm is the reciprocal of the summed squares of syn. It has to be ready before
    // audio_dsp_agc_init, which takes it as an argument.
    double energy = 0.0;
    for (uint32_t i = 0; i < e->window->len; ++i) {
        energy += static_cast<double>(e->window->syn[i]) * e->window->syn[i];
    }
    e->win_norm = static_cast<float>(1.0 / energy);

    // All six banks are given the same window, so it must outlive them. The first argument is 0
    // for the input banks and 1 for the output and dump banks.
    e->fb_ref = audio_dsp_fb_init(0, n, 3, 2, e->window, nullptr);
    e->fb_mic = audio_dsp_fb_init(0, n, 3, 2, e->window, nullptr);
    e->fb_out = audio_dsp_fb_init(1, n, 3, 2, e->window, nullptr);
    e->fb_dmp_aec = audio_dsp_fb_init(1, n, 3, 2, e->window, nullptr);
    e->fb_dmp_aes = audio_dsp_fb_init(1, n, 3, 2, e->window, nullptr);
    e->fb_dmp_dvb = audio_dsp_fb_init(1, n, 3, 2, e->window, nullptr);

    const auto tail = static_cast<float>(p.aec_tail_ms);
    e->aec = audio_dsp_aec_init(p.frame_ms, p.sample_rate, 2, 1, 0, tail, 1.0f, 0.8f, tail);
    if (e->aec != nullptr) e->aec_common = audio_dsp_aec_common_init(e->aec);
    e->pow_alpha = 0.96f;
    e->ref_pow_s = 0.0f;
    e->out_pow_s = 0.0f;
    e->act_thr = 1e-4f;
    e->aes = audio_dsp_aes_init(p.sample_rate, p.frame_ms, 2, 0, p.es_level, p.es_mode);
    e->aes_on = 1;
    e->dvb = audio_dsp_derevb_init(bins, p.frame_ms, 4, p.dervb_level, 600.0f, 4.0f, 2.8f);
    e->dvb_on = 1;
    // Two estimators, because each keeps the history and minima of a single signal. Type 1 is
    // required: audio_dsp_ane_init returns null for type 2.
    e->ane_res = audio_dsp_ane_init(1, p.sample_rate, p.frame_ms, 2);
    e->ane_out = audio_dsp_ane_init(1, p.sample_rate, p.frame_ms, 2);
    e->ans = audio_dsp_ans_init(1, p.sample_rate, p.frame_ms, p.nr_level);
    e->ans_on = 1;
    e->agc =
        audio_dsp_agc_init(p.sample_rate, p.frame_ms, 2, 100, 100, e->win_norm, p.agc_noise_weight,
                           p.agc_max_gain, p.agc_init_gain, p.agc_target_dbfs);
    e->agc_on = 1;
    e->drc = audio_dsp_drc_init(p.sample_rate, 1, 1.0f, 0.0f, 0.81f, 0.9f);
    e->drc_on = 1;

    e->spec_ref = matrix_cpx_vec_init(bins);
    e->spec_mic = matrix_cpx_vec_init(bins);
    e->spec_out = matrix_cpx_vec_init(bins);
    e->pow_ref = matrix_flt_vec_init(bins);
    e->pow_out = matrix_flt_vec_init(bins);
    e->noise_res = matrix_flt_vec_init(bins);
    e->noise_out = matrix_flt_vec_init(bins);
    // The processing stages are left out of this test: if aec, aes or agc, say, came back null,
    // the engine is still returned.
    if (e->fb_ref == nullptr || e->fb_mic == nullptr || e->fb_out == nullptr ||
        e->fb_dmp_aec == nullptr || e->fb_dmp_aes == nullptr || e->fb_dmp_dvb == nullptr ||
        e->spec_ref == nullptr || e->spec_mic == nullptr || e->spec_out == nullptr ||
        e->pow_ref == nullptr || e->pow_out == nullptr || e->noise_res == nullptr ||
        e->noise_out == nullptr) {
        // Without its banks and spectra no frame can be processed at all.
        Release(e);
        return nullptr;
    }
    // Made after the last failing exit, so the Release calls above never meet a lock that needs
    // destroying.
    os_mutex_init(&e->lock);
    return e;
}

// Both arguments are written into the shared defaults and stay there after the call; the other
// fields are passed on as they stand.
audio_dsp_engine* audio_dsp_init(uint32_t frame_ms, uint32_t sample_rate) {
    audio_param_default.frame_ms = frame_ms;
    audio_param_default.sample_rate = sample_rate;
    return audio_dsp_init_with_param(&audio_param_default);
}

int audio_dsp_deinit(audio_dsp_engine* handle) {
    if (!OwnHandle(handle)) {
        DSP_ERR("deinit failed:(%p %p)", P(handle), P(paudio_proc));
        return -1;
    }
    // Waits until the current holder of the lock has finished. The lock is a member of the record
    // that Release deletes, so it has to be destroyed before that.
    os_sem_down(&handle->lock);
    os_sem_destroy(&handle->lock);
    Release(handle);
    return 0;
}

namespace {

// Any side other than 0 selects the far-end flag, and 0 the capture flag. Only the flag changes;
// rings and stages keep their contents.
int SetPaused(audio_dsp_engine* handle, int side, int32_t value, const char* function) {
    if (!OwnHandle(handle)) {
        DSP_ERR_FOR(function, "invalid handle:(%p)", nullptr);
        return -1;
    }
    OsLockGuard guard(&handle->lock);
    (side != 0 ? handle->ref_paused : handle->cap_paused) = value;
    return 0;
}

}  // namespace

int audio_dsp_aec_pause(audio_dsp_engine* handle, int side) {
    return SetPaused(handle, side, 1, __func__);
}

int audio_dsp_aec_resume(audio_dsp_engine* handle, int side) {
    return SetPaused(handle, side, 0, __func__);
}

// Covers the echo stages, the two input banks, the rings and the alignment state. The switches,
// pause flags and the dereverberation, noise, gain and drc stages are not touched.
int audio_dsp_reset(audio_dsp_engine* handle) {
    if (!OwnHandle(handle)) {
        DSP_ERR("invalid handle:(%p)", nullptr);
        return -1;
    }
    DSP_ERR("dsp reseted(%p)", P(handle));
    OsLockGuard guard(&handle->lock);
    // A stage that failed its init reports its parameter error here, as on every frame.
    audio_dsp_aes_reset(handle->aes);
    audio_dsp_aec_common_reset(handle->aec_common);
    audio_dsp_aec_reset(handle->aec);
    audio_dsp_fb_reset(handle->fb_ref);
    audio_dsp_fb_reset(handle->fb_mic);
    audio_dsp_rbf_reset(handle->ref_rbf);
    audio_dsp_rbf_reset(handle->cap_rbf);
    handle->cap_cnt = 0;
    handle->ref_cnt = 0;
    handle->aligned = 0;
    handle->ref_seen = 0;
    return 0;
}

// module indexes both kNames and switches, so the two must keep the same order and the limit of 4
// must match their length. Module 2 with value 0, for instance, clears ans_on.
int audio_dsp_set_mod_switch(audio_dsp_engine* handle, unsigned module, unsigned value) {
    if (!OwnHandle(handle) || module > 4 || value > 1) {
        DSP_ERR("param err:(%p %d %d)", P(handle), static_cast<int>(module),
                static_cast<int>(value));
        return -1;
    }
    static constexpr const char* kNames[] = {"aes", "dvb", "ans", "agc", "drc"};
    OsLockGuard guard(&handle->lock);
    int32_t* switches[] = {&handle->aes_on, &handle->dvb_on, &handle->ans_on, &handle->agc_on,
                           &handle->drc_on};
    *switches[module] = static_cast<int32_t>(value);
    DSP_ERR("set %s switch:(%d)", kNames[module], static_cast<int>(value));
    return 0;
}

int audio_dsp_set_dmp_switch(audio_dsp_engine* handle, unsigned value) {
    if (!OwnHandle(handle) || value > 1) {
        DSP_ERR("param err:(%p %d)", P(handle), static_cast<int>(value));
        return -1;
    }
    OsLockGuard guard(&handle->lock);
    // dmp_on is raised last and lowered first, so the sample rate and the dbg switch are already
    // set when the flag turns on.
    if (value == 1) {
        dmp_sample_rate = static_cast<int>(handle->sample_rate);
        audio_dbg_set_dmp_switch(handle->dbg, 1);
        handle->dmp_on = 1;
    } else {
        handle->dmp_on = 0;
        audio_dbg_set_dmp_switch(handle->dbg, 0);
    }
    return 0;
}

int audio_dsp_set_log_dir(const char* dir) {
    return SetFolder(dir, clogpath_dft, __func__);
}

int audio_dsp_set_dmp_dir(const char* dir) {
    return SetFolder(dir, cdmpPath_dft, __func__);
}

// For "May  7 2020" the parts are 0x20200000, 0x500 and 0x7, so build becomes 0x20200507. The year
// is a constant here and is not read from kBuildDate, so the two have to be changed together.
int audio_dsp_get_version(int* version, int* build) {
    if (version == nullptr || build == nullptr) {
        DSP_ERR("param err(%p %p)", P(version), P(build));
        return -1;
    }
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Hexadecimal codes with decimal-looking digits: October is 0x1000 and not 0xa00, so that the
    // build number reads as a date when printed in hexadecimal.
    static constexpr uint32_t kMonthCodes[] = {0x100, 0x200, 0x300, 0x400,  0x500,  0x600,
                                               0x700, 0x800, 0x900, 0x1000, 0x1100, 0x1200};
    uint32_t month = 0;
    for (uint32_t i = 0; i < 12; ++i) {
        if (std::strncmp(kBuildDate, kMonths[i], 3) == 0) month = kMonthCodes[i];
    }
    // The day's decimal digits read as hexadecimal reappear as digits of the build number.
    uint32_t day = 0;
    const char* first_space = std::strchr(kBuildDate, ' ');
    if (first_space != nullptr) {
        const char* digits = first_space + 1;
        // A one-digit day has two spaces before it, so the whole run is skipped. strtoul then
        // stops at the space before the year: "7" gives 0x7, and "17" would give 0x17.
        while (*digits == ' ')
            ++digits;
        if (std::strchr(digits, ' ') != nullptr) {
            day = static_cast<uint32_t>(std::strtoul(digits, nullptr, 16));
        }
    }
    *version = 0x00010005;
    *build = static_cast<int>(0x20200000u | month | day);
    return 0;
}
