// SSE build of the super-sampling shrink: its kernel members, the column sums that add rows with
// MMX or SSE lanes, and the zero-fill with its ordinary and its non-temporal body.
#include <mmintrin.h>
#include <xmmintrin.h>

#include <cstring>

#include "picture/simd/super_sse_kernel.h"

namespace {

template <typename T>
const T* RowOf(const T* p, int32_t r, int32_t step) {
    return reinterpret_cast<const T*>(reinterpret_cast<const uint8_t*>(p) + static_cast<int64_t>(r) * step);
}

inline __m64 Load8(const void* p) {
    __m64 v;
    std::memcpy(&v, p, 8);
    return v;
}
inline void Store8(void* p, __m64 v) {
    std::memcpy(p, &v, 8);
}

// acc[i] += row[i] for i in [from, n), one element at a time: the generic order, which also
// holds when the row and the accumulator overlap.
template <typename T, typename A>
void AddScalar(const T* row, A* acc, int64_t from, int64_t n) {
    for (int64_t i = from; i < n; ++i) {
        StoreAt<A>(acc, i, static_cast<A>(LoadAt<A>(acc, i) + LoadAt<T>(row, i)));
    }
}

// Integer rows in two 32-bit MMX lanes: eight elements a step for C1 (from 9 elements on), two
// for C4 (from 3 on); element 0 alone when the accumulator is on 4 but not 8 bytes.
template <typename T, int Ch>
void AddRowsInt(const T* src, int32_t step, int32_t width, int32_t rows, uint32_t* acc) {
    const int64_t n = int64_t{width} * Ch;
    constexpr int64_t kMin = Ch == 1 ? 9 : 3;
    constexpr int64_t kStep = Ch == 1 ? 8 : 2;
    const uintptr_t accAddr = reinterpret_cast<uintptr_t>(acc);
    const __m64 z = _mm_setzero_si64();
    for (int32_t r = 0; r < rows; ++r) {
        const T* row = RowOf(src, r, step);
        if (n < 1) {
            continue;
        }
        int64_t i = 0;
        if (n >= kMin && (accAddr & 3) == 0 && Disjoint(row, n * int64_t{sizeof(T)}, acc, n * 4)) {
            if ((accAddr & 7) != 0) {
                AddScalar(row, acc, 0, 1);
                i = 1;
            }
            for (; i + kStep <= n; i += kStep) {
                if constexpr (Ch == 1) {
                    SseBuild::Prefetch(row + i + 64 / sizeof(T));
                    SseBuild::Prefetch(acc + i + 16);
                    __m64 e[4];
                    if constexpr (std::is_same_v<T, uint8_t>) {
                        const __m64 x = Load8(row + i);
                        const __m64 lo = _mm_unpacklo_pi8(x, z);
                        const __m64 hi = _mm_unpackhi_pi8(x, z);
                        e[0] = _mm_unpacklo_pi16(lo, z);
                        e[1] = _mm_unpackhi_pi16(lo, z);
                        e[2] = _mm_unpacklo_pi16(hi, z);
                        e[3] = _mm_unpackhi_pi16(hi, z);
                    } else {
                        const __m64 x0 = Load8(row + i);
                        const __m64 x1 = Load8(row + i + 4);
                        e[0] = _mm_unpacklo_pi16(x0, z);
                        e[1] = _mm_unpackhi_pi16(x0, z);
                        e[2] = _mm_unpacklo_pi16(x1, z);
                        e[3] = _mm_unpackhi_pi16(x1, z);
                    }
                    for (int k = 0; k < 4; ++k) {
                        Store8(acc + i + 2 * k, _mm_add_pi32(Load8(acc + i + 2 * k), e[k]));
                    }
                } else {
                    const __m64 two = _mm_set_pi32(static_cast<int>(row[i + 1]), static_cast<int>(row[i]));
                    Store8(acc + i, _mm_add_pi32(Load8(acc + i), two));
                }
            }
            _mm_empty();
        }
        AddScalar(row, acc, i, n);
    }
}

// Float rows in four single-precision lanes from 11 elements on: the elements before the
// accumulator's first 16-byte boundary one by one, then steps of 8, then the rest.
template <int Ch>
void AddRowsFloat(const float* src, int32_t step, int32_t width, int32_t rows, float* acc) {
    const int64_t n = int64_t{width} * Ch;
    const int64_t h = HeadOf(acc);
    for (int32_t r = 0; r < rows; ++r) {
        const float* row = RowOf(src, r, step);
        if (n < 1) {
            continue;
        }
        int64_t i = 0;
        if (n >= 11 && h >= 0 && Disjoint(row, n * 4, acc, n * 4)) {
            AddScalar(row, acc, 0, std::min(h, n));
            for (i = h; i + 8 <= n; i += 8) {
                if constexpr (Ch == 1) {
                    SseBuild::Prefetch(row + i + 16);
                    SseBuild::Prefetch(acc + i + 16);
                }
                const bool aligned = (reinterpret_cast<uintptr_t>(row + i) & 15) == 0;
                const __m128 s0 = aligned ? _mm_load_ps(row + i) : _mm_loadu_ps(row + i);
                const __m128 s1 = aligned ? _mm_load_ps(row + i + 4) : _mm_loadu_ps(row + i + 4);
                _mm_store_ps(acc + i, _mm_add_ps(_mm_load_ps(acc + i), s0));
                _mm_store_ps(acc + i + 4, _mm_add_ps(_mm_load_ps(acc + i + 4), s1));
            }
        }
        AddScalar(row, acc, i, n);
    }
}

}  // namespace

