// Split complex vectors and matrices, and real matrices used as rings of rows.
#include <cstdlib>
#include <cstring>

#include "audio_dsp/audio_mat.h"
#include "audio_dsp/lanes.h"
#include "audio_dsp/mat_checks.h"
#include "audio_dsp/report.h"

using namespace audio_mat;

namespace {

// Returns count floats cleared to zero on a 16-byte boundary, or null when the allocation fails.
// The caller owns the block and releases it with std::free.
float* AlignedZeroed(size_t count) {
    const size_t bytes = count * sizeof(float);
    // aligned_alloc wants a size that is a multiple of the alignment, so the byte count is rounded
    // up to 16 and one more 16-byte block is added: 5 floats are 20 bytes, rounded to 32 and
    // allocated as 48. With a count of 0 the request is still 16 bytes, so an empty vector does
    // not depend on what a zero-size request returns. The padding is not cleared.
    void* p = std::aligned_alloc(16, (bytes + 15) / 16 * 16 + 16);
    if (p != nullptr) std::memset(p, 0, bytes);
    return static_cast<float*>(p);
}

}  // namespace

cpx_vec* matrix_cpx_vec_init(uint32_t len) {
    auto* v = static_cast<cpx_vec*>(std::calloc(1, sizeof(cpx_vec)));
    if (v == nullptr) {
        DSP_ERR("malloc size(%d) failed!", static_cast<int>(sizeof(cpx_vec)));
        return nullptr;
    }
    v->len = len;
    v->re = AlignedZeroed(len);
    // The second block is tried only once the first exists, so the one test of im below covers
    // both failures. std::free accepts the null re.
    v->im = v->re != nullptr ? AlignedZeroed(len) : nullptr;
    if (v->im == nullptr) {
        DSP_ERR("malloc size(%d) failed!", static_cast<int>(sizeof(float) * len));
        std::free(v->re);
        std::free(v);
        return nullptr;
    }
    return v;
}

// Takes only vectors made by matrix_cpx_vec_init. A view filled by matrix_cpx_vec_get_subvec or
// matrix_cpx_mat_get_by_row points into storage that belongs to another record and must not be
// freed here.
void matrix_cpx_vec_free(cpx_vec* v) {
    if (v == nullptr) {
        DSP_ERR("param err (%p)!", P(v));
        return;
    }
    std::free(v->re);
    std::free(v->im);
    std::free(v);
}

// Fills view with pointers into src; no samples are copied, so writes through the view change src
// and the view is valid only as long as src is. Both ends are included: from 2 to 5 gives a length
// of 4. A from that is not a multiple of 4 leaves the view's pointers off the 16-byte boundary.
int matrix_cpx_vec_get_subvec(const cpx_vec* src, uint32_t from, uint32_t to, cpx_vec* view) {
    if (RangeRefused(src, view, from, to, &cpx_vec::len, __func__)) return -1;
    view->len = to - from + 1;
    view->re = src->re + from;
    view->im = src->im + from;
    return 0;
}

// Writes the squared magnitude of each element, with no square root: 3+4i gives 25.
int matrix_cpx_vec_power(const cpx_vec* v, flt_vec* out) {
    if (Refused2(v, out, __func__)) return -1;
    // The lane argument carries only a type: decltype picks the width that Load and Store work at,
    // so one body serves each width ForEach calls it with. The pointers are captured by value,
    // which still lets the body write through them.
    return ForEach(v->re, v->len, [=](auto lane, uint32_t i) {
        using L = decltype(lane);
        const L re = Load<L>(v->re + i);
        const L im = Load<L>(v->im + i);
        Store(out->data + i, im * im + re * re);
    });
}

int matrix_cpx_vec_add(const cpx_vec* a, const cpx_vec* b, cpx_vec* out) {
    if (Refused3(a, b, out, __func__)) return -1;
    return ForEach(a->re, a->len, [=](auto lane, uint32_t i) {
        using L = decltype(lane);
        Store(out->re + i, Load<L>(a->re + i) + Load<L>(b->re + i));
        Store(out->im + i, Load<L>(a->im + i) + Load<L>(b->im + i));
    });
}

