// The SSE, SSE2 and SSE3 builds of the super-sampling shrink against the generic build and
// against a scalar model of each build's arithmetic (tests/picture/super_sse_model.h): every
// member, every mode, widths around the four-wide thresholds, unaligned and bottom-up pictures.
// A build the processor lacks is skipped, never called.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <vector>

#include "picture/aligned_buffers.h"
#include "picture/resize_dispatch.h"
#include "picture/resize_driver.h"
#include "picture/super_sample.h"
#include "tests/picture/resize_test_util.h"
#include "tests/picture/super_sse_builds.h"

namespace {

using sbuild::Build;

// Filled by Capture and cleared at the start of each case; the position in the vector tells which
// driver made the call.
std::vector<SuperKernelArgs> g_seen;
// Takes the place of a kernel: it keeps the arguments and reports success without touching a
// pixel, so a driver's preparation can be checked apart from its arithmetic.
PicStatus Capture(const SuperKernelArgs& a) {
    g_seen.push_back(a);
    return PIC_OK;
}

// Compares field by field, since a byte comparison would also look at padding. The ratios and the
// norm must be exactly equal, not merely close: a driver that computed them another way would feed
// its kernel different input. A field added to the struct has to be added here as well.
bool SameArgs(const SuperKernelArgs& x, const SuperKernelArgs& y) {
    return x.pSrc == y.pSrc && x.pDst == y.pDst && x.srcStep == y.srcStep && x.dstStep == y.dstStep &&
           x.srcWidth == y.srcWidth && x.dstWidth == y.dstWidth && x.dstHeight == y.dstHeight && x.xRatio == y.xRatio &&
           x.yRatio == y.yRatio && x.norm == y.norm && x.pixelStride == y.pixelStride && x.mode == y.mode &&
           x.srcRows == y.srcRows;
}

// Chooses by size alone, which is enough for the three types used here: one byte, two bytes and
// the four-byte float.
template <typename T>
constexpr int32_t ElemOf() {
    return sizeof(T) == 1 ? ELEM_8U : sizeof(T) == 2 ? ELEM_16U : ELEM_32F;
}

// Layouts as (channels, pixel stride, driver layout word).
struct Layout {
    int ch, E, word;
};
// The third entry is three channels at a stride of 4, where the fourth slot of each destination
// pixel must stay untouched.
const Layout kLayouts[] = {{1, 1, 1}, {3, 3, 3}, {3, 4, 3}, {4, 4, 4}};

struct Geometry {
    // Source width and height, then destination width and height. The factors passed to the
    // drivers are destination over source, while the ratios in the kernel arguments run the other
    // way.
    int w, h, dw, dh;
};
// Whole ratios (group sizes around the four-wide thresholds 7, 9 and 11), fractional y, fractional
// x (runs of 10, 11 and more whole pixels; destination widths 2, 3, 10, 11, 12, 16, 19, 20), both,
// and ratios a hair off a whole number.
const Geometry kGeometries[] = {
    {16, 6, 8, 3},  {36, 4, 3, 2},   {22, 3, 2, 1},  {20, 2, 2, 1},    {14, 2, 2, 1},  {18, 4, 2, 2},  {40, 4, 5, 2},
    {17, 9, 1, 3},  {32, 2, 16, 1},  {24, 7, 2, 3},  {12, 5, 1, 3},    {44, 10, 4, 3}, {23, 4, 2, 2},  {29, 2, 2, 1},
    {7, 2, 2, 1},   {20, 3, 7, 3},   {35, 2, 3, 1},  {17, 2, 12, 1},   {16, 2, 11, 1}, {10, 2, 9, 1},  {20, 2, 19, 1},
    {40, 2, 16, 1}, {21, 2, 10, 1},  {60, 2, 20, 1}, {73, 41, 35, 18}, {31, 9, 4, 4},  {70, 30, 3, 7}, {27, 11, 26, 10},
    {9, 7, 8, 6},   {49, 49, 1, 1},  {98, 3, 2, 1},  {3, 98, 1, 2},    {186, 3, 2, 1}, {8, 8, 8, 8},   {20, 9, 2, 3},
    {34, 12, 2, 3}, {60, 15, 20, 3},
};

// Source values: bytes and words spread over their range; floats non-negative with a few large
// ones, so that the order of single-precision additions shows in the last bits.
template <typename T>
T ValueAt(std::mt19937& rng) {
    if constexpr (std::is_same_v<T, float>) {
        const uint32_t r = rng();
        if (r % 8 == 0) {
            // About one value in eight is a multiple of 2^24 plus up to 6. Floats of that size are
            // at least 2 apart, so small neighbours are partly lost when added, and how much is
            // lost depends on the order.
            return float(1 << 24) * float(1 + r % 5) + float(r % 7);
        }
        // Division by 97 gives fractions that rarely end in binary, so the low mantissa bits are
        // in use. The range is 0 to about 1031, and with no negative values sums cannot cancel.
        return float(r % 100000) / 97.0f;
    } else {
        return T(rng());
    }
}

// A picture with its first row srcOff bytes into the buffer (or, with a negative step, its last).
template <typename T>
struct Picture {
    std::vector<uint8_t> bytes;
    // Points into bytes, so a copy of the object would still refer to the original's storage.
    const uint8_t* first = nullptr;
    int32_t step = 0;

