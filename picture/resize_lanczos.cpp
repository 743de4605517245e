// Lanczos row kernel: six-tap Lanczos-3 resampling, separable. Each source row a window needs is
// filtered once into a float row buffer; a ring of six buffers holds the rows around the current
// base row, and the source's edge rows and pixels stand in for taps outside the picture.
#include <algorithm>

#include "picture/aligned_buffers.h"
#include "picture/resize_clones.h"
#include "picture/resize_convert.h"
#include "picture/resize_kernels.h"

namespace {

// Six products added in tap order, in double precision.
template <typename T>
inline double Taps6(const float* w, T q0, T q1, T q2, T q3, T q4, T q5) {
    double s = static_cast<double>(w[0]) * static_cast<double>(q0);
    s += static_cast<double>(w[1]) * static_cast<double>(q1);
    s += static_cast<double>(w[2]) * static_cast<double>(q2);
    s += static_cast<double>(w[3]) * static_cast<double>(q3);
    s += static_cast<double>(w[4]) * static_cast<double>(q4);
    s += static_cast<double>(w[5]) * static_cast<double>(q5);
    return s;
}

// One filtered row. Columns whose six taps lie inside the picture read directly; the others take
// the nearest edge column, which is what the edge runs of the original produce.
template <typename T, int Ch>
void HorizontalPass(const T* pSrcRow, int32_t stride, const int32_t* colIndices, const float* colWeights,
                    float* pRowOut, int32_t dstWidth, int32_t roiX, int32_t colsRight) {
    const int32_t lo = -roiX;
    const int32_t hi = colsRight - 1;
    for (int32_t i = 0; i < dstWidth; ++i) {
        const int32_t c = Ch == 1 ? colIndices[i] : colIndices[i] / stride;
        const float* w = colWeights + 6 * static_cast<int64_t>(i);
        float* out = pRowOut + Ch * static_cast<int64_t>(i);
        if (c - 2 >= lo && c + 3 <= hi) {
            const T* p = pSrcRow + static_cast<int64_t>(c) * stride;
            for (int ch = 0; ch < Ch; ++ch) {
                out[ch] = static_cast<float>(Taps6(w, p[ch - 2 * stride], p[ch - stride], p[ch], p[ch + stride],
                                                   p[ch + 2 * stride], p[ch + 3 * stride]));
            }
        } else {
            int64_t at[6];
            for (int k = 0; k < 6; ++k) {
                at[k] = static_cast<int64_t>(std::clamp(c + k - 2, lo, hi)) * stride;
            }
            for (int ch = 0; ch < Ch; ++ch) {
                out[ch] = static_cast<float>(Taps6(w, pSrcRow[at[0] + ch], pSrcRow[at[1] + ch], pSrcRow[at[2] + ch],
                                                   pSrcRow[at[3] + ch], pSrcRow[at[4] + ch], pSrcRow[at[5] + ch]));
            }
        }
    }
}

template <class S>
QDX_RESIZE_AVX2_CLONES void VerticalPass(typename S::Elem* pDstRow, int32_t count, const float* w, float* const r[6]) {
    // Local restrict pointers: the byte destination could otherwise alias the ring.
    const float* __restrict r0 = r[0];
    const float* __restrict r1 = r[1];
    const float* __restrict r2 = r[2];
    const float* __restrict r3 = r[3];
    const float* __restrict r4 = r[4];
    const float* __restrict r5 = r[5];
    const float wk[6] = {w[0], w[1], w[2], w[3], w[4], w[5]};
    typename S::Elem* __restrict d = pDstRow;
    for (int32_t e = 0; e < count; ++e) {
        d[e] = S::Store(Taps6(wk, r0[e], r1[e], r2[e], r3[e], r4[e], r5[e]));
    }
}

template <class S>
void VerticalThreeOfFour(typename S::Elem* pDstRow, int32_t pixels, const float* w, float* const r[6]) {
    for (int32_t p = 0; p < pixels; ++p) {
        for (int ch = 0; ch < 3; ++ch) {
            const int32_t e = 3 * p + ch;
            pDstRow[4 * p + ch] = S::Store(Taps6(w, r[0][e], r[1][e], r[2][e], r[3][e], r[4][e], r[5][e]));
        }
    }
}

template <class S, bool IsC1>
void LanczosRun(const ResizeKernelArgs& a) {
    using Elem = typename S::Elem;
    const Elem* src = static_cast<const Elem*>(a.pSrcRoi);
    Elem* dst = static_cast<Elem*>(a.pDst);
    const float* rowWeights = static_cast<const float*>(a.rowTable);
    const float* colWeights = static_cast<const float*>(a.colTable);
    const int32_t stride = IsC1 ? 1 : a.pixelStride;
    const int channels = IsC1 ? 1 : (a.channels == 3 ? 3 : 4);
    const bool contiguous = IsC1 || stride == channels;
    const int32_t rowFloats = a.dstWidth * channels;
    const int64_t step = a.srcStep;

    auto filter = [&](int64_t offset, float* out) {
        const Elem* row = src + offset;
        if (IsC1) {
            HorizontalPass<Elem, 1>(row, 1, a.colIndices, colWeights, out, a.dstWidth, a.roiX, a.colsRight);
        } else if (channels == 3) {
            HorizontalPass<Elem, 3>(row, stride, a.colIndices, colWeights, out, a.dstWidth, a.roiX, a.colsRight);
        } else {
            HorizontalPass<Elem, 4>(row, 4, a.colIndices, colWeights, out, a.dstWidth, a.roiX, a.colsRight);
        }
    };
    auto copy = [&](const float* from, float* to) { (void)CopyFloats(from, to, rowFloats); };

    float* pos[6];
    for (int k = 0; k < 6; ++k) {
        pos[k] = static_cast<float*>(a.rowBuf[k]);
    }
    const int64_t o0 = a.rowOffsets[0];
    // The driver starts the rows at the region's top row; the fill counts the rows above and below
    // from the first base row all the same, so a later first base cannot read past the picture.
    const int64_t t0 = step != 0 ? o0 / step : 0;
    const int64_t below = a.rowsBelow - t0;
    const int64_t above = a.roiY + t0;
    // Initial fill: positions 1..5 hold rows -2..2 around the first base row.
    filter(o0, pos[3]);
    if (below == 1) {
        copy(pos[3], pos[4]);
        copy(pos[3], pos[5]);
    } else if (below == 2) {
        filter(o0 + step, pos[4]);
        copy(pos[4], pos[5]);
    } else {
        filter(o0 + step, pos[4]);
        filter(o0 + 2 * step, pos[5]);
    }
    if (above == 0) {
        copy(pos[3], pos[1]);
        copy(pos[3], pos[2]);
    } else if (above == 1) {
        filter(o0 - step, pos[2]);
        copy(pos[2], pos[1]);
    } else {
        filter(o0 - 2 * step, pos[1]);
        filter(o0 - step, pos[2]);
    }

    // Rotates positions 0..n-1 by one: position k takes k + 1's buffer, the old 0 goes to n - 1.
    auto rotate = [&](int n) {
        float* first = pos[0];
        for (int k = 0; k + 1 < n; ++k) {
            pos[k] = pos[k + 1];
        }
        pos[n - 1] = first;
    };
    const int64_t lastRow = int64_t{a.rowsBelow} - 1;
    int64_t prev = step > 0 ? o0 - 1 : o0 + 1;
    for (int32_t j = 0; j < a.dstHeight; ++j) {
        const int64_t o = a.rowOffsets[j];
        const bool moved = step > 0 ? o > prev : o < prev;
        if (moved) {
            const int64_t t = step != 0 ? o / step : 0;
            if (a.verticalEnlarge != 0) {
                rotate(6);
                if (t + 3 < a.rowsBelow) {
                    filter(o + 3 * step, pos[5]);
                } else {
                    copy(pos[4], pos[5]);  // position 4 already holds the last row
                }
            } else {
                auto movedBy = [&](int k) { return step > 0 ? o - prev >= k * step : o - prev <= k * step; };
                auto below3 = [&](int64_t r) { return o + std::min(r, lastRow - t) * step; };
                rotate(6);
                filter(below3(3), pos[5]);
                if (movedBy(2)) {
                    rotate(5);
                    filter(below3(2), pos[4]);
                }
                if (movedBy(3)) {
                    rotate(4);
                    filter(below3(1), pos[3]);
                }
                if (movedBy(4)) {
                    rotate(3);
                    filter(o, pos[2]);
                }
                if (movedBy(5)) {
                    std::swap(pos[0], pos[1]);
                    filter(o - step, pos[1]);
                }
                if (movedBy(6)) {
                    filter(o - 2 * step, pos[0]);
                }
            }
            prev = o;
        }
        Elem* dstRow = dst + static_cast<int64_t>(j) * a.dstStep;
        const float* w = rowWeights + 6 * static_cast<int64_t>(j);
        if (contiguous) {
            VerticalPass<S>(dstRow, rowFloats, w, pos);
        } else {
            VerticalThreeOfFour<S>(dstRow, a.dstWidth, w, pos);
        }
    }
}

}  // namespace

void LanczosKernel_8u(const ResizeKernelArgs& a) {
    LanczosRun<Store8u, false>(a);
}
void LanczosKernel_16u(const ResizeKernelArgs& a) {
    LanczosRun<Store16u, false>(a);
}
void LanczosKernel_32f(const ResizeKernelArgs& a) {
    LanczosRun<Store32f, false>(a);
}
void LanczosKernel_8u_C1(const ResizeKernelArgs& a) {
    LanczosRun<Store8u, true>(a);
}
void LanczosKernel_16u_C1(const ResizeKernelArgs& a) {
    LanczosRun<Store16u, true>(a);
}
void LanczosKernel_32f_C1(const ResizeKernelArgs& a) {
    LanczosRun<Store32f, true>(a);
}
