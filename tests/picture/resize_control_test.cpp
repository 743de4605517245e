// The picture side of the control interface's Resize.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "picture/resize_control.h"
#include "picture/resize_dispatch.h"
#include "tests/picture/resize_test_util.h"

namespace {

// Checks ResizeControlPicture and the two helpers that turn a quality code into a method and a
// width into a row step. Equal sizes must give a plain copy, and other sizes must give the same
// bytes as a direct ResizePicture32 call with the mapped method. The result is 1 or 0, not a
// PicStatus.
TEST(ResizeControl, QualityCodes) {
    EXPECT_EQ(MapResizeQuality(1), RESIZE_NEAREST);
    EXPECT_EQ(MapResizeQuality(2), RESIZE_CUBIC);
    EXPECT_EQ(MapResizeQuality(3), RESIZE_LANCZOS);
    EXPECT_EQ(MapResizeQuality(8), RESIZE_SUPER);
    EXPECT_EQ(MapResizeQuality(0), 0);
    EXPECT_EQ(MapResizeQuality(16), 16);
}

// The flag selects 3 bytes per pixel instead of 4, and rows are rounded up to a multiple of 4: 5 *
// 3 = 15 becomes 16, while 4 * 3 = 12 stays.
TEST(ResizeControl, DefaultSteps) {
    EXPECT_EQ(DefaultResizeStep(5, true), 16);
    EXPECT_EQ(DefaultResizeStep(4, true), 12);
    EXPECT_EQ(DefaultResizeStep(5, false), 20);
    EXPECT_EQ(DefaultResizeStep(20000, false), 80000) << "not cut to 16 bits";
}

TEST(ResizeControl, EqualSizesCopyHonouringSteps) {
    const auto src = rtest::MakePicture(5, 3, 3, 20, 1);
    // Packed copy when no steps are given.
    std::vector<uint8_t> packed(5 * 3 * 3 + 4, 0xCC);
    // With both steps 0 the copy is one run of 5 * 3 * 3 = 45 bytes, not three rows at the default
    // step of 16. The four spare bytes catch an overrun.
    ASSERT_EQ(ResizeControlPicture(1, 2, src.data(), 5, 3, packed.data(), 5, 3, 0, 0), 1);
    EXPECT_EQ(std::memcmp(packed.data(), src.data(), 45), 0);
    EXPECT_EQ(packed[45], 0xCC);
    // With steps: each row lands at its step, padding untouched; a bottom-up destination too.
    std::vector<uint8_t> dst(3 * 24, 0xCC);
    // The destination pointer names the last stored row and the step is negative, so picture row 0
    // lands at byte 48.
    ASSERT_EQ(ResizeControlPicture(1, 1, src.data(), 5, 3, dst.data() + 2 * 24, 5, 3, 20, -24), 1);
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(std::memcmp(&dst[(2 - r) * 24], &src[r * 20], 15), 0);
        EXPECT_EQ(dst[(2 - r) * 24 + 15], 0xCC);
    }
}

TEST(ResizeControl, ResizesThroughTheEntriesAndReportsOneOrZero) {
    const auto src = rtest::MakePicture(16, 12, 4, 64, 2);
    std::vector<uint8_t> viaControl(8 * 6 * 4), direct(8 * 6 * 4);
    // Steps of 0 stand for the defaults here, 16 * 4 = 64 and 8 * 4 = 32, the same values the
    // direct call passes.
    ASSERT_EQ(ResizeControlPicture(0, 8, src.data(), 16, 12, viaControl.data(), 8, 6, 0, 0), 1);
    ASSERT_EQ(
        ResizePicture32(src.data(), {16, 12}, 64, {0, 0, 16, 12}, direct.data(), 32, {8, 6}, 0.5, 0.5, RESIZE_SUPER),
        PIC_OK);
    EXPECT_EQ(viaControl, direct);
    for (uint8_t q : {1, 2, 3}) {
        ASSERT_EQ(ResizeControlPicture(0, q, src.data(), 16, 12, viaControl.data(), 8, 6, 64, 32), 1);
        ASSERT_EQ(ResizePicture32(src.data(), {16, 12}, 64, {0, 0, 16, 12}, direct.data(), 32, {8, 6}, 0.5, 0.5,
                                  MapResizeQuality(q)),
                  PIC_OK);
        EXPECT_EQ(viaControl, direct) << int(q);
    }
    EXPECT_EQ(ResizeControlPicture(0, 5, src.data(), 16, 12, viaControl.data(), 8, 6, 0, 0), 0) << "unknown method";
    EXPECT_EQ(ResizeControlPicture(1, 8, src.data(), 16, 12, viaControl.data(), 32, 6, 0, 0), 0)
        << "area averaging cannot enlarge";
    EXPECT_EQ(ResizeControlPicture(1, 1, nullptr, 16, 12, viaControl.data(), 8, 6, 0, 0), 0);
    EXPECT_EQ(ResizeControlPicture(1, 1, src.data(), 0, 12, viaControl.data(), 8, 6, 0, 0), 0);
}

}  // namespace
