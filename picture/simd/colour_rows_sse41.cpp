// The 4:2:0 pair rows in 128-bit vectors. The arithmetic is the plain row's, lane for lane: the
// chroma products in 32 bits, the shifted offsets added to luma in 16 bits (no saturation can
// happen there), the clamp done by the unsigned pack.
#include "picture/simd/colour_rows_sse41.h"

#include <smmintrin.h>

#include "picture/colour_rows.h"

namespace {

// Offsets of eight chroma samples as eight int16 lanes.
inline __m128i Shifted(__m128i lo, __m128i hi) {
    // The arithmetic shift rounds towards minus infinity, so with the 32768 added by the caller
    // negative products round to nearest too. The pack keeps lo in lanes 0..3 and hi in lanes
    // 4..7, the order of the chroma samples.
    return _mm_packs_epi32(_mm_srai_epi32(lo, 16), _mm_srai_epi32(hi, 16));
}

// Turns 16 luma bytes into 64 output bytes. The offsets arrive already doubled, one lane per
// pixel: the 0 vectors serve pixels 0..7 and the 1 vectors pixels 8..15.
template <bool kBgrx>
inline void StoreRow(const uint8_t* pY, uint8_t* pD, __m128i offR0, __m128i offR1, __m128i offG0, __m128i offG1,
                     __m128i offB0, __m128i offB1) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pY));
    const __m128i y0 = _mm_unpacklo_epi8(y, zero);
    const __m128i y1 = _mm_unpackhi_epi8(y, zero);
    // Sums are still signed here: 250 + 114 = 364 packs to 255, and 10 - 114 = -104 packs to 0.
    const __m128i r = _mm_packus_epi16(_mm_add_epi16(y0, offR0), _mm_add_epi16(y1, offR1));
    const __m128i g = _mm_packus_epi16(_mm_add_epi16(y0, offG0), _mm_add_epi16(y1, offG1));
    const __m128i b = _mm_packus_epi16(_mm_add_epi16(y0, offB0), _mm_add_epi16(y1, offB1));
    // Only red and blue trade places between the two layouts; green is the second byte in both.
    const __m128i first = kBgrx ? b : r;
    const __m128i third = kBgrx ? r : b;
    const __m128i fg0 = _mm_unpacklo_epi8(first, g);
    const __m128i fg1 = _mm_unpackhi_epi8(first, g);
    // The zero interleaved here becomes the fourth byte of every pixel.
    const __m128i tz0 = _mm_unpacklo_epi8(third, zero);
    const __m128i tz1 = _mm_unpackhi_epi8(third, zero);
    __m128i* pOut = reinterpret_cast<__m128i*>(pD);
    // Joining 16-bit units puts (first, g) before (third, 0), four whole pixels a store and
    // already in picture order.
    _mm_storeu_si128(pOut + 0, _mm_unpacklo_epi16(fg0, tz0));
    _mm_storeu_si128(pOut + 1, _mm_unpackhi_epi16(fg0, tz0));
    _mm_storeu_si128(pOut + 2, _mm_unpacklo_epi16(fg1, tz1));
    _mm_storeu_si128(pOut + 3, _mm_unpackhi_epi16(fg1, tz1));
}

// One chroma row colours two luma rows. The loop has no tail: a count that is not a multiple of 8
// would still load and store a full step, past the end of the row.
template <bool kBgrx>
void PairRow(const uint8_t* pY0, const uint8_t* pY1, const uint8_t* pU, const uint8_t* pV, uint8_t* pD0, uint8_t* pD1,
             int32_t nPairs) {
    const __m128i c128 = _mm_set1_epi16(128);
    const __m128i round = _mm_set1_epi32(32768);
    const __m128i vToR = _mm_set1_epi32(yuv420::kVToR);
    // Negated so that both green products are summed before the one rounding; rounding each alone
    // could change the result by one.
    const __m128i vToG = _mm_set1_epi32(-yuv420::kVToG);
    const __m128i uToG = _mm_set1_epi32(-yuv420::kUToG);
    const __m128i uToB = _mm_set1_epi32(yuv420::kUToB);
    for (int32_t j = 0; j < nPairs; j += 8) {
        const __m128i u16 =
            _mm_sub_epi16(_mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pU + j))), c128);
        const __m128i v16 =
            _mm_sub_epi16(_mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pV + j))), c128);
        const __m128i uLo = _mm_cvtepi16_epi32(u16);
        // The widening takes only the low four lanes, so the upper four are moved down first.
        const __m128i uHi = _mm_cvtepi16_epi32(_mm_srli_si128(u16, 8));
        const __m128i vLo = _mm_cvtepi16_epi32(v16);
        const __m128i vHi = _mm_cvtepi16_epi32(_mm_srli_si128(v16, 8));
        // With a coefficient of 74711, v = 100 gives (7471100 + 32768) >> 16 = 114, and v = -100
        // gives -114.
        const __m128i offR =
            Shifted(_mm_add_epi32(_mm_mullo_epi32(vLo, vToR), round), _mm_add_epi32(_mm_mullo_epi32(vHi, vToR), round));
        const __m128i offG =
            Shifted(_mm_add_epi32(_mm_add_epi32(_mm_mullo_epi32(vLo, vToG), _mm_mullo_epi32(uLo, uToG)), round),
                    _mm_add_epi32(_mm_add_epi32(_mm_mullo_epi32(vHi, vToG), _mm_mullo_epi32(uHi, uToG)), round));
        const __m128i offB =
            Shifted(_mm_add_epi32(_mm_mullo_epi32(uLo, uToB), round), _mm_add_epi32(_mm_mullo_epi32(uHi, uToB), round));
        // Each chroma lane serves two neighbouring pixels.
        const __m128i offR0 = _mm_unpacklo_epi16(offR, offR), offR1 = _mm_unpackhi_epi16(offR, offR);
        const __m128i offG0 = _mm_unpacklo_epi16(offG, offG), offG1 = _mm_unpackhi_epi16(offG, offG);
        const __m128i offB0 = _mm_unpacklo_epi16(offB, offB), offB1 = _mm_unpackhi_epi16(offB, offB);
        // A chroma sample spans two luma bytes and eight output bytes: j = 8 starts at luma 16,
        // output byte 64.
        StoreRow<kBgrx>(pY0 + 2 * j, pD0 + 8 * j, offR0, offR1, offG0, offG1, offB0, offB1);
        StoreRow<kBgrx>(pY1 + 2 * j, pD1 + 8 * j, offR0, offR1, offG0, offG1, offB0, offB1);
    }
}

}  // namespace

void Yuv420PairRowRgbxSse41(const uint8_t* pY0, const uint8_t* pY1, const uint8_t* pU, const uint8_t* pV, uint8_t* pD0,
                            uint8_t* pD1, int32_t nPairs) {
    PairRow<false>(pY0, pY1, pU, pV, pD0, pD1, nPairs);
}

// Bytes per pixel are blue, green, red, zero.
void Yuv420PairRowBgrxSse41(const uint8_t* pY0, const uint8_t* pY1, const uint8_t* pU, const uint8_t* pV, uint8_t* pD0,
                            uint8_t* pD1, int32_t nPairs) {
    PairRow<true>(pY0, pY1, pU, pV, pD0, pD1, nPairs);
}
