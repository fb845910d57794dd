// The vector kernels: SSE4 against portable, the orders in which they differ, and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>

#include "audio_dsp/audio_dsp.h"
#include "audio_dsp/audio_mat.h"
#include "tests/support/capture_output.h"

namespace quentava::test {
namespace {

// Selects a kernel set for a scope.
class KernelSet {
  public:
    // The kernels choose their set through the global hw_acce_type, so this changes it for the
    // whole process and not only for the current thread.
    explicit KernelSet(int32_t set) : saved_(hw_acce_type) { hw_acce_type = set; }
    // Restoring in the destructor also covers a test that leaves early through a failed ASSERT.
    ~KernelSet() { hw_acce_type = saved_; }
    // A copy would write the saved value back a second time, perhaps in the middle of another
    // scope.
    KernelSet(const KernelSet&) = delete;
    KernelSet& operator=(const KernelSet&) = delete;

  private:
    int32_t saved_;
};

// Values of hw_acce_type. With 2 and 3 the kernels do nothing, as the last test shows.
constexpr int32_t kPortable = 0;
constexpr int32_t kSse4 = 1;

// Three real and three complex arguments of one length, each a view that starts at its own
// offset from a 16-byte boundary inside guarded storage.
struct Arguments {
    // Floats kept free on each side of a view, so that a kernel that writes too far changes
    // padding instead of a neighbour's data.
    static constexpr uint32_t kGuard = 8;

