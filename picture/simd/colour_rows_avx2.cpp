// The 4:2:0 pair rows in 256-bit vectors, exact to the plain row. Each 16.16 coefficient is split
// into whole multiples of 65536 and a remainder below 32768, so that (c * x + 32768) >> 16 is
// k * x + ((rem * x + 32768) >> 16): the remainder products fit 16-bit multiply-adds.
//   V to R: 74711 = 65536 + 9175;  V to G: -38076 = -65536 + 27460;  U to B: 133169 = 131072 + 2097.
// The 128-bit halves of the unpack and pack steps stay in step with each other, so only the
// final stores reorder halves.
#include "picture/simd/colour_rows_avx2.h"

#include <immintrin.h>

namespace {

template <bool kBgrx>
inline void StoreRow(const uint8_t* pY, uint8_t* pD, __m256i offRLo, __m256i offRHi, __m256i offGLo, __m256i offGHi,
                     __m256i offBLo, __m256i offBHi) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pY));
    const __m256i yLo = _mm256_unpacklo_epi8(y, zero);  // pixels 0..7 | 16..23
    const __m256i yHi = _mm256_unpackhi_epi8(y, zero);  // pixels 8..15 | 24..31
    const __m256i r = _mm256_packus_epi16(_mm256_add_epi16(yLo, offRLo), _mm256_add_epi16(yHi, offRHi));
    const __m256i g = _mm256_packus_epi16(_mm256_add_epi16(yLo, offGLo), _mm256_add_epi16(yHi, offGHi));
    const __m256i b = _mm256_packus_epi16(_mm256_add_epi16(yLo, offBLo), _mm256_add_epi16(yHi, offBHi));
    const __m256i first = kBgrx ? b : r;
    const __m256i third = kBgrx ? r : b;
    const __m256i fgLo = _mm256_unpacklo_epi8(first, g);
    const __m256i fgHi = _mm256_unpackhi_epi8(first, g);
    const __m256i tzLo = _mm256_unpacklo_epi8(third, zero);
    const __m256i tzHi = _mm256_unpackhi_epi8(third, zero);
    const __m256i p0 = _mm256_unpacklo_epi16(fgLo, tzLo);  // pixels 0..3 | 16..19
    const __m256i p1 = _mm256_unpackhi_epi16(fgLo, tzLo);  // 4..7 | 20..23
    const __m256i p2 = _mm256_unpacklo_epi16(fgHi, tzHi);  // 8..11 | 24..27
    const __m256i p3 = _mm256_unpackhi_epi16(fgHi, tzHi);  // 12..15 | 28..31
    __m256i* pOut = reinterpret_cast<__m256i*>(pD);
    _mm256_storeu_si256(pOut + 0, _mm256_permute2x128_si256(p0, p1, 0x20));
    _mm256_storeu_si256(pOut + 1, _mm256_permute2x128_si256(p2, p3, 0x20));
    _mm256_storeu_si256(pOut + 2, _mm256_permute2x128_si256(p0, p1, 0x31));
    _mm256_storeu_si256(pOut + 3, _mm256_permute2x128_si256(p2, p3, 0x31));
}

// (a * ca + b * cb) >> 16 for the lanes of a and b, halves interleaved: results in lane order.
inline __m256i MulAddShift(__m256i a, __m256i b, __m256i coeffs, __m256i add) {
    const __m256i lo = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), coeffs), add);
    const __m256i hi = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), coeffs), add);
    return _mm256_packs_epi32(_mm256_srai_epi32(lo, 16), _mm256_srai_epi32(hi, 16));
}

template <bool kBgrx>
void PairRow(const uint8_t* pY0, const uint8_t* pY1, const uint8_t* pU, const uint8_t* pV, uint8_t* pD0, uint8_t* pD1,
             int32_t nPairs) {
    const __m256i c128 = _mm256_set1_epi16(128);
    const __m256i twos = _mm256_set1_epi16(2);
    const __m256i round = _mm256_set1_epi32(32768);
    const __m256i none = _mm256_setzero_si256();
    // (x, 2) pairs times (rem, 16384) give rem * x + 32768.
    const __m256i cR = _mm256_set1_epi32((16384 << 16) | 9175);
    const __m256i cB = _mm256_set1_epi32((16384 << 16) | 2097);
    // (v, u) pairs times (27460, -25821); the rounding is added after.
    const __m256i cG = _mm256_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(-25821) << 16) | 27460u));
    for (int32_t j = 0; j < nPairs; j += 16) {
        const __m256i u =
            _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pU + j))), c128);
        const __m256i v =
            _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pV + j))), c128);
        const __m256i offR = _mm256_add_epi16(v, MulAddShift(v, twos, cR, none));
        const __m256i offG = _mm256_sub_epi16(MulAddShift(v, u, cG, round), v);
        const __m256i offB = _mm256_add_epi16(_mm256_add_epi16(u, u), MulAddShift(u, twos, cB, none));
        // Each chroma lane serves two neighbouring pixels.
        const __m256i offRLo = _mm256_unpacklo_epi16(offR, offR), offRHi = _mm256_unpackhi_epi16(offR, offR);
        const __m256i offGLo = _mm256_unpacklo_epi16(offG, offG), offGHi = _mm256_unpackhi_epi16(offG, offG);
        const __m256i offBLo = _mm256_unpacklo_epi16(offB, offB), offBHi = _mm256_unpackhi_epi16(offB, offB);
        StoreRow<kBgrx>(pY0 + 2 * j, pD0 + 8 * j, offRLo, offRHi, offGLo, offGHi, offBLo, offBHi);
        StoreRow<kBgrx>(pY1 + 2 * j, pD1 + 8 * j, offRLo, offRHi, offGLo, offGHi, offBLo, offBHi);
    }
}

}  // namespace

void Yuv420PairRowRgbxAvx2(const uint8_t* pY0, const uint8_t* pY1, const uint8_t* pU, const uint8_t* pV, uint8_t* pD0,
                           uint8_t* pD1, int32_t nPairs) {
    PairRow<false>(pY0, pY1, pU, pV, pD0, pD1, nPairs);
}

void Yuv420PairRowBgrxAvx2(const uint8_t* pY0, const uint8_t* pY1, const uint8_t* pU, const uint8_t* pV, uint8_t* pD0,
                           uint8_t* pD1, int32_t nPairs) {
    PairRow<true>(pY0, pY1, pU, pV, pD0, pD1, nPairs);
}
