// The super-sampling shrink: area averaging of a region by factors of at most 1, generic build
// (the SSE, SSE2 and SSE3 builds are in picture/super_sse.h).
// SuperSampleDriver checks, clips and sizes the call; one SuperSampleKernel member per element
// type and layout sums the source area of each destination pixel and scales it by the factors.
#pragma once

#include <cstdint>

#include "picture/pic_types.h"

// Which ratios (source pixels per destination pixel) have a fraction.
typedef int32_t SuperSampleMode;
enum : SuperSampleMode {
    SUPER_MODE_WHOLE = 0,    // both whole: integer sums until the output
    SUPER_MODE_FRAC_Y = 1,   // x whole, y fractional
    SUPER_MODE_FRAC_X = 2,   // x fractional, y whole
    SUPER_MODE_FRAC_XY = 3,  // both fractional
};

// pSrc/pDst: the pictures' first bytes, or arrays of plane pointers when bPlanar is nonzero.
// Steps in bytes (signed). nLayout: interleaved 1 = C1, 4 = C4, other = C3 with nPixelStride;
// planar: 3 = three planes, other = four. Factors above 1 are refused (PIC_ERR_FACTOR); an unknown
// element type or a pixel stride narrower than the layout gives PIC_ERR_SIZE; a planar call stops
// at the first plane that fails.
PicStatus SuperSampleDriver(const void* pSrc, PicSize szSrc, int32_t nSrcStep, PicRect rcRegion, void* pDst,
                            int32_t nDstStep, PicSize szDst, double dXFactor, double dYFactor, int32_t nPixelStride,
                            int32_t nLayout, int32_t nElemType, int32_t bPlanar);

// What the driver hands to a kernel member.
struct SuperKernelArgs {
    const void* pSrc = nullptr;  // the region's first element
    void* pDst = nullptr;        // the destination's first element
    int32_t srcStep = 0;         // bytes
    int32_t dstStep = 0;         // bytes
    int32_t srcWidth = 0;        // used source width: pixels read per row, width of the work row
    int32_t dstWidth = 0;        // destination pixels written per row
    int32_t dstHeight = 0;       // destination rows written
    double xRatio = 1.0;         // source pixels per destination pixel, at least 1
    double yRatio = 1.0;         // source rows per destination row, at least 1
    double norm = 1.0;           // applied to every sum
    int32_t pixelStride = 0;     // C3 members: elements from one pixel to the next
    SuperSampleMode mode = SUPER_MODE_WHOLE;
    // Rows that may be read from pSrc on: no sum reaches past them or past srcWidth, so a ratio
    // a hair above a whole number never reads a row or pixel outside the region.
    int32_t srcRows = 0;
};

// Kernel members: PIC_OK, or PIC_ERR_NO_MEMORY when the work row cannot be allocated (nothing
// is written then). A mode outside 0..3 does nothing and returns PIC_OK.
PicStatus SuperSampleKernel_8u_C1(const SuperKernelArgs& a);
PicStatus SuperSampleKernel_8u_C3(const SuperKernelArgs& a);
PicStatus SuperSampleKernel_8u_C4(const SuperKernelArgs& a);
PicStatus SuperSampleKernel_16u_C1(const SuperKernelArgs& a);
PicStatus SuperSampleKernel_16u_C3(const SuperKernelArgs& a);
PicStatus SuperSampleKernel_16u_C4(const SuperKernelArgs& a);
PicStatus SuperSampleKernel_32f_C1(const SuperKernelArgs& a);
PicStatus SuperSampleKernel_32f_C3(const SuperKernelArgs& a);
PicStatus SuperSampleKernel_32f_C4(const SuperKernelArgs& a);

// The nine members of one processor-level build, by element type (ELEM_8U, ELEM_16U, ELEM_32F)
// and layout (C1, C3, C4). Every build's driver is the generic driver over its own set, so the
// builds hand their kernels the same extent, ratios, norm, used width and mode.
typedef PicStatus (*SuperKernelFn)(const SuperKernelArgs& a);
struct SuperKernelSet {
    SuperKernelFn pfn[3][3];
};
PicStatus SuperSampleDriverWith(const SuperKernelSet& kernels, const void* pSrc, PicSize szSrc, int32_t nSrcStep,
                                PicRect rcRegion, void* pDst, int32_t nDstStep, PicSize szDst, double dXFactor,
                                double dYFactor, int32_t nPixelStride, int32_t nLayout, int32_t nElemType,
                                int32_t bPlanar);

typedef PicStatus (*PfnSuperDriver)(const void* pSrc, PicSize szSrc, int32_t nSrcStep, PicRect rcRegion, void* pDst,
                                    int32_t nDstStep, PicSize szDst, double dXFactor, double dYFactor,
                                    int32_t nPixelStride, int32_t nLayout, int32_t nElemType, int32_t bPlanar);
// The driver of a build with the kernel set Kernels.
template <const SuperKernelSet& Kernels>
PicStatus SuperSampleDriverOver(const void* pSrc, PicSize szSrc, int32_t nSrcStep, PicRect rcRegion, void* pDst,
                                int32_t nDstStep, PicSize szDst, double dXFactor, double dYFactor, int32_t nPixelStride,
                                int32_t nLayout, int32_t nElemType, int32_t bPlanar) {
    return SuperSampleDriverWith(Kernels, pSrc, szSrc, nSrcStep, rcRegion, pDst, nDstStep, szDst, dXFactor, dYFactor,
                                 nPixelStride, nLayout, nElemType, bPlanar);
}

// Test seam: the kernel the driver calls for (element type, layout 1/3/4) can be replaced to see
// the values the driver hands over (in every build's driver); nullptr restores the real members.
void SetSuperKernelHookForTest(SuperKernelFn pfn);
