/*
 * Routes 8-bit resize calls for 3- and 4-byte pixels to one of two paths. Each public entry fixes
 * a super-sampling driver and a channel count as template arguments of LevelEntry, which looks at
 * the method and both factors and makes a single tail call. Super-sampling without enlargement on
 * either axis runs the SSE, SSE2 or SSE3 driver; the rest falls to the generic entry of the same
 * pixel size. No state is kept between calls, and the callee's PicStatus comes back unchanged.
 */
#include "picture/resize_levels.h"

#include "picture/resize_driver.h"
#include "picture/super_sse.h"

namespace {

// Serves as a template parameter type, so the driver is fixed at compile time and must match this
// signature exactly. The untyped pixel pointers are why the element type travels separately in
// nElemType.
typedef PicStatus (*PfnSuperDriver)(const void* pSrc, PicSize szSrc, int32_t nSrcStep, PicRect rcRegion,
                                    void* pDst, int32_t nDstStep, PicSize szDst, double dXFactor,
                                    double dYFactor, int32_t nPixelStride, int32_t nLayout,
                                    int32_t nElemType, int32_t bPlanar);

// The generic entries' own test: a NaN factor fails it and goes on to ResizeDriver.
template <PfnSuperDriver Super, int Channels>
PicStatus LevelEntry(const uint8_t* pSrc, PicSize szSrc, int32_t nSrcStep, PicRect rc, uint8_t* pDst,
                     int32_t nDstStep, PicSize szDst, double dXFactor, double dYFactor, int32_t nMethod)
{
    // Both axes must pass: factors 0.5 and 1.0 take the driver, 0.5 and 1.5 do not. There is no
    // lower bound here, so zero and negative factors also reach the driver.
    if (nMethod == RESIZE_SUPER && dXFactor <= 1.0 && dYFactor <= 1.0) {
        // Channels fills both nPixelStride and nLayout, since these pixels are packed with no
        // spare element; the final 0 is bPlanar.
        return Super(pSrc, szSrc, nSrcStep, rc, pDst, nDstStep, szDst, dXFactor, dYFactor, Channels,
                     Channels, ELEM_8U, 0);
    }
    // Channels is a constant, so each instance keeps one branch. Any count other than 3 would
    // select the 32-bit entry.
    return Channels == 3 ? ResizePicture24Generic(pSrc, szSrc, nSrcStep, rc, pDst, nDstStep, szDst, dXFactor,
                                                  dYFactor, nMethod)
                         : ResizePicture32Generic(pSrc, szSrc, nSrcStep, rc, pDst, nDstStep, szDst, dXFactor,
                                                  dYFactor, nMethod);
}

}  // namespace

// Differs from the SSE2 and SSE3 versions only in the driver's namespace; calls that fail the
// super-sampling test end in the same generic function at all three levels.
PicStatus ResizePicture24Sse(const uint8_t* pSrc, PicSize szSrc, int32_t nSrcStep, PicRect rcRegion,
                             uint8_t* pDst, int32_t nDstStep, PicSize szDst, double dXFactor,
                             double dYFactor, int32_t nMethod)
{
    return LevelEntry<&super_sse::SuperSampleDriver, 3>(pSrc, szSrc, nSrcStep, rcRegion, pDst, nDstStep, szDst,
                                                        dXFactor, dYFactor, nMethod);
}
PicStatus ResizePicture32Sse(const uint8_t* pSrc, PicSize szSrc, int32_t nSrcStep, PicRect rcRegion,
                             uint8_t* pDst, int32_t nDstStep, PicSize szDst, double dXFactor,
                             double dYFactor, int32_t nMethod)
{
    return LevelEntry<&super_sse::SuperSampleDriver, 4>(pSrc, szSrc, nSrcStep, rcRegion, pDst, nDstStep, szDst,
                                                        dXFactor, dYFactor, nMethod);
}
PicStatus ResizePicture24Sse2(const uint8_t* pSrc, PicSize szSrc, int32_t nSrcStep, PicRect rcRegion,
                              uint8_t* pDst, int32_t nDstStep, PicSize szDst, double dXFactor,
                              double dYFactor, int32_t nMethod)
{
    return LevelEntry<&super_sse2::SuperSampleDriver, 3>(pSrc, szSrc, nSrcStep, rcRegion, pDst, nDstStep, szDst,
                                                         dXFactor, dYFactor, nMethod);
}
// The 4 must agree with the caller's pixel size, as it sets the driver's stride and picks the
// generic fallback.
PicStatus ResizePicture32Sse2(const uint8_t* pSrc, PicSize szSrc, int32_t nSrcStep, PicRect rcRegion,
                              uint8_t* pDst, int32_t nDstStep, PicSize szDst, double dXFactor,
                              double dYFactor, int32_t nMethod)
{
    return LevelEntry<&super_sse2::SuperSampleDriver, 4>(pSrc, szSrc, nSrcStep, rcRegion, pDst, nDstStep, szDst,
                                                         dXFactor, dYFactor, nMethod);
}
PicStatus ResizePicture24Sse3(const uint8_t* pSrc, PicSize szSrc, int32_t nSrcStep, PicRect rcRegion,
                              uint8_t* pDst, int32_t nDstStep, PicSize szDst, double dXFactor,
                              double dYFactor, int32_t nMethod)
{
    return LevelEntry<&super_sse3::SuperSampleDriver, 3>(pSrc, szSrc, nSrcStep, rcRegion, pDst, nDstStep, szDst,
                                                         dXFactor, dYFactor, nMethod);
}
PicStatus ResizePicture32Sse3(const uint8_t* pSrc, PicSize szSrc, int32_t nSrcStep, PicRect rcRegion,
                              uint8_t* pDst, int32_t nDstStep, PicSize szDst, double dXFactor,
                              double dYFactor, int32_t nMethod)
{
    return LevelEntry<&super_sse3::SuperSampleDriver, 4>(pSrc, szSrc, nSrcStep, rcRegion, pDst, nDstStep, szDst,
                                                         dXFactor, dYFactor, nMethod);
}
