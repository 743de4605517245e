// What every primitive shares: the first failing check wins, and a refused call writes nothing.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "picture/colour_convert.h"
#include "picture/mirror.h"

namespace {

// Calls the colour converters and the mirror function with arguments they must refuse, and
// compares the status that comes back. Both tests keep a table of closures, so functions with
// different parameter lists run through one loop and the case name in the message tells which one
// broke. The first test gives each call two faults at once, so the status shows which check runs
// first.
TEST(PrimitiveStatus, NullDestinationWithWidthZeroIsANullPointerEverywhere) {
    uint8_t plane[64] = {};
    const uint8_t* planes[3] = {plane, plane, plane};
    const int32_t steps[3] = {8, 4, 4};
    const struct {
        const char* szName;
        std::function<PicStatus()> call;
    } cases[] = {
        {"Yuv420ToRgb32", [&] { return Yuv420ToRgb32(planes, steps, nullptr, 32, 0, 2); }},
        {"Yuv420ToBgr24", [&] { return Yuv420ToBgr24(planes, steps, nullptr, 24, 0, 2); }},
        {"Ycbcr444ToBgr24", [&] { return Ycbcr444ToBgr24(planes, 8, nullptr, 24, 0, 2); }},
        {"Ycbcr411ToBgr24", [&] { return Ycbcr411ToBgr24(planes, steps, nullptr, 24, 0, 2); }},
        {"MirrorPicture24", [&] { return MirrorPicture24(plane, 24, nullptr, 24, 0, 2, 0); }},
    };
    for (const auto& c : cases) EXPECT_EQ(PIC_ERR_NULL_PTR, c.call()) << c.szName;
}

TEST(PrimitiveStatus, RefusedCallsLeaveACanaryDestinationUnchanged) {
    uint8_t plane[64] = {};
    const uint8_t* planes[3] = {plane, plane, plane};
    const int32_t steps[3] = {8, 4, 4};
    // Larger than the two rows of 24 bytes that the 24-bit calls describe, so stray bytes past the
    // picture show up too.
    std::vector<uint8_t> dst(256, 0xC3);
    uint8_t* d = dst.data();
    const struct {
        const char* szName;
        PicStatus want;
        std::function<PicStatus()> call;
    } cases[] = {
        {"Yuv420ToRgb32 height 0", PIC_ERR_SIZE, [&] { return Yuv420ToRgb32(planes, steps, d, 32, 8, 0); }},
        {"Yuv420ToBgr24 width -3", PIC_ERR_SIZE, [&] { return Yuv420ToBgr24(planes, steps, d, 24, -3, 2); }},
        {"Ycbcr444ToBgr24 step 0", PIC_ERR_STEP, [&] { return Ycbcr444ToBgr24(planes, 0, d, 24, 8, 2); }},
        {"Ycbcr411ToBgr24 width 3", PIC_ERR_SIZE, [&] { return Ycbcr411ToBgr24(planes, steps, d, 24, 3, 2); }},
        {"MirrorPicture24 axis 5", PIC_ERR_MIRROR_AXIS, [&] { return MirrorPicture24(plane, 24, d, 24, 2, 2, 5); }},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.want, c.call()) << c.szName;
        // The buffer is not refilled between cases, so after one stray write the later cases fail
        // as well; the first name reported is the culprit.
        EXPECT_EQ(std::vector<uint8_t>(256, 0xC3), dst) << c.szName;
    }
}

}  // namespace
