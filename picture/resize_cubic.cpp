// Cubic row kernel: the Lagrange cubic through the samples at -1, 0, 1 and 2 in Newton's
// forward-difference form, a horizontal pass per source row into a four-row float ring, then a
// vertical pass that rounds and clamps to the element type.
#include "picture/resize_clones.h"
#include "picture/resize_convert.h"
#include "picture/resize_kernels.h"

#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Coefficients that depend on the position only.
struct CubicCoef {
    double a;    // t (1 + t) / 2
    double b;    // (t - 1) a / 3
    double one;  // 1 + t
};

inline CubicCoef HorizontalCoef(float tf) {
    const double t = tf;
    const double a = t * (1.0 + t) * 0.5;
    return {a, (t - 1.0) * a / 3.0, 1.0 + t};
}

// The vertical pass rounds b to single precision before use.
inline CubicCoef VerticalCoef(float tf) {
    CubicCoef k = HorizontalCoef(tf);
    k.b = static_cast<float>(k.b);
    return k;
}

inline double Cubic(double qm, double q0, double q1, double q2, const CubicCoef& k) {
    const double d1 = q0 - qm;
    const double d2 = (q1 - q0) - d1;
    const double d3 = ((q0 - 2.0 * q1) + q2) - d2;
    return ((qm + d3 * k.b) + d2 * k.a) + d1 * k.one;
}

// The horizontal coefficients of every destination column, worked out once per call instead of
// once per source row; the same values as HorizontalCoef gives on the spot.
class ColumnCoefs {
public:
    ColumnCoefs(const float* colFractions, int32_t dstWidth) : m_fractions(colFractions) {
        if (dstWidth > 0) {
            m_coefs.reset(new (std::nothrow) CubicCoef[static_cast<size_t>(dstWidth)]);
        }
        if (m_coefs) {
            for (int32_t c = 0; c < dstWidth; ++c) {
                m_coefs[c] = HorizontalCoef(colFractions[c]);
            }
        }
    }
    // Without memory for the table each column's coefficients are made when needed.
    CubicCoef operator[](int32_t c) const { return m_coefs ? m_coefs[c] : HorizontalCoef(m_fractions[c]); }
    const CubicCoef* Table() const { return m_coefs.get(); }

private:
    const float* m_fractions;
    std::unique_ptr<CubicCoef[]> m_coefs;
};

template <typename T, int Ch>
void HorizontalPass(const T* pSrcRow, int32_t dstWidth, int32_t stride, const int32_t* colIndices,
                    const ColumnCoefs& coefs, float* pRowOut) {
    for (int32_t c = 0; c < dstWidth; ++c) {
        const T* p = pSrcRow + colIndices[c];
        const CubicCoef k = coefs[c];
        for (int ch = 0; ch < Ch; ++ch) {
            pRowOut[Ch * c + ch] =
                static_cast<float>(Cubic(p[ch - stride], p[ch], p[ch + stride], p[ch + 2 * stride], k));
        }
    }
}

#if defined(__SSE2__)
typedef int32_t V4i __attribute__((vector_size(16)));
typedef double V4d __attribute__((vector_size(32)));
typedef float V4f __attribute__((vector_size(16)));

// Four channels of the cubic at once, from the taps' 32-bit lanes to floats: the same double
// operations, lane by lane, as Cubic(). Four doubles are one register where the processor has
// 256-bit ones, two elsewhere; they stay inside this function, which is always inlined so that
// each build of its caller gives it its own registers.
__attribute__((always_inline)) inline __m128 Cubic4(__m128i lm, __m128i l0, __m128i l1, __m128i l2,
                                                    const CubicCoef& k) {
    const V4d qm = __builtin_convertvector(reinterpret_cast<V4i>(lm), V4d);
    const V4d q0 = __builtin_convertvector(reinterpret_cast<V4i>(l0), V4d);
    const V4d q1 = __builtin_convertvector(reinterpret_cast<V4i>(l1), V4d);
    const V4d q2 = __builtin_convertvector(reinterpret_cast<V4i>(l2), V4d);
    const V4d d1 = q0 - qm;
    const V4d d2 = (q1 - q0) - d1;
    const V4d d3 = ((q0 - 2.0 * q1) + q2) - d2;
    const V4d v = ((qm + d3 * k.b) + d2 * k.a) + d1 * k.one;
    return reinterpret_cast<__m128>(__builtin_convertvector(v, V4f));
}

// Four bytes of a pixel as 32-bit lanes; three-channel pixels read only their three bytes.
template <int Ch>
inline __m128i PixelLanes(const uint8_t* p) {
    uint32_t v;
    if (Ch == 4) {
        std::memcpy(&v, p, 4);
    } else {
        v = uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16);
    }
    const __m128i zero = _mm_setzero_si128();
    return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(v)), zero), zero);
}

// Bytes 0..3 of v as 32-bit lanes.
inline __m128i LowBytesAsLanes(__m128i v) {
    const __m128i zero = _mm_setzero_si128();
    return _mm_unpacklo_epi16(_mm_unpacklo_epi8(v, zero), zero);
}

