// Real vectors, bare arrays and 16-bit frames.
#include "audio_dsp/audio_mat.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "audio_dsp/lanes.h"
#include "audio_dsp/mat_checks.h"
#include "audio_dsp/report.h"

using namespace audio_mat;

// SSE4 unless a caller chooses otherwise.
int32_t hw_acce_type = kSse4;

namespace {

// aligned_alloc wants a size that is a multiple of the alignment, so the size is rounded up: 5
// floats are 20 bytes and become 32. Only the requested bytes are zeroed, not the padding. Release
// with std::free.
void* AlignedZeroed(size_t bytes) {
    void* p = std::aligned_alloc(16, (bytes + 15) / 16 * 16);
    if (p != nullptr) std::memset(p, 0, bytes);
    return p;
}

}  // namespace

flt_vec* matrix_flt_vec_init(uint32_t len) {
    auto* v = static_cast<flt_vec*>(std::calloc(1, sizeof(flt_vec)));
    if (v == nullptr) {
        DSP_ERR("malloc size(%d) failed!", static_cast<int>(sizeof(flt_vec)));
        return nullptr;
    }
    v->len = len;
    v->data = static_cast<float*>(AlignedZeroed(sizeof(float) * len));
    if (v->data == nullptr) {
        DSP_ERR("malloc size(%d) failed!", static_cast<int>(sizeof(float) * len));
        std::free(v);
        return nullptr;
    }
    return v;
}

// Only for records from matrix_flt_vec_init. A view from matrix_flt_vec_get_subvec points into
// another record's array, and freeing it here would release memory it does not own.
void matrix_flt_vec_free(flt_vec* v) {
    if (v == nullptr) {
        DSP_ERR("param err (%p)!", P(v));
        return;
    }
    std::free(v->data);
    std::free(v);
}

// Multiplies element by element and does not add up the products, despite the name. As in the
// functions below, the lambda is generic over the lane type, so one body serves both groups of
// four and single elements.
int matrix_flt_vec_dot_product(const flt_vec* a, const flt_vec* b, flt_vec* out) {
    if (Refused3(a, b, out, __func__)) return -1;
    return ForEach(a->data, a->len, [=](auto lane, uint32_t i) {
        using L = decltype(lane);
        Store(out->data + i, Load<L>(a->data + i) * Load<L>(b->data + i));
    });
}

int matrix_flt_vec_subtract(const flt_vec* a, const flt_vec* b, flt_vec* out) {
    if (Refused3(a, b, out, __func__)) return -1;
    return ForEach(a->data, a->len, [=](auto lane, uint32_t i) {
        using L = decltype(lane);
        Store(out->data + i, Load<L>(a->data + i) - Load<L>(b->data + i));
    });
}

int matrix_flt_vec_add(const flt_vec* a, const flt_vec* b, flt_vec* out) {
    if (Refused3(a, b, out, __func__)) return -1;
    return ForEach(a->data, a->len, [=](auto lane, uint32_t i) {
        using L = decltype(lane);
        Store(out->data + i, Load<L>(a->data + i) + Load<L>(b->data + i));
    });
}

int matrix_flt_vec_max(const flt_vec* a, const flt_vec* b, flt_vec* out) {
    if (Refused3(a, b, out, __func__)) return -1;
    return ForEach(a->data, a->len, [=](auto lane, uint32_t i) {
        using L = decltype(lane);
        Store(out->data + i, Max(Load<L>(a->data + i), Load<L>(b->data + i)));
    });
}

// The floor applies to the sum, not to the inputs: 0.1 + 0.2 with a floor of 0.5 gives 0.5.
int matrix_flt_vec_add_max(const flt_vec* a, const flt_vec* b, flt_vec* out, float floor) {
    if (Refused3(a, b, out, __func__)) return -1;
    return ForEach(a->data, a->len, [=](auto lane, uint32_t i) {
        using L = decltype(lane);
        Store(out->data + i, Max(Load<L>(a->data + i) + Load<L>(b->data + i), Splat<L>(floor)));
    });
}

// Only the divisor passes through Guard; the numerator is used as it is.
int matrix_flt_vec_dot_division(const flt_vec* a, const flt_vec* b, flt_vec* out) {
    if (Refused3(a, b, out, __func__)) return -1;
    return ForEach(a->data, a->len, [=](auto lane, uint32_t i) {
        using L = decltype(lane);
        Store(out->data + i, Load<L>(a->data + i) / Guard(Load<L>(b->data + i)));
    });
}

// x is added before Guard is applied, so Guard sees b + x and not b alone.
int matrix_flt_vec_ratio_flt(const flt_vec* a, const flt_vec* b, flt_vec* out, float x) {
    if (Refused3(a, b, out, __func__)) return -1;
    return ForEach(a->data, a->len, [=](auto lane, uint32_t i) {
        using L = decltype(lane);
        Store(out->data + i, Load<L>(a->data + i) / Guard(Load<L>(b->data + i) + Splat<L>(x)));
    });
}

