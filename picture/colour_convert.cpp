// The colour conversion entries.
#include "picture/colour_convert.h"

#include <array>
#include <cstddef>

#include "picture/colour_rows.h"

namespace {

using yuv420::Clamp255;

// libjpeg's full-range YCbCr tables, indexed by the sample value.
struct JfifTables {
    std::array<int32_t, 256> nCrToR;  // (91881 (i - 128) + 32768) >> 16
    std::array<int32_t, 256> nCbToB;  // (116130 (i - 128) + 32768) >> 16
    // Holds the rounding half for the whole green sum, so nCrToG has none and the pair is rounded
    // once, after the addition.
    std::array<int32_t, 256> nCbToG;  // -22554 (i - 128) + 32768, still scaled
    std::array<int32_t, 256> nCrToG;  // -46802 (i - 128), still scaled
};

constexpr JfifTables MakeJfifTables() {
    JfifTables t{};
    for (int32_t i = 0; i < 256; ++i) {
        const int32_t x = i - 128;
        // The shift rounds towards minus infinity for negative values, which together with the
        // added half gives the nearest integer: i = 0 yields -179 and i = 255 yields 178.
        t.nCrToR[i] = (91881 * x + 32768) >> 16;
        t.nCbToB[i] = (116130 * x + 32768) >> 16;
        t.nCbToG[i] = -22554 * x + 32768;
        t.nCrToG[i] = -46802 * x;
    }
    return t;
}

constexpr JfifTables kJfif = MakeJfifTables();

}  // namespace

PicStatus Yuv420ToRgb32(const uint8_t* const pSrc[3], const int32_t nSrcStep[3], uint8_t* pDst, int32_t nDstStep,
                        int32_t nWidth, int32_t nHeight) {
    // The row set is fetched on each call, so a change in the CPU features in force takes effect
    // at the next picture. All argument checks are left to the shared driver.
    return Yuv420ConvertWithRows(ActiveYuv420Rows(), PixelOrder::Rgbx, pSrc, nSrcStep, pDst, nDstStep, nWidth, nHeight);
}

PicStatus Yuv420ToBgr24(const uint8_t* const pSrc[3], const int32_t nSrcStep[3], uint8_t* pDst, int32_t nDstStep,
                        int32_t nWidth, int32_t nHeight) {
    // Every row set has the plain row in its three-byte slot, so this conversion runs the same
    // code on any CPU.
    return Yuv420ConvertWithRows(ActiveYuv420Rows(), PixelOrder::Bgr, pSrc, nSrcStep, pDst, nDstStep, nWidth, nHeight);
}

PicStatus Yuv420ToBgr32(const uint8_t* const pSrc[3], const int32_t nSrcStep[3], uint8_t* pDst, int32_t nDstStep,
                        int32_t nWidth, int32_t nHeight) {
    return Yuv420ConvertWithRows(ActiveYuv420Rows(), PixelOrder::Bgrx, pSrc, nSrcStep, pDst, nDstStep, nWidth, nHeight);
}

PicStatus Ycbcr444ToBgr24(const uint8_t* const pSrc[3], int32_t nSrcStep, uint8_t* pDst, int32_t nDstStep,
                          int32_t nWidth, int32_t nHeight) {
    if (pSrc == nullptr || pDst == nullptr || pSrc[0] == nullptr || pSrc[1] == nullptr || pSrc[2] == nullptr) {
        return PIC_ERR_NULL_PTR;
    }
    // One step serves all three source planes. Unlike the other conversions here, this one refuses
    // negative steps, so bottom-up pictures cannot be passed.
    if (nSrcStep < 1 || nDstStep < 1) {
        return PIC_ERR_STEP;
    }
    if (nWidth < 1 || nHeight < 1) {
        return PIC_ERR_SIZE;
    }
    for (int32_t n = 0; n < nHeight; ++n) {
        // Widened before multiplying, so a large picture's offset is not limited to 32 bits where
        // pointers are wider.
        const std::ptrdiff_t nRow = static_cast<std::ptrdiff_t>(n) * nSrcStep;
        const uint8_t* pY = pSrc[0] + nRow;
        const uint8_t* pCb = pSrc[1] + nRow;
        const uint8_t* pCr = pSrc[2] + nRow;
        uint8_t* pD = pDst + static_cast<std::ptrdiff_t>(n) * nDstStep;
        for (int32_t x = 0; x < nWidth; ++x) {
            const int32_t y = pY[x];
            const uint8_t cb = pCb[x], cr = pCr[x];
            pD[3 * x + 0] = Clamp255(y + kJfif.nCbToB[cb]);
            // The two green terms are added while still scaled and shifted together; shifting each
            // alone could lose one. Y 81, Cb 90, Cr 240 gives -4352004 >> 16 = -67, so green is
            // 14; blue is also 14 and red 238.
            pD[3 * x + 1] = Clamp255(y + ((kJfif.nCbToG[cb] + kJfif.nCrToG[cr]) >> 16));
            pD[3 * x + 2] = Clamp255(y + kJfif.nCrToR[cr]);
        }
    }
    return PIC_OK;
}

PicStatus Ycbcr411ToBgr24(const uint8_t* const pSrc[3], const int32_t nSrcStep[3], uint8_t* pDst, int32_t nDstStep,
                          int32_t nWidth, int32_t nHeight) {
    if (pSrc == nullptr || pDst == nullptr || pSrc[0] == nullptr || pSrc[1] == nullptr || pSrc[2] == nullptr ||
        nSrcStep == nullptr) {
        return PIC_ERR_NULL_PTR;
    }
    // Four is the least width with a whole chroma group. A smaller one would make nGroups 0 and
    // the chroma index below -1.
    if (nWidth < 4 || nHeight < 1) {
        return PIC_ERR_SIZE;
    }
    // A width of 10 has 2 groups: pixels 0 to 3 use chroma 0, and pixels 4 to 9 use chroma 1.
    const int32_t nGroups = nWidth / 4;
    for (int32_t n = 0; n < nHeight; ++n) {
        const uint8_t* pY = pSrc[0] + static_cast<std::ptrdiff_t>(n) * nSrcStep[0];
        const uint8_t* pCb = pSrc[1] + static_cast<std::ptrdiff_t>(n) * nSrcStep[1];
        const uint8_t* pCr = pSrc[2] + static_cast<std::ptrdiff_t>(n) * nSrcStep[2];
        uint8_t* pD = pDst + static_cast<std::ptrdiff_t>(n) * nDstStep;
        for (int32_t x = 0; x < nWidth; ++x) {
            // The width mod 4 pixels at the end take the chroma of the group before them.
            const int32_t j = x / 4 < nGroups ? x / 4 : nGroups - 1;
            const int32_t cb = pCb[j] - 128, cr = pCr[j] - 128;
            // 1220704 is 76294 * 16, so Y 16 becomes zero. No rounding half is added: with neutral
            // chroma, Y 235 gives 16708386 >> 16 = 254.
            const int32_t y = 76294 * pY[x] - 1220704;
            pD[3 * x + 0] = Clamp255((y + 132186 * cb) >> 16);
            pD[3 * x + 1] = Clamp255((y - 25625 * cb - 53281 * cr) >> 16);
            pD[3 * x + 2] = Clamp255((y + 104595 * cr) >> 16);
        }
    }
    return PIC_OK;
}
