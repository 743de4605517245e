// Row kernels driven directly with hand-made tables, the Lanczos weights and table, and the
// conversions of the integer members.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "picture/resize_convert.h"
#include "picture/resize_kernels.h"

namespace {

// Feeds the row kernels hand-filled argument blocks (source pointer, row offsets, column indices,
// weight tables, scratch row buffers) so that each result can be worked out on paper, without the
// driver computing any table. Nearest cases compare whole small buffers, while the linear and
// cubic helpers reduce a kernel to one destination pixel and return it. The closing tests check
// rounding to integers, then the sampled Lanczos table and the weights, using a directly evaluated
// kernel as reference. Every test builds its own tables and buffers, so the order of the tests
// does not matter.
TEST(NearestKernel, CountsBelowOneWriteNothing) {
    const uint8_t src[4] = {1, 2, 3, 4};
    uint8_t dst[8];
    std::memset(dst, 0xCC, sizeof dst);
    const int32_t rows[5] = {0, 0, 0, 0, 0};
    const int32_t cols[1] = {0};
    ResizeKernelArgs a;
    a.pSrcRoi = src;
    a.pDst = dst;
    a.dstStep = 4;
    a.rowOffsets = rows;
    a.colIndices = cols;
    a.pixelStride = 3;
    // Each extent is zero on its own once, so a kernel has to honour both. With height 5 and step
    // 4, rows 2 to 4 would start beyond the 8-byte buffer, which is harmless only while width 0
    // writes nothing.
    for (auto [w, h] : {std::pair{1, 0}, std::pair{0, 5}}) {
        a.dstWidth = w;
        a.dstHeight = h;
        NearestKernel_8u_C3(a);
        NearestKernel_8u_C4(a);
        NearestKernel_8u_C1(a);
    }
    for (uint8_t b : dst) {
        EXPECT_EQ(b, 0xCC);
    }
}

TEST(NearestKernel, EnlargeRepeatsPixelsAndC3StrideFourKeepsByteThree) {
    // 2x2 C3 source, step 6; each source pixel fills a 2x2 block of a 4x4 destination of 4-byte
    // pixels whose fourth byte is a canary.
    const uint8_t src[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const int32_t rows[4] = {0, 0, 6, 6};
    // Column entries are element offsets with the three source channels already multiplied in,
    // while pixelStride 4 spaces the destination pixels. Row offset 6 plus column 3 reaches
    // src[9], so the last block receives 10, 11, 12.
    const int32_t cols[4] = {0, 0, 3, 3};
    uint8_t dst[64];
    std::memset(dst, 0xCC, sizeof dst);
    ResizeKernelArgs a;
    a.pSrcRoi = src;
    a.pDst = dst;
    a.dstStep = 16;
    a.dstWidth = 4;
    a.dstHeight = 4;
    a.rowOffsets = rows;
    a.colIndices = cols;
    a.pixelStride = 4;
    NearestKernel_8u_C3(a);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            const uint8_t* d = dst + y * 16 + x * 4;
            const uint8_t* s = src + (y / 2) * 6 + (x / 2) * 3;
            EXPECT_EQ(d[0], s[0]);
            EXPECT_EQ(d[1], s[1]);
            EXPECT_EQ(d[2], s[2]);
            EXPECT_EQ(d[3], 0xCC) << "fourth byte untouched";
        }
    }
}

TEST(NearestKernel, C4CopiesAllFourAndNegativeStepsReadUpwards) {
    // Bottom-up: pSrcRoi is the last row in memory, rows are read at decreasing offsets.
    const uint8_t src[16] = {10, 11, 12, 13, 14, 15, 16, 17, 20, 21, 22, 23, 24, 25, 26, 27};
    const int32_t rows[2] = {0, -8};
    const int32_t cols[2] = {4, 0};
    uint8_t dst[16] = {};
    ResizeKernelArgs a;
    // Row offsets are relative to this pointer and may be negative. The first destination pixel
    // reads src[8 + 0 + 4] = 24, the last src[8 - 8 + 0] = 10; the column table also mirrors the
    // pixels.
    a.pSrcRoi = src + 8;
    a.pDst = dst;
    a.dstStep = 8;
    a.dstWidth = 2;
    a.dstHeight = 2;
    a.rowOffsets = rows;
    a.colIndices = cols;
    NearestKernel_8u_C4(a);
    const uint8_t want[16] = {24, 25, 26, 27, 20, 21, 22, 23, 14, 15, 16, 17, 10, 11, 12, 13};
    EXPECT_EQ(std::memcmp(dst, want, 16), 0);
}

