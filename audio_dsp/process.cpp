// The frame path: the synchronous step and the asynchronous front end around it.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "audio_dsp/engine.h"
#include "audio_dsp/report.h"

namespace {

// Only the one global engine is accepted. The pointer is compared, never followed, so a stale
// handle is refused without being read.
bool OwnHandle(const audio_dsp_engine* handle) {
    return handle != nullptr && handle == paudio_proc;
}

// Callers rely on the result sharing v's storage: Process has the suppressor write to a band of
// spec_out and then synthesises from the whole vector. The band is not freed.
flt_vec Band(const flt_vec* v, uint32_t first, uint32_t last) {
    flt_vec band{};
    matrix_flt_vec_get_subvec(v, first, last, &band);
    return band;
}

cpx_vec Band(const cpx_vec* v, uint32_t first, uint32_t last) {
    cpx_vec band{};
    matrix_cpx_vec_get_subvec(v, first, last, &band);
    return band;
}

// to is exclusive and is cut to the vector's length.
void ZeroBins(cpx_vec* v, uint32_t from, uint32_t to) {
    for (uint32_t k = from; k < to && k < v->len; ++k)
        v->re[k] = v->im[k] = 0.0f;
}

// Power of a spectrum times the window's normalisation, per sample.
float FramePower(const audio_dsp_engine& e, const cpx_vec* spectrum, flt_vec* power) {
    // power is an output as well: Process goes on using the pow_ref and pow_out filled here.
    matrix_cpx_vec_power(spectrum, power);
    return matrix_flt_vec_sum(power) * e.win_norm / static_cast<float>(e.frame_len);
}

void Dump(audio_dsp_engine& e, uint32_t point, const int16_t* frame) {
    if (e.dmp_on == 1) audio_dbg_dmp_write(e.dbg, point, frame, 2 * e.frame_len);
}

// Dumps a spectrum through its own synthesis bank; out serves as scratch.
void DumpSpectrum(audio_dsp_engine& e, uint32_t point, audio_dsp_fb* bank, int16_t* out) {
    // Overwrites e.work and out, so it may run only while neither holds a result still needed;
    // Process calls it before the final synthesis.
    if (e.dmp_on != 1) return;
    audio_dsp_fb_timrecover(bank, e.spec_out, e.work);
    matrix_pcm_vec_denormalize(out, e.work, e.frame_len);
    Dump(e, point, out);
}

void DumpWork(audio_dsp_engine& e, uint32_t point, int16_t* out) {
    if (e.dmp_on != 1) return;
    matrix_pcm_vec_denormalize(out, e.work, e.frame_len);
    Dump(e, point, out);
}

// One frame from PCM to PCM: echo cancellation, residual echo suppression, dereverberation, noise
// suppression, gain control and compression, those after the first each behind its own switch. The
// caller must hold e.lock, since nearly every step changes engine state. Both inputs are read
// before the first write to out, so out may be the mic buffer.
void Process(audio_dsp_engine& e, const int16_t* ref, const int16_t* mic, int16_t* out) {
    const uint32_t n = e.frame_len;
    const uint32_t top = e.fft_len / 2;
    Dump(e, 0, ref);
    Dump(e, 1, mic);

    matrix_pcm_vec_normalize(ref, e.work, n);
    audio_dsp_fb_frqconvert(e.fb_ref, e.work, n, e.spec_ref);
    audio_dsp_aec_input_ref_frame(e.aec, e.aec_common, e.spec_ref);
    matrix_pcm_vec_normalize(mic, e.work, n);
    audio_dsp_fb_frqconvert(e.fb_mic, e.work, n, e.spec_mic);

    audio_dsp_aec_process_frame(e.aec, e.aec_common, e.spec_mic, e.spec_out);
    audio_dsp_aec_common_update(e.aec, e.aec_common, 1, e.spec_mic);
    // From here on spec_ref holds what the canceller hands back, not the spectrum converted above;
    // the echo suppressor and the reference power use this one.
    audio_dsp_aec_get_spec_ref(e.aec, e.aec_common, e.spec_ref);
    ZeroBins(e.spec_out, 0, e.first_band);
    ZeroBins(e.spec_out, e.last_band, top + 1);
    matrix_cpx_vec_power(e.spec_out, e.pow_out);
    DumpSpectrum(e, 2, e.fb_dmp_aec, out);

    const flt_vec noise_res_band = Band(e.noise_res, e.first_band, e.last_band);
    // The noise suppressor, the echo suppressor and the gain control all read noise_res, so it is
    // estimated when at least one of them is on.
    if (e.ans_on != 0 || e.aes_on != 0 || e.agc_on != 0) {
        const flt_vec pow_band = Band(e.pow_out, e.first_band, e.last_band);
        flt_vec noise_band = noise_res_band;
        audio_dsp_ane_process_frame(e.ane_res, &pow_band, &noise_band);
        if (e.aes_on != 0) {
            cpx_vec* outputs[] = {e.spec_out};
            audio_dsp_aes_process_frame(e.aes, e.spec_mic, e.spec_ref, e.noise_res, outputs, 1);
            // The suppressor changed spec_out, so its power has to be taken again.
            matrix_cpx_vec_power(e.spec_out, e.pow_out);
            DumpSpectrum(e, 3, e.fb_dmp_aes, out);
        }
    }

    float p_ref = FramePower(e, e.spec_ref, e.pow_ref);
    // Exponential average. If pow_alpha were 0.9, an average of 100 and a new power of 200 would
    // give 110. Both averages are taken before dereverberation and noise suppression, which
    // therefore do not sway the activity test below.
    e.ref_pow_s = e.pow_alpha * e.ref_pow_s + (1.0f - e.pow_alpha) * p_ref;
    const float p_out = FramePower(e, e.spec_out, e.pow_out);
    e.out_pow_s = e.pow_alpha * e.out_pow_s + (1.0f - e.pow_alpha) * p_out;

    if (e.dvb_on != 0) {
        audio_dsp_derevb_process_frame(e.dvb, e.spec_out, e.spec_out);
        DumpSpectrum(e, 4, e.fb_dmp_dvb, out);
    }

    if (e.ans_on != 0) {
        flt_vec noise_out_band = Band(e.noise_out, e.first_band, e.last_band);
        // Dereverberation may have changed the spectrum since pow_out was last filled.
        matrix_cpx_vec_power(e.spec_out, e.pow_out);
        const flt_vec pow_band = Band(e.pow_out, e.first_band, e.last_band);
        cpx_vec spec_band = Band(e.spec_out, e.first_band, e.last_band);
        audio_dsp_ane_process_frame(e.ane_out, &pow_band, &noise_out_band);
        matrix_flt_vec_scale(&noise_out_band, 0.5f);
        matrix_flt_vec_pariwise_bias(&noise_out_band, &noise_res_band, 0.5f);
        // While both ends are active the suppressor is gentler and uses both estimates.
        const bool active = e.ref_pow_s > e.act_thr && e.out_pow_s > e.act_thr;
        // With the Wiener suppressor level 1 keeps gains at 0.4 or more, level 2 at 0.25. Both
        // averages must exceed the threshold to count as active.
        audio_dsp_ans_level_reset(e.ans, active ? 1 : 2);
        audio_dsp_ans_process_frame(e.ans, &pow_band, active ? &noise_out_band : &noise_res_band,
                                    &spec_band);
    }

    ZeroBins(e.spec_out, 0, e.low_band);
    audio_dsp_fb_timrecover(e.fb_out, e.spec_out, e.work);
    if (e.ans_on != 0) DumpWork(e, 5, out);
    if (e.agc_on != 0) {
        // pow_out is the power before noise suppression: the suppressor changes spec_out without
        // refreshing it.
        audio_dsp_agc_process_frame(e.agc, e.pow_out, e.noise_res, e.spec_out, e.work, n, &p_ref);
        DumpWork(e, 6, out);
    }
    if (e.drc_on != 0) audio_dsp_drc_process_frame(e.drc, e.work, e.work, n);
    matrix_pcm_vec_denormalize(out, e.work, n);
    Dump(e, 7, out);
}

// Whole frames only: 800 bytes held with 320-byte frames count as 2.
int RingFrames(audio_dsp_rbf* ring, uint32_t frame_bytes) {
    return audio_dsp_rbf_dat_size(ring) / static_cast<int>(frame_bytes);
}

// A ring length for a count of samples: counts beyond what a length can say become the largest
// length, which every ring refuses as too large.
uint32_t RingBytes(int64_t samples) {
    // Samples are 16 bits wide, so 160 samples make 320 bytes. Ring sizes are uint32_t, so the
    // capped value can never be below one and the ring's len >= size check catches it.
    return static_cast<uint32_t>(std::min<int64_t>(2 * samples, UINT32_MAX));
}

// Aligns the two streams once by the total delay both sides reported, reporting for the caller's
// interface function. The sum and the shift are taken in 64 bits: two large delays must not wrap
// into a small or a negative one.
void Align(audio_dsp_engine& e, const char* function) {
    // Set before any work, so a ring call that fails below is not tried again on the next frame.
    e.aligned = 1;
    // Read once, so that the sum and the logged value agree even if the reference sender stores a
    // new delay meanwhile.
    const int spk = e.spk_dly;
    const int64_t total = static_cast<int64_t>(spk) + e.mic_dly;
    DSP_ERR_FOR(function, "set total delay: %lld = spk_dly:%d + mic_dly:%d",
                static_cast<long long>(total), spk, e.mic_dly);
    {
        // Process uses these two under the same lock. The guard ends with this block; the rings
        // below have locks of their own.
        OsLockGuard guard(&e.lock);
        audio_dsp_aes_reset(e.aes);  // a suppressor that failed its init says so
        audio_dsp_fb_reset(e.fb_ref);
    }
    if (total == 0) return;
    // Delays count frames: a total of 3 with 160-sample frames shifts by 480 samples.
    const int64_t shift = (total < 0 ? -total : total) * e.frame_len;
    if (total > 0) {
        audio_dsp_rbf_insert_zero(e.ref_rbf, RingBytes(shift));
        DSP_ERR_FOR(function, "insert %lld zeros to spk data", static_cast<long long>(shift));
        return;
    }
    // Samples the reference ring lacks to drop shift and still supply one frame. With frames of
    // 160 and a shift of 320, holding 640 gives -160, so 320 are dropped; holding 160 gives 320,
    // so the mic stream is delayed by that many zeros instead.
    const int64_t gap = e.frame_len + shift - audio_dsp_rbf_dat_size(e.ref_rbf) / 2;
    if (gap < 0) {
        audio_dsp_rbf_discard(e.ref_rbf, RingBytes(shift));
        DSP_ERR_FOR(function, "discard %lld spk data", static_cast<long long>(shift));
    } else if (gap > 0) {
        audio_dsp_rbf_insert_zero(e.cap_rbf, RingBytes(gap));
        DSP_ERR_FOR(function, "insert %lld zeros to mic data", static_cast<long long>(gap));
    }
}

}  // namespace