// Columns, from the first, whose 16-byte load at the left tap stays within the bytes the tables
// reach: every entry's taps end at or before the largest entry's, which are inside the picture.
inline int32_t WideLoadColumns(const int32_t* colIndices, int32_t dstWidth, int32_t stride, int channels) {
    if (dstWidth < 1) {
        return 0;
    }
    int32_t last = colIndices[0];
    for (int32_t c = 1; c < dstWidth; ++c) {
        last = colIndices[c] > last ? colIndices[c] : last;
    }
    const int64_t limit = int64_t{last} + 3 * int64_t{stride} + channels - 16;  // the highest safe start
    int32_t n = 0;
    while (n < dstWidth && colIndices[n] <= limit) {
        ++n;
    }
    return n;
}

// 8-bit C3/C4 horizontal pass. The first `wide` columns load their four taps' bytes at once;
// three-channel pixels are stored as four floats, the fourth overwritten by the next pixel (the
// row buffer has room past the last one).
template <int Ch, int Stride>
QDX_RESIZE_AVX2_CLONES void HorizontalPass8uSse2(const uint8_t* pSrcRow, int32_t dstWidth, int32_t wide,
                                                 const int32_t* __restrict colIndices,
                                                 const CubicCoef* __restrict coefs, float* __restrict pRowOut) {
    int32_t c = 0;
    for (; c < wide; ++c) {
        const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pSrcRow + colIndices[c] - Stride));
        _mm_storeu_ps(pRowOut + Ch * c, Cubic4(LowBytesAsLanes(q), LowBytesAsLanes(_mm_srli_si128(q, Stride)),
                                               LowBytesAsLanes(_mm_srli_si128(q, 2 * Stride)),
                                               LowBytesAsLanes(_mm_srli_si128(q, 3 * Stride)), coefs[c]));
    }
    for (; c < dstWidth; ++c) {
        const uint8_t* p = pSrcRow + colIndices[c];
        _mm_storeu_ps(pRowOut + Ch * c, Cubic4(PixelLanes<Ch>(p - Stride), PixelLanes<Ch>(p),
                                               PixelLanes<Ch>(p + Stride), PixelLanes<Ch>(p + 2 * Stride), coefs[c]));
    }
}
#endif

template <class S>
QDX_RESIZE_AVX2_CLONES void VerticalContiguous(typename S::Elem* pDstRow, int32_t count, float t,
                                               float* const rows[4]) {
    const CubicCoef k = VerticalCoef(t);
    // Local restrict pointers: the byte destination could otherwise alias the row table.
    const float* __restrict r0 = rows[0];
    const float* __restrict r1 = rows[1];
    const float* __restrict r2 = rows[2];
    const float* __restrict r3 = rows[3];
    typename S::Elem* __restrict d = pDstRow;
    int32_t i = 0;
#if defined(__SSE2__)
    if constexpr (std::is_same_v<S, Store8u>) {
        // Eight elements a step: Cubic() and RoundClamp() lane by lane, the same operations in
        // the same order, then packed to bytes.
        for (; i + 8 <= count; i += 8) {
            __m128i lanes[2];
            for (int h = 0; h < 2; ++h) {
                const int32_t j = i + 4 * h;
                const V4d qm = __builtin_convertvector(reinterpret_cast<V4f>(_mm_loadu_ps(r0 + j)), V4d);
                const V4d q0 = __builtin_convertvector(reinterpret_cast<V4f>(_mm_loadu_ps(r1 + j)), V4d);
                const V4d q1 = __builtin_convertvector(reinterpret_cast<V4f>(_mm_loadu_ps(r2 + j)), V4d);
                const V4d q2 = __builtin_convertvector(reinterpret_cast<V4f>(_mm_loadu_ps(r3 + j)), V4d);
                const V4d d1 = q0 - qm;
                const V4d d2 = (q1 - q0) - d1;
                const V4d d3 = ((q0 - 2.0 * q1) + q2) - d2;
                V4d x = (((qm + d3 * k.b) + d2 * k.a) + d1 * k.one) + 0.5000001;
                const V4d zero = {};
                const V4d top = zero + 255.0;
                x = x > 0.0 ? x : zero;
                x = x < 255.0 ? x : top;
                lanes[h] = reinterpret_cast<__m128i>(__builtin_convertvector(x, V4i));
            }
            const __m128i words = _mm_packs_epi32(lanes[0], lanes[1]);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(d + i), _mm_packus_epi16(words, words));
        }
    }
#endif
    for (; i < count; ++i) {
        d[i] = S::Store(Cubic(r0[i], r1[i], r2[i], r3[i], k));
    }
}

template <class S>
void VerticalThreeOfFour(typename S::Elem* pDstRow, int32_t pixels, float t, float* const rows[4]) {
    const CubicCoef k = VerticalCoef(t);
    for (int32_t j = 0; j < pixels; ++j) {
        for (int ch = 0; ch < 3; ++ch) {
            const int32_t e = 3 * j + ch;
            pDstRow[4 * j + ch] = S::Store(Cubic(rows[0][e], rows[1][e], rows[2][e], rows[3][e], k));
        }
    }
}