TEST(NearestKernel, FloatPatternsArriveBitForBit) {
    const uint32_t nan = 0x7FC01234u;
    float src[3];
    std::memcpy(&src[0], &nan, 4);
    src[1] = -0.0f;
    src[2] = std::numeric_limits<float>::infinity();
    float dst[3] = {};
    const int32_t rows[1] = {0};
    const int32_t cols[3] = {0, 1, 2};
    ResizeKernelArgs a;
    a.pSrcRoi = src;
    a.pDst = dst;
    a.dstStep = 3;
    a.dstWidth = 3;
    a.dstHeight = 1;
    a.rowOffsets = rows;
    a.colIndices = cols;
    NearestKernel_32f_C1(a);
    // Compared as bytes because a float comparison would fail on the equal NaNs and would let -0.0
    // pass as 0.0.
    EXPECT_EQ(std::memcmp(src, dst, sizeof src), 0);
}

// Linear kernel on a C1 picture of two rows with one destination pixel.
uint8_t Linear8u(uint8_t p00, uint8_t p01, uint8_t p10, uint8_t p11, uint16_t w0, uint16_t w1, uint16_t f,
                 uint16_t* filteredUpper = nullptr) {
    const uint8_t src[4] = {p00, p01, p10, p11};
    const int32_t rows[1] = {0};
    const int32_t cols[1] = {0};
    // Weights are Q14, so 16384 stands for 1. The row table holds one weight per row, that of the
    // lower row; the column table holds a left and right pair that must sum to 16384.
    const uint16_t rw[1] = {f};
    const uint16_t cw[2] = {w0, w1};
    uint16_t b0[8] = {};
    uint16_t b1[8] = {};
    uint8_t dst[1] = {0xCC};
    ResizeKernelArgs a;
    a.pSrcRoi = src;
    a.pDst = dst;
    a.srcStep = 2;
    a.dstStep = 1;
    a.dstWidth = 1;
    a.dstHeight = 1;
    a.rowOffsets = rows;
    a.colIndices = cols;
    a.rowTable = rw;
    a.colTable = cw;
    a.rowBuf[0] = b0;
    a.rowBuf[1] = b1;
    LinearKernel_8u_C1(a);
    // The lower row's filtered value is recomputed here, and the buffer that does not hold it is
    // taken as the upper row. If both rows filter to the same value, either buffer gives the right
    // answer.
    if (filteredUpper != nullptr) {
        // After the first row's swap the upper row sits in the first buffer.
        *filteredUpper = b1[0] == static_cast<uint16_t>((w1 * p11 + w0 * p10 + 128) >> 8) ? b0[0] : b1[0];
    }
    return dst[0];
}

TEST(LinearKernel, Q14ArithmeticOfTheTwoPasses) {
    uint16_t filtered = 0;
    EXPECT_EQ(Linear8u(20, 21, 0, 0, 8192, 8192, 0, &filtered), 21) << "20.5 rounds up";
    // Filtered rows keep six fractional bits: (8192 * 20 + 8192 * 21 + 128) >> 8 = 1312, which is
    // 20.5 * 64. Rounding to whole pixels waits for the vertical pass.
    EXPECT_EQ(filtered, 1312);
    Linear8u(37, 99, 0, 0, 16384, 0, 0, &filtered);
    EXPECT_EQ(filtered, 64 * 37);
    EXPECT_EQ(Linear8u(37, 99, 200, 1, 16384, 0, 0), 37) << "f = 0 gives the upper row";
    EXPECT_EQ(Linear8u(37, 99, 200, 1, 16384, 0, 16384), 200) << "f = 16384 gives the lower row";
    // Uneven weights that still sum to 16384 must keep full white: each row filters to 255 * 64 =
    // 16320, and blending two equal rows gives 255 again.
    EXPECT_EQ(Linear8u(255, 255, 255, 255, 10923, 5461, 7000), 255);
}

TEST(LinearKernel, SixteenBitAndFloatMembers) {
    const uint16_t src[4] = {65535, 0, 1000, 3000};
    const int32_t rows[1] = {0};
    const int32_t cols[1] = {0};
    const uint16_t rw[1] = {8192};
    const uint16_t cw[2] = {8192, 8192};
    uint16_t b0[8], b1[8];
    uint16_t dst[1];
    ResizeKernelArgs a;
    a.pSrcRoi = src;
    a.pDst = dst;
    // Steps count elements, not bytes: 2 leads from 65535 to 1000, the start of the second row.
    a.srcStep = 2;
    a.dstStep = 1;
    a.dstWidth = 1;
    a.dstHeight = 1;
    a.rowOffsets = rows;
    a.colIndices = cols;
    a.rowTable = rw;
    a.colTable = cw;
    a.rowBuf[0] = b0;
    a.rowBuf[1] = b1;
    LinearKernel_16u_C1(a);
    // Rows 32768 (32767.5 rounded up) and 2000, blended half and half: 17384.
    EXPECT_EQ(dst[0], 17384);

    const float fsrc[4] = {-1.0f, 3.0f, 10.0f, 20.0f};
    const float frw[1] = {0.25f};
    // The float kernel takes one fraction per column instead of a weight pair. The rows filter to
    // 1 and 15, and a quarter of the way down gives 4.5.
    const float fcw[1] = {0.5f};
    float fb0[8], fb1[8];
    float fdst[1];
    // Offsets, steps and extents carry over because they count elements and the picture is again 2
    // x 2. The tables and row buffers must be replaced, since their element type changes.
    a.pSrcRoi = fsrc;
    a.pDst = fdst;
    a.rowTable = frw;
    a.colTable = fcw;
    a.rowBuf[0] = fb0;
    a.rowBuf[1] = fb1;
    LinearKernel_32f_C1(a);
    EXPECT_FLOAT_EQ(fdst[0], 1.0f * 0.75f + 15.0f * 0.25f);
}