int audio_dsp_process_sync(audio_dsp_engine* handle, const int16_t* ref, const int16_t* mic,
                           int16_t* out) {
    if (!OwnHandle(handle)) {
        DSP_ERR("invalid handle:(%p)", nullptr);
        return -1;
    }
    if (ref == nullptr || mic == nullptr || out == nullptr) {
        DSP_ERR("param err:(%p %p %p)", P(ref), P(mic), P(out));
        return -1;
    }
    OsLockGuard guard(&handle->lock);
    Process(*handle, ref, mic, out);
    return 0;
}

// Queues one reference frame for process_async, which may run on another thread. A refused frame
// is dropped and not counted.
int audio_dsp_send_ref_frame(audio_dsp_engine* handle, const int16_t* ref, int spk_dly) {
    if (!OwnHandle(handle)) {
        DSP_ERR("invalid handle:(%p)", nullptr);
        return -1;
    }
    if (ref == nullptr) {
        DSP_ERR("param err:(%p)", nullptr);
        return -1;
    }
    if (handle->ref_paused != 0) {
        DSP_ERR("aec ref paused");
        return -2;
    }
    const uint32_t ref_cnt = handle->ref_cnt;
    const uint32_t cap_cnt = handle->cap_cnt;
    // Widened to 64 bits so that a reference behind the mic gives a negative difference, such as 3
    // - 5 = -2, instead of wrapping to a huge one.
    if (static_cast<int64_t>(ref_cnt) - cap_cnt >= 15) {
        DSP_ERR("too many ref frames,discard it(mic:%d ref:%d)", static_cast<int>(cap_cnt),
                static_cast<int>(ref_cnt));
        return -9;
    }
    handle->spk_dly = spk_dly;
    const uint32_t bytes = 2 * handle->frame_len;
    const int written = audio_dsp_rbf_write(handle->ref_rbf, ref, bytes);
    if (written != static_cast<int>(bytes)) {
        DSP_ERR("ref buff write failed(%d)", written);
        return -7;
    }
    // An increment, not the count read above plus one: a reset since then must stay in force.
    handle->ref_cnt.fetch_add(1);
    // Set after the write, so process_async starts only once a reference frame has been queued.
    handle->ref_seen = 1;
    return 0;
}