// Gives the smaller of b and c - a. With c = 1 and b = 0.5, a = 0.25 yields min(0.5, 0.75) = 0.5,
// while a = 0.75 yields 0.25. A c of zero is refused, which is why the checks are written out
// here.
int matrix_flt_vec_subtract_min(const flt_vec* a, const flt_vec* b, flt_vec* out, float c) {
    if (a == nullptr || b == nullptr || out == nullptr || c == 0.0f) {
        DSP_ERR("param err (%p, %p)!", P(a), P(b));
        return -1;
    }
    if (a->len != b->len || b->len != out->len) {
        DSP_ERR("dim err (%d, %d, %d)!", D(a->len), D(b->len), D(out->len));
        return -1;
    }
    return ForEach(a->data, a->len, [=](auto lane, uint32_t i) {
        using L = decltype(lane);
        Store(out->data + i, MinOf(Load<L>(b->data + i), Splat<L>(c) - Load<L>(a->data + i)));
    });
}

int matrix_flt_vec_scale(flt_vec* v, float s) {
    if (v == nullptr) {
        DSP_ERR("param err (%p)!", P(v));
        return -1;
    }
    if (v->len == 0) {
        DSP_ERR("dim err (%d)!", D(v->len));
        return -1;
    }
    return ForEach(v->data, v->len, [=](auto lane, uint32_t i) {
        using L = decltype(lane);
        Store(v->data + i, Load<L>(v->data + i) * Splat<L>(s));
    });
}

// Accumulates in place: a is both an input and the output, so each call adds another s * b.
int matrix_flt_vec_pariwise_bias(flt_vec* a, const flt_vec* b, float s) {
    if (Refused2(a, b, __func__)) return -1;
    return ForEach(a->data, a->len, [=](auto lane, uint32_t i) {
        using L = decltype(lane);
        Store(a->data + i, Load<L>(b->data + i) * Splat<L>(s) + Load<L>(a->data + i));
    });
}

int matrix_flt_vec_smooth(flt_vec* x, const flt_vec* w, float c) {
    if (Refused2(x, w, __func__)) return -1;
    return ForEach(x->data, x->len, [=](auto lane, uint32_t i) {
        using L = decltype(lane);
        Store(x->data + i,
              (Load<L>(x->data + i) - Splat<L>(c)) * Load<L>(w->data + i) + Splat<L>(c));
    });
}

int matrix_flt_vec_max_value(const flt_vec* in, flt_vec* out, float floor) {
    if (Refused2(in, out, __func__)) return -1;
    return ForEach(in->data, in->len, [=](auto lane, uint32_t i) {
        using L = decltype(lane);
        Store(out->data + i, Max(Load<L>(in->data + i), Splat<L>(floor)));
    });
}

// The subtraction comes first, then the floor: 5 - 2 with a floor of 4 gives 4.
int matrix_flt_vec_subtract_max(const flt_vec* in, flt_vec* out, float sub, float floor) {
    if (Refused2(in, out, __func__)) return -1;
    return ForEach(in->data, in->len, [=](auto lane, uint32_t i) {
        using L = decltype(lane);
        Store(out->data + i, Max(Load<L>(in->data + i) - Splat<L>(sub), Splat<L>(floor)));
    });
}

// Each element has its own exponent, scaled by the common s: x = 4, e = 1 and s = 0.5 give 2.
int matrix_flt_vec_powf(flt_vec* x, const flt_vec* e, float s) {
    if (Refused2(x, e, __func__)) return -1;
    // Both sets call the single-precision power function once per element.
    return ForEach(x->data, x->len, [=](auto lane, uint32_t i) {
        // The lane type is used only to learn how many elements this call must cover; no vector is
        // loaded.
        constexpr uint32_t width = std::is_same_v<decltype(lane), V4> ? 4 : 1;
        for (uint32_t j = i; j < i + width; ++j) {
            const float exponent = e->data[j] * s;
            x->data[j] = powf(x->data[j], exponent);
        }
    });
}

int matrix_flt_vec_copy(const flt_vec* src, flt_vec* dst) {
    if (Refused2(src, dst, __func__)) return -1;
    // With these two settings dst keeps its old contents, yet the call still returns 0.
    if (hw_acce_type == kNone || hw_acce_type == kAvx2) return 0;
    std::memcpy(dst->data, src->data, sizeof(float) * src->len);
    return 0;
}