    // Nine slots: three real vectors, and a real and an imaginary part for each of three complex
    // ones. The extra 16 floats cover the step up to an aligned start.
    Arguments(uint32_t len, uint32_t offset, uint32_t seed) : storage(9 * (len + 2 * kGuard) + 16) {
        // A fixed seed makes two objects of the same length and offset hold the same values, which
        // the comparison of the two sets rests on.
        std::mt19937 random(seed);
        std::uniform_real_distribution<float> value(-2.0f, 2.0f);
        // About one value in seven is an exact zero, so divisions meet their zero guard among
        // ordinary lanes.
        for (float& v : storage)
            v = random() % 7 == 0 ? 0.0f : value(random);
        float* base = Aligned();
        auto place = [&](int slot, uint32_t shift) {
            return base + slot * (len + 2 * kGuard) + kGuard + shift;
        };
        for (int i = 0; i < 3; ++i) {
            // Each argument gets a different shift, so a kernel cannot rely on all its inputs
            // being aligned once the first one is. With offset 3 the shifts are 3, 0 and 1.
            const uint32_t shift = (offset + i) % 4;
            real[i] = {len, place(i, shift)};
            // The imaginary part starts one float further round than the real part, so the two are
            // never equally aligned.
            complex[i] = {len, place(3 + 2 * i, shift), place(4 + 2 * i, (shift + 1) % 4)};
        }
    }
    float* Aligned() {
        auto address = reinterpret_cast<uintptr_t>(storage.data());
        // Bytes up to the next 16-byte boundary, as floats: an address 4 past a boundary needs 12
        // bytes, so 3 floats. The outer remainder turns 16 into 0 when the start is already
        // aligned.
        return storage.data() + (16 - address % 16) % 16 / 4;
    }
    // The views point into this vector. A copied Arguments would still refer to the first one's
    // storage, so cases take it by reference.
    std::vector<float> storage;
    flt_vec real[3];
    cpx_vec complex[3];
};

using Operation = std::function<void(Arguments&)>;

struct Case {
    const char* name;
    Operation run;
};

// Each entry runs one kernel on the prepared arguments. Several use the same vector as input and
// output, since a group of four must be read before it is overwritten.
const Case kElementWise[] = {
    {"flt dot_product",
     [](Arguments& a) { matrix_flt_vec_dot_product(&a.real[0], &a.real[1], &a.real[2]); }},
    {"flt subtract in place",
     [](Arguments& a) { matrix_flt_vec_subtract(&a.real[0], &a.real[1], &a.real[0]); }},
    {"flt add", [](Arguments& a) { matrix_flt_vec_add(&a.real[0], &a.real[1], &a.real[2]); }},
    {"flt scale", [](Arguments& a) { matrix_flt_vec_scale(&a.real[0], 0.37f); }},
    {"flt pariwise_bias",
     [](Arguments& a) { matrix_flt_vec_pariwise_bias(&a.real[0], &a.real[1], 0.7f); }},
    {"flt add_max",
     [](Arguments& a) { matrix_flt_vec_add_max(&a.real[0], &a.real[1], &a.real[2], 0.1f); }},
    {"flt copy", [](Arguments& a) { matrix_flt_vec_copy(&a.real[0], &a.real[1]); }},
    {"flt dot_division",
     [](Arguments& a) { matrix_flt_vec_dot_division(&a.real[0], &a.real[1], &a.real[1]); }},
    {"flt max_value",
     [](Arguments& a) { matrix_flt_vec_max_value(&a.real[0], &a.real[0], 0.25f); }},
    {"flt powf",
     [](Arguments& a) {
         // Negative inputs are raised to 0 first, as a negative number to the power 1.5 is NaN.
         matrix_flt_vec_max_value(&a.real[0], &a.real[0], 0.0f);
         matrix_flt_vec_powf(&a.real[0], &a.real[1], 1.5f);
     }},
    {"flt ratio_flt all the same",
     [](Arguments& a) { matrix_flt_vec_ratio_flt(&a.real[0], &a.real[0], &a.real[0], 0.5f); }},
    {"flt smooth", [](Arguments& a) { matrix_flt_vec_smooth(&a.real[0], &a.real[1], 0.3f); }},
    {"flt subtract_max",
     [](Arguments& a) { matrix_flt_vec_subtract_max(&a.real[0], &a.real[0], 1.0f, 0.0f); }},
    {"flt subtract_min",
     [](Arguments& a) { matrix_flt_vec_subtract_min(&a.real[0], &a.real[1], &a.real[2], 1.0f); }},
    {"flt max", [](Arguments& a) { matrix_flt_vec_max(&a.real[0], &a.real[1], &a.real[2]); }},
    {"cpx power", [](Arguments& a) { matrix_cpx_vec_power(&a.complex[0], &a.real[0]); }},
    {"cpx add into b",
     [](Arguments& a) { matrix_cpx_vec_add(&a.complex[0], &a.complex[1], &a.complex[1]); }},
    {"cpx subtract into b",
     [](Arguments& a) { matrix_cpx_vec_subtract(&a.complex[0], &a.complex[1], &a.complex[1]); }},
    {"cpx copy", [](Arguments& a) { matrix_cpx_vec_copy(&a.complex[0], &a.complex[1]); }},
    {"cpx scale", [](Arguments& a) { matrix_cpx_vec_scale(&a.complex[0], -1.25f); }},
    {"cpx pariwise_bias",
     [](Arguments& a) { matrix_cpx_vec_pariwise_bias(&a.complex[0], &a.complex[1], 0.3f); }},
    {"cpx dot_product",
     [](Arguments& a) { matrix_cpx_vec_dot_product(&a.complex[0], &a.complex[1], &a.complex[2]); }},
    {"cpx dot_product_conj",
     [](Arguments& a) {
         matrix_cpx_vec_dot_product_conj(&a.complex[0], &a.complex[1], &a.complex[2]);
     }},
    {"cpx dot_product_flt in place",
     [](Arguments& a) {
         matrix_cpx_vec_dot_product_flt(&a.complex[0], &a.real[0], &a.complex[0]);
     }},
    {"cpx dot_division_flt",
     [](Arguments& a) {
         matrix_cpx_vec_dot_division_flt(&a.complex[0], &a.real[0], &a.complex[1]);
     }},
    {"pcm addwindow",
     [](Arguments& a) {
         // Three blocks of len / 3 values, the shape of the analysis fold.
         const uint32_t n = a.real[0].len / 3;
         // Lengths 1 and 2 give no whole block and skip the call.
         if (n > 0) matrix_pcm_vec_addwindow(a.real[0].data, a.real[1].data, a.real[2].data, n, 3);
     }},
    {"pcm dewindow",
     [](Arguments& a) {
         const uint32_t n = a.real[0].len / 3;
         if (n > 0) matrix_pcm_vec_dewindow(a.real[0].data, a.real[1].data, a.real[2].data, n, 3);
     }},
};

TEST(Kernels, Sse4GivesThePortableBitsAtEveryAlignmentAndLength) {
    // The short lengths cover vectors below one group of four and every size of remainder; 156,
    // 160 and 161 do the same at about the length of a frame.
    const uint32_t lengths[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 13, 17, 156, 160, 161};
    for (const Case& c : kElementWise) {
        for (uint32_t len : lengths) {
            for (uint32_t offset = 0; offset < 4; ++offset) {
                // Length and offset form the seed without collisions, as offset stays below 4.
                // Both objects must get the same one.
                Arguments portable(len, offset, len * 4 + offset);
                Arguments sse4(len, offset, len * 4 + offset);
                // Taken before the kernel runs, as the reference for the padding check below.
                const std::vector<float> before = portable.storage;
                {
                    KernelSet set(kPortable);
                    c.run(portable);
                }
                {
                    KernelSet set(kSse4);
                    c.run(sse4);
                }
                // Compares bits and not values, so 0.0 against -0.0 counts as a difference and
                // equal NaN bits count as a match. The whole storage is compared, padding
                // included.
                ASSERT_EQ(0, std::memcmp(portable.storage.data(), sse4.storage.data(),
                                         sizeof(float) * before.size()))
                    << c.name << " length " << len << " offset " << offset;
                // Nothing outside the views changes.
                for (int slot = 0; slot < 9; ++slot) {
                    const float* base = portable.Aligned() + slot * (len + 2 * Arguments::kGuard);
                    const size_t from = static_cast<size_t>(base - portable.storage.data());
                    // Looks at the first four floats of each slot; a view begins at float 8 or
                    // later. Checking the portable copy is enough, because the two storages were
                    // just found equal.
                    for (uint32_t g = 0; g < Arguments::kGuard - 4; ++g) {
                        ASSERT_EQ(before[from + g], portable.storage[from + g]) << c.name;
                    }
                }
            }
        }
    }
}

TEST(Kernels, DividingByZeroUsesTheGuardInEveryLane) {
    for (int32_t set : {kPortable, kSse4}) {
        KernelSet chosen(set);
        // Nine elements, so that two groups of four and a single remaining one all meet the guard.
        flt_vec* ones = matrix_flt_vec_init(9);
        flt_vec* zeros = matrix_flt_vec_init(9);
        flt_vec* out = matrix_flt_vec_init(9);
        cpx_vec* c = matrix_cpx_vec_init(9);
        for (uint32_t i = 0; i < 9; ++i)
            ones->data[i] = c->re[i] = c->im[i] = 1.0f;
        // Negative zero must be caught by the guard as well; otherwise this lane would differ in
        // sign or become infinite.
        zeros->data[4] = -0.0f;
        matrix_flt_vec_dot_division(ones, zeros, out);
        // A numerator of 1 gives 1e8, as if the divisor were 1e-8.
        for (uint32_t i = 0; i < 9; ++i)
            EXPECT_FLOAT_EQ(1e8f, out->data[i]) << i;
        matrix_flt_vec_ratio_flt(ones, zeros, out, 0.0f);
        for (uint32_t i = 0; i < 9; ++i)
            EXPECT_FLOAT_EQ(1e8f, out->data[i]) << i;
        matrix_cpx_vec_dot_division_flt(c, zeros, c);
        for (uint32_t i = 0; i < 9; ++i) {
            EXPECT_FLOAT_EQ(1e8f, c->re[i]);
            EXPECT_FLOAT_EQ(1e8f, c->im[i]);
        }
        for (flt_vec* v : {ones, zeros, out})
            matrix_flt_vec_free(v);
        matrix_cpx_vec_free(c);
    }
}

// The SSE4 sum: head in order, four lanes, their sum, then the tail.
float SpecifiedSse4Sum(const float* x, uint32_t len) {
    // Number of floats past the last 16-byte boundary. With 1 the head takes 3 values, with 0 it
    // takes none.
    const auto floats = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(x) / 4 % 4);
    uint32_t head = (4 - floats) % 4;
    // A vector shorter than the distance to the boundary is summed in the head alone.
    if (head > len) head = len;
    float s = 0.0f;
    uint32_t i = 0;
    for (; i < head; ++i)
        s += x[i];
    float lanes[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (; i + 4 <= len; i += 4) {
        for (int j = 0; j < 4; ++j)
            lanes[j] += x[i + j];
    }
    // Float addition is not associative, so the lanes must be added one by one and after the head
    // to give the same bits.
    s = (((s + lanes[0]) + lanes[1]) + lanes[2]) + lanes[3];
    for (; i < len; ++i)
        s += x[i];
    return s;
}

TEST(Kernels, SumsInTheOrderOfEachSet) {
    // In four lanes the large values meet in lane 1 and cancel, while lane 0 gives 1 + 1 = 2. In
    // plain order each 1 is lost beside 1e8, and the result is 0. The alignment matters: a head
    // would shift the lanes.
    alignas(16) float values[8] = {1, 1e8f, 0, 0, 1, -1e8f, 0, 0};
    flt_vec v{8, values};
    {
        KernelSet set(kSse4);
        EXPECT_EQ(2.0f, matrix_flt_vec_sum(&v));
    }
    {
        KernelSet set(kPortable);
        EXPECT_EQ(0.0f, matrix_flt_vec_sum(&v));
    }
    KernelSet set(kSse4);
    // 37 values leave room for the largest offset plus the longest view, 3 + 33.
    Arguments a(37, 0, 9);
    for (uint32_t offset = 0; offset < 4; ++offset) {
        for (uint32_t len : {1u, 2u, 3u, 5u, 8u, 33u}) {
            flt_vec view{len, a.real[0].data + offset};
            EXPECT_EQ(SpecifiedSse4Sum(view.data, len), matrix_flt_vec_sum(&view));
        }
    }
}

TEST(Kernels, ConvertsTo16BitsAsEachSetRounds) {
    alignas(32) float in[9];
    // 2.7 after scaling tells the two conversions apart: truncation gives 2, rounding gives 3.
    for (float& v : in)
        v = 2.7f / 32768.0f;
    int16_t out[9];
    {
        KernelSet set(kSse4);
        matrix_pcm_vec_denormalize(out, in, 9);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(3, out[i]);
        // The ninth value is past the group of eight and is truncated even in the SSE4 set.
        EXPECT_EQ(2, out[8]);
    }
    {
        KernelSet set(kPortable);
        matrix_pcm_vec_denormalize(out, in, 9);
        for (int16_t v : out)
            EXPECT_EQ(2, v);
    }
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int32_t set : {kPortable, kSse4}) {
        KernelSet chosen(set);
        // Saturation in the groups of eight and one at a time.
        alignas(32) float edges[16] = {1.0f, -1.0f, 3.0f, nan, -3.0f, 0.5f, 0.0f, -0.5f,
                                       1.0f, -1.0f, 3.0f, nan, -3.0f, 0.5f, 0.0f, -0.5f};
        int16_t pcm[16];
        // Starting one float past the 32-byte boundary gives seven single values and then one
        // group of eight, so each edge value passes through both paths.
        matrix_pcm_vec_denormalize(pcm, edges + 1, 15);
        const int16_t expected[15] = {-32768, 32767, -32768, -32768, 16384, 0, -16384, 32767,
                                      -32768, 32767, -32768, -32768, 16384, 0, -16384};
        for (int i = 0; i < 15; ++i)
            EXPECT_EQ(expected[i], pcm[i]) << i;
    }
    // At every alignment: truncated before the first 32-byte boundary and after the last whole
    // group of eight, rounded to nearest (ties to even) inside the groups.
    alignas(32) float ramp[200];
    // Every value lies halfway between two integers: 2.5 rounds to 2 and 3.5 to 4, while
    // truncation gives 2 and 3.
    for (int i = 0; i < 200; ++i)
        ramp[i] = (static_cast<float>(i) + 0.5f) / 32768.0f;
    KernelSet set(kSse4);
    for (uint32_t offset = 0; offset < 8; ++offset) {
        for (uint32_t len : {1u, 7u, 8u, 9u, 15u, 16u, 17u, 160u}) {
            int16_t got[200];
            matrix_pcm_vec_denormalize(got, ramp + offset, len);
            // Values before the next 32-byte boundary. Offset 3 and length 17 give a head of 5, a
            // body of 8 and a tail of 4.
            const uint32_t head = std::min(len, (8 - offset % 8) % 8);
            const uint32_t body = (len - head) / 8 * 8;
            for (uint32_t i = 0; i < len; ++i) {
                const float v = ramp[offset + i] * 32768.0f;
                const bool grouped = i >= head && i < head + body;
                const auto want = static_cast<int16_t>(grouped ? std::nearbyint(v) : std::trunc(v));
                ASSERT_EQ(want, got[i]) << "offset " << offset << " length " << len << " at " << i;
            }
        }
    }
    // Dividing by 32768 makes the lower end exactly -1, while the upper end stays just below 1 at
    // 32767 / 32768.
    const int16_t extremes[2] = {-32768, 32767};
    float back[2];
    matrix_pcm_vec_normalize(extremes, back, 2);
    EXPECT_EQ(-1.0f, back[0]);
    EXPECT_EQ(0.999969482421875f, back[1]);
}

TEST(Kernels, ComplexProductsAndInnerProduct) {
    cpx_vec* a = matrix_cpx_vec_init(2);
    cpx_vec* b = matrix_cpx_vec_init(2);
    cpx_vec* out = matrix_cpx_vec_init(2);
    a->re[0] = b->re[0] = 1;
    a->im[0] = b->im[0] = 2;
    a->re[1] = b->re[1] = 3;
    a->im[1] = b->im[1] = 4;
    b->re[0] = 3;
    b->im[0] = 4;
    // (1 + 2i)(3 + 4i) = 3 - 8 + (4 + 6)i = -5 + 10i.
    matrix_cpx_vec_dot_product(a, b, out);
    EXPECT_EQ(-5.0f, out->re[0]);
    EXPECT_EQ(10.0f, out->im[0]);
    // The second argument is the one conjugated: (1 + 2i)(3 - 4i) = 11 + 2i. Conjugating the first
    // would turn the sign of the imaginary part.
    matrix_cpx_vec_dot_product_conj(a, b, out);
    EXPECT_EQ(11.0f, out->re[0]);
    EXPECT_EQ(2.0f, out->im[0]);
    b->re[0] = 1;
    b->im[0] = 2;
    // Starting at 1 shows that the results are overwritten and not added to.
    float re = 1.0f;
    float im = 1.0f;
    EXPECT_EQ(0, matrix_cpx_vec_inner_product(a, b, &re, &im));
    // A plain product without conjugation: (1 + 2i)^2 + (3 + 4i)^2 = (-3 + 4i) + (-7 + 24i) = -10
    // + 28i.
    EXPECT_EQ(-10.0f, re);
    EXPECT_EQ(28.0f, im);
    for (cpx_vec* v : {a, b, out})
        matrix_cpx_vec_free(v);
}

TEST(Kernels, ConjugateKeepsPositiveZeroOnlyInsideGroups) {
    KernelSet set(kSse4);
    cpx_vec* a = matrix_cpx_vec_init(7);
    cpx_vec* out = matrix_cpx_vec_init(7);
    for (uint32_t i = 0; i < 7; ++i) {
        a->re[i] = static_cast<float>(i);
        // Zeros sit at index 0, in the first group of four, and at index 5, in the remaining
        // three.
        a->im[i] = i == 0 || i == 5 ? 0.0f : static_cast<float>(i);
    }
    matrix_cpx_vec_conj(a, out);
    for (uint32_t i = 0; i < 7; ++i) {
        EXPECT_EQ(a->re[i], out->re[i]);
        // This comparison treats 0.0 and -0.0 as equal, so the sign of the zeros needs the signbit
        // checks below.
        EXPECT_EQ(-a->im[i], out->im[i]);
    }
    EXPECT_FALSE(std::signbit(out->im[0]));  // inside the first group of four
    EXPECT_TRUE(std::signbit(out->im[5]));   // in the tail
    matrix_cpx_vec_free(a);
    matrix_cpx_vec_free(out);
}

TEST(Kernels, BareArrays) {
    float five[5] = {1, 1, 1, 1, 1};
    // The factor starts at 1 and changes by -0.25 for each element, here in place.
    matrix_flt_dat_mul_step(five, five, 5, 1.0f, -0.25f);
    EXPECT_EQ((std::vector<float>{1.0f, 0.75f, 0.5f, 0.25f, 0.0f}),
              std::vector<float>(five, five + 5));
    const float mixed[2] = {-3.0f, 2.0f};
    EXPECT_EQ(3.0f, matrix_flt_dat_abs_max(mixed, 2));
    const float negative_zero = -0.0f;
    // The largest magnitude must come back as positive zero even when the only value is -0.0.
    EXPECT_FALSE(std::signbit(matrix_flt_dat_abs_max(&negative_zero, 1)));
    EXPECT_EQ(0.0f, matrix_flt_dat_sum(mixed, 0, 0));
    // A start far beyond the data gives 0. One added to 4294967295 wraps to 0 in 32 bits, so a
    // careless bounds check would let it through.
    EXPECT_EQ(0.0f, matrix_flt_dat_sum(mixed, 4294967295u, 1));
    EXPECT_EQ(-1.0f, matrix_flt_dat_sum(mixed, 0, 2));
    // The overlap-add puts the frame into every block.
    float acc[6] = {0, 0, 0, 0, 0, 0};
    const float frame[2] = {1, 2};
    const float window[6] = {1, 1, 2, 2, 3, 3};
    // The frame {1, 2} is weighted by 1, 2 and 3 in turn and added to the three blocks of the
    // accumulator.
    matrix_pcm_vec_dewindow(frame, window, acc, 2, 3);
    EXPECT_EQ((std::vector<float>{1, 2, 2, 4, 3, 6}), std::vector<float>(acc, acc + 6));
}

TEST(Kernels, MatricesAndViews) {
    flt_mat* m = matrix_flt_mat_init(3, 1);
    flt_vec* row = matrix_flt_vec_init(1);
    for (float v : {1.0f, 2.0f, 3.0f, 4.0f}) {
        row->data[0] = v;
        // Four pushes into three rows: the fourth overwrites the oldest, row 0, and the next write
        // goes to row 1.
        matrix_flt_mat_fifo_push_row(m, row);
    }
    EXPECT_EQ(4.0f, m->data[0]);
    EXPECT_EQ(1u, m->write_row);
    matrix_flt_mat_sum_rows(m, row);
    EXPECT_EQ(9.0f, row->data[0]);  // 4 + 2 + 3

    cpx_mat* c = matrix_cpx_mat_init(4, 161);
    cpx_vec view{};
    EXPECT_EQ(0, matrix_cpx_mat_get_by_row(c, 3, &view));
    // The view points into the matrix at element 483 and copies nothing, so it must not be used
    // once the matrix is freed.
    EXPECT_EQ(c->re + 3 * 161, view.re);
    const std::string refused = CaptureStdout([&] {
        EXPECT_EQ(-1, matrix_cpx_mat_get_by_row(c, 4, &view));
        flt_vec sub{};
        // Both bounds are inclusive, so 1 to 1 lies outside a vector of length 1, while 0 to 0
        // further down gives one element.
        EXPECT_EQ(-1, matrix_flt_vec_get_subvec(row, 1, 1, &sub));
        EXPECT_EQ(-1, matrix_flt_vec_subtract_min(row, row, row, 0.0f));
        // Kernels that return a float report a refusal as -1.0f.
        EXPECT_EQ(-1.0f, matrix_flt_vec_sum(nullptr));
    });
    EXPECT_NE(std::string::npos, refused.find("size err (4, 4)!"));
    EXPECT_NE(std::string::npos, refused.find("size err (1, 1, 1)!"));
    // Each refusal: the location line, then the message.
    EXPECT_NE(std::string::npos, refused.find("audio_dsp/audio_mat.cpp:"));
    EXPECT_NE(std::string::npos, refused.find(": matrix_flt_vec_sum:\nparam err ("));
    flt_vec one{};
    EXPECT_EQ(0, matrix_flt_vec_get_subvec(row, 0, 0, &one));
    EXPECT_EQ(1u, one.len);

    cpx_vec* split = matrix_cpx_vec_init(4);
    // A marker past the three pairs that are split, to show that the rest of the vector is left
    // alone.
    split->re[3] = 7.0f;
    const float inter[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(0, matrix_cpx_vec_eop_split(inter, split, 3));
    EXPECT_EQ(5.0f, split->re[2]);
    EXPECT_EQ(6.0f, split->im[2]);
    EXPECT_EQ(7.0f, split->re[3]);
    // Five pairs do not fit a vector of four. The source holds only three pairs as well, so the
    // refusal must come before anything is read.
    CaptureStdout([&] { EXPECT_EQ(-1, matrix_cpx_vec_eop_split(inter, split, 5)); });
    matrix_cpx_vec_free(split);
    matrix_cpx_mat_free(c);
    matrix_flt_vec_free(row);
    matrix_flt_mat_free(m);
}

TEST(Kernels, SelectorThreeAndTheAvx2SetComputeNothing) {
    for (int32_t set : {2, 3}) {
        KernelSet chosen(set);
        flt_vec* v = matrix_flt_vec_init(8);
        v->data[0] = 5.0f;
        // The call reports success while the data stays unchanged, so the return code does not
        // show whether the chosen set did any work.
        EXPECT_EQ(0, matrix_flt_vec_scale(v, 2.0f));
        EXPECT_EQ(5.0f, v->data[0]);
        EXPECT_EQ(0.0f, matrix_flt_vec_sum(v));
        EXPECT_EQ(0.0f, matrix_flt_dat_abs_max(v->data, 8));
        matrix_flt_vec_free(v);
    }
}

}  // namespace
}  // namespace quentava::test