    Picture(int w, int h, int E, int off, bool bottomUp, uint32_t seed) {
        // Three spare elements follow each row, so code that took the step to be the pixel extent
        // would read from the wrong place.
        const int32_t rowBytes = int32_t(w * E * sizeof(T) + 3 * sizeof(T));
        // The 32 extra bytes leave room for the start offset, which is at most 15 here.
        bytes.assign(size_t(rowBytes) * h + 32, 0);
        std::mt19937 rng(seed);
        for (int y = 0; y < h; ++y) {
            for (int i = 0; i < w * E; ++i) {
                const T v = ValueAt<T>(rng);
                std::memcpy(&bytes[off + size_t(y) * rowBytes + i * sizeof(T)], &v, sizeof(T));
            }
        }
        // Row y of the picture is row y of the buffer top-down, row h - 1 - y bottom-up.
        first = bytes.data() + off + (bottomUp ? size_t(rowBytes) * (h - 1) : 0);
        step = bottomUp ? -rowBytes : rowBytes;
    }
};

template <typename T>
struct Destination {
    std::vector<uint8_t> bytes;
    uint8_t* first = nullptr;
    int32_t step = 0;
    Destination(int dw, int dh, int E, int off) {
        // Each row is followed by four bytes that belong to no pixel; with the fill value 0xCD
        // they reveal writes past the row.
        step = int32_t(dw * E * sizeof(T) + 4);
        bytes.assign(size_t(step) * dh + 32, 0xCD);
        first = bytes.data() + off;
    }
    T At(int y, int64_t i) const { return smodel::Read<T>(first + int64_t(y) * step, i); }
};

// Counts over all cases of one element type. They let the tests show that comparisons really took
// place and that the builds differ where they are expected to.
struct Tally {
    int compared = 0;
    int differFromGeneric = 0;
    int sse3DiffersFromSse2 = 0;
};

// One case through the generic driver, every runnable build's driver and the model of each.
template <typename T>
void CheckCase(const Geometry& g, const Layout& L, int srcOff, int dstOff, bool bottomUp, Tally& tally) {
    // The seed depends on size and stride but not on offsets or direction, so the four variants of
    // one geometry use the same pixel values.
    const Picture<T> src(g.w, g.h, L.E, srcOff, bottomUp, uint32_t(g.w * 131 + g.h * 7 + L.E));
    const double fx = double(g.dw) / g.w;
    const double fy = double(g.dh) / g.h;
    // The rectangle is the whole source, and everything but the driver and the destination is
    // fixed, so two calls differ only in the code under test.
    auto drive = [&](sbuild::PfnDriver driver, Destination<T>& d) {
        return driver(src.first, {g.w, g.h}, src.step, {0, 0, g.w, g.h}, d.first, d.step, {g.dw, g.dh}, fx, fy, L.E,
                      L.word, ElemOf<T>(), 0);
    };
    const std::string what = std::to_string(g.w) + "x" + std::to_string(g.h) + "->" + std::to_string(g.dw) + "x" +
                             std::to_string(g.dh) + " ch " + std::to_string(L.ch) + " E " + std::to_string(L.E) +
                             " offsets " + std::to_string(srcOff) + "/" + std::to_string(dstOff) +
                             (bottomUp ? " bottom-up" : "") + " elem " + std::to_string(sizeof(T));

    // What the generic driver hands its kernel, and that every build's driver hands the same.
    Destination<T> gen(g.dw, g.dh, L.E, dstOff);
    g_seen.clear();
    // While the hook is set the drivers end in Capture, so this pass leaves gen unwritten.
    SetSuperKernelHookForTest(&Capture);
    ASSERT_EQ(drive(&SuperSampleDriver, gen), PIC_OK);
    const std::vector<Build> builds = sbuild::Runnable();
    for (const Build& b : builds) {
        // Every driver gets the same destination, because pDst is one of the fields that must
        // match.
        ASSERT_EQ(drive(b.driver, gen), PIC_OK);
    }
    SetSuperKernelHookForTest(nullptr);
    // One record for each driver, the generic one first; a driver that returned success without
    // reaching its kernel would be noticed here.
    ASSERT_EQ(g_seen.size(), builds.size() + 1);
    const SuperKernelArgs args = g_seen[0];
    for (const SuperKernelArgs& a : g_seen) {
        ASSERT_TRUE(SameArgs(a, args)) << what;
    }

    // Now without the hook, so the generic output is really produced.
    ASSERT_EQ(drive(&SuperSampleDriver, gen), PIC_OK);
    const auto genModel = smodel::Run<T>(args, L.ch, smodel::Generic(), reinterpret_cast<uintptr_t>(gen.first));
    // Elements per row with spare slots counted, which is also how the model's output is laid out.
    const int64_t n = int64_t(args.dstWidth) * L.E;
    // Visits channel slots only and hands on the row, the element within it and the index into the
    // model's arrays. At three channels and stride 4, elements 3, 7, 11 and so on are skipped.
    auto eachElement = [&](auto&& fn) {
        for (int y = 0; y < args.dstHeight; ++y) {
            for (int64_t i = 0; i < n; ++i) {
                if (i % L.E < L.ch) {
                    fn(y, i, size_t(y) * n + size_t(i));
                }
            }
        }
    };
    eachElement([&](int y, int64_t i, size_t at) {
        const T got = gen.At(y, i);
        // Compares bits, so a float off in its last place fails.
        ASSERT_EQ(std::memcmp(&got, &genModel.out[at], sizeof(T)), 0)
            << "generic vs its model, " << what << " row " << y << " element " << i;
    });

    std::vector<T> sse2Out;
    for (const Build& b : builds) {
        Destination<T> d(g.dw, g.dh, L.E, dstOff);
        ASSERT_EQ(drive(b.driver, d), PIC_OK);
        // The model receives this destination's own address, not the one in args, because where a
        // row lies relative to a 16-byte boundary decides which float outputs use the
        // single-precision norm.
        const auto model = smodel::Run<T>(args, L.ch, b.arith, reinterpret_cast<uintptr_t>(d.first));
        // Bytes outside the written elements (slot 3 of C3 at stride 4, row padding) untouched.
        for (size_t k = 0; k < d.bytes.size(); ++k) {
            // Maps a buffer byte to its row and its place in the row. Bytes before the first row
            // get row -1 and so count as not written.
            const int64_t rel = int64_t(k) - (d.first - d.bytes.data());
            const int64_t y = rel >= 0 ? rel / d.step : -1;
            const int64_t inRow = rel >= 0 ? rel % d.step : -1;
            const bool written = y >= 0 && y < args.dstHeight && inRow < n * int64_t(sizeof(T)) &&
                                 (inRow / int64_t(sizeof(T))) % L.E < L.ch;
            if (!written) {
                ASSERT_EQ(d.bytes[k], 0xCD) << b.name << " wrote outside the extent, " << what;
            }
        }
        // An upper bound on the source pixels that one output touches, with one extra per axis for
        // a partly covered pixel. Ratios of 2.5 and 1.5 give 4 * 3 = 12. The error limits below
        // grow with it.
        const double area = (std::ceil(args.xRatio) + 1) * (std::ceil(args.yRatio) + 1);
        eachElement([&](int y, int64_t i, size_t at) {
            const T got = d.At(y, i);
            ASSERT_EQ(std::memcmp(&got, &model.out[at], sizeof(T)), 0)
                << b.name << " vs its model, " << what << " row " << y << " element " << i << ": " << double(got)
                << " vs " << double(model.out[at]);
            const T ref = gen.At(y, i);
            ++tally.compared;
            // Equal outputs need no more checks; what follows limits how and where a build may
            // depart from the generic result.
            if (std::memcmp(&got, &ref, sizeof(T)) == 0) {
                return;
            }
            ++tally.differFromGeneric;
            // Integer sums under whole ratios carry no fractional weights, so any difference in
            // this mode is an error and not rounding.
            ASSERT_NE(args.mode == SUPER_MODE_WHOLE && !std::is_floating_point_v<T>, true)
                << b.name << ": whole ratios must give the generic output, " << what;
            const double vg = genModel.v[at];
            const double vb = model.v[at];
            if constexpr (std::is_floating_point_v<T>) {
                // One single-precision rounding is off by at most 2^-24 of the value, and the
                // limit allows two for each source pixel touched. With an area of 12 and a value
                // of 1000 that is about 0.0014. A relative limit works because the inputs are
                // never negative.
                ASSERT_LE(std::fabs(vb - vg), 2.0 * area * std::ldexp(1.0, -24) * std::fabs(vg))
                    << b.name << ", " << what;
            } else {
                // The conversion to an integer can turn a tiny difference into a whole step, but
                // never into more than one.
                ASSERT_LE(std::abs(double(got) - double(ref)), 1.0) << b.name << ", " << what;
                // Only a value within single precision's error of an integer may come out apart.
                ASSERT_LE(std::fabs(vg - std::round(vg)), 2.0 * area * std::ldexp(1.0, -23) * std::fabs(vg))
                    << b.name << ", " << what;
            }
        });
        if (b.level == CPU_LEVEL_SSE2) {
            // Kept for the SSE3 build, which compares itself with it. That relies on SSE2 coming
            // earlier in the list; if it was not run, the comparison is left out.
            sse2Out = model.out;
        }
        if (b.level == CPU_LEVEL_SSE3 && !sse2Out.empty()) {
            eachElement([&](int y, int64_t i, size_t at) {
                const T x = d.At(y, i);
                const T z = sse2Out[at];
                if (std::memcmp(&x, &z, sizeof(T)) != 0) {
                    ++tally.sse3DiffersFromSse2;
                    // Three and four channels must give identical bits in both builds, so a
                    // difference is accepted for one channel alone.
                    ASSERT_EQ(L.ch, 1) << "the builds differ only in one-channel lane sums, " << what;
                }
            });
        }
    }
}

template <typename T>
Tally CheckAllCases() {
    Tally tally;
    for (const Geometry& g : kGeometries) {
        for (const Layout& L : kLayouts) {
            // The four variants move source and destination against the 16-byte boundary, and the
            // odd ones run bottom-up.
            for (int k = 0; k < 4; ++k) {
                // Offsets stay multiples of the element size: 0, 5, 10, 15 for bytes, 0, 10, 4, 14
                // for words and 0, 4, 8, 12 for floats. The destination always takes 0, 4, 8, 12.
                const int srcOff = int((5 * k * sizeof(T)) % 16);
                CheckCase<T>(g, L, srcOff, 4 * k, k % 2 == 1, tally);
                // A failed assertion leaves only the function or lambda it stands in, so the loops
                // have to ask here; otherwise one fault would be reported again for thousands of
                // cases.
                if (::testing::Test::HasFatalFailure()) {
                    return tally;
                }
            }
        }
    }
    return tally;
}

TEST(SuperSse, EightBitMembersMatchTheirModelAndStayNearTheGenericBuild) {
    if (sbuild::Runnable().empty()) {
        GTEST_SKIP() << "this processor runs none of the SSE builds";
    }
    const Tally t = CheckAllCases<uint8_t>();
    // Guards against a pass in which nothing was compared. The number of differing outputs is
    // printed but has no fixed expectation.
    EXPECT_GT(t.compared, 0);
    std::printf("8-bit: %d of %d outputs differ from the generic build\n", t.differFromGeneric, t.compared);
}

TEST(SuperSse, SixteenBitMembersMatchTheirModelAndStayNearTheGenericBuild) {
    if (sbuild::Runnable().empty()) {
        GTEST_SKIP() << "this processor runs none of the SSE builds";
    }
    const Tally t = CheckAllCases<uint16_t>();
    EXPECT_GT(t.compared, 0);
    std::printf("16-bit: %d of %d outputs differ from the generic build\n", t.differFromGeneric, t.compared);
}

TEST(SuperSse, FloatMembersMatchTheirModelAndDifferFromTheGenericBuildInTheLastBits) {
    if (sbuild::Runnable().empty()) {
        GTEST_SKIP() << "this processor runs none of the SSE builds";
    }
    const Tally t = CheckAllCases<float>();
    // Single-precision sums of these pictures must show somewhere, or the fixture proves nothing.
    EXPECT_GT(t.differFromGeneric, 0);
    // Index 2 is the SSE3 build. Without it the second count stays 0 and says nothing.
    if (sbuild::Runs(sbuild::All()[2])) {
        EXPECT_GT(t.sse3DiffersFromSse2, 0);
    }
    std::printf("float: %d of %d outputs differ from the generic build, %d between SSE3 and SSE2\n",
                t.differFromGeneric, t.compared, t.sse3DiffersFromSse2);
}

// ---- The stated fixtures, through the members themselves ----

SuperKernelArgs Args(const void* src, void* dst, int32_t srcStep, int32_t dstStep, int32_t srcWidth, int32_t dstWidth,
                     int32_t dstHeight, double xRatio, double yRatio, double norm, SuperSampleMode mode,
                     int32_t srcRows, int32_t pixelStride = 0) {
    SuperKernelArgs a;
    a.pSrc = src;
    a.pDst = dst;
    a.srcStep = srcStep;
    a.dstStep = dstStep;
    a.srcWidth = srcWidth;
    a.dstWidth = dstWidth;
    a.dstHeight = dstHeight;
    a.xRatio = xRatio;
    a.yRatio = yRatio;
    a.norm = norm;
    a.mode = mode;
    a.srcRows = srcRows;
    // The default of 0 serves the one- and four-channel fixtures; three-channel members need a
    // real stride.
    a.pixelStride = pixelStride;
    return a;
}

TEST(SuperSseFixtures, LanePairingOfAOneChannelFloatSum) {
    // Eleven whole elements summed as lanes 2^24, 1, -2^24, 1 over elements 0 to 7: paired as
    // (L0 + L2) + (L1 + L3) the sum is 2, as in order; paired as (L0 + L1) + (L2 + L3) it is 1.
    const float two24 = 16777216.0f;
    alignas(16) float row[12] = {two24, 1.0f, -two24, 1.0f};
    const double norm = 1.0 / 11.5;
    float g = 0.0f;
    // Twelve source pixels make one output: eleven count fully and the last by half. That last
    // element is 0, as are elements 4 to 10, so only the four values in the first lanes decide the
    // sum.
    SuperKernelArgs a = Args(row, &g, 48, 4, 12, 1, 1, 11.5, 1.0, norm, SUPER_MODE_FRAC_X, 1);
    ASSERT_EQ(SuperSampleKernel_32f_C1(a), PIC_OK);
    EXPECT_EQ(g, float(2.0 * norm));
    for (const Build& b : sbuild::Runnable()) {
        float out = 0.0f;
        a.pDst = &out;
        ASSERT_EQ(b.kernels->pfn[ELEM_32F][0](a), PIC_OK);
        // For SSE3, 2^24 + 1 rounds to 2^24 while -2^24 + 1 is exact, so the pairs add to 1. In
        // the other builds the large values cancel first and both ones survive.
        EXPECT_EQ(out, float((b.level == CPU_LEVEL_SSE3 ? 1.0 : 2.0) * norm)) << b.name;
    }
}

// A value whose single-precision product with single(w) differs from single(value x w).
float SplitValue(double w) {
    // Tries 1 + k/7 in order and returns the first value that tells the two roundings apart. On
    // one side the weight is rounded before the product, on the other only the product is.
    for (int k = 1; k < 1000; ++k) {
        const float p = 1.0f + float(k) / 7.0f;
        if (p * float(w) != float(double(p) * w)) {
            return p;
        }
    }
    // Zero means no such value was found. Callers assert against it, since with equal roundings
    // their fixture could not tell the two paths apart.
    return 0.0f;
}

TEST(SuperSseFixtures, FloatWeightedRowsUseTheSingleWeightOnBlocksOfEight) {
    // Row 0 zero, row 1 weighted by fy = 0.3: each work element is the weighted product, and with
    // groups of one pixel and a norm of 1 the output shows it unchanged.
    const double yRatio = 1.3;
    const double fy = yRatio - 1.0;
    const float p = SplitValue(fy);
    ASSERT_NE(p, 0.0f);
    const float single = p * float(fy);
    const float wide = float(double(p) * fy);
    struct Case {
        int ch, width;  // pixels
        int singleTo;   // elements 0 .. singleTo - 1 take the single weight
    };
    // With one channel, 10 elements stay wholly on the double weight while 11 already give one
    // block of 8. At 13 the block covers elements 0 to 7 and the last five use double; at 17 there
    // are two blocks. Four channels count elements too: three pixels are 12 elements, two pixels
    // are 8.
    const Case cases[] = {{1, 13, 8}, {1, 12, 8}, {1, 10, 0}, {1, 11, 8}, {1, 17, 16}, {4, 3, 8}, {4, 2, 0}};
    for (const Build& b : sbuild::Runnable()) {
        for (const Case& c : cases) {
            const int n = c.width * c.ch;
            std::vector<float> src(size_t(2 * n), 0.0f);
            // Only the second row holds values, so the fully weighted first row adds nothing and
            // the weighted product stands alone.
            std::fill(src.begin() + n, src.end(), p);
            // The products are positive, so -1 marks an element that was never written.
            std::vector<float> dst(size_t(n), -1.0f);
            const SuperKernelArgs a =
                Args(src.data(), dst.data(), n * 4, n * 4, c.width, c.width, 1, 1.0, yRatio, 1.0, SUPER_MODE_FRAC_Y, 2);
            // The kernel table is indexed by element type and then layout, where 0 is one channel
            // and 2 is four.
            ASSERT_EQ(b.kernels->pfn[ELEM_32F][c.ch == 1 ? 0 : 2](a), PIC_OK);
            for (int i = 0; i < n; ++i) {
                EXPECT_EQ(dst[i], i < c.singleTo ? single : wide)
                    << b.name << " C" << c.ch << " width " << c.width << " element " << i;
            }
        }
    }
}

TEST(SuperSseFixtures, FloatOutputsUseTheSingleNormBetweenTheDestinationsBoundaries) {
    // Whole ratios of 1: the output is source x norm, in single precision on the blocks of 8 that
    // follow the destination row's first 16-byte boundary, in double before and after them.
    const double norm = 0.1;
    const float v = SplitValue(norm);
    ASSERT_NE(v, 0.0f);
    const float single = v * float(norm);
    const float wide = float(double(v) * norm);
    struct Case {
        int ch, width, offset;  // destination offset in bytes from a 16-byte boundary
        int singleFrom, singleTo;
    };
    // At offset 4 the boundary is 12 bytes, or 3 floats, away; 13 elements remain and hold one
    // block, so 3 to 10 are single. At offset 8 with width 20 it is 2 floats away and two blocks
    // reach to 17. Offset 1 can never meet a boundary in steps of 4 bytes, so everything is
    // double.
    const Case cases[] = {
        {1, 16, 0, 0, 16}, {1, 16, 4, 3, 11}, {1, 10, 0, 0, 0}, {1, 20, 8, 2, 18},
        {1, 16, 1, 0, 0},  {1, 11, 12, 1, 9}, {4, 3, 0, 0, 8},  {4, 2, 0, 0, 0},
    };
    for (const Build& b : sbuild::Runnable()) {
        for (const Case& c : cases) {
            const int n = c.width * c.ch;
            std::vector<float> src(size_t(n), v);
            alignas(16) uint8_t bytes[4 * 80 + 16];
            std::memset(bytes, 0xCD, sizeof(bytes));
            const SuperKernelArgs a = Args(src.data(), bytes + c.offset, n * 4, n * 4, c.width, c.width, 1, 1.0, 1.0,
                                           norm, SUPER_MODE_WHOLE, 1);
            ASSERT_EQ(b.kernels->pfn[ELEM_32F][c.ch == 1 ? 0 : 2](a), PIC_OK);
            for (int i = 0; i < n; ++i) {
                float got;
                // Copied out because offset 1 leaves the floats misaligned.
                std::memcpy(&got, bytes + c.offset + 4 * i, 4);
                const bool inBody = i >= c.singleFrom && i < c.singleTo;
                EXPECT_EQ(got, inBody ? single : wide)
                    << b.name << " C" << c.ch << " width " << c.width << " offset " << c.offset << " element " << i;
            }
            // The byte right behind the last output must keep its fill value.
            EXPECT_EQ(bytes[c.offset + 4 * n], 0xCD);
        }
    }
}

TEST(SuperSseFixtures, StatedEightBitCasesInEveryBuild) {
    for (const Build& b : sbuild::Runnable()) {
        const uint8_t block[16] = {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4};
        uint8_t d4[4] = {};
        ASSERT_EQ(b.driver(block, {2, 2}, 8, {0, 0, 2, 2}, d4, 4, {1, 1}, 0.5, 0.5, 4, 4, ELEM_8U, 0), PIC_OK);
        // Each channel averages 1, 2, 3 and 4 to 2.5, which comes out as 3.
        EXPECT_EQ(d4[0], 3) << b.name;
        const uint8_t row[3] = {10, 20, 30};
        uint8_t d2[2] = {};
        ASSERT_EQ(b.driver(row, {3, 1}, 3, {0, 0, 3, 1}, d2, 2, {2, 1}, 2.0 / 3.0, 1.0, 1, 1, ELEM_8U, 0), PIC_OK);
        // Every output covers one and a half pixels: (10 + 0.5 * 20) / 1.5 = 13.3 gives 13, and
        // (0.5 * 20 + 30) / 1.5 = 26.7 gives 27.
        EXPECT_EQ(d2[0], 13) << b.name;
        EXPECT_EQ(d2[1], 27) << b.name;
        // The same three values as a column, so the fractional weights now act on rows and must
        // give the same results.
        ASSERT_EQ(b.driver(row, {1, 3}, 1, {0, 0, 1, 3}, d2, 1, {1, 2}, 1.0, 2.0 / 3.0, 1, 1, ELEM_8U, 0), PIC_OK);
        EXPECT_EQ(d2[0], 13) << b.name;
        EXPECT_EQ(d2[1], 27) << b.name;
        const float f[4] = {1.0f, 2.0f, 3.0f, 4.0f};
        float fo = 0.0f;
        ASSERT_EQ(b.driver(f, {2, 2}, 8, {0, 0, 2, 2}, &fo, 4, {1, 1}, 0.5, 0.5, 1, 1, ELEM_32F, 0), PIC_OK);
        EXPECT_EQ(fo, 2.5f) << b.name;
    }
}

// ---- Statuses, allocation and the processor state ----

TEST(SuperSseStatuses, ChecksAndStatusesAreTheGenericOnes) {
    uint8_t px[512] = {};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const void* src;
        void* dst;
        PicSize s;
        PicRect rc;
        PicSize d;
        double fx, fy;
        int32_t stride, layout, elem;
        PicStatus want;
    };
    // Some rows also fix the order of checks. A rectangle starting at x = 4 in a picture 4 wide
    // warns of no overlap although its destination is 0 x 0, so overlap is judged before
    // destination size. A factor of 2 is refused because this path only shrinks. 1000 pixels at
    // 0.0004 make 0.4 of a pixel, hence the empty result. The last row is valid and shows that the
    // setup itself is accepted.
    const Case cases[] = {
        {nullptr, px, {4, 4}, {0, 0, 4, 4}, {2, 2}, 0.5, 0.5, 3, 3, ELEM_8U, PIC_ERR_NULL_PTR},
        {px, nullptr, {4, 4}, {0, 0, 4, 4}, {2, 2}, 0.5, 0.5, 3, 3, ELEM_8U, PIC_ERR_NULL_PTR},
        {px, px, {0, 4}, {0, 0, 1, 1}, {1, 1}, 0.5, 0.5, 3, 3, ELEM_8U, PIC_ERR_SIZE},
        {px, px, {4, 4}, {-1, 0, 1, 1}, {1, 1}, 0.5, 0.5, 3, 3, ELEM_8U, PIC_ERR_SIZE},
        {px, px, {4, 4}, {0, 0, 4, 0}, {1, 1}, 0.5, 0.5, 3, 3, ELEM_8U, PIC_ERR_SIZE},
        {px, px, {4, 4}, {4, 0, 1, 1}, {0, 0}, 0.5, 0.5, 3, 3, ELEM_8U, PIC_WARN_NO_OVERLAP},
        {px, px, {4, 4}, {0, 0, 4, 4}, {0, 2}, 0.5, 0.5, 3, 3, ELEM_8U, PIC_ERR_SIZE},
        {px, px, {4, 4}, {0, 0, 4, 4}, {2, 2}, 0.0, 0.5, 3, 3, ELEM_8U, PIC_ERR_FACTOR},
        {px, px, {4, 4}, {0, 0, 4, 4}, {2, 2}, 0.5, nan, 3, 3, ELEM_8U, PIC_ERR_FACTOR},
        {px, px, {4, 4}, {0, 0, 4, 4}, {8, 8}, 2.0, 1.0, 3, 3, ELEM_8U, PIC_ERR_FACTOR},
        {px, px, {1000, 1}, {0, 0, 1000, 1}, {9, 9}, 0.0004, 1.0, 1, 1, ELEM_8U, PIC_ERR_EMPTY_RESULT},
        {px, px, {4, 4}, {0, 0, 4, 4}, {2, 2}, 0.5, 0.5, 3, 3, 3, PIC_ERR_SIZE},
        {px, px, {4, 4}, {0, 0, 4, 4}, {2, 2}, 0.5, 0.5, 3, 4, ELEM_8U, PIC_ERR_SIZE},
        {px, px, {4, 4}, {0, 0, 4, 4}, {2, 2}, 0.5, 0.5, 4, 4, ELEM_16U, PIC_OK},
    };
    for (const Build& b : sbuild::Runnable()) {
        for (const Case& c : cases) {
            // The valid case shrinks px onto itself, so the contents are reset before each case.
            std::memset(px, 0x5A, sizeof(px));
            EXPECT_EQ(b.driver(c.src, c.s, 64, c.rc, c.dst, 64, c.d, c.fx, c.fy, c.stride, c.layout, c.elem, 0), c.want)
                << b.name;
            EXPECT_EQ(
                SuperSampleDriver(c.src, c.s, 64, c.rc, c.dst, 64, c.d, c.fx, c.fy, c.stride, c.layout, c.elem, 0),
                c.want);
        }
    }
}

