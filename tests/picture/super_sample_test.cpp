// The super-sampling shrink: driver checks and sizing, kernel members, the edge fixes, and an
// exact area-coverage model.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "picture/aligned_buffers.h"
#include "picture/super_sample.h"
#include "tests/picture/resize_test_util.h"

namespace {

// Checks the shrink at two levels. The SuperSpy tests swap the kernel for a recorder, so they see
// which calls the driver rejects and which extents, ratios and modes it derives, without any pixel
// being computed. The remaining tests run the real kernels, mostly through Shrink, and compare the
// pixels with worked values, flat pictures or the CoverageAverage model. The kernel hook and the
// heap hooks outlive a single call, so each test that sets one has to reset it before real kernels
// can run again.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Shared with SpyKernel, a free function that has no other way to reach the running test. Tests
// clear it before counting calls.
std::vector<SuperKernelArgs> g_seen;
PicStatus g_hookStatus = PIC_OK;
PicStatus SpyKernel(const SuperKernelArgs& a) {
    g_seen.push_back(a);
    return g_hookStatus;
}

class SuperSpy : public ::testing::Test {
protected:
    void SetUp() override {
        g_seen.clear();
        g_hookStatus = PIC_OK;
        SetSuperKernelHookForTest(&SpyKernel);
    }
    // Without this reset the later kernel tests would reach the spy, which writes no pixels.
    void TearDown() override { SetSuperKernelHookForTest(nullptr); }
    PicStatus Drive(PicSize src, PicRect rc, PicSize dst, double fx, double fy, int32_t elem = ELEM_8U,
                    int32_t layout = 3, int32_t planar = 0) {
        // Sixteen bytes do for any picture size claimed here, because the spy records the
        // arguments and never follows the pointers. The step of 100 is likewise shorter than a
        // 640-pixel row, and those calls are still expected to succeed.
        static uint8_t px[16];
        static const void* planes[4] = {px, px, px, px};
        static void* dplanes[4] = {px, px, px, px};
        // A planar call passes the address of an array of plane pointers where a packed call
        // passes the pixels themselves.
        const void* s = planar ? static_cast<const void*>(planes) : px;
        void* d = planar ? static_cast<void*>(dplanes) : px;
        return SuperSampleDriver(s, src, 100, rc, d, 100, dst, fx, fy, 3, layout, elem, planar);
    }
};

TEST_F(SuperSpy, ChecksInOrder) {
    uint8_t px[4] = {};
    // The sizes are zero as well, so this also pins that the null check comes before the size
    // check.
    EXPECT_EQ(SuperSampleDriver(nullptr, {0, 0}, 4, {0, 0, 0, 0}, px, 4, {0, 0}, 0.5, 0.5, 3, 3, ELEM_8U, 0),
              PIC_ERR_NULL_PTR);
    EXPECT_EQ(SuperSampleDriver(px, {4, 4}, 4, {0, 0, 4, 4}, nullptr, 4, {2, 2}, 0.5, 0.5, 3, 3, ELEM_8U, 0),
              PIC_ERR_NULL_PTR);
    struct Case {
        PicSize src;
        PicRect rc;
        PicSize dst;
        double fx, fy;
        PicStatus want;
    };
    // Some rows are wrong in two ways to fix the order: a region outside the picture gives the
    // no-overlap warning even with a zero destination size or a zero factor. NaN needs its own row
    // because every ordered comparison with it is false, so a plain range test could let it pass.
    // In the last row 1000 * 0.0004 = 0.4 pixels leaves nothing to write.
    const Case cases[] = {
        {{0, 4}, {0, 0, 1, 1}, {1, 1}, 0.5, 0.5, PIC_ERR_SIZE},
        {{4, 4}, {0, -1, 1, 1}, {1, 1}, 0.5, 0.5, PIC_ERR_SIZE},
        {{4, 4}, {0, 0, 1, 0}, {1, 1}, 0.5, 0.5, PIC_ERR_SIZE},
        {{4, 4}, {4, 0, 1, 1}, {0, 0}, 0.5, 0.5, PIC_WARN_NO_OVERLAP},
        {{4, 4}, {0, 9, 1, 1}, {1, 1}, 0.0, 0.5, PIC_WARN_NO_OVERLAP},
        {{4, 4}, {0, 0, 4, 4}, {1, 0}, 0.5, 0.5, PIC_ERR_SIZE},
        {{4, 4}, {0, 0, 4, 4}, {2, 2}, 0.0, 0.5, PIC_ERR_FACTOR},
        {{4, 4}, {0, 0, 4, 4}, {2, 2}, 0.5, kNaN, PIC_ERR_FACTOR},
        {{4, 4}, {0, 0, 4, 4}, {8, 8}, 2.0, 1.0, PIC_ERR_FACTOR},
        {{1000, 4}, {0, 0, 1000, 4}, {9, 9}, 0.0004, 1.0, PIC_ERR_EMPTY_RESULT},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Drive(c.src, c.rc, c.dst, c.fx, c.fy), c.want);
    }
    // Warnings count too: a call without overlap must return before it reaches the kernel.
    EXPECT_TRUE(g_seen.empty());
}

