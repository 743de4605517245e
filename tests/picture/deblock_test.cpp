// Block-edge deblocking: the documented lines, and an independent transcription of the MPEG-4
// Visual post-filter (deblocking filter of its annex, thresholds as arguments) on random lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <random>
#include <vector>

#include "picture/deblock.h"

namespace {

using Line = std::array<int, 10>;

// The filter as the standard writes it: phi counts flat pairs, "//" rounds halves away from zero,
// the default mode scales d by delta(|a3,0| < QP), the DC offset mode convolves the padded line.
int RoundDiv(int x, int d) {
    return x >= 0 ? (2 * x + d) / (2 * d) : -((-2 * x + d) / (2 * d));
}

Line AnnexFilter(const Line& v, int QP, int THR1, int THR2) {
    int eq = 0;
    for (int i = 0; i < 9; ++i) eq += std::abs(v[i] - v[i + 1]) <= THR1;
    Line out = v;
    if (eq < THR2) {
        const int a30 = RoundDiv(2 * v[3] - 5 * v[4] + 5 * v[5] - 2 * v[6], 8);
        const int a31 = RoundDiv(2 * v[1] - 5 * v[2] + 5 * v[3] - 2 * v[4], 8);
        const int a32 = RoundDiv(2 * v[5] - 5 * v[6] + 5 * v[7] - 2 * v[8], 8);
        const int sign = a30 < 0 ? -1 : 1;
        const int a30p = sign * std::min({std::abs(a30), std::abs(a31), std::abs(a32)});
        const int lim = (v[4] - v[5]) / 2;  // truncation toward zero
        int d = RoundDiv(5 * (a30p - a30), 8);
        d = std::clamp(d, std::min(0, lim), std::max(0, lim));
        if (!(std::abs(a30) < QP)) d = 0;
        out[4] = v[4] - d;
        out[5] = v[5] + d;
        return out;
    }
    const int mx = *std::max_element(v.begin() + 1, v.begin() + 9);
    const int mn = *std::min_element(v.begin() + 1, v.begin() + 9);
    if (mx - mn >= 2 * QP) return out;
    auto p = [&](int m) {
        if (m < 1) return std::abs(v[1] - v[0]) < QP ? v[0] : v[1];
        if (m > 8) return std::abs(v[8] - v[9]) < QP ? v[9] : v[8];
        return v[m];
    };
    static const int b[9] = {1, 1, 2, 2, 4, 2, 2, 1, 1};
    for (int n = 1; n <= 8; ++n) {
        int sum = 0;
        for (int k = -4; k <= 4; ++k) sum += b[k + 4] * p(n + k);
        out[n] = RoundDiv(sum, 16);
    }
    return out;
}

// Runs our vertical-edge filter on one line placed in row 0 of an 8-row block (the other rows
// copies), and the horizontal-edge filter on the same line as column 0, with a chosen step sign.
Line Ours(const Line& in, int QP, int THR1, int THR2, bool bHorizontal, bool bNegativeStep,
          PicStatus* pStatus = nullptr) {
    const int stride = 16;
    std::vector<uint8_t> plane(size_t(stride) * 12, 0);
    // Vertical: rows 0..7 at row offsets, samples along x from column 1.
    // Horizontal: columns 0..7, samples along y.
    Line out{};
    PicStatus st;
    if (!bHorizontal) {
        for (int r = 0; r < 8; ++r)
            for (int k = 0; k < 10; ++k) plane[size_t(r) * stride + 1 + k] = uint8_t(in[k]);
        uint8_t* p = bNegativeStep ? &plane[size_t(7) * stride + 6] : &plane[6];
        st = DeblockVerticalEdge(p, bNegativeStep ? -stride : stride, QP, THR1, THR2);
        for (int r = 0; r < 8; ++r)
            for (int k = 0; k < 10; ++k) {
                if (r == 0) out[k] = plane[size_t(r) * stride + 1 + k];
                EXPECT_EQ(out[k], plane[size_t(r) * stride + 1 + k]) << "row " << r;
            }
    } else {
        // Sample k of every column lies in row k (top-down) or row 9 - k (negative step).
        for (int c = 0; c < 8; ++c)
            for (int k = 0; k < 10; ++k) plane[size_t(bNegativeStep ? 9 - k : k) * stride + c] = uint8_t(in[k]);
        uint8_t* p = bNegativeStep ? &plane[size_t(4) * stride] : &plane[size_t(5) * stride];
        st = DeblockHorizontalEdge(p, bNegativeStep ? -stride : stride, QP, THR1, THR2);
        for (int c = 0; c < 8; ++c)
            for (int k = 0; k < 10; ++k) {
                const uint8_t got = plane[size_t(bNegativeStep ? 9 - k : k) * stride + c];
                if (c == 0) out[k] = got;
                EXPECT_EQ(out[k], got) << "column " << c;
            }
    }
    if (pStatus) *pStatus = st;
    return out;
}

struct LineCase {
    const char* szWhat;
    Line in;
    int QP;
    Line want;
};

const LineCase kLines[] = {
    {"ten equal values", {77, 77, 77, 77, 77, 77, 77, 77, 77, 77}, 10, {77, 77, 77, 77, 77, 77, 77, 77, 77, 77}},
    {"step at QP 10 left alone",
     {100, 100, 100, 100, 100, 120, 120, 120, 120, 120},
     10,
     {100, 100, 100, 100, 100, 120, 120, 120, 120, 120}},
    {"step at QP 11 smoothed",
     {100, 100, 100, 100, 100, 120, 120, 120, 120, 120},
     11,
     {100, 101, 103, 105, 108, 113, 115, 118, 119, 120}},
    {"ramp at QP 10",
     {100, 104, 108, 112, 116, 130, 134, 138, 142, 146},
     10,
     {100, 104, 108, 112, 117, 129, 134, 138, 142, 146}},
    {"ramp at QP 3 left alone",
     {100, 104, 108, 112, 116, 130, 134, 138, 142, 146},
     3,
     {100, 104, 108, 112, 116, 130, 134, 138, 142, 146}},
    {"QP 31 accepted",
     {100, 100, 100, 100, 100, 120, 120, 120, 120, 120},
     31,
     {100, 101, 103, 105, 108, 113, 115, 118, 119, 120}},
};

TEST(Deblock, DocumentedLinesInBothDirectionsAndStepSigns) {
    for (const LineCase& c : kLines) {
        for (bool bH : {false, true}) {
            for (bool bNeg : {false, true}) {
                SCOPED_TRACE(testing::Message() << c.szWhat << " horizontal " << bH << " negative " << bNeg);
                PicStatus st = -1;
                EXPECT_EQ(c.want, Ours(c.in, c.QP, 2, 6, bH, bNeg, &st));
                EXPECT_EQ(PIC_OK, st);
            }
        }
    }
}

TEST(Deblock, QuantiserOutsideRangeIsRefusedBeforeAnyPixel) {
    const Line step = {100, 100, 100, 100, 100, 120, 120, 120, 120, 120};
    for (int QP : {0, 32, -1}) {
        for (bool bH : {false, true}) {
            PicStatus st = 0;
            EXPECT_EQ(step, Ours(step, QP, 2, 6, bH, false, &st));
            EXPECT_EQ(PIC_ERR_QUANTIZER, st);
        }
    }
    EXPECT_EQ(PIC_ERR_NULL_PTR, DeblockVerticalEdge(nullptr, 16, 0, 2, 6));
    EXPECT_EQ(PIC_ERR_NULL_PTR, DeblockHorizontalEdge(nullptr, 16, 0, 2, 6));
}

TEST(Deblock, ReferenceRoundsHalvesAwayFromZero) {
    // The reference is only as good as its "//": hold it to the documented quotients.
    EXPECT_EQ(-1, RoundDiv(-4, 8));
    EXPECT_EQ(0, RoundDiv(-3, 8));
    EXPECT_EQ(1, RoundDiv(4, 8));
    EXPECT_EQ(-3, RoundDiv(-20, 8));
}

TEST(Deblock, MatchesTheStandardsFilterOnRandomLines) {
    std::mt19937 rng(2024);
    int nChanged = 0;
    for (int n = 0; n < 20000; ++n) {
        Line in;
        // Mix of flat, ramp and noisy lines so both modes and every branch are reached.
        const int base = rng() % 256, kind = n % 3, spread = 1 + rng() % (kind == 0 ? 4 : 40);
        for (int k = 0; k < 10; ++k) {
            int x = kind == 1 ? base + (k - 5) * int(rng() % 5) : base + int(rng() % spread) - spread / 2;
            if (k >= 5 && kind != 0) x += int(rng() % 30) - 15;
            in[k] = std::clamp(x, 0, 255);
        }
        const int QP = 1 + rng() % 31, THR1 = rng() % 4, THR2 = 3 + rng() % 7;
        const Line want = AnnexFilter(in, QP, THR1, THR2);
        const Line got = Ours(in, QP, THR1, THR2, n % 2 == 0, n % 4 < 2);
        ASSERT_EQ(want, got) << "line " << n << " QP " << QP << " THR1 " << THR1 << " THR2 " << THR2;
        nChanged += want != in;
        // Properties: the outer samples never change.
        EXPECT_EQ(in[0], got[0]);
        EXPECT_EQ(in[9], got[9]);
    }
    EXPECT_GT(nChanged, 2000);  // the lines really exercised the filter
}

TEST(Deblock, EightLinesOfARandomBlockAreFilteredEachOnItsOwn) {
    // A 16 x 16 block with the edge at column 8: each row's result is the transcription's.
    std::mt19937 rng(77);
    std::vector<uint8_t> plane(16 * 16);
    for (auto& b : plane) b = uint8_t(100 + rng() % 12);
    std::vector<uint8_t> orig = plane;
    ASSERT_EQ(PIC_OK, DeblockVerticalEdge(&plane[8], 16, 10, 2, 6));
    for (int r = 0; r < 16; ++r) {
        Line in, want;
        for (int k = 0; k < 10; ++k) in[k] = orig[size_t(r) * 16 + 3 + k];
        want = r < 8 ? AnnexFilter(in, 10, 2, 6) : in;
        for (int k = 0; k < 10; ++k) EXPECT_EQ(want[k], plane[size_t(r) * 16 + 3 + k]) << r << "," << k;
    }
    for (int r = 0; r < 16; ++r) {
        EXPECT_EQ(orig[size_t(r) * 16 + 0], plane[size_t(r) * 16 + 0]);
        EXPECT_EQ(orig[size_t(r) * 16 + 13], plane[size_t(r) * 16 + 13]);
    }
}

}  // namespace
