// Plain 4:2:0 rows, the choice of the faster rows, and the driver that walks a picture.
#include "picture/colour_rows.h"

#include <cstddef>

#include "picture/cpu_features.h"
#include "picture/simd/colour_rows_avx2.h"
#include "picture/simd/colour_rows_sse41.h"

namespace {

using namespace yuv420;

// Converts two luma rows that share one chroma row, nPairs blocks of 2 x 2 pixels. It reads 2 *
// nPairs luma samples from each row and does nothing for zero pairs. An odd last column is left to
// the caller.
template <PixelOrder kOrder>
void PlainPairRow(const uint8_t* pY0, const uint8_t* pY1, const uint8_t* pU, const uint8_t* pV, uint8_t* pD0,
                  uint8_t* pD1, int32_t nPairs) {
    constexpr int32_t kBytes = PixelBytes(kOrder);
    for (int32_t j = 0; j < nPairs; ++j) {
        // One chroma sample, its products computed once for the four pixels of its block.
        const ChromaOffsets c = Offsets(pU[j], pV[j], BlockRound(kOrder));
        // Block j covers pixels 2j and 2j + 1 of both rows; at three bytes a pixel, block 3 starts
        // at byte 18 of each output row.
        StorePixel<kOrder>(pD0 + (2 * j) * kBytes, pY0[2 * j], c);
        StorePixel<kOrder>(pD0 + (2 * j + 1) * kBytes, pY0[2 * j + 1], c);
        StorePixel<kOrder>(pD1 + (2 * j) * kBytes, pY1[2 * j], c);
        StorePixel<kOrder>(pD1 + (2 * j + 1) * kBytes, pY1[2 * j + 1], c);
    }
}

// The vector rows take whole groups of kGroup blocks; the plain row finishes the row.
template <PixelOrder kOrder, Yuv420PairRowFn pfnVector, int32_t kGroup>
void VectorPairRow(const uint8_t* pY0, const uint8_t* pY1, const uint8_t* pU, const uint8_t* pV, uint8_t* pD0,
                   uint8_t* pD1, int32_t nPairs) {
    constexpr int32_t kBytes = PixelBytes(kOrder);
    // With groups of 16, 45 pairs split into 32 for the vector row and 13 for the plain one. A row
    // shorter than one group never reaches the vector code.
    const int32_t nWhole = nPairs - nPairs % kGroup;
    if (nWhole > 0) {
        pfnVector(pY0, pY1, pU, pV, pD0, pD1, nWhole);
    }
    if (nWhole < nPairs) {
        // Luma and output advance two pixels for each block while chroma advances one sample, so
        // the remainder in that example starts at pixel 64 and chroma sample 32.
        const std::ptrdiff_t nPix = 2 * static_cast<std::ptrdiff_t>(nWhole);
        PlainPairRow<kOrder>(pY0 + nPix, pY1 + nPix, pU + nWhole, pV + nWhole, pD0 + nPix * kBytes, pD1 + nPix * kBytes,
                             nPairs - nWhole);
    }
}

// The entries are positional and all have the same function type, so a swapped pair would compile
// and only show as wrong bytes in the picture.
const Yuv420RowSet kPlainRows = {&PlainPairRow<PixelOrder::Rgbx>, &PlainPairRow<PixelOrder::Bgrx>,
                                 &PlainPairRow<PixelOrder::Bgr>};

// The group size must match what the vector function handles at a time: 8 blocks, or 16 pixels of
// each row.
const Yuv420RowSet kSse41Rows = {
    &VectorPairRow<PixelOrder::Rgbx, &Yuv420PairRowRgbxSse41, 8>,
    &VectorPairRow<PixelOrder::Bgrx, &Yuv420PairRowBgrxSse41, 8>,
    &PlainPairRow<PixelOrder::Bgr>,
};

const Yuv420RowSet kAvx2Rows = {
    &VectorPairRow<PixelOrder::Rgbx, &Yuv420PairRowRgbxAvx2, 16>,
    &VectorPairRow<PixelOrder::Bgrx, &Yuv420PairRowBgrxAvx2, 16>,
    &PlainPairRow<PixelOrder::Bgr>,
};

// Stands for a level the CPU lacks. ConvertPicture calls its row function without a null test, so
// callers must check the entries before converting with this set.
const Yuv420RowSet kNoVectorRows = {nullptr, nullptr, nullptr};

bool HasSse41() {
    return CpuHas(CPU_FEATURE_SSE41);
}
bool HasAvx2() {
    return CpuHas(CPU_FEATURE_AVX2);
}

// Chosen at every conversion from the features in force (a test may mask some away).
const Yuv420RowSet& ChooseRows() {
    // The widest level is tested first, since a CPU with AVX2 normally reports SSE4.1 as well.
    return HasAvx2() ? kAvx2Rows : (HasSse41() ? kSse41Rows : kPlainRows);
}

// An edge pixel that does not belong to a whole 2 x 2 block: no rounding term.
template <PixelOrder kOrder>
void EdgePixel(uint8_t* pD, uint8_t nY, uint8_t nU, uint8_t nV) {
    StorePixel<kOrder>(pD, nY, Offsets(nU, nV, 0));
}

// Splits the picture into 2 x 2 blocks, an odd last column and an odd last row. A 5 x 3 picture
// has one pass of two blocks with column 4 added to both rows, then row 2 pixel by pixel, ending
// with the corner. pfnPairs must produce the same pixel layout as kOrder, or the edges and the
// interior would disagree.
template <PixelOrder kOrder>
void ConvertPicture(Yuv420PairRowFn pfnPairs, const uint8_t* const pSrc[3], const int32_t nSrcStep[3], uint8_t* pDst,
                    int32_t nDstStep, int32_t nWidth, int32_t nHeight) {
    constexpr std::ptrdiff_t kBytes = PixelBytes(kOrder);
    // Pointer-width signed steps keep the row products from overflowing on 64-bit hosts and let
    // negative steps walk a bottom-up picture.
    const std::ptrdiff_t nYStep = nSrcStep[0], nUStep = nSrcStep[1], nVStep = nSrcStep[2];
    const std::ptrdiff_t nDStep = nDstStep;
    const int32_t nPairs = nWidth / 2;
    const int32_t nLast = nWidth - 1;        // the odd column, when there is one
    // Chroma planes are rounded up, so this index exists when the width is odd: width 5 has chroma
    // columns 0 to 2, and column 4 uses the last.
    const int32_t nLastChroma = nWidth / 2;  // its chroma sample
    for (int32_t k = 0; k < nHeight / 2; ++k) {
        const uint8_t* pY0 = pSrc[0] + 2 * k * nYStep;
        const uint8_t* pY1 = pY0 + nYStep;
        const uint8_t* pU = pSrc[1] + k * nUStep;
        const uint8_t* pV = pSrc[2] + k * nVStep;
        uint8_t* pD0 = pDst + 2 * k * nDStep;
        uint8_t* pD1 = pD0 + nDStep;
        // A picture one pixel wide passes zero pairs here; its only column is then written by the
        // edge code below.
        pfnPairs(pY0, pY1, pU, pV, pD0, pD1, nPairs);
        if (nWidth & 1) {
            EdgePixel<kOrder>(pD0 + nLast * kBytes, pY0[nLast], pU[nLastChroma], pV[nLastChroma]);
            EdgePixel<kOrder>(pD1 + nLast * kBytes, pY1[nLast], pU[nLastChroma], pV[nLastChroma]);
        }
    }
    // The pair functions need two luma rows, so the last row of an odd height is done here, with
    // its own chroma row and a zero rounding term.
    if (nHeight & 1) {
        const int32_t k = nHeight / 2;
        const uint8_t* pY = pSrc[0] + (nHeight - 1) * nYStep;
        const uint8_t* pU = pSrc[1] + k * nUStep;
        const uint8_t* pV = pSrc[2] + k * nVStep;
        uint8_t* pD = pDst + (nHeight - 1) * nDStep;
        for (int32_t j = 0; j < nPairs; ++j) {
            const ChromaOffsets c = Offsets(pU[j], pV[j], 0);
            StorePixel<kOrder>(pD + (2 * j) * kBytes, pY[2 * j], c);
            StorePixel<kOrder>(pD + (2 * j + 1) * kBytes, pY[2 * j + 1], c);
        }
        if (nWidth & 1) {
            EdgePixel<kOrder>(pD + nLast * kBytes, pY[nLast], pU[nLastChroma], pV[nLastChroma]);
        }
    }
}

}  // namespace

