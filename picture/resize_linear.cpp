// Linear (bilinear) row kernel: a horizontal pass per source row into a two-row ring, then a
// vertical blend of the ring's rows into each destination row. 8-bit and 16-bit pictures weigh
// in Q14 integers (16384 = 1.0); float pictures in double precision.
#include "picture/resize_clones.h"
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

// 8-bit: filtered rows keep 6 fraction bits (value x 64); the two shifts make one division by 2^28.
struct Linear8u {
    using Elem = uint8_t;
    using Buf = uint16_t;
    using RowWeight = uint16_t;
    static Buf Horizontal(const Elem* p0, const Elem* p1, const uint16_t* w) {
        return static_cast<Buf>((uint32_t{w[1]} * p1[0] + uint32_t{w[0]} * p0[0] + 128) >> 8);
    }
    static Elem Vertical(Buf upper, Buf lower, RowWeight f) {
        const uint32_t wf = f;
        return static_cast<Elem>((uint32_t{lower} * wf + uint32_t{upper} * (16384 - wf) + 524288) >> 20);
    }
    static const uint16_t* ColWeight(const void* table, int32_t c) {
        return static_cast<const uint16_t*>(table) + 2 * c;
    }
};

struct Linear16u {
    using Elem = uint16_t;
    using Buf = uint16_t;
    using RowWeight = uint16_t;
    static Buf Horizontal(const Elem* p0, const Elem* p1, const uint16_t* w) {
        return static_cast<Buf>((uint32_t{w[1]} * p1[0] + uint32_t{w[0]} * p0[0] + 8192) >> 14);
    }
    static Elem Vertical(Buf upper, Buf lower, RowWeight f) {
        const uint32_t wf = f;
        return static_cast<Elem>((uint32_t{lower} * wf + uint32_t{upper} * (16384 - wf) + 8192) >> 14);
    }
    static const uint16_t* ColWeight(const void* table, int32_t c) {
        return static_cast<const uint16_t*>(table) + 2 * c;
    }
};

struct Linear32f {
    using Elem = float;
    using Buf = float;
    using RowWeight = float;
    static Buf Horizontal(const Elem* p0, const Elem* p1, const float* t) {
        const double a = p0[0];
        return static_cast<float>(a + (static_cast<double>(p1[0]) - a) * static_cast<double>(*t));
    }
    static Elem Vertical(Buf upper, Buf lower, RowWeight t) {
        const double td = t;
        return static_cast<float>(static_cast<double>(upper) * (1.0 - td) + static_cast<double>(lower) * td);
    }
    static const float* ColWeight(const void* table, int32_t c) { return static_cast<const float*>(table) + c; }
};

// One filtered row: Ch channels per pixel, the right pixel `right` elements past the left one.
template <class L, int Ch>
void HorizontalPass(const typename L::Elem* pSrcRow, int32_t dstWidth, int32_t right, const int32_t* colIndices,
                    const void* colWeights, typename L::Buf* pRowOut) {
    for (int32_t c = 0; c < dstWidth; ++c) {
        const typename L::Elem* p = pSrcRow + colIndices[c];
        const auto* w = L::ColWeight(colWeights, c);
        for (int k = 0; k < Ch; ++k) {
            pRowOut[Ch * c + k] = L::Horizontal(p + k, p + right + k, w);
        }
    }
}

template <class L>
QDX_RESIZE_AVX2_CLONES void VerticalContiguous(typename L::Elem* pDstRow, int32_t count, typename L::RowWeight f,
                                               const typename L::Buf* pUpper, const typename L::Buf* pLower) {
    // Local restrict pointers: a byte destination could otherwise alias the rows.
    const typename L::Buf* __restrict up = pUpper;
    const typename L::Buf* __restrict lo = pLower;
    typename L::Elem* __restrict d = pDstRow;
    for (int32_t i = 0; i < count; ++i) {
        d[i] = L::Vertical(up[i], lo[i], f);
    }
}

