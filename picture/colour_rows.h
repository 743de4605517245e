// Row functions of the 4:2:0 conversions: a plain reference and faster builds that must give the
// same bytes. The driver (colour_convert.cpp) checks arguments and walks the rows; these only
// convert whole 2 x 2 blocks.
#pragma once

#include <cstdint>

#include "picture/pic_types.h"

enum class PixelOrder : int32_t {
    Rgbx,  // 4 bytes R, G, B, 0; rounding term 32768 inside 2 x 2 blocks
    Bgrx,  // 4 bytes B, G, R, 0; rounding term 32768 inside 2 x 2 blocks
    Bgr,   // 3 bytes B, G, R; no rounding term
};

// Converts nPairs 2 x 2 blocks: picture rows pY0 and pY1 share chroma samples pU[j] and pV[j].
using Yuv420PairRowFn = void (*)(const uint8_t* pY0, const uint8_t* pY1, const uint8_t* pU, const uint8_t* pV,
                                 uint8_t* pD0, uint8_t* pD1, int32_t nPairs);

struct Yuv420RowSet {
    Yuv420PairRowFn pfnRgbx;
    Yuv420PairRowFn pfnBgrx;
    Yuv420PairRowFn pfnBgr;
};

// The plain rows, one pixel at a time.
const Yuv420RowSet& PlainYuv420Rows();
// The rows the entries use: the fastest the processor offers (CpuHas), plain where it has nothing.
const Yuv420RowSet& ActiveYuv420Rows();
// The vector rows of one instruction set when the processor has it (null members otherwise); they
// convert the blocks in groups of 8 (SSE4.1) or 16 (AVX2) and leave the rest to the plain rows.
enum class VectorLevel : int32_t { Sse41, Avx2 };
const Yuv420RowSet& VectorYuv420Rows(VectorLevel level);

// The 4:2:0 driver with a given row set, so tests can hold the row builds together.
PicStatus Yuv420ConvertWithRows(const Yuv420RowSet& rows, PixelOrder order, const uint8_t* const pSrc[3],
                                const int32_t nSrcStep[3], uint8_t* pDst, int32_t nDstStep, int32_t nWidth,
                                int32_t nHeight);

namespace yuv420 {
// 16.16 coefficients of the analogue-video conversion.
constexpr int32_t kVToR = 74711;   // 1.140
constexpr int32_t kVToG = 38076;   // 0.581, subtracted
constexpr int32_t kUToG = 25821;   // 0.394, subtracted
constexpr int32_t kUToB = 133169;  // 2.032

// (Y * 65536 + t) >> 16 equals Y + (t >> 16) because Y * 65536 has no fractional part, so each
// chroma sample gives three small offsets that its pixels add to their luma.
struct ChromaOffsets {
    int32_t nR, nG, nB;
};
inline ChromaOffsets Offsets(int32_t nU, int32_t nV, int32_t nRound) {
    const int32_t u = nU - 128;
    const int32_t v = nV - 128;
    return {(kVToR * v + nRound) >> 16, (-kVToG * v - kUToG * u + nRound) >> 16, (kUToB * u + nRound) >> 16};
}
inline uint8_t Clamp255(int32_t n) {
    return static_cast<uint8_t>(n < 0 ? 0 : (n > 255 ? 255 : n));
}
template <PixelOrder kOrder>
inline void StorePixel(uint8_t* pD, int32_t nY, const ChromaOffsets& c) {
    const uint8_t r = Clamp255(nY + c.nR);
    const uint8_t g = Clamp255(nY + c.nG);
    const uint8_t b = Clamp255(nY + c.nB);
    if constexpr (kOrder == PixelOrder::Rgbx) {
        pD[0] = r;
        pD[1] = g;
        pD[2] = b;
        pD[3] = 0;
    } else if constexpr (kOrder == PixelOrder::Bgrx) {
        pD[0] = b;
        pD[1] = g;
        pD[2] = r;
        pD[3] = 0;
    } else {
        pD[0] = b;
        pD[1] = g;
        pD[2] = r;
    }
}
constexpr int32_t PixelBytes(PixelOrder order) {
    return order == PixelOrder::Bgr ? 3 : 4;
}
constexpr int32_t BlockRound(PixelOrder order) {
    return order == PixelOrder::Bgr ? 0 : 32768;
}
}  // namespace yuv420
