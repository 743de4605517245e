// The picture side of the control interface's Resize: quality codes to methods, default row
// steps, the equal-size copy and the call of the resize entries.
#pragma once

#include <cstdint>

#include "picture/pic_types.h"

// Quality codes 1, 2, 3 become RESIZE_NEAREST, RESIZE_CUBIC, RESIZE_LANCZOS; any other value is
// passed on unchanged (8 = area averaging, for instance).
ResizeMethod MapResizeQuality(uint8_t nInterpolation);

// Bytes of one row (width x 3 or x 4) raised to a multiple of 4, the step used when both given
// steps are 0.
int32_t DefaultResizeStep(uint16_t width, bool b24);

// Resizes the whole source into the whole destination: 1 when the primitive returns PIC_OK, else
// 0 (warnings included). bPixelSize24 non-zero: 3-byte pixels, else 4-byte pixels. Equal sizes
// copy the rows as they are, honouring the row steps.
int32_t ResizeControlPicture(uint8_t bPixelSize24, uint8_t nInterpolation, const uint8_t* pSrc, uint16_t srcWidth,
                             uint16_t srcHeight, uint8_t* pDst, uint16_t dstWidth, uint16_t dstHeight, int32_t nSrcStep,
                             int32_t nDstStep);