// Three channels into four-element destination pixels; element 3 keeps its value.
template <class L>
void VerticalThreeOfFour(typename L::Elem* pDstRow, int32_t pixels, typename L::RowWeight f,
                         const typename L::Buf* pUpper, const typename L::Buf* pLower) {
    for (int32_t j = 0; j < pixels; ++j) {
        for (int k = 0; k < 3; ++k) {
            pDstRow[4 * j + k] = L::Vertical(pUpper[3 * j + k], pLower[3 * j + k], f);
        }
    }
}

#if defined(__SSE2__)
// One pixel's lanes: each lane forms w0 p0 + w1 p1 exactly as the scalar pass does (pmaddwd of
// (p0, p1) with (w0, w1); every product and sum fits in 32 bits), then + 128 >> 8. Lanes past
// the pixel's channels hold values nobody keeps.
inline __m128i HorizontalLanes8u(__m128i pairs, __m128i wpair) {
    const __m128i v = _mm_madd_epi16(pairs, wpair);
    return _mm_srli_epi32(_mm_add_epi32(v, _mm_set1_epi32(128)), 8);
}

// The (p0, p1) word pairs of one pixel, the right pixel `Right` bytes on (3 or 4), from one
// 8-byte load at p0: its bytes paired by one byte shuffle, zero-extended to words. Lanes past
// the pixel's channels pair bytes nobody keeps. Only the AVX2 build runs this.
typedef uint8_t V16u8 __attribute__((vector_size(16)));
template <int Right>
inline __m128i PairsByShuffle(const uint8_t* p) {
    const V16u8 x = reinterpret_cast<V16u8>(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    const V16u8 z = {};
    return reinterpret_cast<__m128i>(__builtin_shufflevector(x, z, 0, 16, Right, 16, 1, 16, Right + 1, 16, 2, 16,
                                                             Right + 2, 16, 3, 16, Right + 3, 16));
}

// The same pairs from two 4-byte loads, at p0 and at the right pixel, interleaved and widened
// with SSE2 unpacks.
template <int Right>
inline __m128i PairsByUnpack(const uint8_t* p) {
    int32_t a;
    int32_t b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + Right, 4);
    return _mm_unpacklo_epi8(_mm_unpacklo_epi8(_mm_cvtsi32_si128(a), _mm_cvtsi32_si128(b)), _mm_setzero_si128());
}

// The same pairs reading only the channels of the two pixels, for the columns where the loads
// above would run past the last byte the tables reach.
template <int Ch>
inline __m128i PairsExact(const uint8_t* p, int32_t right) {
    uint32_t a;
    uint32_t b;
    if (Ch == 4) {
        std::memcpy(&a, p, 4);
        std::memcpy(&b, p + right, 4);
    } else {
        a = uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16);
        b = uint32_t{p[right]} | (uint32_t{p[right + 1]} << 8) | (uint32_t{p[right + 2]} << 16);
    }
    return _mm_unpacklo_epi8(
        _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(a)), _mm_cvtsi32_si128(static_cast<int>(b))),
        _mm_setzero_si128());
}

// Columns, from the first, whose loads (8 bytes from the left pixel, or 4 from each pixel) stay
// within the bytes the tables reach: every entry's pair ends at or before the largest entry's,
// which is inside the row.
inline int32_t WideLoadColumns(const int32_t* colIndices, int32_t dstWidth, int32_t right, int channels) {
    if (dstWidth < 1) {
        return 0;
    }
    // A region of the picture's last column moves its pair left, to a negative entry.
    int32_t last = colIndices[0];
    for (int32_t c = 1; c < dstWidth; ++c) {
        last = colIndices[c] > last ? colIndices[c] : last;
    }
    const int64_t limit = int64_t{last} + right + channels - 8;  // the highest safe load start
    int32_t n = 0;
    while (n < dstWidth && colIndices[n] <= limit) {
        ++n;
    }
    return n;
}

// Two pixels' lanes packed to words and stored: three-channel pixels as four words each, the
// fourth overwritten by the next pixel (the row buffer has room past the last one).
template <int Ch>
inline void StorePair(uint16_t* out, __m128i v0, __m128i v1) {
    const __m128i packed = _mm_packs_epi32(v0, v1);
    if (Ch == 4) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), packed);
    } else {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), packed);
        // The high half through movhps: an unaligned 8-byte store by definition.
        _mm_storeh_pi(reinterpret_cast<__m64*>(out + 3), _mm_castsi128_ps(packed));
    }
}

