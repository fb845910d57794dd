// Vector and matrix operations on single-precision data, the arithmetic of every DSP stage.
// Each operation that touches elements checks its arguments, reports and refuses what it cannot
// take (-1, or the value its comment gives), and then runs the kernel set that hw_acce_type
// selects: 1 SSE4, 2 AVX2 (which computes nothing), 3 none, anything else portable.
// Element-wise results are the same bits in the SSE4 and portable sets; the sum and the 16-bit
// conversion differ, as their comments say. An output may be one of the inputs unless noted.
// Records made by an init function own their arrays (zeroed, 16-byte aligned); views filled by a
// get function point into another record and own nothing.
#pragma once

#include <cstdint>

struct flt_vec {
    uint32_t len;
    float* data;
};

struct cpx_vec {  // split complex: real parts and imaginary parts
    uint32_t len;
    float* re;
    float* im;
};

struct cpx_mat {  // row-major, element (r, c) at r * cols + c
    uint32_t rows;
    uint32_t cols;
    float* re;
    float* im;
};

struct flt_mat {  // row-major; also a ring of rows
    uint32_t rows;
    uint32_t cols;
    uint32_t write_row;  // the row the next fifo push writes
    float* data;
};

// Real vectors.
flt_vec* matrix_flt_vec_init(uint32_t len);
void matrix_flt_vec_free(flt_vec* v);
int matrix_flt_vec_dot_product(const flt_vec* a, const flt_vec* b, flt_vec* out);  // a * b
// SSE4: head in order, four lane sums, then the tail; portable: in index order. -1.0 when refused.
float matrix_flt_vec_sum(const flt_vec* v);
int matrix_flt_vec_subtract(const flt_vec* a, const flt_vec* b, flt_vec* out);
int matrix_flt_vec_add(const flt_vec* a, const flt_vec* b, flt_vec* out);
int matrix_flt_vec_scale(flt_vec* v, float s);
int matrix_flt_vec_pariwise_bias(flt_vec* a, const flt_vec* b, float s);  // a = b * s + a
int matrix_flt_vec_add_max(const flt_vec* a, const flt_vec* b, flt_vec* out, float floor);
int matrix_flt_vec_copy(const flt_vec* src, flt_vec* dst);
int matrix_flt_vec_dot_division(const flt_vec* a, const flt_vec* b, flt_vec* out);  // a / g(b)
int matrix_flt_vec_get_subvec(const flt_vec* src, uint32_t from, uint32_t to, flt_vec* view);
int matrix_flt_vec_max_value(const flt_vec* in, flt_vec* out, float floor);
int matrix_flt_vec_powf(flt_vec* x, const flt_vec* e, float s);  // x = powf(x, e * s)
int matrix_flt_vec_ratio_flt(const flt_vec* a, const flt_vec* b, flt_vec* out, float x);
int matrix_flt_vec_smooth(flt_vec* x, const flt_vec* w, float c);  // x = (x - c) * w + c
int matrix_flt_vec_subtract_max(const flt_vec* in, flt_vec* out, float sub, float floor);
int matrix_flt_vec_subtract_min(const flt_vec* a, const flt_vec* b, flt_vec* out, float c);
int matrix_flt_vec_max(const flt_vec* a, const flt_vec* b, flt_vec* out);
float matrix_flt_vec_sum_part(const flt_vec* v, uint32_t n);  // has no caller; always 0.0

// Bare arrays and 16-bit frames.
float matrix_flt_dat_sum(const float* data, uint32_t start, uint32_t count);
int matrix_flt_dat_mul_step(const float* src, float* dst, uint32_t count, float gain, float step);
float matrix_flt_dat_abs_max(const float* data, uint32_t count);
int matrix_pcm_vec_normalize(const int16_t* in, float* out, uint32_t count);  // x 2^-15
// x 32768, saturated; SSE4 rounds inside its groups of eight and truncates head and tail,
// portable truncates every sample.
int matrix_pcm_vec_denormalize(int16_t* out, const float* in, uint32_t count);
// acc[j] += x[b n + j] * w[b n + j] for b = 0 .. k - 1, j < n.
int matrix_pcm_vec_addwindow(const float* x, const float* w, float* acc, uint32_t n, uint32_t k);
// acc[b n + j] += y[j] * w[b n + j] for b < k, j < n.
int matrix_pcm_vec_dewindow(const float* y, const float* w, float* acc, uint32_t n, uint32_t k);

// Complex vectors.
cpx_vec* matrix_cpx_vec_init(uint32_t len);
void matrix_cpx_vec_free(cpx_vec* v);
int matrix_cpx_vec_get_subvec(const cpx_vec* src, uint32_t from, uint32_t to, cpx_vec* view);
int matrix_cpx_vec_power(const cpx_vec* v, flt_vec* out);  // |v|^2
int matrix_cpx_vec_add(const cpx_vec* a, const cpx_vec* b, cpx_vec* out);
int matrix_cpx_vec_subtract(const cpx_vec* a, const cpx_vec* b, cpx_vec* out);
int matrix_cpx_vec_conj(const cpx_vec* a, cpx_vec* out);
int matrix_cpx_vec_copy(const cpx_vec* src, cpx_vec* dst);
int matrix_cpx_vec_scale(cpx_vec* v, float s);
int matrix_cpx_vec_pariwise_bias(cpx_vec* a, const cpx_vec* b, float s);
// The two products need an output distinct from both inputs.
int matrix_cpx_vec_dot_product(const cpx_vec* a, const cpx_vec* b, cpx_vec* out);
int matrix_cpx_vec_dot_product_conj(const cpx_vec* a, const cpx_vec* b, cpx_vec* out);
int matrix_cpx_vec_dot_product_flt(const cpx_vec* a, const flt_vec* x, cpx_vec* out);
int matrix_cpx_vec_dot_division_flt(const cpx_vec* a, const flt_vec* d, cpx_vec* out);
int matrix_cpx_vec_inner_product(const cpx_vec* a, const cpx_vec* b, float* re_out, float* im_out);
int matrix_cpx_vec_eop_split(const float* inter, cpx_vec* out, uint32_t n);
int matrix_cpx_vec_eop_merge(float* inter, const cpx_vec* in, uint32_t n);

// Matrices.
cpx_mat* matrix_cpx_mat_init(uint32_t rows, uint32_t cols);
int matrix_cpx_mat_free(cpx_mat* m);
int matrix_cpx_mat_get_submat(const cpx_mat* m, uint32_t from, uint32_t to, cpx_mat* view);
int matrix_cpx_mat_get_by_row(const cpx_mat* m, uint32_t row, cpx_vec* view);
int matrix_cpx_mat_paste_by_row(cpx_mat* m, uint32_t row, const cpx_vec* v);
flt_mat* matrix_flt_mat_init(uint32_t rows, uint32_t cols);
int matrix_flt_mat_free(flt_mat* m);
int matrix_flt_mat_paste_by_row(flt_mat* m, uint32_t row, const flt_vec* v);
int matrix_flt_mat_fifo_push_row(flt_mat* m, const flt_vec* v);
// Column sums of rows row0 .. row0 + nrows - 1 over columns col0 .. col0 + ncols - 1, into
// out[0 .. ncols); row row0 is copied, the others added in row order.
int matrix_flt_mat_sum_part_rows(const flt_mat* m, uint32_t row0, uint32_t nrows, uint32_t col0,
                                 uint32_t ncols, flt_vec* out);
int matrix_flt_mat_sum_rows(const flt_mat* m, flt_vec* out);
