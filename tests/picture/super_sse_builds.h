// The processor-level builds of the super-sampling shrink as the tests see them: which processor
// feature each needs (a build the processor lacks is never called), its driver, its kernels and
// the arithmetic of the scalar model that describes it.
#pragma once

#include <vector>

#include "picture/cpu_features.h"
#include "picture/super_sse.h"
#include "tests/picture/super_sse_model.h"

namespace sbuild {

typedef PicStatus (*PfnDriver)(const void* pSrc, PicSize szSrc, int32_t nSrcStep, PicRect rcRegion, void* pDst,
                               int32_t nDstStep, PicSize szDst, double dXFactor, double dYFactor, int32_t nPixelStride,
                               int32_t nLayout, int32_t nElemType, int32_t bPlanar);

struct Build {
    const char* name;
    int level;       // CpuLevel
    uint32_t needs;  // the CpuFeature it runs on
    PfnDriver driver;
    const SuperKernelSet* kernels;
    PicStatus (*zeroFill)(void*, int32_t);
    smodel::Arith arith;
};

inline const std::vector<Build>& All() {
    static const std::vector<Build> builds = {
        {"sse", 1, CPU_FEATURE_SSE, super_sse::SuperSampleDriver, &super_sse::g_superKernels, &super_sse::ZeroFill,
         smodel::Sse()},
        {"sse2", 2, CPU_FEATURE_SSE2, super_sse2::SuperSampleDriver, &super_sse2::g_superKernels, &super_sse2::ZeroFill,
         smodel::Sse2()},
        {"sse3", 3, CPU_FEATURE_SSE3, super_sse3::SuperSampleDriver, &super_sse3::g_superKernels, &super_sse3::ZeroFill,
         smodel::Sse3()},
    };
    return builds;
}

inline bool Runs(const Build& b) {
    return CpuHas(b.needs);
}

// The builds this processor can run; a test that gets none says so and skips.
inline std::vector<Build> Runnable() {
    std::vector<Build> out;
    for (const Build& b : All()) {
        if (Runs(b)) {
            out.push_back(b);
        }
    }
    return out;
}

}  // namespace sbuild