// Queues the mic frame, aligns the streams on the first pass, then takes the oldest frame from
// each ring and runs the synchronous step. Past the argument checks, each failure copies mic to
// out, so the caller still gets audio, and returns its own negative code.
int audio_dsp_process_async(audio_dsp_engine* handle, const int16_t* mic, int16_t* out,
                            int mic_dly) {
    if (!OwnHandle(handle)) {
        DSP_ERR("invalid handle:(%p)", nullptr);
        return -1;
    }
    if (mic == nullptr || out == nullptr) {
        DSP_ERR("param err:(%p)", P(mic));
        return -1;
    }
    audio_dsp_engine& e = *handle;
    const uint32_t n = e.frame_len;
    const uint32_t bytes = 2 * n;
    auto fail = [&](int code) {
        // memmove, because out and mic may be the same buffer.
        std::memmove(out, mic, bytes);
        return code;
    };
    if (e.cap_paused != 0) {
        DSP_ERR("aec cap paused");
        return fail(-3);
    }
    if (e.ref_seen == 0) {
        DSP_ERR("pls input ref frame first");
        return fail(-4);
    }
    const uint32_t ref_cnt = e.ref_cnt;
    const uint32_t cap_cnt = e.cap_cnt;
    if (static_cast<int64_t>(cap_cnt) - ref_cnt >= 15) {
        DSP_ERR("too many mic frames,discard it(mic:%d ref:%d)", static_cast<int>(cap_cnt),
                static_cast<int>(ref_cnt));
        return fail(-10);
    }
    const int written = audio_dsp_rbf_write(e.cap_rbf, mic, bytes);
    if (written != static_cast<int>(bytes)) {
        DSP_ERR("mic buff write failed(%d)", written);
        return fail(-8);
    }
    // Stored before Align, which adds it to spk_dly. The mic frame is already queued by then, so
    // zeros added to the mic ring follow it.
    e.mic_dly = mic_dly;
    if (e.aligned == 0) Align(e, __func__);
    // On failure the mic frame stays queued and cap_cnt does not advance.
    if (audio_dsp_rbf_read(e.ref_rbf, e.ref_frame, bytes) != static_cast<int>(bytes)) {
        DSP_ERR("aec no ref data");
        return fail(-5);
    }
    if (audio_dsp_rbf_read(e.cap_rbf, e.mic_frame, bytes) != static_cast<int>(bytes)) {
        DSP_ERR("aec no mic data");
        return fail(-6);
    }
    // out may be the caller's mic buffer; keep the input for the failure copy.
    const int result = audio_dsp_process_sync(handle, e.ref_frame, e.mic_frame, out);
    // The synchronous step refuses before it writes to out, so mic is still intact even when both
    // are one buffer.
    if (result != 0) std::memmove(out, mic, bytes);
    // fetch_add returns the old count, hence the + 1; the progress line appears on each 1000th
    // frame.
    const uint32_t processed = e.cap_cnt.fetch_add(1) + 1;
    if (processed % 1000 == 0) {
        const uint32_t refs = e.ref_cnt;
        DSP_ERR("ref_cnt: %d cap_cnt: %d diff: %d ref_rbf frm cnt: %d cap_rbf frm cnt: %d",
                static_cast<int>(refs), static_cast<int>(processed),
                static_cast<int>(refs) - static_cast<int>(processed), RingFrames(e.ref_rbf, bytes),
                RingFrames(e.cap_rbf, bytes));
    }
    return result;
}
