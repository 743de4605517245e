/*
 * Turns a control-interface resize request into either a plain copy or one call of the 24-bit or
 * 32-bit resize entry. Equal sizes are settled first, so the quality code matters only when the
 * size changes.
 */
#include "picture/resize_control.h"

#include <cstring>

#include "picture/resize_dispatch.h"
#include "support/log.h"

ResizeMethod MapResizeQuality(uint8_t nInterpolation) {
    switch (nInterpolation) {
        case 1: return RESIZE_NEAREST;
        case 2: return RESIZE_CUBIC;
        case 3: return RESIZE_LANCZOS;
        // Codes 4, 8 and 16 arrive as the methods of the same value. RESIZE_LINEAR cannot be
        // reached, because its value 2 is taken by the cubic code.
        default: return nInterpolation;
    }
}

int32_t DefaultResizeStep(uint16_t width, bool b24) {
    // Formed in 32 bits: a 16-bit row size would wrap for rows of 65,536 bytes and more.
    const int32_t bytes = int32_t{width} * (b24 ? 3 : 4);
    // Five 3-byte pixels make 15 bytes and a step of 16.
    return (bytes + 3) & ~3;
}

int32_t ResizeControlPicture(uint8_t bPixelSize24, uint8_t nInterpolation, const uint8_t* pSrc, uint16_t srcWidth,
                             uint16_t srcHeight, uint8_t* pDst, uint16_t dstWidth, uint16_t dstHeight, int32_t nSrcStep,
                             int32_t nDstStep) {
    const bool b24 = bPixelSize24 != 0;
    if (pSrc == nullptr || pDst == nullptr) {
        WriteLog("???#%d PL: Resize null picture\n", __LINE__);
        return 0;
    }
    if (srcWidth == dstWidth && srcHeight == dstHeight) {
        const size_t rowBytes = size_t{srcWidth} * (b24 ? 3 : 4);
        // Here two zero steps mean rows without padding, unlike the scaling path below, which
        // raises them to a multiple of 4.
        if (nSrcStep == 0 && nDstStep == 0) {
            std::memcpy(pDst, pSrc, rowBytes * srcHeight);  // packed rows, as the host gave them
            return 1;
        }
        // Row by row with the given steps, so padded and bottom-up pictures copy correctly.
        for (int32_t r = 0; r < srcHeight; ++r) {
            // The 64-bit product keeps its sign, so a negative step walks upwards from the pointer
            // to the top row.
            std::memcpy(pDst + int64_t{r} * nDstStep, pSrc + int64_t{r} * nSrcStep, rowBytes);
        }
        return 1;
    }
    if (nSrcStep == 0 && nDstStep == 0) {
        nSrcStep = DefaultResizeStep(srcWidth, b24);
        nDstStep = DefaultResizeStep(dstWidth, b24);
    }
    const ResizeMethod method = MapResizeQuality(nInterpolation);
    const PicSize szSrc{srcWidth, srcHeight};
    const PicSize szDst{dstWidth, dstHeight};
    const PicRect region{0, 0, srcWidth, srcHeight};
    // The factors are destination over source: 640 to 480 gives 0.75.
    const double xFactor = static_cast<double>(dstWidth) / srcWidth;
    const double yFactor = static_cast<double>(dstHeight) / srcHeight;
    const PicStatus st =
        b24 ? ResizePicture24(pSrc, szSrc, nSrcStep, region, pDst, nDstStep, szDst, xFactor, yFactor, method)
            : ResizePicture32(pSrc, szSrc, nSrcStep, region, pDst, nDstStep, szDst, xFactor, yFactor, method);
    return st == PIC_OK ? 1 : 0;
}
