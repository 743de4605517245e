// Block-edge deblocking: the default mode moves the two edge pixels towards each other, the DC
// offset mode smooths a flat stretch with a 9-tap filter.
#include "picture/deblock.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>

namespace {

// Division by 8 to the nearest integer, halves away from zero.
inline int32_t Div8(int32_t x) {
    // The shift rounds down, so negatives add 3 instead of 4: -4 gives -1 >> 3 = -1, mirroring 4,
    // while -3 gives 0.
    return x >= 0 ? (x + 4) >> 3 : (x + 3) >> 3;
}

void FilterLine(uint8_t* pS5, std::ptrdiff_t nSampleStep, int32_t nQP, int32_t nThr1, int32_t nThr2) {
    int32_t s[10];
    for (int32_t k = 0; k < 10; ++k) {
        s[k] = pS5[(k - 5) * nSampleStep];
    }
    // Counts how many of the nine neighbouring differences are within nThr1. Fewer than nThr2
    // selects the default mode, otherwise the line is flat enough for the DC offset mode.
    int32_t nEqCnt = 0;
    for (int32_t k = 0; k < 9; ++k) {
        nEqCnt += std::abs(s[k] - s[k + 1]) <= nThr1 ? 1 : 0;
    }
    if (nEqCnt < nThr2) {
        // a0 measures the step across the edge, a1 and a2 the activity on either side. In default
        // mode 10, 10 | 18, 18 with flat sides gives a0 = Div8(24) = 3 and nMin = 0, so d =
        // Div8(-15) = -2 and the edge pixels become 12 and 16, provided nQP is above 3.
        const int32_t a0 = Div8(2 * s[3] - 5 * s[4] + 5 * s[5] - 2 * s[6]);
        const int32_t a1 = Div8(2 * s[1] - 5 * s[2] + 5 * s[3] - 2 * s[4]);
        const int32_t a2 = Div8(2 * s[5] - 5 * s[6] + 5 * s[7] - 2 * s[8]);
        const int32_t nMin = std::min({std::abs(a0), std::abs(a1), std::abs(a2)});
        const int32_t a0p = a0 < 0 ? -nMin : nMin;
        if (a0p == a0 || std::abs(a0) >= nQP) {
            return;
        }
        int32_t d = Div8(5 * (a0p - a0));
        // Half the difference is the limit, so the two pixels may meet but not cross, and a
        // correction of the wrong sign becomes 0. Both results stay between s[4] and s[5], hence
        // within a byte.
        if (s[4] < s[5]) {
            d = std::clamp(d, -((s[5] - s[4]) >> 1), 0);
        } else {
            d = std::clamp(d, 0, (s[4] - s[5]) >> 1);
        }
        pS5[-1 * nSampleStep] = static_cast<uint8_t>(s[4] - d);
        pS5[0] = static_cast<uint8_t>(s[5] + d);
        return;
    }
    // The end pointer is exclusive: s[1]..s[8], the pixels to be rewritten, decide, while s[0] and
    // s[9] have no say.
    const int32_t nMax = *std::max_element(s + 1, s + 9);
    const int32_t nMinV = *std::min_element(s + 1, s + 9);
    if (nMax - nMinV >= 2 * nQP) {
        return;
    }
    // The outer sample stands in for the taps beyond the line only when it is within nQP of its
    // neighbour; otherwise the neighbour is repeated, which keeps a nearby contour out of the
    // average.
    const int32_t p0 = std::abs(s[1] - s[0]) < nQP ? s[0] : s[1];
    const int32_t p9 = std::abs(s[8] - s[9]) < nQP ? s[9] : s[8];
    int32_t o[10];
    // The weights are 1 1 2 2 4 2 2 1 1, with the taps that fall outside gathered on p0 or p9.
    // Each row sums to 16, so a flat 100 gives (1600 + 8) >> 4 = 100 and no result needs a clamp.
    o[1] = (6 * p0 + 4 * s[1] + 2 * s[2] + 2 * s[3] + s[4] + s[5] + 8) >> 4;
    o[2] = (4 * p0 + 2 * s[1] + 4 * s[2] + 2 * s[3] + 2 * s[4] + s[5] + s[6] + 8) >> 4;
    o[3] = (2 * p0 + 2 * s[1] + 2 * s[2] + 4 * s[3] + 2 * s[4] + 2 * s[5] + s[6] + s[7] + 8) >> 4;
    o[4] = (p0 + s[1] + 2 * s[2] + 2 * s[3] + 4 * s[4] + 2 * s[5] + 2 * s[6] + s[7] + s[8] + 8) >> 4;
    o[5] = (s[1] + s[2] + 2 * s[3] + 2 * s[4] + 4 * s[5] + 2 * s[6] + 2 * s[7] + s[8] + p9 + 8) >> 4;
    o[6] = (s[2] + s[3] + 2 * s[4] + 2 * s[5] + 4 * s[6] + 2 * s[7] + 2 * s[8] + 2 * p9 + 8) >> 4;
    o[7] = (s[3] + s[4] + 2 * s[5] + 2 * s[6] + 4 * s[7] + 2 * s[8] + 4 * p9 + 8) >> 4;
    o[8] = (s[4] + s[5] + 2 * s[6] + 2 * s[7] + 4 * s[8] + 6 * p9 + 8) >> 4;
    for (int32_t k = 1; k <= 8; ++k) {
        pS5[(k - 5) * nSampleStep] = static_cast<uint8_t>(o[k]);
    }
}

// Eight lines, each read whole before it is written; lines lie nLineStep apart and their samples
// nSampleStep apart.
PicStatus FilterEdge(uint8_t* pS5, std::ptrdiff_t nLineStep, std::ptrdiff_t nSampleStep, int32_t nQP, int32_t nThr1,
                     int32_t nThr2) {
    if (pS5 == nullptr) {
        return PIC_ERR_NULL_PTR;
    }
    if (nQP < 1 || nQP > 31) {
        return PIC_ERR_QUANTIZER;
    }
    for (int32_t n = 0; n < 8; ++n) {
        FilterLine(pS5 + n * nLineStep, nSampleStep, nQP, nThr1, nThr2);
    }
    return PIC_OK;
}

}  // namespace

PicStatus DeblockVerticalEdge(uint8_t* pSrcDst, int32_t nStep, int32_t nQP, int32_t nThr1, int32_t nThr2) {
    return FilterEdge(pSrcDst, nStep, 1, nQP, nThr1, nThr2);
}

PicStatus DeblockHorizontalEdge(uint8_t* pSrcDst, int32_t nStep, int32_t nQP, int32_t nThr1, int32_t nThr2) {
    return FilterEdge(pSrcDst, 1, nStep, nQP, nThr1, nThr2);
}