const Yuv420RowSet& PlainYuv420Rows() {
    return kPlainRows;
}

const Yuv420RowSet& ActiveYuv420Rows() {
    return ChooseRows();
}

// Gives access to one particular level regardless of which one ActiveYuv420Rows would pick, but
// still only if the CPU features in force include it.
const Yuv420RowSet& VectorYuv420Rows(VectorLevel level) {
    switch (level) {
        case VectorLevel::Sse41: return HasSse41() ? kSse41Rows : kNoVectorRows;
        case VectorLevel::Avx2: return HasAvx2() ? kAvx2Rows : kNoVectorRows;
    }
    return kNoVectorRows;
}

PicStatus Yuv420ConvertWithRows(const Yuv420RowSet& rows, PixelOrder order, const uint8_t* const pSrc[3],
                                const int32_t nSrcStep[3], uint8_t* pDst, int32_t nDstStep, int32_t nWidth,
                                int32_t nHeight) {
    if (pSrc == nullptr || pDst == nullptr) {
        return PIC_ERR_NULL_PTR;
    }
    // The size test sits between the two pointer tests, so a zero width together with a null plane
    // reports PIC_ERR_SIZE.
    if (nWidth < 1 || nHeight < 1) {
        return PIC_ERR_SIZE;
    }
    if (pSrc[0] == nullptr || pSrc[1] == nullptr || pSrc[2] == nullptr) {
        return PIC_ERR_NULL_PTR;
    }
    // Not one of the documented checks, but a null step array would be read at once.
    if (nSrcStep == nullptr) {
        return PIC_ERR_NULL_PTR;
    }
    // Each case pairs a template order with the matching member of the row set, which keeps edge
    // pixels and block pixels in one layout.
    switch (order) {
        case PixelOrder::Rgbx:
            ConvertPicture<PixelOrder::Rgbx>(rows.pfnRgbx, pSrc, nSrcStep, pDst, nDstStep, nWidth, nHeight);
            break;
        case PixelOrder::Bgrx:
            ConvertPicture<PixelOrder::Bgrx>(rows.pfnBgrx, pSrc, nSrcStep, pDst, nDstStep, nWidth, nHeight);
            break;
        case PixelOrder::Bgr:
            ConvertPicture<PixelOrder::Bgr>(rows.pfnBgr, pSrc, nSrcStep, pDst, nDstStep, nWidth, nHeight);
            break;
    }
    return PIC_OK;
}
