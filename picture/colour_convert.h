// Planar luma/chroma pictures to interleaved 8-bit RGB pixels.
//
// Plane order in every plane array: 0 Y, 1 U (Cb), 2 V (Cr). Steps are signed byte distances; a
// negative step with a pointer to the plane's last row in memory makes it bottom-up.
#pragma once

#include <cstdint>

#include "picture/pic_types.h"

// 4:2:0 (chroma (w+1)/2 x (h+1)/2) with the analogue-video coefficients, in 16.16 fixed point.
// Checks: null plane array, null destination (-8); width, height below 1 (-6); a null plane or
// step array (-8).
PicStatus Yuv420ToRgb32(const uint8_t* const pSrc[3], const int32_t nSrcStep[3], uint8_t* pDst, int32_t nDstStep,
                        int32_t nWidth, int32_t nHeight);  // bytes R, G, B, 0
PicStatus Yuv420ToBgr24(const uint8_t* const pSrc[3], const int32_t nSrcStep[3], uint8_t* pDst, int32_t nDstStep,
                        int32_t nWidth, int32_t nHeight);  // bytes B, G, R

// The same arithmetic and rounding as Yuv420ToRgb32 with the bytes in the order B, G, R, 0: the
// order of the RGB32 samples the video pins deliver, so the JPEG path's red stays red.
PicStatus Yuv420ToBgr32(const uint8_t* const pSrc[3], const int32_t nSrcStep[3], uint8_t* pDst, int32_t nDstStep,
                        int32_t nWidth, int32_t nHeight);

// Full-range 4:4:4 (the JPEG File Interchange Format's conversion, libjpeg's tables), bytes B, G, R.
// Checks: null plane array, destination or plane (-8); a step below 1 (-14); a size below 1 (-6).
PicStatus Ycbcr444ToBgr24(const uint8_t* const pSrc[3], int32_t nSrcStep, uint8_t* pDst, int32_t nDstStep,
                          int32_t nWidth, int32_t nHeight);

// Studio-range 4:1:1 (chroma w/4 x h), bytes B, G, R.
// Checks: null plane array, destination, plane or step array (-8); width below 4, height below 1 (-6).
PicStatus Ycbcr411ToBgr24(const uint8_t* const pSrc[3], const int32_t nSrcStep[3], uint8_t* pDst, int32_t nDstStep,
                          int32_t nWidth, int32_t nHeight);