// One column's weight pair spread over four lanes.
struct alignas(16) WeightLanes {
    uint32_t pair[4];
};

// Every column's lanes, made once per call: a load per pixel instead of a shuffle.
std::unique_ptr<WeightLanes[]> SpreadWeights(const uint16_t* colWeights, int32_t dstWidth) {
    std::unique_ptr<WeightLanes[]> t;
    if (dstWidth > 0) {
        t.reset(new (std::nothrow) WeightLanes[static_cast<size_t>(dstWidth)]);
    }
    if (t) {
        for (int32_t c = 0; c < dstWidth; ++c) {
            uint32_t w;
            std::memcpy(&w, colWeights + 2 * c, 4);
            t[c] = {{w, w, w, w}};
        }
    }
    return t;
}

inline __m128i Lanes(const WeightLanes& w) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(w.pair));
}

template <int Ch, int Right, __m128i (*Pairs)(const uint8_t*)>
inline void WidePairsLoop(const uint8_t* pSrcRow, int32_t wide, const int32_t* __restrict colIndices,
                          const WeightLanes* __restrict weights, uint16_t* __restrict pRowOut) {
    for (int32_t c = 0; c + 2 <= wide; c += 2) {
        const __m128i v0 = HorizontalLanes8u(Pairs(pSrcRow + colIndices[c]), Lanes(weights[c]));
        const __m128i v1 = HorizontalLanes8u(Pairs(pSrcRow + colIndices[c + 1]), Lanes(weights[c + 1]));
        StorePair<Ch>(pRowOut + Ch * c, v0, v1);
    }
}

// 8-bit C3/C4 horizontal pass, two pixels per step; the first `wide` columns gather their pairs
// with wide loads (shuffled or unpacked), the rest read exactly their two pixels' channels.
template <int Ch, int Right>
QDX_RESIZE_AVX2_CLONES void HorizontalPass8uSse2(const uint8_t* pSrcRow, int32_t dstWidth, int32_t wide,
                                                 bool byteShuffle, const int32_t* __restrict colIndices,
                                                 const WeightLanes* __restrict weights, uint16_t* __restrict pRowOut) {
    if (byteShuffle) {
        WidePairsLoop<Ch, Right, PairsByShuffle<Right>>(pSrcRow, wide, colIndices, weights, pRowOut);
    } else {
        WidePairsLoop<Ch, Right, PairsByUnpack<Right>>(pSrcRow, wide, colIndices, weights, pRowOut);
    }
    int32_t c = wide & ~1;
    for (; c + 2 <= dstWidth; c += 2) {
        const __m128i v0 = HorizontalLanes8u(PairsExact<Ch>(pSrcRow + colIndices[c], Right), Lanes(weights[c]));
        const __m128i v1 = HorizontalLanes8u(PairsExact<Ch>(pSrcRow + colIndices[c + 1], Right), Lanes(weights[c + 1]));
        StorePair<Ch>(pRowOut + Ch * c, v0, v1);
    }
    if (c < dstWidth) {
        const __m128i v = HorizontalLanes8u(PairsExact<Ch>(pSrcRow + colIndices[c], Right), Lanes(weights[c]));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(pRowOut + Ch * c), _mm_packs_epi32(v, v));
    }
}
#endif