// Both ends are included: from = 2 and to = 5 give a view of 4 elements starting at data + 2.
// Nothing is copied, so writes through the view change src, and the view is valid only as long as
// src's array.
int matrix_flt_vec_get_subvec(const flt_vec* src, uint32_t from, uint32_t to, flt_vec* view) {
    if (RangeRefused(src, view, from, to, &flt_vec::len, __func__)) return -1;
    view->len = to - from + 1;
    view->data = src->data + from;
    return 0;
}

float matrix_flt_vec_sum(const flt_vec* v) {
    if (v == nullptr) {
        DSP_ERR("param err (%p)!", P(v));
        return -1.0f;
    }
    if (v->len == 0) {
        DSP_ERR("dim err (%d)!", D(v->len));
        return -1.0f;
    }
    const int32_t set = hw_acce_type;
    // No kernel runs for these settings, so the sum is 0.0 whatever the vector holds.
    if (set == kNone || set == kAvx2) return 0.0f;
    const float* x = v->data;
    float sum = 0.0f;
    uint32_t i = 0;
    if (set == kSse4) {
        // With 10 elements and a head of 1, x[0] is added here, x[1] to x[8] go through the lanes
        // and x[9] is left for the tail.
        for (const uint32_t head = HeadOf(x, v->len, 4); i < head; ++i)
            sum += x[i];
        __m128 lanes = _mm_setzero_ps();
        // Each lane sums every fourth element; in that example lane 0 holds x[1] + x[5].
        for (; i + 4 <= v->len; i += 4)
            lanes = _mm_add_ps(lanes, _mm_loadu_ps(x + i));
        alignas(16) float part[4];
        _mm_store_ps(part, lanes);
        // Float addition is not associative, so changing this order can change the last bits of
        // the result.
        sum = (((sum + part[0]) + part[1]) + part[2]) + part[3];
    }
    // Finishes the tail after SSE4; in the portable set i is still 0 and this loop does the whole
    // sum.
    for (; i < v->len; ++i)
        sum += x[i];
    return sum;
}

float matrix_flt_vec_sum_part(const flt_vec* v, uint32_t n) {
    if (v == nullptr) {
        DSP_ERR("param err(%p)!", P(v));
    } else if (n >= v->len) {
        DSP_ERR("dim err(%d %d)!", D(n), D(v->len));
    }
    return 0.0f;
}

// The cast makes the addition 64 bits wide; in 32 bits it would wrap and could never exceed
// UINT32_MAX. Unlike matrix_flt_vec_sum, this runs the same loop under every hw_acce_type.
float matrix_flt_dat_sum(const float* data, uint32_t start, uint32_t count) {
    // start takes part only in the overflow test: the sum always begins at data[0].
    if (count == 0 || static_cast<uint64_t>(start) + count > UINT32_MAX) return 0.0f;
    float sum = 0.0f;
    for (uint32_t i = 0; i < count; ++i)
        sum += data[i];
    return sum;
}

// Applies a linear gain ramp: gain = 1 and step = 0.25 over four samples use 1, 1.25, 1.5 and
// 1.75. gain is passed by value, so a caller that continues the ramp must work out the next start,
// here 2, itself. hw_acce_type has no effect.
int matrix_flt_dat_mul_step(const float* src, float* dst, uint32_t count, float gain, float step) {
    if (src == nullptr || dst == nullptr) {
        DSP_ERR("param err(%p %p)!", P(src), P(dst));
        return -1;
    }
    for (uint32_t i = 0; i < count; ++i) {
        dst[i] = src[i] * gain;
        gain += step;
    }
    return 0;
}

float matrix_flt_dat_abs_max(const float* data, uint32_t count) {
    if (data == nullptr || count == 0) {
        DSP_ERR("param err(%p %d)", P(data), D(count));
        return 0.0f;
    }
    const int32_t set = hw_acce_type;
    if (set == kNone || set == kAvx2) return 0.0f;
    // Starting from zero makes an all-zero input return 0; {-0.5, 0.25} returns 0.5.
    float best = 0.0f;
    for (uint32_t i = 0; i < count; ++i) {
        const float x = data[i];
        const float magnitude = x > 0.0f ? x : -x;
        best = Max(best, magnitude);
    }
    return best;
}

// Returns 0 on every path, so the result does not tell whether out was written.
int matrix_pcm_vec_normalize(const int16_t* in, float* out, uint32_t count) {
    if (in == nullptr || out == nullptr || count == 0) {
        DSP_ERR("param err(%p %p %d)!", P(in), P(out), D(count));
        return 0;
    }
    const int32_t set = hw_acce_type;
    if (set == kNone || set == kAvx2) return 0;
    // The factor is a power of two, so the scaling is exact: -32768 becomes -1.0 and 16384 becomes
    // 0.5. Full positive scale stays just below 1.0.
    for (uint32_t i = 0; i < count; ++i)
        out[i] = static_cast<float>(in[i]) * (1.0f / 32768.0f);
    return 0;
}

