#include "picture/resize_dispatch.h"

#include "picture/resize_driver.h"
#include "picture/resize_levels.h"

CpuLevel g_nCpuLevel = CPU_LEVEL_GENERIC;

const PrimitiveDispatchTable g_primitiveDispatch = {
    {&ResizePicture24Generic, &ResizePicture24Sse, &ResizePicture24Sse2, &ResizePicture24Sse3},
    {&ResizePicture32Generic, &ResizePicture32Sse, &ResizePicture32Sse2, &ResizePicture32Sse3},
};

namespace {

int LevelInForce()
{
    const CpuLevel level = g_nCpuLevel;
    return level >= 0 && level < kCpuLevelCount ? level : CPU_LEVEL_GENERIC;
}

}  // namespace

PicStatus ResizePicture24(const uint8_t* pSrc, PicSize szSrc, int32_t nSrcStep, PicRect rcRegion,
                          uint8_t* pDst, int32_t nDstStep, PicSize szDst, double dXFactor,
                          double dYFactor, int32_t nMethod)
{
    return g_primitiveDispatch.pfnResizePicture24[LevelInForce()](
        pSrc, szSrc, nSrcStep, rcRegion, pDst, nDstStep, szDst, dXFactor, dYFactor, nMethod);
}

PicStatus ResizePicture32(const uint8_t* pSrc, PicSize szSrc, int32_t nSrcStep, PicRect rcRegion,
                          uint8_t* pDst, int32_t nDstStep, PicSize szDst, double dXFactor,
                          double dYFactor, int32_t nMethod)
{
    return g_primitiveDispatch.pfnResizePicture32[LevelInForce()](
        pSrc, szSrc, nSrcStep, rcRegion, pDst, nDstStep, szDst, dXFactor, dYFactor, nMethod);
}