// Counted by the two hooks below and reset before the calls whose heap use is checked.
int g_allocs = 0;
int g_frees = 0;
void* CountingAlloc(size_t n) {
    ++g_allocs;
    return std::malloc(n);
}
void CountingFree(void* p) {
    ++g_frees;
    std::free(p);
}

TEST(SuperSseStatuses, AllocationFailureModeOutsideTheRangeAndNoRows) {
    // Four rows of 64 bytes: four pixels of four elements of up to 4 bytes.
    uint16_t src[128];
    for (int i = 0; i < 128; ++i) {
        src[i] = uint16_t(i * 5 + 1);
    }
    // The heap is given pointers to these local objects, so they must outlive every kernel call
    // made while they are installed.
    const AlignedHeapHooks failing{[](size_t) -> void* { return nullptr; }, &std::free};
    const AlignedHeapHooks counting{&CountingAlloc, &CountingFree};
    for (const Build& b : sbuild::Runnable()) {
        for (int elem = 0; elem < 3; ++elem) {
            for (int layout = 0; layout < 3; ++layout) {
                uint8_t dst[64];
                std::memset(dst, 0xCD, sizeof(dst));
                // 4 x 4 pixels into 2 x 2, stride 4 for the three-channel members.
                SuperKernelArgs a = Args(src, dst, 64, 32, 4, 2, 2, 2.0, 2.0, 0.25, SUPER_MODE_WHOLE, 4, 4);
                const SuperKernelFn k = b.kernels->pfn[elem][layout];
                SetAlignedHeapHooks(&failing);
                // All four modes need working memory, and a failed request has to be reported
                // before any output is written; the fill value checked further down confirms it.
                for (SuperSampleMode m : {SUPER_MODE_WHOLE, SUPER_MODE_FRAC_Y, SUPER_MODE_FRAC_X, SUPER_MODE_FRAC_XY}) {
                    a.mode = m;
                    EXPECT_EQ(k(a), PIC_ERR_NO_MEMORY) << b.name << " " << elem << "/" << layout;
                }
                SetAlignedHeapHooks(&counting);
                g_allocs = g_frees = 0;
                // Not one of the four modes in the loop above. The kernel answers with success,
                // allocates nothing and writes nothing.
                a.mode = 4;
                EXPECT_EQ(k(a), PIC_OK);
                EXPECT_EQ(g_allocs, 0);
                a.mode = SUPER_MODE_FRAC_XY;
                // With no rows to produce, the working buffer is still requested, and it must be
                // given back on this path too.
                a.dstHeight = 0;
                EXPECT_EQ(k(a), PIC_OK);
                EXPECT_EQ(g_allocs, 1);
                EXPECT_EQ(g_frees, 1);
                // Takes the local hooks out again before the first ASSERT that could leave the
                // test, so a failure cannot leave later tests with a dangling pointer.
                SetAlignedHeapHooks(nullptr);
                for (uint8_t v : dst) {
                    ASSERT_EQ(v, 0xCD) << b.name << " wrote on a failed or empty call";
                }
                a.dstHeight = 2;
                a.mode = SUPER_MODE_WHOLE;
                // The counterpart to the checks above: the same arguments with a working heap and
                // real rows do write, so the untouched destination was not due to a bad setup.
                ASSERT_EQ(k(a), PIC_OK);
                EXPECT_NE(dst[0], 0xCD) << b.name << " " << elem << "/" << layout;
            }
        }
    }
}

