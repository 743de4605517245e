// Copies a picture of 3-byte pixels into a second picture, turned upside down (axis 0), mirrored
// left to right (axis 1) or both (axis 2). Source and destination must not overlap.
// Checks: null source, then null destination (-8); width, then height below 1 (-6); axis (-21).
#pragma once

#include <cstdint>

#include "picture/pic_types.h"

PicStatus MirrorPicture24(const uint8_t* pSrc, int32_t nSrcStep, uint8_t* pDst, int32_t nDstStep, int32_t nWidth,
                          int32_t nHeight, int32_t nAxis);