int matrix_cpx_vec_subtract(const cpx_vec* a, const cpx_vec* b, cpx_vec* out) {
    // out is tested here because Refused2 below is given only a and b.
    if (a == nullptr || b == nullptr || out == nullptr) {
        DSP_ERR("param err (%p, %p, %p)!", P(a), P(b), P(out));
        return -1;
    }
    if (Refused2(a, b, __func__)) return -1;  // out must hold a.len values; its length is not read
    return ForEach(a->re, a->len, [=](auto lane, uint32_t i) {
        using L = decltype(lane);
        Store(out->re + i, Load<L>(a->re + i) - Load<L>(b->re + i));
        Store(out->im + i, Load<L>(a->im + i) - Load<L>(b->im + i));
    });
}

int matrix_cpx_vec_conj(const cpx_vec* a, cpx_vec* out) {
    if (Refused2(a, out, __func__)) return -1;
    return ForEach(a->re, a->len, [=](auto lane, uint32_t i) {
        using L = decltype(lane);
        Store(out->re + i, Load<L>(a->re + i));
        Store(out->im + i, Negate(Load<L>(a->im + i)));
    });
}

int matrix_cpx_vec_copy(const cpx_vec* src, cpx_vec* dst) {
    if (Refused2(src, dst, __func__)) return -1;
    if (hw_acce_type == kNone || hw_acce_type == kAvx2) return 0;
    std::memcpy(dst->re, src->re, sizeof(float) * src->len);
    std::memcpy(dst->im, src->im, sizeof(float) * src->len);
    return 0;
}

// Works in place, multiplying both parts by the same real factor, so a negative s also flips the
// sign of each part.
int matrix_cpx_vec_scale(cpx_vec* v, float s) {
    if (v == nullptr) {
        DSP_ERR("param err (%p)!", P(v));
        return -1;
    }
    return ForEach(v->re, v->len, [=](auto lane, uint32_t i) {
        using L = decltype(lane);
        Store(v->re + i, Load<L>(v->re + i) * Splat<L>(s));
        Store(v->im + i, Load<L>(v->im + i) * Splat<L>(s));
    });
}

// Adds s times b to a, so a is both an input and the result: a = 1, b = 2 and s = 0.5 leave 2 in
// a.
int matrix_cpx_vec_pariwise_bias(cpx_vec* a, const cpx_vec* b, float s) {
    if (Refused2(a, b, __func__)) return -1;
    return ForEach(a->re, a->len, [=](auto lane, uint32_t i) {
        using L = decltype(lane);
        Store(a->re + i, Load<L>(b->re + i) * Splat<L>(s) + Load<L>(a->re + i));
        Store(a->im + i, Load<L>(b->im + i) * Splat<L>(s) + Load<L>(a->im + i));
    });
}

// Multiplies element by element and keeps a vector; the summed form is
// matrix_cpx_vec_inner_product. For example, (1+2i) times (3+4i) stores -5+10i.
int matrix_cpx_vec_dot_product(const cpx_vec* a, const cpx_vec* b, cpx_vec* out) {
    if (Refused3(a, b, out, __func__)) return -1;
    return ForEach(a->re, a->len, [=](auto lane, uint32_t i) {
        using L = decltype(lane);
        // All four parts are loaded before the first store, so out may be a or b. Storing re first
        // and then loading it again for the imaginary part would break that.
        const L ar = Load<L>(a->re + i), ai = Load<L>(a->im + i);
        const L br = Load<L>(b->re + i), bi = Load<L>(b->im + i);
        Store(out->re + i, ar * br - ai * bi);
        Store(out->im + i, ai * br + ar * bi);
    });
}

// Multiplies a by the conjugate of b, so swapping a and b flips the sign of the imaginary part:
// (1+2i) with (3+4i) stores 11+2i.
int matrix_cpx_vec_dot_product_conj(const cpx_vec* a, const cpx_vec* b, cpx_vec* out) {
    if (Refused3(a, b, out, __func__)) return -1;
    return ForEach(a->re, a->len, [=](auto lane, uint32_t i) {
        using L = decltype(lane);
        const L ar = Load<L>(a->re + i), ai = Load<L>(a->im + i);
        const L br = Load<L>(b->re + i), bi = Load<L>(b->im + i);
        Store(out->re + i, ar * br + ai * bi);
        Store(out->im + i, ai * br - ar * bi);
    });
}