namespace super_sse {

const SuperKernelSet g_superKernels = SseKernelSet<SseBuild>();

void SuperColumnSum_8u_C1(const uint8_t* pSrc, int32_t srcStep, int32_t srcWidth, int32_t rowCount, uint32_t* pAcc) {
    AddRowsInt<uint8_t, 1>(pSrc, srcStep, srcWidth, rowCount, pAcc);
}
void SuperColumnSum_8u_C4(const uint8_t* pSrc, int32_t srcStep, int32_t srcWidth, int32_t rowCount, uint32_t* pAcc) {
    AddRowsInt<uint8_t, 4>(pSrc, srcStep, srcWidth, rowCount, pAcc);
}
void SuperColumnSum_16u_C1(const uint16_t* pSrc, int32_t srcStep, int32_t srcWidth, int32_t rowCount, uint32_t* pAcc) {
    AddRowsInt<uint16_t, 1>(pSrc, srcStep, srcWidth, rowCount, pAcc);
}
void SuperColumnSum_16u_C4(const uint16_t* pSrc, int32_t srcStep, int32_t srcWidth, int32_t rowCount, uint32_t* pAcc) {
    AddRowsInt<uint16_t, 4>(pSrc, srcStep, srcWidth, rowCount, pAcc);
}
void SuperColumnSum_32f_C1(const float* pSrc, int32_t srcStep, int32_t srcWidth, int32_t rowCount, float* pAcc) {
    AddRowsFloat<1>(pSrc, srcStep, srcWidth, rowCount, pAcc);
}
void SuperColumnSum_32f_C4(const float* pSrc, int32_t srcStep, int32_t srcWidth, int32_t rowCount, float* pAcc) {
    AddRowsFloat<4>(pSrc, srcStep, srcWidth, rowCount, pAcc);
}
void SuperColumnSum_32f_C3(const float* pSrc, int32_t srcStep, int32_t srcWidth, int32_t rowCount, float* pAcc,
                           int32_t pixelStride) {
    for (int32_t r = 0; r < rowCount; ++r) {
        const float* row = RowOf(pSrc, r, srcStep);
        for (int64_t at = 0; at < int64_t{srcWidth} * pixelStride; at += pixelStride) {
            AddScalar(row + at, pAcc + at, 0, 3);
        }
    }
}

PicStatus ZeroFill(void* pBuf, int32_t byteCount) {
    if (pBuf == nullptr) {
        return PIC_ERR_NULL_PTR;
    }
    if (byteCount < 1) {
        return PIC_ERR_SIZE;
    }
    // From 20,480 bytes on the row would only push the picture out of the cache: stream it.
    if (byteCount < 20480) {
        ZeroFillBody(pBuf, byteCount);
    } else {
        ZeroFillStreamBody(pBuf, byteCount);
    }
    return PIC_OK;
}

namespace {

// The layout both bodies share: an 8-byte head up to an 8-byte boundary, 64-byte blocks, pieces
// of 32, 16 and 8 bytes, one of 4, then single bytes. put8 stores 8 zero bytes.
template <typename Put8>
void ZeroLayout(uint8_t* p, int64_t n, int64_t headFrom, Put8 put8) {
    const uint64_t z8 = 0;
    const uint32_t z4 = 0;
    const uintptr_t off = reinterpret_cast<uintptr_t>(p) & 7;
    if (n >= headFrom && off != 0) {
        std::memcpy(p, &z8, 8);
        p += 8 - off;
        n -= static_cast<int64_t>(8 - off);
    }
    for (; n >= 64; n -= 64, p += 64) {
        for (int k = 0; k < 64; k += 8) {
            put8(p + k);
        }
    }
    for (int64_t piece = 32; piece >= 8; piece /= 2) {
        if (n >= piece) {
            for (int64_t k = 0; k < piece; k += 8) {
                put8(p + k);
            }
            p += piece;
            n -= piece;
        }
    }
    if (n >= 4) {
        std::memcpy(p, &z4, 4);
        p += 4;
        n -= 4;
    }
    for (; n > 0; --n) {
        *p++ = 0;
    }
}

}  // namespace

void* ZeroFillBody(void* pBuf, int32_t byteCount) {
    if (byteCount >= 1) {
        ZeroLayout(static_cast<uint8_t*>(pBuf), byteCount, 64, [](uint8_t* q) { Store8(q, _mm_setzero_si64()); });
        _mm_empty();
    }
    return pBuf;
}

void* ZeroFillStreamBody(void* pBuf, int32_t byteCount) {
    uint8_t* p = static_cast<uint8_t*>(pBuf);
    if (byteCount < 8) {
        for (int32_t i = 0; i < byteCount; ++i) {
            p[i] = 0;
        }
        return pBuf;
    }
    ZeroLayout(p, byteCount, 8, [](uint8_t* q) { _mm_stream_pi(reinterpret_cast<__m64*>(q), _mm_setzero_si64()); });
    _mm_empty();
    _mm_sfence();  // the streamed zeros come before every later store
    return pBuf;
}

}  // namespace super_sse