// Layout: 1 for C1 and planes, else the pair pixelStride/channels of the call.
template <class L, bool IsC1>
void LinearRun(const ResizeKernelArgs& a) {
    using Elem = typename L::Elem;
    using Buf = typename L::Buf;
    const Elem* src = static_cast<const Elem*>(a.pSrcRoi);
    Elem* dst = static_cast<Elem*>(a.pDst);
    const auto* rowWeights = static_cast<const typename L::RowWeight*>(a.rowTable);
    const int32_t stride = IsC1 ? 1 : a.pixelStride;
    const int channels = IsC1 ? 1 : (a.channels == 3 ? 3 : 4);
    const bool contiguous = IsC1 || stride == channels;
#if defined(__SSE2__)
    // Without memory for the spread weights the plain pass below serves.
    constexpr bool kVector8u = std::is_same_v<L, Linear8u> && !IsC1;
    [[maybe_unused]] const int32_t wide = kVector8u ? WideLoadColumns(a.colIndices, a.dstWidth, stride, channels) : 0;
    [[maybe_unused]] const bool byteShuffle = kVector8u && ResizeByteShuffleRuns();
    [[maybe_unused]] const std::unique_ptr<WeightLanes[]> spread =
        kVector8u ? SpreadWeights(static_cast<const uint16_t*>(a.colTable), a.dstWidth) : nullptr;
#endif

    auto filter = [&](const Elem* row, Buf* out) {
        if (IsC1) {
            HorizontalPass<L, 1>(row, a.dstWidth, 1, a.colIndices, a.colTable, out);
            return;
        }
#if defined(__SSE2__)
        if constexpr (std::is_same_v<L, Linear8u>) {
            if (spread) {
                if (channels == 4) {
                    HorizontalPass8uSse2<4, 4>(row, a.dstWidth, wide, byteShuffle, a.colIndices, spread.get(), out);
                } else if (stride == 3) {
                    HorizontalPass8uSse2<3, 3>(row, a.dstWidth, wide, byteShuffle, a.colIndices, spread.get(), out);
                } else {
                    HorizontalPass8uSse2<3, 4>(row, a.dstWidth, wide, byteShuffle, a.colIndices, spread.get(), out);
                }
                return;
            }
        }
#endif
        if (channels == 3) {
            HorizontalPass<L, 3>(row, a.dstWidth, stride, a.colIndices, a.colTable, out);
        } else {
            HorizontalPass<L, 4>(row, a.dstWidth, 4, a.colIndices, a.colTable, out);
        }
    };
    // "Forward" follows the sign of the source step, so bottom-up pictures run the same ring.
    const int64_t step = a.srcStep;
    auto forward = [&](int64_t o, int64_t ref) { return step > 0 ? o > ref : o < ref; };

    Buf* upper = static_cast<Buf*>(a.rowBuf[0]);
    Buf* lower = static_cast<Buf*>(a.rowBuf[1]);
    int64_t last = step > 0 ? int64_t{a.rowOffsets[0]} - 1 : int64_t{a.rowOffsets[0]} + 1;
    filter(src + a.rowOffsets[0], lower);
    if (a.dstHeight < 1) {
        return;
    }
    for (int32_t r = 0; r < a.dstHeight; ++r) {
        const int64_t o = a.rowOffsets[r];
        if (forward(o, last)) {
            std::swap(upper, lower);
            filter(src + o + step, lower);
            if (forward(o, last + step)) {
                filter(src + o, upper);  // the source moved two rows or more
            }
            last = o;
        }
        Elem* dstRow = dst + static_cast<int64_t>(r) * a.dstStep;
        if (contiguous) {
            VerticalContiguous<L>(dstRow, a.dstWidth * channels, rowWeights[r], upper, lower);
        } else {
            VerticalThreeOfFour<L>(dstRow, a.dstWidth, rowWeights[r], upper, lower);
        }
    }
}

}  // namespace

void LinearKernel_8u(const ResizeKernelArgs& a) {
    LinearRun<Linear8u, false>(a);
}
void LinearKernel_16u(const ResizeKernelArgs& a) {
    LinearRun<Linear16u, false>(a);
}
void LinearKernel_32f(const ResizeKernelArgs& a) {
    LinearRun<Linear32f, false>(a);
}
void LinearKernel_8u_C1(const ResizeKernelArgs& a) {
    LinearRun<Linear8u, true>(a);
}
void LinearKernel_16u_C1(const ResizeKernelArgs& a) {
    LinearRun<Linear16u, true>(a);
}
void LinearKernel_32f_C1(const ResizeKernelArgs& a) {
    LinearRun<Linear32f, true>(a);
}
