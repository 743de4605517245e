// Column sums and zero-fill of the SSE3 build, which the SSE2 build uses unchanged. They need
// nothing beyond SSE2, so this file is compiled for SSE2 and both builds can share it.
#include <emmintrin.h>

#include <cstring>
#include <type_traits>

#include "picture/super_sse.h"

namespace {

template <typename T>
const T* RowOf(const T* p, int32_t r, int32_t step) {
    return reinterpret_cast<const T*>(reinterpret_cast<const uint8_t*>(p) + static_cast<int64_t>(r) * step);
}

// Four consecutive elements widened to 32-bit lanes; reads exactly their bytes.
inline __m128i Load4(const uint8_t* p) {
    int32_t four;
    std::memcpy(&four, p, 4);
    const __m128i x = _mm_unpacklo_epi8(_mm_cvtsi32_si128(four), _mm_setzero_si128());
    return _mm_unpacklo_epi16(x, _mm_setzero_si128());
}
inline __m128i Load4(const uint16_t* p) {
    return _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}
inline __m128 Load4(const float* p) {
    return _mm_loadu_ps(p);
}

inline __m128i Add(__m128i a, __m128i b) {
    return _mm_add_epi32(a, b);
}
inline __m128 Add(__m128 a, __m128 b) {
    return _mm_add_ps(a, b);
}

// Stores four sums; with keepSlot3 the fourth keeps the accumulator's value (pixels of four
// elements of which three are channels).
inline void Store4(uint32_t* p, __m128i v, bool keepSlot3) {
    if (keepSlot3) {
        const __m128i mask = _mm_set_epi32(0, -1, -1, -1);
        const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        v = _mm_or_si128(_mm_and_si128(mask, v), _mm_andnot_si128(mask, old));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}
inline void Store4(float* p, __m128 v, bool keepSlot3) {
    if (keepSlot3) {
        const __m128 mask = _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1));
        v = _mm_or_ps(_mm_and_ps(mask, v), _mm_andnot_ps(mask, _mm_loadu_ps(p)));
    }
    _mm_storeu_ps(p, v);
}

template <typename T>
struct Lane {
    using type = __m128i;
};
template <>
struct Lane<float> {
    using type = __m128;
};
template <typename T>
using LaneOf = typename Lane<T>::type;

// Sums a packed run of n elements per row in blocks of K (a multiple of 4), each block down all
// the rows in registers and stored once; then the tail elements one column at a time. Integer sums
// wrap; float sums round to single after every row, except that doubleTail sums the tail columns
// in double and rounds once. skipSlot3: elements 3, 7, ... are not summed (nor stored).
template <typename T, typename A, int K>
void SumBlocks(const T* src, int32_t step, int64_t n, int32_t rows, A* acc, bool skipSlot3, bool doubleTail) {
    constexpr int V = K / 4;
    int64_t b = 0;
    for (; b + K <= n; b += K) {
        LaneOf<T> s[V];
        for (int v = 0; v < V; ++v) {
            s[v] = LaneOf<T>{};
        }
        for (int32_t r = 0; r < rows; ++r) {
            const T* row = RowOf(src, r, step) + b;
            for (int v = 0; v < V; ++v) {
                s[v] = Add(s[v], Load4(row + 4 * v));
            }
        }
        for (int v = 0; v < V; ++v) {
            Store4(acc + b + 4 * v, s[v], skipSlot3);
        }
    }
    for (int64_t i = b; i < n; ++i) {
        if (skipSlot3 && i % 4 == 3) {
            continue;
        }
        A sum = 0;
        double wide = 0.0;
        for (int32_t r = 0; r < rows; ++r) {
            T v;
            std::memcpy(&v, RowOf(src, r, step) + i, sizeof(T));
            if (doubleTail) {
                wide += static_cast<double>(v);
            } else {
                sum = static_cast<A>(sum + v);
            }
        }
        if (doubleTail) {
            sum = static_cast<A>(wide);
        }
        std::memcpy(acc + i, &sum, sizeof(A));
    }
}

// Three channels at a stride other than 3 or 4: one pixel at a time.
template <typename T, typename A>
void SumPixels(const T* src, int32_t step, int32_t width, int32_t rows, A* acc, int32_t stride) {
    for (int64_t at = 0; at < int64_t{width} * stride; at += stride) {
        for (int c = 0; c < 3; ++c) {
            A sum = 0;
            for (int32_t r = 0; r < rows; ++r) {
                T v;
                std::memcpy(&v, RowOf(src, r, step) + at + c, sizeof(T));
                sum = static_cast<A>(sum + v);
            }
            std::memcpy(acc + at + c, &sum, sizeof(A));
        }
    }
}

// Blocks: 8 integer or 16 float elements for C1 and C4; for C3 four pixels (12 elements) at a
// stride of 3, and at a stride of 4 two integer pixels or four float pixels read whole.
template <typename T, typename A, int IntBlock, int FloatBlock>
constexpr int BlockOf() {
    return std::is_same_v<T, float> ? FloatBlock : IntBlock;
}

template <typename T, typename A>
void SumC3(const T* src, int32_t step, int32_t width, int32_t rows, A* acc, int32_t stride) {
    if (rows < 1 || width < 1) {
        return;
    }
    if (stride == 3) {
        SumBlocks<T, A, 12>(src, step, int64_t{width} * 3, rows, acc, false, false);
    } else if (stride == 4) {
        SumBlocks<T, A, BlockOf<T, A, 8, 16>()>(src, step, int64_t{width} * 4, rows, acc, true, false);
    } else {
        SumPixels(src, step, width, rows, acc, stride);
    }
}