int matrix_cpx_vec_dot_product_flt(const cpx_vec* a, const flt_vec* x, cpx_vec* out) {
    if (Refused3(a, x, out, __func__)) return -1;
    return ForEach(a->re, a->len, [=](auto lane, uint32_t i) {
        using L = decltype(lane);
        const L g = Load<L>(x->data + i);
        Store(out->re + i, Load<L>(a->re + i) * g);
        Store(out->im + i, Load<L>(a->im + i) * g);
    });
}

int matrix_cpx_vec_dot_division_flt(const cpx_vec* a, const flt_vec* d, cpx_vec* out) {
    if (Refused3(a, d, out, __func__)) return -1;
    return ForEach(a->re, a->len, [=](auto lane, uint32_t i) {
        using L = decltype(lane);
        // The divisor goes through Guard once and both parts share the result, which keeps the
        // proportion between re and im unchanged.
        const L g = Guard(Load<L>(d->data + i));
        Store(out->re + i, Load<L>(a->re + i) / g);
        Store(out->im + i, Load<L>(a->im + i) / g);
    });
}

int matrix_cpx_vec_inner_product(const cpx_vec* a, const cpx_vec* b, float* re_out, float* im_out) {
    if (a == nullptr || b == nullptr || re_out == nullptr || im_out == nullptr) {
        DSP_ERR("param err (%p, %p)!", P(a), P(b));
        return -1;
    }
    if (a->len != b->len) {
        DSP_ERR("dim err (%d, %d)!", D(a->len), D(b->len));
        return -1;
    }
    if (hw_acce_type == kNone || hw_acce_type == kAvx2) return 0;
    // The sums start in locals, and the outputs are written only after the loop, so re_out and
    // im_out may point into the inputs. b is used without conjugation: 1+2i against itself gives
    // -3+4i, not its energy of 5. Two empty vectors give 0.
    float re = 0.0f;
    float im = 0.0f;
    for (uint32_t i = 0; i < a->len; ++i) {
        re += a->re[i] * b->re[i] - a->im[i] * b->im[i];
        im += a->im[i] * b->re[i] + a->re[i] * b->im[i];
    }
    *re_out = re;
    *im_out = im;
    return 0;
}

int matrix_cpx_vec_eop_split(const float* inter, cpx_vec* out, uint32_t n) {
    if (inter == nullptr || out == nullptr || n == 0) {
        DSP_ERR("param err (%p, %p, %d)!", P(inter), P(out), D(n));
        return -1;
    }
    if (out->len < n) {
        DSP_ERR("frame size err (%d, %d)!", D(out->len), D(n));
        return -1;
    }
    if (hw_acce_type == kNone || hw_acce_type == kAvx2) return 0;
    // Real parts sit at even positions and imaginary parts at odd ones: {1, 2, 3, 4} with n = 2
    // becomes re {1, 3} and im {2, 4}. inter must hold 2n floats, which cannot be checked here,
    // and elements of out from n onward keep their values. The index is widened before doubling so
    // that it cannot wrap at 32 bits.
    for (uint32_t i = 0; i < n; ++i) {
        out->re[i] = inter[2 * static_cast<size_t>(i)];
        out->im[i] = inter[2 * static_cast<size_t>(i) + 1];
    }
    return 0;
}

int matrix_cpx_vec_eop_merge(float* inter, const cpx_vec* in, uint32_t n) {
    if (inter == nullptr || in == nullptr) {
        DSP_ERR("param err (%p, %p)!", P(inter), P(in));
        return -1;
    }
    if (in->len < n) {
        DSP_ERR("frame size err (%d, %d)!", D(in->len), D(n));
        return -1;
    }
    if (hw_acce_type == kNone || hw_acce_type == kAvx2) return 0;
    // The reverse of the layout in matrix_cpx_vec_eop_split; inter needs room for 2n floats.
    for (uint32_t i = 0; i < n; ++i) {
        inter[2 * static_cast<size_t>(i)] = in->re[i];
        inter[2 * static_cast<size_t>(i) + 1] = in->im[i];
    }
    return 0;
}

