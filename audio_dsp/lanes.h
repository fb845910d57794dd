// Each element-wise operation is written once, as a body over a lane type: float for one element,
// V4 for four. ForEach runs the body with the kernel set that the selector names, so the portable
// and SSE4 kernels are the same expression and give the same bits.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "audio_dsp/audio_dsp.h"

namespace audio_mat {

enum : int32_t { kSse4 = 1, kAvx2 = 2, kNone = 3 };

struct V4 {
    __m128 v;
};

inline V4 operator+(V4 a, V4 b) {
    return {_mm_add_ps(a.v, b.v)};
}
inline V4 operator-(V4 a, V4 b) {
    return {_mm_sub_ps(a.v, b.v)};
}
inline V4 operator*(V4 a, V4 b) {
    return {_mm_mul_ps(a.v, b.v)};
}
inline V4 operator/(V4 a, V4 b) {
    return {_mm_div_ps(a.v, b.v)};
}

template <class L>
L Load(const float* p);
template <>
inline float Load<float>(const float* p) {
    return *p;
}
template <>
inline V4 Load<V4>(const float* p) {
    return {_mm_loadu_ps(p)};
}
inline void Store(float* p, float x) {
    *p = x;
}
inline void Store(float* p, V4 x) {
    _mm_storeu_ps(p, x.v);
}

template <class L>
L Splat(float s);
template <>
inline float Splat<float>(float s) {
    return s;
}
template <>
inline V4 Splat<V4>(float s) {
    return {_mm_set1_ps(s)};
}

// x when x > y, else y; the instruction gives exactly this.
inline float Max(float x, float y) {
    return x > y ? x : y;
}
inline V4 Max(V4 x, V4 y) {
    return {_mm_max_ps(x.v, y.v)};
}

// The divisor guard: 1e-8 in place of a zero of either sign.
inline float Guard(float d) {
    return d == 0.0f ? 1e-8f : d;
}
inline V4 Guard(V4 d) {
    const __m128 zero = _mm_cmpeq_ps(d.v, _mm_setzero_ps());
    return {_mm_blendv_ps(d.v, _mm_set1_ps(1e-8f), zero)};
}

// Negation: the sign bit flipped one at a time, 0 - x in the groups (a zero stays +0 there).
inline float Negate(float x) {
    return -x;
}
inline V4 Negate(V4 x) {
    return {_mm_sub_ps(_mm_setzero_ps(), x.v)};
}

// min(b, t) as the portable kernel orders it, t < b ? t : b inside the groups.
inline float MinOf(float b, float t) {
    return b < t ? b : t;
}
inline V4 MinOf(V4 b, V4 t) {
    return {_mm_min_ps(t.v, b.v)};
}

// Elements before the first 16-byte boundary of p, at most n.
inline uint32_t HeadOf(const void* p, uint32_t n, uint32_t group) {
    const auto floats = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p) / 4 % group);
    const uint32_t head = (group - floats) % group;
    return head < n ? head : n;
}

// Runs body(lane, i) over n elements: one at a time in the portable set; head, groups of four and
// tail in the SSE4 set, the head aligning `first`. Sets 2 and 3 touch nothing.
template <class Body>
int ForEach(const float* first, uint32_t n, Body body) {
    const int32_t set = hw_acce_type;
    if (set == kNone || set == kAvx2) return 0;
    uint32_t i = 0;
    if (set == kSse4) {
        for (const uint32_t head = HeadOf(first, n, 4); i < head; ++i)
            body(float{}, i);
        for (; i + 4 <= n; i += 4)
            body(V4{}, i);
    }
    for (; i < n; ++i)
        body(float{}, i);
    return 0;
}

}  // namespace audio_mat