template <class S, bool IsC1>
void CubicRun(const ResizeKernelArgs& a) {
    using Elem = typename S::Elem;
    const Elem* src = static_cast<const Elem*>(a.pSrcRoi);
    Elem* dst = static_cast<Elem*>(a.pDst);
    const float* rowFractions = static_cast<const float*>(a.rowTable);
    const ColumnCoefs colCoefs(static_cast<const float*>(a.colTable), a.dstWidth);
    const int32_t stride = IsC1 ? 1 : a.pixelStride;
    const int channels = IsC1 ? 1 : (a.channels == 3 ? 3 : 4);
    const bool contiguous = IsC1 || stride == channels;

#if defined(__SSE2__)
    [[maybe_unused]] const int32_t wide =
        std::is_same_v<Elem, uint8_t> && !IsC1 ? WideLoadColumns(a.colIndices, a.dstWidth, stride, channels) : 0;
#endif
    auto filter = [&](const Elem* row, float* out) {
        if (IsC1) {
            HorizontalPass<Elem, 1>(row, a.dstWidth, 1, a.colIndices, colCoefs, out);
            return;
        }
#if defined(__SSE2__)
        if constexpr (std::is_same_v<Elem, uint8_t>) {
            if (colCoefs.Table() != nullptr) {
                const CubicCoef* k = colCoefs.Table();
                if (channels == 4) {
                    HorizontalPass8uSse2<4, 4>(row, a.dstWidth, wide, a.colIndices, k, out);
                } else if (stride == 3) {
                    HorizontalPass8uSse2<3, 3>(row, a.dstWidth, wide, a.colIndices, k, out);
                } else {
                    HorizontalPass8uSse2<3, 4>(row, a.dstWidth, wide, a.colIndices, k, out);
                }
                return;
            }
        }
#endif
        if (channels == 3) {
            HorizontalPass<Elem, 3>(row, a.dstWidth, stride, a.colIndices, colCoefs, out);
        } else {
            HorizontalPass<Elem, 4>(row, a.dstWidth, 4, a.colIndices, colCoefs, out);
        }
    };
    const int64_t step = a.srcStep;
    // o lies forward of ref by k rows: at or beyond ref + k x step in the step's direction.
    auto forwardBy = [&](int64_t o, int64_t ref, int k) {
        const int64_t edge = ref + k * step;
        return step > 0 ? o >= edge : o <= edge;
    };
    auto forward = [&](int64_t o, int64_t ref) { return step > 0 ? o > ref : o < ref; };

    // Slots by tap position -1, 0, 1, 2.
    float* slot[4] = {static_cast<float*>(a.rowBuf[0]), static_cast<float*>(a.rowBuf[1]),
                      static_cast<float*>(a.rowBuf[2]), static_cast<float*>(a.rowBuf[3])};
    const int64_t o0 = a.rowOffsets[0];
    filter(src + o0 - step, slot[1]);
    filter(src + o0, slot[2]);
    filter(src + o0 + step, slot[3]);
    int64_t last = step > 0 ? o0 - 1 : o0 + 1;
    if (a.dstHeight < 1) {
        return;
    }
    for (int32_t r = 0; r < a.dstHeight; ++r) {
        const int64_t o = a.rowOffsets[r];
        if (forward(o, last)) {
            float* t = slot[0];
            slot[0] = slot[1];
            slot[1] = slot[2];
            slot[2] = slot[3];
            slot[3] = t;
            filter(src + o + 2 * step, slot[3]);
            if (forwardBy(o, last, 2)) {
                t = slot[0];
                slot[0] = slot[1];
                slot[1] = slot[2];
                slot[2] = t;
                filter(src + o + step, slot[2]);
            }
            if (forwardBy(o, last, 3)) {
                std::swap(slot[0], slot[1]);
                filter(src + o, slot[1]);
            }
            if (forwardBy(o, last, 4)) {
                filter(src + o - step, slot[0]);
            }
            last = o;
        }
        Elem* dstRow = dst + static_cast<int64_t>(r) * a.dstStep;
        if (contiguous) {
            VerticalContiguous<S>(dstRow, a.dstWidth * channels, rowFractions[r], slot);
        } else {
            VerticalThreeOfFour<S>(dstRow, a.dstWidth, rowFractions[r], slot);
        }
    }
}

}  // namespace

void CubicKernel_8u(const ResizeKernelArgs& a) {
    CubicRun<Store8u, false>(a);
}
void CubicKernel_16u(const ResizeKernelArgs& a) {
    CubicRun<Store16u, false>(a);
}
void CubicKernel_32f(const ResizeKernelArgs& a) {
    CubicRun<Store32f, false>(a);
}
void CubicKernel_8u_C1(const ResizeKernelArgs& a) {
    CubicRun<Store8u, true>(a);
}
void CubicKernel_16u_C1(const ResizeKernelArgs& a) {
    CubicRun<Store16u, true>(a);
}
void CubicKernel_32f_C1(const ResizeKernelArgs& a) {
    CubicRun<Store32f, true>(a);
}