cpx_mat* matrix_cpx_mat_init(uint32_t rows, uint32_t cols) {
    auto* m = static_cast<cpx_mat*>(std::calloc(1, sizeof(cpx_mat)));
    if (m == nullptr) {
        DSP_ERR("malloc size(%d) failed!", static_cast<int>(sizeof(cpx_mat)));
        return nullptr;
    }
    m->rows = rows;
    m->cols = cols;
    // The product is taken in size_t, because 70000 by 70000 already exceeds 32 bits. Rows lie one
    // after another in a single block per part, which is what lets the row and submatrix views be
    // plain pointer offsets.
    const size_t count = static_cast<size_t>(rows) * cols;
    m->re = AlignedZeroed(count);
    m->im = m->re != nullptr ? AlignedZeroed(count) : nullptr;
    if (m->im == nullptr) {
        DSP_ERR("malloc size(%d) failed!", static_cast<int>(sizeof(float) * count));
        std::free(m->re);
        std::free(m);
        return nullptr;
    }
    return m;
}

// For matrices from matrix_cpx_mat_init only; a view from matrix_cpx_mat_get_submat shares its
// blocks with the matrix it was cut from.
int matrix_cpx_mat_free(cpx_mat* m) {
    if (m == nullptr) {
        DSP_ERR("param err (%p)!", P(m));
        return -1;
    }
    std::free(m->re);
    std::free(m->im);
    std::free(m);
    return 0;
}

// Cuts out whole rows, both ends included, without copying. The column count is kept, so the
// distance between rows stays the same: with 4 columns, rows 1 to 2 start at float 4 and the view
// has 2 rows.
int matrix_cpx_mat_get_submat(const cpx_mat* m, uint32_t from, uint32_t to, cpx_mat* view) {
    if (RangeRefused(m, view, from, to, &cpx_mat::rows, __func__)) return -1;
    view->rows = to - from + 1;
    view->cols = m->cols;
    view->re = m->re + static_cast<size_t>(from) * m->cols;
    view->im = m->im + static_cast<size_t>(from) * m->cols;
    return 0;
}

// The view shares the row's storage, so writing to it edits the matrix, and it must not outlive m.
int matrix_cpx_mat_get_by_row(const cpx_mat* m, uint32_t row, cpx_vec* view) {
    if (m == nullptr || view == nullptr) {
        DSP_ERR("param err (%p, %p)!", P(m), P(view));
        return -1;
    }
    if (!(row < m->rows)) {
        DSP_ERR("size err (%d, %d)!", D(row), D(m->rows));
        return -1;
    }
    view->len = m->cols;
    view->re = m->re + static_cast<size_t>(row) * m->cols;
    view->im = m->im + static_cast<size_t>(row) * m->cols;
    return 0;
}

int matrix_cpx_mat_paste_by_row(cpx_mat* m, uint32_t row, const cpx_vec* v) {
    if (m == nullptr || v == nullptr) {
        DSP_ERR("param err (%p, %p)!", P(m), P(v));
        return -1;
    }
    // The vector has to match the full row width, since the copies below take their length from
    // m->cols and not from v.
    if (!(row < m->rows) || v->len != m->cols) {
        DSP_ERR("size err (%d, %d, %d, %d)!", D(row), D(m->rows), D(m->cols), D(v->len));
        return -1;
    }
    if (hw_acce_type == kNone || hw_acce_type == kAvx2) return 0;
    std::memcpy(m->re + static_cast<size_t>(row) * m->cols, v->re, sizeof(float) * m->cols);
    std::memcpy(m->im + static_cast<size_t>(row) * m->cols, v->im, sizeof(float) * m->cols);
    return 0;
}

flt_mat* matrix_flt_mat_init(uint32_t rows, uint32_t cols) {
    // calloc leaves write_row at 0, so the first pushed row lands in row 0.
    auto* m = static_cast<flt_mat*>(std::calloc(1, sizeof(flt_mat)));
    if (m == nullptr) {
        DSP_ERR("malloc err(%d)", static_cast<int>(sizeof(flt_mat)));
        return nullptr;
    }
    m->rows = rows;
    m->cols = cols;
    m->data = AlignedZeroed(static_cast<size_t>(rows) * cols);
    if (m->data == nullptr) {
        DSP_ERR("malloc err(%d)", static_cast<int>(sizeof(float) * rows * cols));
        std::free(m);
        return nullptr;
    }
    return m;
}

