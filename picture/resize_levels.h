// The resize entries of the SSE, SSE2 and SSE3 processor levels: RESIZE_SUPER with both factors at
// most 1.0 goes to that level's super-sampling driver, everything else exactly as the generic
// entries do. Reached through PrimitiveDispatchTable, whose level stays CPU_LEVEL_GENERIC; its
// rows name the instances, e.g. LevelEntry<super_sse2::SuperSampleDriver, 3> for 3-byte pixels.
#pragma once

#include <cstdint>

#include "picture/pic_types.h"
#include "picture/resize_driver.h"
#include "picture/super_sse.h"

// The generic entries' own test: a NaN factor fails it and goes on to ResizeDriver.
template <PfnSuperDriver Super, int Channels>
PicStatus LevelEntry(const uint8_t* pSrc, PicSize szSrc, int32_t nSrcStep, PicRect rc, uint8_t* pDst, int32_t nDstStep,
                     PicSize szDst, double dXFactor, double dYFactor, int32_t nMethod) {
    if (nMethod == RESIZE_SUPER && dXFactor <= 1.0 && dYFactor <= 1.0) {
        return Super(pSrc, szSrc, nSrcStep, rc, pDst, nDstStep, szDst, dXFactor, dYFactor, Channels, Channels, ELEM_8U,
                     0);
    }
    return Channels == 3
               ? ResizePicture24Generic(pSrc, szSrc, nSrcStep, rc, pDst, nDstStep, szDst, dXFactor, dYFactor, nMethod)
               : ResizePicture32Generic(pSrc, szSrc, nSrcStep, rc, pDst, nDstStep, szDst, dXFactor, dYFactor, nMethod);
}