// Cubic kernel: four identical rows of four samples, base column 1, base row 1 with t = 0, so
// the destination value is the horizontal cubic at column fraction t.
template <typename T>
T CubicAt(const T q[4], float t) {
    T src[16];
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            src[r * 4 + c] = q[c];
        }
    }
    const int32_t rows[1] = {4};
    const int32_t cols[1] = {1};
    const float rf[1] = {0.0f};
    const float cf[1] = {t};
    // One buffer per source row of the 4 x 4 neighbourhood, holding floats whatever T is.
    float bufs[4][8];
    T dst[1] = {};
    ResizeKernelArgs a;
    a.pSrcRoi = src;
    a.pDst = dst;
    a.srcStep = 4;
    a.dstStep = 1;
    a.dstWidth = 1;
    a.dstHeight = 1;
    a.rowOffsets = rows;
    a.colIndices = cols;
    a.rowTable = rf;
    a.colTable = cf;
    for (int i = 0; i < 4; ++i) {
        a.rowBuf[i] = bufs[i];
    }
    // The table has three entries per row kernel, one for each element type; the size of T selects
    // among them.
    ResizeKernelTable[3 * KROW_CUBIC_C1 + (sizeof(T) == 1 ? ELEM_8U : sizeof(T) == 2 ? ELEM_16U : ELEM_32F)](a);
    return dst[0];
}

TEST(CubicKernel, NewtonFormValuesRoundingAndClamp) {
    struct Case {
        uint8_t q[4];
        float t;
        int want;
    };
    // The cubic passes through samples at t = -1, 0, 1 and 2. At t = 0.5 the weights are -1/16,
    // 9/16, 9/16, -1/16, so 0, 255, 255, 0 gives 255 * 18/16 = 286.875.
    const Case cases[] = {
        {{10, 20, 30, 40}, 0.25f, 23},  // 22.5, halves round up
        {{0, 0, 255, 255}, 0.5f, 128},  // 127.5
        {{0, 255, 255, 0}, 0.5f, 255},  // 286.875 clamped
        {{255, 0, 0, 255}, 0.5f, 0},    // -31.875 clamped
        {{7, 100, 31, 250}, -1.0f, 7},  // the nodes reproduce their samples
        {{7, 100, 31, 250}, 0.0f, 100}, {{7, 100, 31, 250}, 1.0f, 31}, {{7, 100, 31, 250}, 2.0f, 250},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CubicAt<uint8_t>(c.q, c.t), c.want) << "t " << c.t;
    }
    const float qf[4] = {0.0f, 255.0f, 255.0f, 0.0f};
    EXPECT_FLOAT_EQ(CubicAt<float>(qf, 0.5f), 286.875f) << "float results are not clamped";
    const uint16_t q16[4] = {0, 65535, 65535, 0};
    EXPECT_EQ(CubicAt<uint16_t>(q16, 0.5f), 65535);
}

TEST(ResizeConvert, BiasTruncationAndClamp) {
    EXPECT_EQ((RoundClamp<uint16_t, 65535>(-0.5)), 0);
    // This line and the next bracket the bias added before truncation: it must be slightly above
    // one half, at about 0.5000001 but below 0.5000002.
    EXPECT_EQ((RoundClamp<uint16_t, 65535>(1.4999998)), 1);
    EXPECT_EQ((RoundClamp<uint16_t, 65535>(1.4999999)), 2);
    EXPECT_EQ((RoundClamp<uint16_t, 65535>(65535.4)), 65535);
    // Huge values and NaN have to be settled before the integer conversion, which is undefined for
    // a double out of range. NaN ends at the lower limit.
    EXPECT_EQ((RoundClamp<uint16_t, 65535>(1e300)), 65535);
    EXPECT_EQ((RoundClamp<uint8_t, 255>(-1e300)), 0);
    EXPECT_EQ((RoundClamp<uint8_t, 255>(std::nan(""))), 0);
    EXPECT_EQ((RoundClamp<uint8_t, 255>(254.4999999)), 255);
}

