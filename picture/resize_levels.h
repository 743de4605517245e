// The resize entries of the SSE, SSE2 and SSE3 processor levels: RESIZE_SUPER with both factors at
// most 1.0 goes to that level's super-sampling driver, everything else exactly as the generic
// entries do. Reached through PrimitiveDispatchTable, whose level stays CPU_LEVEL_GENERIC.
#pragma once

#include <cstdint>

#include "picture/pic_types.h"

PicStatus ResizePicture24Sse(const uint8_t* pSrc, PicSize szSrc, int32_t nSrcStep, PicRect rcRegion,
                             uint8_t* pDst, int32_t nDstStep, PicSize szDst, double dXFactor,
                             double dYFactor, int32_t nMethod);
PicStatus ResizePicture32Sse(const uint8_t* pSrc, PicSize szSrc, int32_t nSrcStep, PicRect rcRegion,
                             uint8_t* pDst, int32_t nDstStep, PicSize szDst, double dXFactor,
                             double dYFactor, int32_t nMethod);
PicStatus ResizePicture24Sse2(const uint8_t* pSrc, PicSize szSrc, int32_t nSrcStep, PicRect rcRegion,
                              uint8_t* pDst, int32_t nDstStep, PicSize szDst, double dXFactor,
                              double dYFactor, int32_t nMethod);
PicStatus ResizePicture32Sse2(const uint8_t* pSrc, PicSize szSrc, int32_t nSrcStep, PicRect rcRegion,
                              uint8_t* pDst, int32_t nDstStep, PicSize szDst, double dXFactor,
                              double dYFactor, int32_t nMethod);
PicStatus ResizePicture24Sse3(const uint8_t* pSrc, PicSize szSrc, int32_t nSrcStep, PicRect rcRegion,
                              uint8_t* pDst, int32_t nDstStep, PicSize szDst, double dXFactor,
                              double dYFactor, int32_t nMethod);
PicStatus ResizePicture32Sse3(const uint8_t* pSrc, PicSize szSrc, int32_t nSrcStep, PicRect rcRegion,
                              uint8_t* pDst, int32_t nDstStep, PicSize szDst, double dXFactor,
                              double dYFactor, int32_t nMethod);
