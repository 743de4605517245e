// SSE2 build of the super-sampling shrink: the driver and the nine kernel members, the SSE3
// build's kernels with the one-channel lane sums paired the other way round and no SSE3
// instruction. Its column sums and zero-fill are the SSE3 build's (super_sse_rows.cpp).
#include "picture/super_sse.h"
#include "picture/super_sse_kernel.h"

namespace {

using Build = Sse2FamilyBuild<PairLanes>;

}  // namespace

namespace super_sse2 {

PicStatus SuperSampleKernel_8u_C1(const SuperKernelArgs& a) { return SseSuperKernel<uint8_t, 1, Build>(a).Run(); }
PicStatus SuperSampleKernel_8u_C3(const SuperKernelArgs& a) { return SseSuperKernel<uint8_t, 3, Build>(a).Run(); }
PicStatus SuperSampleKernel_8u_C4(const SuperKernelArgs& a) { return SseSuperKernel<uint8_t, 4, Build>(a).Run(); }
PicStatus SuperSampleKernel_16u_C1(const SuperKernelArgs& a) { return SseSuperKernel<uint16_t, 1, Build>(a).Run(); }
PicStatus SuperSampleKernel_16u_C3(const SuperKernelArgs& a) { return SseSuperKernel<uint16_t, 3, Build>(a).Run(); }
PicStatus SuperSampleKernel_16u_C4(const SuperKernelArgs& a) { return SseSuperKernel<uint16_t, 4, Build>(a).Run(); }
PicStatus SuperSampleKernel_32f_C1(const SuperKernelArgs& a) { return SseSuperKernel<float, 1, Build>(a).Run(); }
PicStatus SuperSampleKernel_32f_C3(const SuperKernelArgs& a) { return SseSuperKernel<float, 3, Build>(a).Run(); }
PicStatus SuperSampleKernel_32f_C4(const SuperKernelArgs& a) { return SseSuperKernel<float, 4, Build>(a).Run(); }

const SuperKernelSet g_superKernels = {{
    {&SuperSampleKernel_8u_C1, &SuperSampleKernel_8u_C3, &SuperSampleKernel_8u_C4},
    {&SuperSampleKernel_16u_C1, &SuperSampleKernel_16u_C3, &SuperSampleKernel_16u_C4},
    {&SuperSampleKernel_32f_C1, &SuperSampleKernel_32f_C3, &SuperSampleKernel_32f_C4},
}};

PicStatus SuperSampleDriver(const void* pSrc, PicSize szSrc, int32_t nSrcStep, PicRect rcRegion,
                            void* pDst, int32_t nDstStep, PicSize szDst, double dXFactor,
                            double dYFactor, int32_t nPixelStride, int32_t nLayout,
                            int32_t nElemType, int32_t bPlanar)
{
    return SuperSampleDriverWith(g_superKernels, pSrc, szSrc, nSrcStep, rcRegion, pDst, nDstStep,
                                 szDst, dXFactor, dYFactor, nPixelStride, nLayout, nElemType, bPlanar);
}

}  // namespace super_sse2