// The extent follows from the clipped region: columns 10 to 49 of a 50-pixel picture leave 40, and
// 40 * 0.5 = 20. The height stays at 2 rows with factor 0.5, a whole ratio, so the x direction
// alone decides the mode. Ratios are compared exactly, since 1 / (1.0 / 49.0) comes out slightly
// above 49 and would select a fractional mode.
TEST_F(SuperSpy, ValuesHandedToTheKernel) {
    struct Case {
        int32_t width;
        PicRect rc;
        double fx;
        int32_t wantExtent;
        double wantRatio;
        int32_t wantUsed;
        SuperSampleMode wantMode;
    };
    const Case cases[] = {
        {640, {0, 0, 640, 2}, 0.5, 320, 2.0, 640, SUPER_MODE_WHOLE},
        {3, {0, 0, 3, 2}, 2.0 / 3.0, 2, 1.5, 3, SUPER_MODE_FRAC_X},
        {720, {0, 0, 720, 2}, 352.0 / 720.0, 352, 2.0454545454545454, 720, SUPER_MODE_FRAC_X},
        {50, {10, 0, 100, 2}, 0.5, 20, 2.0, 40, SUPER_MODE_WHOLE},  // clipped to 40
        {1000, {0, 0, 1000, 2}, 0.001, 1, 1000.0, 1000, SUPER_MODE_WHOLE},
        // Raised extent: the region is shorter than one ratio, so its one pixel averages it all.
        {1000, {0, 0, 1000, 2}, 0.0005, 1, 1000.0, 1000, SUPER_MODE_WHOLE},
        {49, {0, 0, 49, 2}, 1.0 / 49.0, 1, 49.0, 49, SUPER_MODE_WHOLE},
    };
    for (const Case& c : cases) {
        g_seen.clear();
        ASSERT_EQ(Drive({c.width, 2}, c.rc, {1000, 1000}, c.fx, 0.5), PIC_OK) << c.width;
        ASSERT_EQ(g_seen.size(), 1u);
        const SuperKernelArgs& a = g_seen[0];
        EXPECT_EQ(a.dstWidth, c.wantExtent) << c.width << " at " << c.fx;
        EXPECT_EQ(a.xRatio, c.wantRatio) << c.width << " at " << c.fx;
        EXPECT_EQ(a.srcWidth, c.wantUsed) << c.width << " at " << c.fx;
        EXPECT_EQ(a.mode, c.wantMode) << c.width << " at " << c.fx;
        EXPECT_EQ(a.srcRows, 2);
        EXPECT_EQ(a.dstHeight, 1);
    }
    g_seen.clear();
    ASSERT_EQ(Drive({640, 480}, {0, 0, 640, 480}, {1000, 1000}, 0.5, 0.5), PIC_OK);
    // 1 / (2 * 2), a power of two, so exact equality is fair.
    EXPECT_EQ(g_seen[0].norm, 0.25);
    EXPECT_EQ(g_seen[0].yRatio, 2.0);
}

