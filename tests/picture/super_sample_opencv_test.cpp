// Area averaging against OpenCV's INTER_AREA, an independent implementation of the same
// definition (coverage-weighted average of the source area of each destination pixel).
//
// Tolerances: 2 x 2 and odd areas are bit-exact: OpenCV rounds 2 x 2 as (sum + 2) >> 2, halves up
// like us, and an odd area has no exact halves to round differently. Other whole areas (4 x 4)
// differ by 1 at exact halves, which OpenCV rounds to even and we round up. Fractional ratios: within 1, since
// OpenCV accumulates coverage weights in single precision and rounds to nearest-even where our
// double sums round halves up. Float pictures: relative 1e-5 (single-precision accumulation).
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <vector>

#include "picture/super_sample.h"
#include "tests/picture/resize_test_util.h"
#include "tests/picture/super_sse_builds.h"

namespace {

struct Case {
    int w, h, dw, dh;
    bool exact;
};
const Case kCases[] = {
    {64, 48, 32, 24, true},   // 2 x 2
    {63, 45, 21, 15, true},   // 3 x 3
    {75, 35, 15, 7, true},    // 5 x 5
    {60, 36, 20, 36, true},   // 3 x 1
    {64, 64, 16, 16, false},  // 4 x 4: OpenCV rounds exact halves to even, we round them up
    {720, 576, 352, 288, false}, {100, 75, 33, 31, false}, {1920, 108, 640, 36, true},  // 3 x 3 at video width
    {97, 61, 40, 29, false},
};

// driver: the generic build's, or one of the SSE builds' (their single-precision sums keep them
// within the same bounds: whole ratios are integer sums, so the exact cases stay exact).
template <typename T>
void Compare(int cvDepth, int channels, double tol, bool relative, sbuild::PfnDriver driver = &SuperSampleDriver,
             const char* build = "generic") {
    cv::setNumThreads(1);
    for (const Case& c : kCases) {
        const int E = channels;
        const int srcStep = int(((c.w * E * sizeof(T)) + 3) & ~size_t{3});
        std::vector<uint8_t> bytes = rtest::Noise(static_cast<size_t>(srcStep) * c.h, uint32_t(c.w * 31 + c.h));
        if (cvDepth == CV_32F) {
            float* f = reinterpret_cast<float*>(bytes.data());
            for (size_t i = 0; i < bytes.size() / 4; ++i) {
                f[i] = static_cast<float>((i * 2654435761u) % 10007) / 37.0f - 100.0f;
            }
        }
        cv::Mat src(c.h, c.w, CV_MAKETYPE(cvDepth, channels), bytes.data(), srcStep);
        cv::Mat ref;
        cv::resize(src, ref, cv::Size(c.dw, c.dh), 0, 0, cv::INTER_AREA);
        cv::Mat ours(c.dh, c.dw, CV_MAKETYPE(cvDepth, channels), cv::Scalar::all(0));
        const int32_t elem = cvDepth == CV_8U ? ELEM_8U : cvDepth == CV_16U ? ELEM_16U : ELEM_32F;
        ASSERT_EQ(driver(bytes.data(), {c.w, c.h}, srcStep, {0, 0, c.w, c.h}, ours.data, int32_t(ours.step),
                         {c.dw, c.dh}, double(c.dw) / c.w, double(c.dh) / c.h, E, E, elem, 0),
                  PIC_OK);
        double worst = 0.0;
        for (int y = 0; y < c.dh; ++y) {
            const T* a = ours.ptr<T>(y);
            const T* b = ref.ptr<T>(y);
            for (int i = 0; i < c.dw * E; ++i) {
                double d = std::fabs(double(a[i]) - double(b[i]));
                if (relative) {
                    d /= std::max(1.0, std::fabs(double(b[i])));
                }
                worst = std::max(worst, d);
            }
        }
        const double allowed = c.exact && !relative ? 0.0 : tol;
        EXPECT_LE(worst, allowed) << c.w << "x" << c.h << " -> " << c.dw << "x" << c.dh << " channels " << channels
                                  << " " << build;
    }
}

TEST(SuperSampleVsOpenCV, EightBitThreeChannels) {
    Compare<uint8_t>(CV_8U, 3, 1.0, false);
}
TEST(SuperSampleVsOpenCV, EightBitFourChannels) {
    Compare<uint8_t>(CV_8U, 4, 1.0, false);
}
TEST(SuperSampleVsOpenCV, EightBitOneChannel) {
    Compare<uint8_t>(CV_8U, 1, 1.0, false);
}
TEST(SuperSampleVsOpenCV, SixteenBit) {
    Compare<uint16_t>(CV_16U, 3, 1.0, false);
}
TEST(SuperSampleVsOpenCV, Float) {
    Compare<float>(CV_32F, 4, 1e-5, true);
}

TEST(SuperSampleVsOpenCV, EverySseBuild) {
    const std::vector<sbuild::Build> builds = sbuild::Runnable();
    if (builds.empty()) {
        GTEST_SKIP() << "this processor runs none of the SSE builds";
    }
    for (const sbuild::Build& b : builds) {
        Compare<uint8_t>(CV_8U, 3, 1.0, false, b.driver, b.name);
        Compare<uint8_t>(CV_8U, 4, 1.0, false, b.driver, b.name);
        Compare<uint8_t>(CV_8U, 1, 1.0, false, b.driver, b.name);
        Compare<uint16_t>(CV_16U, 3, 1.0, false, b.driver, b.name);
        Compare<float>(CV_32F, 4, 1e-5, true, b.driver, b.name);
        Compare<float>(CV_32F, 1, 1e-5, true, b.driver, b.name);
    }
}

}  // namespace
