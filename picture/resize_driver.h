// The main resize driver (nearest, linear, cubic, Lanczos) and the generic build of the two resize
// entries. Callers go through ResizePicture24/ResizePicture32 (picture/resize_dispatch.h).
#pragma once

#include <cstdint>

#include "picture/pic_types.h"

// Checks the call, lowers the method for tiny source pictures, clips the region, fixes the
// destination extent, fills the coordinate and weight tables and runs one row kernel. Steps are
// in bytes and may be negative (bottom-up pictures). Planar: pSrc and pDst are arrays of 3
// (nChannels 3) or 4 plane pointers sharing one step. bScaleFactors 0: the factors are source
// distances between destination pixels instead of scale factors. Interleaved layouts: nChannels 1,
// 3 at a pixel stride of 3 or 4, or 4 at 4; others and unknown element types give PIC_ERR_SIZE.
PicStatus ResizeDriver(const void* pSrc, PicSize szSrc, int32_t nSrcStep, PicRect rcRegion, void* pDst,
                       int32_t nDstStep, PicSize szDst, double dXFactor, double dYFactor, double dXShift,
                       double dYShift, int32_t nPixelStride, int32_t nChannels, int32_t nElemType, int32_t bPlanar,
                       int32_t nMethod, int32_t bScaleFactors);

// Generic build of the entries: RESIZE_SUPER with both factors at most 1.0 goes to the
// super-sampling shrink, everything else to ResizeDriver (3-byte or 4-byte pixels).
PicStatus ResizePicture24Generic(const uint8_t* pSrc, PicSize szSrc, int32_t nSrcStep, PicRect rcRegion, uint8_t* pDst,
                                 int32_t nDstStep, PicSize szDst, double dXFactor, double dYFactor, int32_t nMethod);
PicStatus ResizePicture32Generic(const uint8_t* pSrc, PicSize szSrc, int32_t nSrcStep, PicRect rcRegion, uint8_t* pDst,
                                 int32_t nDstStep, PicSize szDst, double dXFactor, double dYFactor, int32_t nMethod);