TEST_F(SuperSpy, ElementTypesAndPlanes) {
    EXPECT_EQ(Drive({4, 4}, {0, 0, 4, 4}, {2, 2}, 0.5, 0.5, 3), PIC_ERR_SIZE) << "no member for element type 3";
    uint8_t px[16] = {};
    // The two arguments before the element type are elements per pixel and channels to process;
    // the first must not be smaller than the second.
    EXPECT_EQ(SuperSampleDriver(px, {4, 4}, 4, {0, 0, 4, 4}, px, 4, {2, 2}, 0.5, 0.5, 2, 3, ELEM_8U, 0), PIC_ERR_SIZE)
        << "three channels need a pixel of at least three elements";
    EXPECT_EQ(SuperSampleDriver(px, {4, 4}, 4, {0, 0, 4, 4}, px, 4, {2, 2}, 0.5, 0.5, 3, 4, ELEM_8U, 0), PIC_ERR_SIZE);
    EXPECT_TRUE(g_seen.empty());
    // A planar call runs the kernel once per plane, so the count of recorded calls equals the
    // channel count.
    for (int layout : {3, 4}) {
        g_seen.clear();
        EXPECT_EQ(Drive({4, 4}, {0, 0, 4, 4}, {2, 2}, 0.5, 0.5, ELEM_16U, layout, 1), PIC_OK);
        EXPECT_EQ(g_seen.size(), size_t(layout));
    }
    // The first failing plane stops the call and its status is reported.
    g_seen.clear();
    // The spy records before it returns this status, so a count of one shows that the second plane
    // was never tried.
    g_hookStatus = PIC_ERR_NO_MEMORY;
    EXPECT_EQ(Drive({4, 4}, {0, 0, 4, 4}, {2, 2}, 0.5, 0.5, ELEM_8U, 4, 1), PIC_ERR_NO_MEMORY);
    EXPECT_EQ(g_seen.size(), 1u);
}

// ---- The kernel members through the driver ----

template <typename T>
std::vector<T> Shrink(const std::vector<T>& src, int w, int h, int E, int layout, int dw, int dh, double fx, double fy,
                      T fill = T(0xCC), int32_t srcStep = 0) {
    // The element type follows from the size of T alone: one byte, two bytes, and float for
    // anything else.
    const int32_t elem = sizeof(T) == 1 ? ELEM_8U : sizeof(T) == 2 ? ELEM_16U : ELEM_32F;
    std::vector<T> dst(static_cast<size_t>(dw) * dh * E, fill);
    const int32_t step = srcStep != 0 ? srcStep : int32_t(w * E * sizeof(T));
    const T* s = src.data();
    // With a negative step the driver expects the top row, which lies last in memory. For 16 x 12
    // pixels of 3 bytes the step is -48 and the pointer moves 48 * 11 = 528 elements forward.
    if (step < 0) {
        s += static_cast<size_t>(-step / sizeof(T)) * (h - 1);
    }
    EXPECT_EQ(SuperSampleDriver(s, {w, h}, step, {0, 0, w, h}, dst.data(), int32_t(dw * E * sizeof(T)), {dw, dh}, fx,
                                fy, E, layout, elem, 0),
              PIC_OK);
    return dst;
}

