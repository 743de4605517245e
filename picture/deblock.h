// The MPEG-4 Visual post-filter on one 8-pixel stretch of an 8 x 8 block edge, in place.
//
// A filter line is 10 samples s0..s9 across the edge; the pointer addresses s5 (the first pixel
// after the edge) of the first line. Checks: null pointer (-8), then QP outside 1..31 (-192).
// The caller guarantees that all 8 lines of 10 samples lie inside the plane.
#pragma once

#include <cstdint>

#include "picture/pic_types.h"

// Edge between two columns: line r is the 10 bytes at offsets -5..+4 of pointer + r * step.
PicStatus DeblockVerticalEdge(uint8_t* pSrcDst, int32_t nStep, int32_t nQP, int32_t nThr1, int32_t nThr2);
// Edge between two rows: line c is the bytes at pointer + c + k * step, k = -5..+4.
PicStatus DeblockHorizontalEdge(uint8_t* pSrcDst, int32_t nStep, int32_t nQP, int32_t nThr1, int32_t nThr2);
