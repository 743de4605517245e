// The steps both resize drivers (the main one and the super-sampling shrink) take alike, each
// once: the first checks of a call, the clipping of its region, the destination extent of a
// scale factor and the presence of a planar call's planes.
#pragma once

#include <cstdint>

#include "picture/pic_types.h"

// In this order: a null picture (PIC_ERR_NULL_PTR); a source size or region below 1 or a region
// origin below 0 (PIC_ERR_SIZE); a region that starts outside the source (PIC_WARN_NO_OVERLAP);
// a destination size below 1 (PIC_ERR_SIZE). PIC_OK when none applies.
PicStatus CheckPictureCall(const void* pSrc, PicSize szSrc, PicRect rcRegion, const void* pDst, PicSize szDst);

// The region cut to the source picture, summed in 64 bits so that a huge region cannot wrap.
void ClipRegion(PicSize szSrc, PicRect* pRegion);

// The destination extent of a region of the given length scaled by factor: the destination size
// at most, 1 for a product from 0.5 on, PIC_ERR_EMPTY_RESULT below 0.5. The comparisons are made
// in double (with a guard of 1e-7) before anything is converted.
PicStatus ScaledExtent(int32_t nRegion, double dFactor, int32_t nDstSize, int32_t* pnExtent);

// Every one of the nPlanes source and destination planes of a planar call is there.
bool PlanesPresent(const void* pSrc, const void* pDst, int nPlanes);
