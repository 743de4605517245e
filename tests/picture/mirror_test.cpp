// Mirror: the documented 2 x 2 table, the checks, negative steps, and a plain flip as reference.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "picture/mirror.h"

namespace {

using Pixels = std::vector<uint8_t>;

// Pixel p of a 2 x 2 picture is the three bytes p*10, p*10+1, p*10+2 (A = 0, B = 1, C = 2, D = 3).
Pixels Picture2x2(std::initializer_list<int> order) {
    Pixels out;
    // The order lists pixel ids row by row, so {2, 3, 0, 1} gives bytes 20 21 22 30 31 32, then 0
    // 1 2 10 11 12: the bottom row first.
    for (int p : order)
        for (int k = 0; k < 3; ++k) out.push_back(uint8_t(p * 10 + k));
    return out;
}

TEST(Mirror, TwoByTwoTable) {
    const Pixels src = Picture2x2({0, 1, 2, 3});
    const struct {
        int axis;
        Pixels want;
    } cases[] = {
        {0, Picture2x2({2, 3, 0, 1})},
        {1, Picture2x2({1, 0, 3, 2})},
        {2, Picture2x2({3, 2, 1, 0})},
    };
    for (const auto& c : cases) {
        Pixels dst(12, 0);
        // The step of 6 is 2 pixels times 3 bytes, so these rows have no padding.
        EXPECT_EQ(PIC_OK, MirrorPicture24(src.data(), 6, dst.data(), 6, 2, 2, c.axis));
        EXPECT_EQ(c.want, dst) << "axis " << c.axis;
    }
}

// The early cases break later checks too: a null pointer comes with size 0 and axis 9, so the
// expected code shows which check wins. The order is pointer, size, axis.
TEST(Mirror, ChecksInOrderLeaveTheDestinationAlone) {
    const Pixels src(12, 1);
    Pixels dst(12, 0xCC);
    const struct {
        const uint8_t* src;
        uint8_t* dst;
        int w, h, axis;
        PicStatus want;
    } cases[] = {
        {nullptr, dst.data(), 0, 0, 9, PIC_ERR_NULL_PTR},       {src.data(), nullptr, 0, 0, 9, PIC_ERR_NULL_PTR},
        {src.data(), dst.data(), 0, 2, 9, PIC_ERR_SIZE},        {src.data(), dst.data(), 2, 0, 9, PIC_ERR_SIZE},
        {src.data(), dst.data(), 2, 2, 3, PIC_ERR_MIRROR_AXIS}, {src.data(), dst.data(), 2, 2, -1, PIC_ERR_MIRROR_AXIS},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.want, MirrorPicture24(c.src, 6, c.dst, 6, c.w, c.h, c.axis));
        // All cases share dst, so it must still hold its 0xCC fill after each refusal.
        EXPECT_EQ(Pixels(12, 0xCC), dst);
    }
    // A single pixel maps onto itself even when both directions are reversed.
    const uint8_t one[3] = {1, 2, 3};
    uint8_t out[3] = {};
    EXPECT_EQ(PIC_OK, MirrorPicture24(one, 3, out, 3, 1, 1, 2));
    EXPECT_EQ(Pixels(one, one + 3), Pixels(out, out + 3));
}

TEST(Mirror, NegativeSourceStepWithAxisZeroIsAStraightCopy) {
    std::mt19937 rng(4);
    const int w = 5, h = 4;
    Pixels src(size_t(w) * h * 3);
    for (auto& b : src) b = uint8_t(rng());
    Pixels dst(src.size());
    // The source starts at its last row (byte 45) and steps by -15, so it is read bottom-up. Axis
    // 0 reverses the rows again and the two cancel.
    ASSERT_EQ(PIC_OK, MirrorPicture24(&src[size_t(h - 1) * w * 3], -3 * w, dst.data(), 3 * w, w, h, 0));
    EXPECT_EQ(src, dst);
}

TEST(Mirror, MatchesAPlainFlipWithPaddedRows) {
    std::mt19937 rng(8);
    // The shapes cover a single column, a single row and odd sizes, where the middle row and
    // column stay in place.
    for (auto [w, h] : {std::pair{1, 7}, {7, 1}, {13, 9}, {64, 3}}) {
        // The two steps differ (44 and 41 bytes for width 13), so mixing them up would misplace
        // every row after the first.
        const int ss = 3 * w + 5, ds = 3 * w + 2;
        Pixels src(size_t(ss) * h);
        for (auto& b : src) b = uint8_t(rng());
        for (int axis = 0; axis < 3; ++axis) {
            Pixels dst(size_t(ds) * h, 0x77);
            ASSERT_EQ(PIC_OK, MirrorPicture24(src.data(), ss, dst.data(), ds, w, h, axis));
            for (int r = 0; r < h; ++r) {
                for (int c = 0; c < w; ++c) {
                    // Axis 0 reverses rows, 1 reverses columns and 2 both. With w = 13, output
                    // column 0 comes from source column 12 for axes 1 and 2.
                    const int sr = (axis == 1) ? r : h - 1 - r;
                    const int sc = (axis == 0) ? c : w - 1 - c;
                    // The three bytes keep their order inside a pixel; only whole pixels move.
                    for (int k = 0; k < 3; ++k)
                        ASSERT_EQ(src[size_t(sr) * ss + 3 * sc + k], dst[size_t(r) * ds + 3 * c + k]);
                }
                // Row padding is never written.
                EXPECT_EQ(0x77, dst[size_t(r) * ds + 3 * w]);
            }
        }
    }
}

}  // namespace