TEST(SuperSampleKernel, StatedEightBitCases) {
    struct Case {
        uint8_t block[4];
        uint8_t want;
    };
    // Averages of 2.5, 0.25 and 0.5 must give 3, 0 and 1: exact halves round up.
    for (const Case& c : {Case{{1, 2, 3, 4}, 3}, Case{{0, 0, 0, 1}, 0}, Case{{0, 0, 1, 1}, 1}}) {
        std::vector<uint8_t> src(16);
        for (int i = 0; i < 4; ++i) {
            // Fills all four channels of source pixel i with one value; i = 3 lands at byte 8 + 4
            // = 12.
            std::memset(&src[(i / 2) * 8 + (i % 2) * 4], c.block[i], 4);
        }
        const auto d = Shrink<uint8_t>(src, 2, 2, 4, 4, 1, 1, 0.5, 0.5);
        EXPECT_EQ(d, std::vector<uint8_t>(4, c.want));
    }
    // 10, 20, 30 to two pixels: 13 and 27 as a row (FRAC_X) and as a column (FRAC_Y).
    const std::vector<uint8_t> row = {10, 20, 30};
    // The ratio is 1.5, so the middle pixel is split: (10 + 0.5 * 20) / 1.5 = 13.33 and (0.5 * 20
    // + 30) / 1.5 = 26.67.
    EXPECT_EQ(Shrink<uint8_t>(row, 3, 1, 1, 1, 2, 1, 2.0 / 3.0, 1.0), (std::vector<uint8_t>{13, 27}));
    EXPECT_EQ(Shrink<uint8_t>(row, 1, 3, 1, 1, 1, 2, 1.0, 2.0 / 3.0), (std::vector<uint8_t>{13, 27}));
    // Flat 255 stays 255 in every mode, including ratios a hair off a whole number.
    for (auto [w, h, dw, dh] :
         {std::array{8, 8, 4, 4}, std::array{9, 8, 4, 4}, std::array{8, 9, 4, 4}, std::array{9, 9, 4, 4},
          std::array{186, 3, 2, 1}, std::array{98, 3, 2, 1}, std::array{3, 98, 1, 2}, std::array{49, 49, 1, 1}}) {
        const std::vector<uint8_t> flat(static_cast<size_t>(w) * h * 3, 255);
        const auto d = Shrink<uint8_t>(flat, w, h, 3, 3, dw, dh, double(dw) / w, double(dh) / h);
        EXPECT_EQ(d, std::vector<uint8_t>(static_cast<size_t>(dw) * dh * 3, 255)) << w << "x" << h;
    }
}

TEST(SuperSampleKernel, ARegionNarrowerThanOneRatioAveragesToItsValue) {
    // At 0.25 a ratio is 4 pixels; a region of 3 has one destination pixel, whose sum covers the
    // 3 pixels only, so it must be scaled by 1/3, not by the factor.
    for (auto [w, h, dw, dh] : {std::array{3, 3, 1, 1}, std::array{3, 12, 1, 3}, std::array{12, 3, 3, 1}}) {
        // Each direction is short on its own in two of the shapes. There, scaling by the factor
        // would turn 200 into 200 * 3 / 4 = 150.
        const std::vector<uint8_t> flat(static_cast<size_t>(w) * h, 200);
        EXPECT_EQ(Shrink<uint8_t>(flat, w, h, 1, 1, dw, dh, 0.25, 0.25), std::vector<uint8_t>(size_t(dw) * dh, 200))
            << w << "x" << h;
        const std::vector<float> flatf(static_cast<size_t>(w) * h * 3, 0.5f);
        EXPECT_EQ(Shrink<float>(flatf, w, h, 3, 3, dw, dh, 0.25, 0.25), std::vector<float>(size_t(dw) * dh * 3, 0.5f))
            << w << "x" << h << " float";
    }
}

TEST(SuperSampleKernel, ThreeChannelsAtStrideFourKeepTheFourthByte) {
    const auto src = rtest::MakePicture(12, 9, 4, 48, 6);
    // 6 x 3 has whole ratios 2 and 3, while 5 x 4 is fractional both ways, so both kinds of kernel
    // loop must skip the fourth byte.
    for (auto [dw, dh] : {std::pair{6, 3}, std::pair{5, 4}}) {
        const auto d = Shrink<uint8_t>(src, 12, 9, 4, 3, dw, dh, dw / 12.0, dh / 9.0, 0xAB);
        const auto d4 = Shrink<uint8_t>(src, 12, 9, 4, 4, dw, dh, dw / 12.0, dh / 9.0);
        for (size_t i = 0; i < d.size(); ++i) {
            ASSERT_EQ(d[i], i % 4 == 3 ? 0xAB : d4[i]) << i;
        }
    }
}

