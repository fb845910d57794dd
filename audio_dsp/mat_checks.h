// The checks that open the matrix_ kernels: a null argument or lengths that differ are refused with
// a report naming the kernel and the place of the refusal.
#pragma once

#include <cstdint>

#include "audio_dsp/report.h"

namespace audio_mat {

// Two inputs and an output of one length.
template <class A, class B, class C>
bool Refused3(const A* a, const B* b, const C* out, const char* function,
              const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
    if (a == nullptr || b == nullptr || out == nullptr) {
        audio_dsp_report(file, line, function, "param err (%p, %p, %p)!\r\n", P(a), P(b), P(out));
        return true;
    }
    if (a->len != b->len || b->len != out->len) {
        audio_dsp_report(file, line, function, "dim err (%d, %d, %d)!\r\n", D(a->len), D(b->len),
                         D(out->len));
        return true;
    }
    return false;
}

// Two arguments of one length.
template <class A, class B>
bool Refused2(const A* a, const B* b, const char* function, const char* file = __builtin_FILE(),
              int line = __builtin_LINE()) {
    if (a == nullptr || b == nullptr) {
        audio_dsp_report(file, line, function, "param err (%p, %p)!\r\n", P(a), P(b));
        return true;
    }
    if (a->len != b->len) {
        audio_dsp_report(file, line, function, "dim err (%d, %d)!\r\n", D(a->len), D(b->len));
        return true;
    }
    return false;
}

// A view of `source` from `from` to `to`, both included, of the `length` elements (or rows) it has.
template <class S, class V>
bool RangeRefused(const S* source, const V* view, uint32_t from, uint32_t to, uint32_t S::*length,
                  const char* function, const char* file = __builtin_FILE(),
                  int line = __builtin_LINE()) {
    if (source == nullptr || view == nullptr) {
        audio_dsp_report(file, line, function, "param err (%p, %p)!\r\n", P(source), P(view));
        return true;
    }
    if (!(from <= to && to < source->*length)) {
        audio_dsp_report(file, line, function, "size err (%d, %d, %d)!\r\n", D(from), D(to),
                         D(source->*length));
        return true;
    }
    return false;
}

}  // namespace audio_mat
