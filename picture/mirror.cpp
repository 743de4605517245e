// Mirror of 3-byte pictures: the source is read top row first, each row left to right; the axis
// decides where each pixel lands.
#include "picture/mirror.h"

#include <cstddef>
#include <cstring>

PicStatus MirrorPicture24(const uint8_t* pSrc, int32_t nSrcStep, uint8_t* pDst, int32_t nDstStep, int32_t nWidth,
                          int32_t nHeight, int32_t nAxis) {
    if (pSrc == nullptr || pDst == nullptr) {
        return PIC_ERR_NULL_PTR;
    }
    if (nWidth < 1 || nHeight < 1) {
        return PIC_ERR_SIZE;
    }
    if (nAxis < 0 || nAxis > 2) {
        return PIC_ERR_MIRROR_AXIS;
    }
    const std::size_t nRowBytes = 3 * static_cast<std::size_t>(nWidth);
    for (int32_t r = 0; r < nHeight; ++r) {
        const uint8_t* pS = pSrc + static_cast<std::ptrdiff_t>(r) * nSrcStep;
        const int32_t nDstRow = nAxis == 1 ? r : nHeight - 1 - r;
        uint8_t* pD = pDst + static_cast<std::ptrdiff_t>(nDstRow) * nDstStep;
        if (nAxis == 0) {
            std::memcpy(pD, pS, nRowBytes);
            continue;
        }
        uint8_t* pBack = pD + nRowBytes - 3;
        for (int32_t c = 0; c < nWidth; ++c, pS += 3, pBack -= 3) {
            pBack[0] = pS[0];
            pBack[1] = pS[1];
            pBack[2] = pS[2];
        }
    }
    return PIC_OK;
}