TEST(SuperSseStatuses, TheX87UnitWorksAfterEveryMmxRoutine) {
    // MMX shares the x87 registers: a routine that leaves the MMX state set breaks long double.
    if (!sbuild::Runs(sbuild::All()[0])) {
        GTEST_SKIP() << "no SSE on this processor";
    }
    const std::vector<uint8_t> src = rtest::Noise(64 * 8, 3);
    alignas(16) uint32_t acc[64] = {};
    alignas(16) uint8_t buf[30000];
    auto x87Works = [] {
        // Volatile keeps the compiler from working out the result in advance, so the x87 unit
        // really has to run. 3 * 7 + 0.5 is exactly 21.5, and no tolerance is needed.
        volatile long double x = 3.0L;
        x = x * 7.0L + 0.5L;
        return x == 21.5L;
    };
    // Widths 33, 9 and 25 are not multiples of a block, so the remainder code runs too. The state
    // is tested after each routine, which tells at once which one left it set.
    super_sse::SuperColumnSum_8u_C1(src.data(), 64, 33, 3, acc);
    EXPECT_TRUE(x87Works());
    super_sse::SuperColumnSum_8u_C4(src.data(), 64, 9, 3, acc);
    EXPECT_TRUE(x87Works());
    super_sse::SuperColumnSum_16u_C1(reinterpret_cast<const uint16_t*>(src.data()), 64, 25, 3, acc);
    EXPECT_TRUE(x87Works());
    // Starting 3 bytes into an aligned buffer makes the fill handle an unaligned head as well.
    super_sse::ZeroFillBody(buf + 3, 200);
    EXPECT_TRUE(x87Works());
    super_sse::ZeroFillStreamBody(buf + 3, 25000);
    EXPECT_TRUE(x87Works());
    uint8_t d[4];
    ASSERT_EQ(super_sse::SuperSampleDriver(src.data(), {64, 8}, 64, {0, 0, 64, 8}, d, 4, {4, 1}, 1.0 / 16, 1.0 / 8, 1,
                                           1, ELEM_8U, 0),
              PIC_OK);
    EXPECT_TRUE(x87Works());
}

