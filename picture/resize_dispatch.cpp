#include "picture/resize_dispatch.h"

#include <atomic>

#include "picture/resize_clones.h"
#include "picture/resize_driver.h"
#include "picture/resize_levels.h"

CpuLevel g_nCpuLevel = CPU_LEVEL_GENERIC;

const PrimitiveDispatchTable g_primitiveDispatch = {
    {&ResizePicture24Generic, &LevelEntry<&super_sse::SuperSampleDriver, 3>,
     &LevelEntry<&super_sse2::SuperSampleDriver, 3>, &LevelEntry<&super_sse3::SuperSampleDriver, 3>},
    {&ResizePicture32Generic, &LevelEntry<&super_sse::SuperSampleDriver, 4>,
     &LevelEntry<&super_sse2::SuperSampleDriver, 4>, &LevelEntry<&super_sse3::SuperSampleDriver, 4>},
};

namespace {

std::atomic<bool> g_bPlainGatherForTest{false};

bool ProcessorRunsAvx2Clones()
{
#if defined(QDX_RESIZE_HAS_CLONES)
    static const bool run = __builtin_cpu_supports("avx2") != 0;
    return run;
#else
    return false;
#endif
}

int LevelInForce()
{
    const CpuLevel level = g_nCpuLevel;
    return level >= 0 && level < kCpuLevelCount ? level : CPU_LEVEL_GENERIC;
}

}  // namespace

bool ResizeByteShuffleRuns()
{
    return !g_bPlainGatherForTest.load(std::memory_order_relaxed) && ProcessorRunsAvx2Clones();
}

void SetResizePlainGatherForTest(bool plain)
{
    g_bPlainGatherForTest.store(plain, std::memory_order_relaxed);
}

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
