/*
 * Routes 24-bit and 32-bit resize calls to the implementation for the current processor level.
 * Both entries get the shared level through LevelInForce, index their own row of the constant
 * table with it and return the chosen function's status unchanged. The level is read on every
 * call, so a change applies from the next one.
 */
#include "picture/resize_dispatch.h"

#include "picture/cpu_features.h"
#include "picture/resize_clones.h"
#include "picture/resize_driver.h"
#include "picture/resize_levels.h"

CpuLevel g_nCpuLevel = CPU_LEVEL_GENERIC;

// Position is the level, so entries must stay in CpuLevel order: level 2 picks the super_sse2
// driver.
const PrimitiveDispatchTable g_primitiveDispatch = {
    {&ResizePicture24Generic, &LevelEntry<super_sse::SuperSampleDriver, 3>,
     &LevelEntry<super_sse2::SuperSampleDriver, 3>, &LevelEntry<super_sse3::SuperSampleDriver, 3>},
    {&ResizePicture32Generic, &LevelEntry<super_sse::SuperSampleDriver, 4>,
     &LevelEntry<super_sse2::SuperSampleDriver, 4>, &LevelEntry<super_sse3::SuperSampleDriver, 4>},
};

namespace {

int LevelInForce() {
    const CpuLevel level = g_nCpuLevel;
    // CpuLevel is signed, so both bounds matter: -1 or 4 would index outside a four-entry row and
    // gives 0 instead.
    return level >= 0 && level < kCpuLevelCount ? level : CPU_LEVEL_GENERIC;
}

}  // namespace

bool ResizeByteShuffleRuns() {
#if defined(QDX_RESIZE_HAS_CLONES)
    // The loader picked the AVX2 clones on an AVX2 processor; a mask without AVX2 keeps them on
    // the unpacking, whose values are the same.
    static const bool bLoaderPickedAvx2 = __builtin_cpu_supports("avx2") != 0;
    // The processor is tested once, on the first call; CpuHas is asked again each time that test
    // passed.
    return bLoaderPickedAvx2 && CpuHas(CPU_FEATURE_AVX2);
#else
    return false;
#endif
}

PicStatus ResizePicture24(const uint8_t* pSrc, PicSize szSrc, int32_t nSrcStep, PicRect rcRegion, uint8_t* pDst,
                          int32_t nDstStep, PicSize szDst, double dXFactor, double dYFactor, int32_t nMethod) {
    // Arguments are forwarded unchecked.
    return g_primitiveDispatch.pfnResizePicture24[LevelInForce()](pSrc, szSrc, nSrcStep, rcRegion, pDst, nDstStep,
                                                                  szDst, dXFactor, dYFactor, nMethod);
}

PicStatus ResizePicture32(const uint8_t* pSrc, PicSize szSrc, int32_t nSrcStep, PicRect rcRegion, uint8_t* pDst,
                          int32_t nDstStep, PicSize szDst, double dXFactor, double dYFactor, int32_t nMethod) {
    return g_primitiveDispatch.pfnResizePicture32[LevelInForce()](pSrc, szSrc, nSrcStep, rcRegion, pDst, nDstStep,
                                                                  szDst, dXFactor, dYFactor, nMethod);
}