TEST(SuperSseStatuses, SumsThatWouldWrapAndPlanarPictures) {
    const std::vector<Build> builds = sbuild::Runnable();
    if (builds.empty()) {
        GTEST_SKIP() << "this processor runs none of the SSE builds";
    }
    // 65,538 full-scale 16-bit values into one pixel: a 32-bit sum would wrap.
    const std::vector<uint16_t> tall(2 * 32769, 65535);
    const int w = 21, h = 14, dw = 8, dh = 5;
    std::vector<std::vector<uint8_t>> planes;
    for (int i = 0; i < 4; ++i) {
        // Each plane has its own seed, so planes that were swapped or read twice would not match.
        planes.push_back(rtest::MakePicture(w, h, 1, w, 70 + i));
    }
    for (const Build& b : builds) {
        uint16_t out = 0;
        ASSERT_EQ(b.driver(tall.data(), {2, 32769}, 4, {0, 0, 2, 32769}, &out, 2, {1, 1}, 0.5, 1.0 / 32769, 1, 1,
                           ELEM_16U, 0),
                  PIC_OK);
        EXPECT_EQ(out, 65535) << b.name;
        // Each plane is shrunk by the build's one-channel member.
        for (int count : {3, 4}) {
            // Four destinations exist even when three planes are asked for, so a write to the
            // fourth would be seen.
            std::vector<std::vector<uint8_t>> dst(4, std::vector<uint8_t>(dw * dh, 0));
            const void* sp[4] = {planes[0].data(), planes[1].data(), planes[2].data(), planes[3].data()};
            void* dp[4] = {dst[0].data(), dst[1].data(), dst[2].data(), dst[3].data()};
            // With the last argument 1 the source and destination are arrays of plane pointers and
            // the layout word gives their number. The 19 x 12 rectangle starts at (1, 2), and both
            // factors are fractional.
            ASSERT_EQ(
                b.driver(sp, {w, h}, w, {1, 2, 19, 12}, dp, dw, {dw, dh}, 8.0 / 19, 5.0 / 12, 0, count, ELEM_8U, 1),
                PIC_OK);
            for (int i = 0; i < 4; ++i) {
                // Stays all zero for a plane beyond count, which is the expected content of an
                // untouched destination.
                std::vector<uint8_t> one(dw * dh, 0);
                if (i < count) {
                    ASSERT_EQ(b.driver(planes[i].data(), {w, h}, w, {1, 2, 19, 12}, one.data(), dw, {dw, dh}, 8.0 / 19,
                                       5.0 / 12, 1, 1, ELEM_8U, 0),
                              PIC_OK);
                }
                EXPECT_EQ(dst[i], one) << b.name << " plane " << i << " of " << count;
            }
        }
    }
}

}  // namespace