int matrix_flt_mat_free(flt_mat* m) {
    if (m == nullptr) {
        DSP_ERR("param err(%p)", P(m));
        return -1;
    }
    std::free(m->data);
    std::free(m);
    return 0;
}

int matrix_flt_mat_paste_by_row(flt_mat* m, uint32_t row, const flt_vec* v) {
    if (m == nullptr || v == nullptr) {
        DSP_ERR("param err(%p)", P(m));
        return -1;
    }
    if (row >= m->rows) {
        DSP_ERR("rows err(%d)", D(row));
        return -1;
    }
    std::memcpy(m->data + static_cast<size_t>(row) * m->cols, v->data, sizeof(float) * v->len);
    return 0;
}

// Treats the matrix as a ring of rows, overwriting the row at write_row and then moving on. Once
// the ring has filled, write_row marks the oldest row, the next to be replaced.
int matrix_flt_mat_fifo_push_row(flt_mat* m, const flt_vec* v) {
    if (m == nullptr || v == nullptr) {
        DSP_ERR("param err(%p)", P(m));
        return -1;
    }
    // The widths must agree because the paste copies v->len floats from the start of the row.
    if (m->cols == 0 || v->len != m->cols) {
        DSP_ERR("dim err(%d %d)", D(m->cols), D(v->len));
        return -1;
    }
    matrix_flt_mat_paste_by_row(m, m->write_row, v);
    // Wraps after the last row: with 3 rows, successive pushes go to rows 0, 1, 2 and 0 again.
    m->write_row = m->write_row + 1 == m->rows ? 0 : m->write_row + 1;
    return 0;
}

int matrix_flt_mat_sum_part_rows(const flt_mat* m, uint32_t row0, uint32_t nrows, uint32_t col0,
                                 uint32_t ncols, flt_vec* out) {
    if (m == nullptr || out == nullptr) {
        DSP_ERR("param err(%p %p)", P(m), P(out));
        return -1;
    }
    if (row0 + nrows > m->rows || col0 + ncols > m->cols || nrows == 0) {
        DSP_ERR("rows or cols err(%d %d %d %d)", D(row0 + nrows), D(m->rows), D(col0 + ncols),
                D(m->cols));
        return -1;
    }
    // out must be as long as a full row even when fewer columns are summed.
    if (m->cols != out->len) {
        DSP_ERR("dim err(%d %d %d %d)", D(m->cols), D(out->len), D(col0), D(ncols));
        return -1;
    }
    if (hw_acce_type == kNone || hw_acce_type == kAvx2) return 0;
    float* sum = out->data;
    const float* first = m->data + static_cast<size_t>(row0) * m->cols + col0;
    // The first row is copied in as the starting sum, so out need not be cleared beforehand; this
    // is why nrows of 0 is refused above. Sums are packed from out[0], not from col0: col0 = 1 and
    // ncols = 2 fill out[0] and out[1] and leave the others as they were.
    std::memcpy(sum, first, sizeof(float) * ncols);
    for (uint32_t r = row0 + 1; r < row0 + nrows; ++r) {
        const float* row = m->data + static_cast<size_t>(r) * m->cols + col0;
        ForEach(sum, ncols, [=](auto lane, uint32_t c) {
            using L = decltype(lane);
            Store(sum + c, Load<L>(sum + c) + Load<L>(row + c));
        });
    }
    return 0;
}

int matrix_flt_mat_sum_rows(const flt_mat* m, flt_vec* out) {
    if (m == nullptr || out == nullptr) {
        DSP_ERR("param err (%p, %p)!", P(m), P(out));
        return -1;
    }
    if (m->cols != out->len) {
        DSP_ERR("dim err (%d, %d)!", D(m->cols), D(out->len));
        return -1;
    }
    // A matrix with no rows is refused by the nrows test in this call, so the result is then -1.
    return matrix_flt_mat_sum_part_rows(m, 0, m->rows, 0, m->cols, out);
}