namespace {

// Scales to 16-bit range and saturates: NaN and negative overflow give -32768.
float Saturated(float x) {
    const float v = x * 32768.0f;
    if (v > 32767.0f) return 32767.0f;
    // The negated test is also true for NaN. Written as v <= -32768.0f it would let NaN through to
    // the integer cast, whose result is then undefined.
    if (!(v > -32768.0f)) return -32768.0f;
    return v;
}

}  // namespace

// As in matrix_pcm_vec_normalize, the return value is 0 even when the arguments are refused and
// out is left alone.
int matrix_pcm_vec_denormalize(int16_t* out, const float* in, uint32_t count) {
    if (out == nullptr || in == nullptr || count == 0) {
        DSP_ERR("param err(%p %p %d)!", P(out), P(in), D(count));
        return 0;
    }
    const int32_t set = hw_acce_type;
    if (set == kNone || set == kAvx2) return 0;
    uint32_t i = 0;
    if (set == kSse4) {
        // These samples are truncated by the cast, whereas the groups below round to nearest under
        // the default SSE mode: a scaled value of 1.6 becomes 1 here and 2 there.
        for (const uint32_t head = HeadOf(in, count, 8); i < head; ++i) {
            out[i] = static_cast<int16_t>(Saturated(in[i]));
        }
        const __m128 scale = _mm_set1_ps(32768.0f);
        const __m128 low = _mm_set1_ps(-32768.0f);
        // The upper clamp is needed before the integer conversion: a float beyond the 32-bit range
        // converts to the most negative integer, so a huge positive sample would come out as
        // -32768.
        const __m128 high = _mm_set1_ps(32767.0f);
        for (; i + 8 <= count; i += 8) {
            // max first, so that NaN becomes the low bound.
            const __m128 a =
                _mm_min_ps(_mm_max_ps(_mm_mul_ps(_mm_loadu_ps(in + i), scale), low), high);
            const __m128 b =
                _mm_min_ps(_mm_max_ps(_mm_mul_ps(_mm_loadu_ps(in + i + 4), scale), low), high);
            // Packing puts the four values of a before those of b, which keeps the samples in
            // input order.
            const __m128i packed = _mm_packs_epi32(_mm_cvtps_epi32(a), _mm_cvtps_epi32(b));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), packed);
        }
    }
    // Takes the fewer than eight samples left after the groups, or all of them in the portable
    // set.
    for (; i < count; ++i)
        out[i] = static_cast<int16_t>(Saturated(in[i]));
    return 0;
}

// Folds k blocks onto n values. For n = 2 and k = 2, acc[0] gains x[0] * w[0] + x[2] * w[2]. acc
// is not cleared here, so a caller that wants only this sum must zero it first.
int matrix_pcm_vec_addwindow(const float* x, const float* w, float* acc, uint32_t n, uint32_t k) {
    if (x == nullptr || w == nullptr || acc == nullptr || n == 0 || k == 0) {
        DSP_ERR("param err(%p %p %p %d %d)!", P(x), P(w), P(acc), D(n), D(k));
        return -1;
    }
    for (uint32_t b = 0; b < k; ++b) {
        // The cast keeps b * n from wrapping in 32 bits when the offset is large.
        const float* xb = x + static_cast<size_t>(b) * n;
        const float* wb = w + static_cast<size_t>(b) * n;
        ForEach(xb, n, [=](auto lane, uint32_t j) {
            using L = decltype(lane);
            Store(acc + j, Load<L>(xb + j) * Load<L>(wb + j) + Load<L>(acc + j));
        });
    }
    return 0;
}

// The counterpart of matrix_pcm_vec_addwindow: the same n values are spread over k blocks, so for
// n = 2 and k = 2, acc[2] gains y[0] * w[2]. y is read again for each block and must not overlap
// acc, or the first block's writes would alter the input of the next.
int matrix_pcm_vec_dewindow(const float* y, const float* w, float* acc, uint32_t n, uint32_t k) {
    if (y == nullptr || w == nullptr || acc == nullptr || n == 0 || k == 0) {
        DSP_ERR("param err(%p %p %p %d %d)!", P(acc), P(w), P(y), D(n), D(k));
        return -1;
    }
    for (uint32_t b = 0; b < k; ++b) {
        float* ab = acc + static_cast<size_t>(b) * n;
        const float* wb = w + static_cast<size_t>(b) * n;
        ForEach(ab, n, [=](auto lane, uint32_t j) {
            using L = decltype(lane);
            Store(ab + j, Load<L>(y + j) * Load<L>(wb + j) + Load<L>(ab + j));
        });
    }
    return 0;
}