// Calls the kernel members directly, with the arguments filled in by hand, because the driver
// derives the mode itself. An unknown mode is expected to return PIC_OK and write nothing.
TEST(SuperSampleKernel, ModeOutsideTheRangeAndAllocationFailure) {
    uint8_t src[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    uint8_t dst[4] = {0xCC, 0xCC, 0xCC, 0xCC};
    SuperKernelArgs a;
    a.pSrc = src;
    a.pDst = dst;
    a.srcStep = 4;
    a.dstStep = 2;
    a.srcWidth = 4;
    a.dstWidth = 2;
    a.dstHeight = 2;
    a.xRatio = a.yRatio = 2.0;
    a.norm = 0.25;
    a.srcRows = 4;
    a.mode = 4;
    EXPECT_EQ(SuperSampleKernel_8u_C1(a), PIC_OK);
    EXPECT_EQ(dst[0], 0xCC);
    const AlignedHeapHooks failing{[](size_t) -> void* { return nullptr; }, &std::free};
    SetAlignedHeapHooks(&failing);
    for (SuperSampleMode m : {SUPER_MODE_WHOLE, SUPER_MODE_FRAC_XY}) {
        a.mode = m;
        EXPECT_EQ(SuperSampleKernel_8u_C1(a), PIC_ERR_NO_MEMORY);
        // These byte buffers are far too small for four-channel floats, so this call depends on
        // the allocation failing before any pixel is touched.
        EXPECT_EQ(SuperSampleKernel_32f_C4(a), PIC_ERR_NO_MEMORY);
    }
    // Must come before the successful call below, which needs a working allocator again.
    SetAlignedHeapHooks(nullptr);
    EXPECT_EQ(dst[0], 0xCC);
    a.mode = SUPER_MODE_WHOLE;
    EXPECT_EQ(SuperSampleKernel_8u_C1(a), PIC_OK);
    EXPECT_EQ(dst[0], 4);   // (1 + 2 + 5 + 6) / 4 + 0.5
    EXPECT_EQ(dst[3], 14);  // (11 + 12 + 15 + 16) / 4 + 0.5
}

TEST(SuperSampleKernel, SixteenBitAndFloatMembers) {
    const std::vector<uint16_t> b16 = {1, 2, 3, 4};
    EXPECT_EQ(Shrink<uint16_t>(b16, 2, 2, 1, 1, 1, 1, 0.5, 0.5), (std::vector<uint16_t>{3}));
    const std::vector<uint16_t> flat16(6 * 4 * 4, 65535);
    EXPECT_EQ(Shrink<uint16_t>(flat16, 6, 4, 4, 4, 3, 2, 0.5, 0.5), std::vector<uint16_t>(24, 65535));
    // Ratios of 1.5 and 4/3 give fractional weights both ways; full scale must neither drop nor
    // wrap past 65535.
    EXPECT_EQ(Shrink<uint16_t>(flat16, 6, 4, 4, 4, 4, 3, 4 / 6.0, 0.75), std::vector<uint16_t>(48, 65535));
    const std::vector<float> bf = {1.0f, 2.0f, 3.0f, 4.0f};
    EXPECT_EQ(Shrink<float>(bf, 2, 2, 1, 1, 1, 1, 0.5, 0.5), (std::vector<float>{2.5f}));
    const std::vector<float> flatf(9 * 9 * 3, 0.25f);
    for (float v : Shrink<float>(flatf, 9, 9, 3, 3, 4, 4, 4 / 9.0, 4 / 9.0)) {
        EXPECT_NEAR(v, 0.25f, 1e-7);
    }
    const std::vector<float> rowf = {10.0f, 20.0f, 30.0f};
    const auto d = Shrink<float>(rowf, 3, 1, 1, 1, 2, 1, 2.0 / 3.0, 1.0);
    // The weighted sum 10 + 0.5 * 20 = 20 is scaled by 2/3 in double and narrowed once. The
    // expected value is built the same way, which is what makes exact equality possible.
    EXPECT_EQ(d[0], static_cast<float>(20.0 * (2.0 / 3.0)));
    EXPECT_EQ(d[1], static_cast<float>(40.0 * (2.0 / 3.0)));
}

TEST(SuperSampleKernel, SumsThatWouldWrapIn32Bits) {
    // 65,538 full-scale 16-bit values into one pixel: a 32-bit sum would wrap.
    const std::vector<uint16_t> tall(2 * 32769, 65535);
    // 65,538 * 65,535 = 4,295,032,830, which is 65,534 more than 2^32. A wrapped sum would average
    // to about 1.
    EXPECT_EQ(Shrink<uint16_t>(tall, 2, 32769, 1, 1, 1, 1, 0.5, 1.0 / 32769), (std::vector<uint16_t>{65535}));
    // 16,843,010 full-scale bytes into one pixel.
    const std::vector<uint8_t> big(2 * 8421505, 255);
    // 16,843,010 * 255 exceeds 2^32 by 254, so a wrapped sum would average to 0.
    EXPECT_EQ(Shrink<uint8_t>(big, 2, 8421505, 1, 1, 1, 1, 0.5, 1.0 / 8421505), (std::vector<uint8_t>{255}));
}

TEST(SuperSampleKernel, RatiosAHairOffAWholeNumberStayInsideThePicture) {
    // 1 / (1 / n) lies just above n for these n: the weighted last row or pixel would be one past
    // the picture. The picture ends at (or, bottom-up, starts after) a page that faults.
    for (int n : {49, 98, 103, 107, 196, 197}) {
        // Bottom-up, the last picture row is the lowest in memory, so reading one row too many
        // runs below the buffer. The guard page therefore has to sit before the data instead of
        // after it.
        for (bool bottomUp : {false, true}) {
            for (auto [w, h, dw, dh] :
                 {std::array{n, 3, 1, 1}, std::array{3, n, 1, 1}, std::array{n, n, 1, 1}, std::array{n, n, 2, 2}}) {
                const int step = w * 3;
                rtest::GuardedBuffer buf(static_cast<size_t>(step) * h, bottomUp);
                std::memset(buf.data(), 200, buf.size());
                const uint8_t* s = bottomUp ? buf.data() + static_cast<size_t>(step) * (h - 1) : buf.data();
                uint8_t dst[12];
                ASSERT_EQ(SuperSampleDriver(s, {w, h}, bottomUp ? -step : step, {0, 0, w, h}, dst, 6, {dw, dh},
                                            double(dw) / w, double(dh) / h, 3, 3, ELEM_8U, 0),
                          PIC_OK);
                for (int i = 0; i < dw * dh * 3; ++i) {
                    ASSERT_EQ(dst[i], 200) << n;
                }
            }
        }
    }
}

// Exact area coverage in double: destination pixel k covers [k r, (k + 1) r) of the source.
double CoverageAverage(const std::vector<uint8_t>& src, int step, int E, int c, int w, int h, int dw, int dh, int kx,
                       int ky) {
    const double rx = double(w) / dw;
    const double ry = double(h) / dh;
    double sum = 0.0;
    for (int y = int(ky * ry); y < h && y < (ky + 1) * ry; ++y) {
        // Overlap of source row y with the destination pixel's span. From 3 rows to 2, pixel 1
        // covers [1.5, 3): row 1 counts min(2, 3) - max(1, 1.5) = 0.5 and row 2 counts 1.
        const double cy = std::min<double>(y + 1, (ky + 1) * ry) - std::max<double>(y, ky * ry);
        for (int x = int(kx * rx); x < w && x < (kx + 1) * rx; ++x) {
            const double cx = std::min<double>(x + 1, (kx + 1) * rx) - std::max<double>(x, kx * rx);
            sum += cx * cy * src[y * step + x * E + c];
        }
    }
    return sum / (rx * ry);
}

TEST(SuperSampleKernel, AgainstExactAreaCoverage) {
    struct Case {
        int w, h, dw, dh;
        int tol;  // 0 where norm is exact (powers of two) or the area is odd: no tie can flip
    };
    const Case cases[] = {
        {16, 12, 8, 6, 0}, {15, 15, 5, 5, 0}, {35, 21, 7, 7, 0},   {32, 16, 8, 4, 0},    // whole ratios
        {24, 18, 4, 6, 1}, {30, 20, 7, 9, 1}, {73, 41, 35, 18, 1}, {720, 8, 352, 3, 1},  // fractional
    };
    for (const Case& c : cases) {
        for (int E : {3, 4}) {
            const auto src = rtest::MakePicture(c.w, c.h, E, c.w * E, c.w + c.h);
            const auto d = Shrink<uint8_t>(src, c.w, c.h, E, E, c.dw, c.dh, double(c.dw) / c.w, double(c.dh) / c.h);
            int worst = 0;
            for (int y = 0; y < c.dh; ++y) {
                for (int x = 0; x < c.dw; ++x) {
                    for (int ch = 0; ch < E; ++ch) {
                        const double v = CoverageAverage(src, c.w * E, E, ch, c.w, c.h, c.dw, c.dh, x, y);
                        // The model is rounded with halves up, as the kernel does, so a tolerance
                        // of 0 really means equal bytes.
                        worst = std::max(worst, std::abs(int(d[(y * c.dw + x) * E + ch]) - int(std::floor(v + 0.5))));
                    }
                }
            }
            EXPECT_LE(worst, c.tol) << c.w << "x" << c.h << " -> " << c.dw << "x" << c.dh << " E " << E;
            // Bottom-up storage gives the same pixels.
            std::vector<uint8_t> flipped(src.size());
            // Stores the rows in reverse order; read with a negative step they come out top-down
            // again, so the result must match byte for byte.
            for (int y = 0; y < c.h; ++y) {
                std::memcpy(&flipped[y * c.w * E], &src[(c.h - 1 - y) * c.w * E], c.w * E);
            }
            EXPECT_EQ(Shrink<uint8_t>(flipped, c.w, c.h, E, E, c.dw, c.dh, double(c.dw) / c.w, double(c.dh) / c.h,
                                      uint8_t(0xCC), -c.w * E),
                      d);
        }
    }
}

TEST(SuperSampleKernel, PlanarEqualsEachPlaneAsOneChannel) {
    const int w = 21, h = 14, dw = 8, dh = 5;
    for (int planes : {3, 4}) {
        std::vector<std::vector<uint8_t>> src, dst;
        const void* sp[4] = {};
        void* dp[4] = {};
        for (int i = 0; i < planes; ++i) {
            // Each plane gets its own seed, so swapped planes would show up as a mismatch.
            src.push_back(rtest::MakePicture(w, h, 1, w, 50 + i));
            dst.emplace_back(dw * dh, 0);
            // These pointers survive later growth of the outer vectors, because moving an inner
            // vector keeps its storage.
            sp[i] = src[i].data();
            dp[i] = dst[i].data();
        }
        // The region starts at column 1 and row 2, so its offset has to be applied to each plane.
        // Elements per pixel is 0 here, and the planar call is still expected to succeed.
        ASSERT_EQ(SuperSampleDriver(sp, {w, h}, w, {1, 2, 19, 12}, dp, dw, {dw, dh}, 8.0 / 19, 5.0 / 12, 0, planes,
                                    ELEM_8U, 1),
                  PIC_OK);
        for (int i = 0; i < planes; ++i) {
            std::vector<uint8_t> one(dw * dh, 0);
            ASSERT_EQ(SuperSampleDriver(src[i].data(), {w, h}, w, {1, 2, 19, 12}, one.data(), dw, {dw, dh}, 8.0 / 19,
                                        5.0 / 12, 1, 1, ELEM_8U, 0),
                      PIC_OK);
            EXPECT_EQ(dst[i], one) << "plane " << i;
        }
    }
}

TEST(SuperSampleKernel, DestinationBeyondTheExtentIsLeftAlone) {
    const auto src = rtest::MakePicture(8, 8, 3, 24, 1);
    std::vector<uint8_t> dst(10 * 3 * 10, 0xCC);
    ASSERT_EQ(
        SuperSampleDriver(src.data(), {8, 8}, 24, {0, 0, 8, 8}, dst.data(), 30, {10, 10}, 0.5, 0.5, 3, 3, ELEM_8U, 0),
        PIC_OK);
    for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 30; ++x) {
            // The extent is 8 * 0.5 = 4 pixels each way, that is 4 rows of 12 bytes; everything
            // else in the 10 x 10 destination must keep its fill.
            if (y >= 4 || x >= 12) {
                ASSERT_EQ(dst[y * 30 + x], 0xCC);
            }
        }
    }
}

}  // namespace