template <typename T, typename A, int Ch>
void SumPacked(const T* src, int32_t step, int32_t width, int32_t rows, A* acc) {
    if (rows < 1 || width < 1) {
        return;
    }
    constexpr bool kFloat = std::is_same_v<T, float>;
    SumBlocks<T, A, BlockOf<T, A, 8, 16>()>(src, step, int64_t{width} * Ch, rows, acc, false, kFloat && Ch == 1);
}

}  // namespace

namespace super_sse3 {

void SuperColumnSum_8u_C1(const uint8_t* pSrc, int32_t srcStep, int32_t srcWidth, int32_t rowCount, uint32_t* pAcc) {
    SumPacked<uint8_t, uint32_t, 1>(pSrc, srcStep, srcWidth, rowCount, pAcc);
}
void SuperColumnSum_8u_C3(const uint8_t* pSrc, int32_t srcStep, int32_t srcWidth, int32_t rowCount, uint32_t* pAcc,
                          int32_t pixelStride) {
    SumC3(pSrc, srcStep, srcWidth, rowCount, pAcc, pixelStride);
}
void SuperColumnSum_8u_C4(const uint8_t* pSrc, int32_t srcStep, int32_t srcWidth, int32_t rowCount, uint32_t* pAcc) {
    SumPacked<uint8_t, uint32_t, 4>(pSrc, srcStep, srcWidth, rowCount, pAcc);
}
void SuperColumnSum_16u_C1(const uint16_t* pSrc, int32_t srcStep, int32_t srcWidth, int32_t rowCount, uint32_t* pAcc) {
    SumPacked<uint16_t, uint32_t, 1>(pSrc, srcStep, srcWidth, rowCount, pAcc);
}
void SuperColumnSum_16u_C3(const uint16_t* pSrc, int32_t srcStep, int32_t srcWidth, int32_t rowCount, uint32_t* pAcc,
                           int32_t pixelStride) {
    SumC3(pSrc, srcStep, srcWidth, rowCount, pAcc, pixelStride);
}
void SuperColumnSum_16u_C4(const uint16_t* pSrc, int32_t srcStep, int32_t srcWidth, int32_t rowCount, uint32_t* pAcc) {
    SumPacked<uint16_t, uint32_t, 4>(pSrc, srcStep, srcWidth, rowCount, pAcc);
}
void SuperColumnSum_32f_C1(const float* pSrc, int32_t srcStep, int32_t srcWidth, int32_t rowCount, float* pAcc) {
    SumPacked<float, float, 1>(pSrc, srcStep, srcWidth, rowCount, pAcc);
}
void SuperColumnSum_32f_C3(const float* pSrc, int32_t srcStep, int32_t srcWidth, int32_t rowCount, float* pAcc,
                           int32_t pixelStride) {
    SumC3(pSrc, srcStep, srcWidth, rowCount, pAcc, pixelStride);
}
void SuperColumnSum_32f_C4(const float* pSrc, int32_t srcStep, int32_t srcWidth, int32_t rowCount, float* pAcc) {
    SumPacked<float, float, 4>(pSrc, srcStep, srcWidth, rowCount, pAcc);
}

PicStatus ZeroFill(void* pBuf, int32_t byteCount) {
    if (pBuf == nullptr) {
        return PIC_ERR_NULL_PTR;
    }
    if (byteCount < 1) {
        return PIC_ERR_SIZE;
    }
    ZeroFillBody(pBuf, byteCount);
    return PIC_OK;
}

void* ZeroFillBody(void* pBuf, int32_t byteCount) {
    if (byteCount < 1) {
        return pBuf;
    }
    uint8_t* p = static_cast<uint8_t*>(pBuf);
    int64_t n = byteCount;
    const __m128i zero = _mm_setzero_si128();
    if (n >= 16) {
        // One unaligned 16-byte head, then on from the next boundary above p (16 on when aligned).
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), zero);
        const int64_t skip = 16 - static_cast<int64_t>(reinterpret_cast<uintptr_t>(p) & 15);
        p += skip;
        n -= skip;
        if (n == 0) {
            return pBuf;
        }
        if (n >= 64) {
            if (n > 524288) {
                // Past any cache: stream the zeros and order them before every later store.
                for (; n >= 16; n -= 16, p += 16) {
                    _mm_stream_si128(reinterpret_cast<__m128i*>(p), zero);
                }
                _mm_sfence();
            } else {
                for (; n >= 64; n -= 64, p += 64) {
                    __m128i* q = reinterpret_cast<__m128i*>(p);
                    _mm_store_si128(q, zero);
                    _mm_store_si128(q + 1, zero);
                    _mm_store_si128(q + 2, zero);
                    _mm_store_si128(q + 3, zero);
                }
            }
        }
        for (; n >= 16; n -= 16, p += 16) {
            _mm_store_si128(reinterpret_cast<__m128i*>(p), zero);
        }
        if (n == 0) {
            return pBuf;
        }
    }
    // 1 to 15 bytes: two overlapping stores of 8 or 4 bytes, or single bytes.
    const uint64_t z8 = 0;
    const uint32_t z4 = 0;
    if (n >= 8) {
        if (n > 8) {
            std::memcpy(p, &z8, 8);
        }
        std::memcpy(p + n - 8, &z8, 8);
    } else if (n >= 4) {
        if (n > 4) {
            std::memcpy(p, &z4, 4);
        }
        std::memcpy(p + n - 4, &z4, 4);
    } else {
        p[0] = 0;
        if (n >= 2) {
            p[1] = 0;
        }
        if (n == 3) {
            p[2] = 0;
        }
    }
    return pBuf;
}

}  // namespace super_sse3