// Lanczos-3 kernel evaluated directly.
double LanczosExact(double x) {
    if (std::fabs(x) >= 3.0) {
        return 0.0;
    }
    // The formula below would divide 0 by 0 here; its limit is 1.
    if (x == 0.0) {
        return 1.0;
    }
    const double pi = 3.14159265358979323846;
    return (std::sin(pi * x) / (pi * x)) * (std::sin(pi * x / 3.0) / (pi * x / 3.0));
}

TEST(LanczosTable, SampledKernelWithExactZeros) {
    const float* t = GetLanczosTable();
    EXPECT_EQ(t[0], 1.0f);
    // Entries are 0.01 apart, so 100, 200 and 300 are the kernel's whole-number zeros. A computed
    // sin(pi * x) leaves a tiny residue there, hence the exact comparison. Entries past 300 must
    // exist and be zero too.
    for (int i : {100, 200, 300, 301, 302, 303}) {
        EXPECT_EQ(t[i], 0.0f) << i;
    }
    const std::pair<int, double> listed[] = {
        {1, 0.99981719}, {50, 0.60792708}, {150, -0.13509491}, {250, 0.02431709}, {299, 0.00001118}};
    for (auto [i, v] : listed) {
        EXPECT_NEAR(t[i], v, 1.1e-7) << i;
    }
    for (int i = 0; i <= 300; ++i) {
        EXPECT_NEAR(t[i], LanczosExact(i / 100.0), 1e-7) << i;
    }
}

TEST(LanczosWeights, RecordsForStatedPositions) {
    const float pos[5] = {0.0f, 0.5f, 0.25f, 0.75f, -1e-7f};
    // Five records of six weights, then one sentinel.
    float w[31];
    w[30] = 123.0f;
    LanczosWeights(pos, 5, w);
    const float zero[6] = {0, 0, 1, 0, 0, 0};
    EXPECT_EQ(std::memcmp(w, zero, sizeof zero), 0) << "position 0 is exact";
    // Records are normalised to sum 1: the raw kernel at distance 0.5 is 0.607927, the stored
    // weight 0.611413.
    const double half[6] = {0.024457, -0.135870, 0.611413, 0.611413, -0.135870, 0.024457};
    const double quarter[6] = {0.030112, -0.133275, 0.892771, 0.271011, -0.067997, 0.007378};
    for (int k = 0; k < 6; ++k) {
        EXPECT_NEAR(w[6 + k], half[k], 1e-6) << k;
        EXPECT_NEAR(w[12 + k], quarter[k], 1e-6) << k;
        // Tap k lies at distance (k - 2) - position, so 0.75 mirrors 0.25 with the taps reversed.
        EXPECT_NEAR(w[18 + k], quarter[5 - k], 1e-6) << k;
    }
    EXPECT_EQ(w[24 + 5], 0.0f) << "tap 5 lies just beyond 3";
    EXPECT_NEAR(w[24 + 2], 1.0f, 1e-6);
    EXPECT_EQ(w[30], 123.0f) << "nothing past the records";
    LanczosWeights(pos, 0, w + 30);
    EXPECT_EQ(w[30], 123.0f);
}

TEST(LanczosWeights, NormalisedAndCloseToTheExactKernel) {
    // Table interpolation error is about h^2/8 |L''|, 5e-5 per weight: 1e-4 is the bound.
    std::vector<float> pos;
    for (int i = 0; i < 200; ++i) {
        // The offset keeps positions off the table's samples: 0.0013 falls 0.13 of the way from
        // entry 0 to entry 1, so interpolation is really exercised.
        pos.push_back(static_cast<float>(i) / 200.0f + 0.0013f);
    }
    std::vector<float> w(6 * pos.size());
    LanczosWeights(pos.data(), static_cast<int32_t>(pos.size()), w.data());
    for (size_t n = 0; n < pos.size(); ++n) {
        double exact[6];
        double s = 0.0;
        for (int k = 0; k < 6; ++k) {
            exact[k] = LanczosExact((k - 2) - static_cast<double>(pos[n]));
            s += exact[k];
        }
        double sum = 0.0;
        for (int k = 0; k < 6; ++k) {
            sum += w[6 * n + k];
            EXPECT_NEAR(w[6 * n + k], exact[k] / s, 1e-4) << "position " << pos[n] << " tap " << k;
        }
        // Much tighter than the bound per weight: interpolation error may shift single weights,
        // but normalising must leave only float rounding in their sum.
        EXPECT_NEAR(sum, 1.0, 3e-7);
    }
}

}  // namespace
