// Super-sampling driver: checks, clipping, extent, ratios and mode, then one kernel member.
#include <atomic>
#include <cmath>

#include "picture/resize_checks.h"
#include "picture/super_sample.h"

namespace {

std::atomic<SuperKernelFn> g_pfnKernelHook{nullptr};

const SuperKernelSet kGenericKernels = {{
    {&SuperSampleKernel_8u_C1, &SuperSampleKernel_8u_C3, &SuperSampleKernel_8u_C4},
    {&SuperSampleKernel_16u_C1, &SuperSampleKernel_16u_C3, &SuperSampleKernel_16u_C4},
    {&SuperSampleKernel_32f_C1, &SuperSampleKernel_32f_C3, &SuperSampleKernel_32f_C4},
}};

SuperKernelFn KernelFor(const SuperKernelSet& kernels, int32_t elemType, int32_t layout) {
    if (SuperKernelFn hook = g_pfnKernelHook.load()) {
        return hook;
    }
    return kernels.pfn[elemType][layout == 1 ? 0 : layout == 4 ? 2 : 1];
}

}  // namespace

void SetSuperKernelHookForTest(SuperKernelFn pfn) {
    g_pfnKernelHook.store(pfn);
}

PicStatus SuperSampleDriver(const void* pSrc, PicSize szSrc, int32_t nSrcStep, PicRect rc, void* pDst, int32_t nDstStep,
                            PicSize szDst, double dXFactor, double dYFactor, int32_t nPixelStride, int32_t nLayout,
                            int32_t nElemType, int32_t bPlanar) {
    return SuperSampleDriverWith(kGenericKernels, pSrc, szSrc, nSrcStep, rc, pDst, nDstStep, szDst, dXFactor, dYFactor,
                                 nPixelStride, nLayout, nElemType, bPlanar);
}

PicStatus SuperSampleDriverWith(const SuperKernelSet& kernels, const void* pSrc, PicSize szSrc, int32_t nSrcStep,
                                PicRect rc, void* pDst, int32_t nDstStep, PicSize szDst, double dXFactor,
                                double dYFactor, int32_t nPixelStride, int32_t nLayout, int32_t nElemType,
                                int32_t bPlanar) {
    PicStatus st = CheckPictureCall(pSrc, szSrc, rc, pDst, szDst);
    if (st != PIC_OK) {
        return st;
    }
    // A factor that does not compare fails, and so does one above 1: this is a shrink only.
    if (!(dXFactor > 0.0) || dXFactor > 1.0 || !(dYFactor > 0.0) || dYFactor > 1.0) {
        return PIC_ERR_FACTOR;
    }

    ClipRegion(szSrc, &rc);
    int32_t extW = 0;
    int32_t extH = 0;
    st = ScaledExtent(rc.width, dXFactor, szDst.width, &extW);
    if (st != PIC_OK) {
        return st;
    }
    st = ScaledExtent(rc.height, dYFactor, szDst.height, &extH);
    if (st != PIC_OK) {
        return st;
    }

    double xRatio = 1.0 / dXFactor;
    double yRatio = 1.0 / dYFactor;
    double xf = dXFactor;
    double yf = dYFactor;
    // A region shorter than one ratio (an extent raised to 1, or a ratio a hair above a region
    // that it fills exactly) averages the whole region into its one pixel: its sums then never
    // need pixels or rows beyond the region.
    if (xRatio > rc.width) {
        xRatio = rc.width;
        xf = 1.0 / rc.width;
    }
    if (yRatio > rc.height) {
        yRatio = rc.height;
        yf = 1.0 / rc.height;
    }
    const double norm = xf * yf;
    // Used source width, compared in double so that no out-of-range value is converted.
    const double used = std::trunc((extW + 1.0) * xRatio) + 1.0;
    const int32_t usedWidth = used >= rc.width ? rc.width : static_cast<int32_t>(used);
    const SuperSampleMode mode =
        2 * (xRatio - std::trunc(xRatio) != 0.0 ? 1 : 0) + (yRatio - std::trunc(yRatio) != 0.0 ? 1 : 0);

    if (nElemType != ELEM_8U && nElemType != ELEM_16U && nElemType != ELEM_32F) {
        return PIC_ERR_SIZE;  // no member exists for it; nothing is written
    }
    // A pixel narrower than its channels would make the kernel write past each pixel.
    if (bPlanar == 0 && ((nLayout == 4 && nPixelStride != 4) || (nLayout != 1 && nLayout != 4 && nPixelStride < 3) ||
                         (nLayout == 1 && nPixelStride < 1))) {
        return PIC_ERR_SIZE;
    }
    const int64_t elemBytes = nElemType == ELEM_16U ? 2 : nElemType == ELEM_32F ? 4 : 1;

    SuperKernelArgs a;
    a.srcStep = nSrcStep;
    a.dstStep = nDstStep;
    a.srcWidth = usedWidth;
    a.dstWidth = extW;
    a.dstHeight = extH;
    a.xRatio = xRatio;
    a.yRatio = yRatio;
    a.norm = norm;
    a.mode = mode;
    a.srcRows = rc.height;
    if (bPlanar == 0) {
        a.pSrc =
            static_cast<const uint8_t*>(pSrc) + int64_t{rc.y} * nSrcStep + int64_t{rc.x} * nPixelStride * elemBytes;
        a.pDst = pDst;
        a.pixelStride = nPixelStride;
        return KernelFor(kernels, nElemType, nLayout)(a);
    }
    // Planes: each shrunk as one channel; the first failure stops the call and is reported.
    const void* const* srcPlanes = static_cast<const void* const*>(pSrc);
    void* const* dstPlanes = static_cast<void* const*>(pDst);
    const int planes = nLayout == 3 ? 3 : 4;
    if (!PlanesPresent(pSrc, pDst, planes)) {
        return PIC_ERR_NULL_PTR;
    }
    const int64_t offset = int64_t{rc.y} * nSrcStep + int64_t{rc.x} * elemBytes;
    for (int i = 0; i < planes; ++i) {
        a.pSrc = static_cast<const uint8_t*>(srcPlanes[i]) + offset;
        a.pDst = dstPlanes[i];
        st = KernelFor(kernels, nElemType, 1)(a);
        if (st != PIC_OK) {
            return st;
        }
    }
    return PIC_OK;
}
