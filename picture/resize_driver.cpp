// The main resize driver in four steps: the checks, the method fallback, the tables and buffers,
// the kernel run. Also the generic resize entries.
#include "picture/resize_driver.h"

#include <atomic>
#include <cmath>
#include <limits>

#include "picture/aligned_buffers.h"
#include "picture/resize_checks.h"
#include "picture/resize_kernels.h"
#include "picture/super_sample.h"

const ResizeKernelFn ResizeKernelTable[27] = {
    &NearestKernel_8u_C3,  &NearestKernel_16u_C3, &NearestKernel_32f_C3, &NearestKernel_8u_C1,  &NearestKernel_16u_C1,
    &NearestKernel_32f_C1, &NearestKernel_8u_C4,  &NearestKernel_16u_C4, &NearestKernel_32f_C4, &LinearKernel_8u,
    &LinearKernel_16u,     &LinearKernel_32f,     &LinearKernel_8u_C1,   &LinearKernel_16u_C1,  &LinearKernel_32f_C1,
    &CubicKernel_8u,       &CubicKernel_16u,      &CubicKernel_32f,      &CubicKernel_8u_C1,    &CubicKernel_16u_C1,
    &CubicKernel_32f_C1,   &LanczosKernel_8u,     &LanczosKernel_16u,    &LanczosKernel_32f,    &LanczosKernel_8u_C1,
    &LanczosKernel_16u_C1, &LanczosKernel_32f_C1,
};

namespace {

constexpr double kGuard = 1e-7;

std::atomic<ResizeKernelHookFn> g_pfnKernelHook{nullptr};

// Every block of one call; all are freed when the call returns, on every path.
class CallBuffers {
public:
    CallBuffers() = default;
    CallBuffers(const CallBuffers&) = delete;
    CallBuffers& operator=(const CallBuffers&) = delete;
    ~CallBuffers() {
        for (void* p : m_blocks) {
            AlignedFree(p);
        }
    }
    // count elements of 2 (words) or 4 bytes; null when the count does not fit or the heap refuses.
    void* Take(int64_t count, int elemBytes) {
        if (count < 1 || count > std::numeric_limits<int32_t>::max() || m_used == kMax) {
            return nullptr;
        }
        void* p = elemBytes == 2 ? AlignedAllocWords(static_cast<int32_t>(count))
                                 : AlignedAllocDwords(static_cast<int32_t>(count));
        if (p != nullptr) {
            m_blocks[m_used++] = p;
        }
        return p;
    }

private:
    static constexpr int kMax = 12;
    void* m_blocks[kMax] = {};
    int m_used = 0;
};

// Destination extent in one direction: scale factors as the super-sampling shrink sizes them,
// or the step form, where the factor is the source distance between destination pixels.
PicStatus Extent(int32_t region, double factor, int32_t dstSize, bool scaleFactors, bool nearest, int32_t* pExtent) {
    if (scaleFactors) {
        return ScaledExtent(region, factor, dstSize, pExtent);
    }
    const double q = (nearest ? region : region - 1.0) / factor + kGuard;
    if (q >= dstSize - 1.0) {
        *pExtent = dstSize;
        return PIC_OK;
    }
    const int32_t e = static_cast<int32_t>(q) + (nearest ? 0 : 1);
    *pExtent = e < 1 ? 1 : e;
    return PIC_OK;
}

// Position walk of one direction: start and step in source pixels from the region's origin.
struct Walk {
    double start;
    double step;
};

Walk MakeWalk(int32_t region, double factor, double shift, bool scaleFactors, bool nearest) {
    double step;
    if (!scaleFactors) {
        step = factor;
    } else if (nearest) {
        step = 1.0 / factor;
    } else {
        const double a = region * factor;
        step = a > 1.0 ? (region - 1.0) / (a - 1.0) : 0.0;
    }
    return {(nearest ? step * 0.5 : 0.0) + shift, step};
}

// trunc(p + 1e-7), kept inside the rows or columns from the region's origin to the picture's
// edge (avail of them), so no table entry can point outside the picture.
int32_t BaseOf(double p, int32_t avail) {
    const double b = p + kGuard;
    if (!(b >= 0.0)) {
        return 0;
    }
    if (b >= avail - 1.0) {
        return avail - 1;
    }
    return static_cast<int32_t>(b);
}

// Per-direction tables for one method.
struct AxisTables {
    int32_t* offsets = nullptr;  // base x multiplier (row step or pixel stride, in elements)
    void* table = nullptr;       // linear weights, cubic or Lanczos fractions
};

// Fills one direction. origin/size: the region's origin and the picture's size in this direction;
// pairs: the column form of the linear weights (two u16 per column) instead of one per row.
PicStatus FillAxis(int32_t method, int32_t elemType, const Walk& walk, int32_t extent, int32_t origin, int32_t size,
                   int64_t multiplier, bool pairs, AxisTables t) {
    const int32_t avail = size - origin;
    double p = walk.start;
    for (int32_t i = 0; i < extent; ++i, p += walk.step) {
        int32_t base = BaseOf(p, avail);
        if (method == RESIZE_LINEAR) {
            if (base == avail - 1) {
                // The pair moves up by one with the full weight on the second: both stay inside.
                base -= 1;
                if (elemType == ELEM_32F) {
                    static_cast<float*>(t.table)[i] = 1.0f;
                } else if (pairs) {
                    static_cast<uint16_t*>(t.table)[2 * i] = 0;
                    static_cast<uint16_t*>(t.table)[2 * i + 1] = 16384;
                } else {
                    static_cast<uint16_t*>(t.table)[i] = 16384;
                }
            } else if (elemType == ELEM_32F) {
                static_cast<float*>(t.table)[i] = static_cast<float>(p - base);
            } else {
                const double q = (p - base) * 16384.0 + kGuard;
                const uint16_t f = q <= 0.0 ? 0 : q >= 16384.0 ? 16384 : static_cast<uint16_t>(q);
                if (pairs) {
                    static_cast<uint16_t*>(t.table)[2 * i] = static_cast<uint16_t>(16384 - f);
                    static_cast<uint16_t*>(t.table)[2 * i + 1] = f;
                } else {
                    static_cast<uint16_t*>(t.table)[i] = f;
                }
            }
        } else if (method == RESIZE_CUBIC) {
            // Keep the four taps i - 1 .. i + 2 inside the whole picture.
            const int32_t g = origin + base;
            float frac;
            if (g == size - 1) {
                base -= 2;
                frac = 2.0f;
            } else {
                if (g == 0) {
                    base += 1;
                } else if (g == size - 2) {
                    base -= 1;
                }
                frac = static_cast<float>(p - base);
            }
            static_cast<float*>(t.table)[i] = frac;
        } else if (method == RESIZE_LANCZOS) {
            static_cast<float*>(t.table)[i] = static_cast<float>(p - base);
        }
        const int64_t off = base * multiplier;
        if (off < std::numeric_limits<int32_t>::min() || off > std::numeric_limits<int32_t>::max()) {
            return PIC_ERR_SIZE;  // the picture is beyond what 32-bit element offsets address
        }
        t.offsets[i] = static_cast<int32_t>(off);
    }
    return PIC_OK;
}

int32_t ElemShift(int32_t elemType) {
    return elemType == ELEM_16U ? 1 : elemType == ELEM_32F ? 2 : 0;
}

}  // namespace

void SetResizeKernelHookForTest(ResizeKernelHookFn pfn) {
    g_pfnKernelHook.store(pfn);
}

namespace {

// 1. The checks, in the order the statuses are promised: the call (resize_checks.h), the
// factors, the method, the element type, the layout, the shifts.
PicStatus CheckCall(const void* pSrc, PicSize szSrc, PicRect rc, const void* pDst, PicSize szDst, double dXFactor,
                    double dYFactor, double dXShift, double dYShift, int32_t nPixelStride, int32_t nChannels,
                    int32_t nElemType, int32_t bPlanar, int32_t nMethod) {
    const PicStatus st = CheckPictureCall(pSrc, szSrc, rc, pDst, szDst);
    if (st != PIC_OK) {
        return st;
    }
    // Written as "not above 0" so that a factor that does not compare fails too.
    if (!(dXFactor > 0.0) || !(dYFactor > 0.0)) {
        return PIC_ERR_FACTOR;
    }
    if (nMethod != RESIZE_NEAREST && nMethod != RESIZE_LINEAR && nMethod != RESIZE_CUBIC && nMethod != RESIZE_LANCZOS) {
        return PIC_ERR_INTERPOLATION;
    }
    if (nElemType != ELEM_8U && nElemType != ELEM_16U && nElemType != ELEM_32F) {
        return PIC_ERR_SIZE;  // no kernel exists for it
    }
    // Interleaved layouts the kernels know: 3 channels at a stride of 3 or 4, 4 at 4, or 1.
    if (bPlanar == 0 && nChannels != 1 && !(nChannels == 3 && (nPixelStride == 3 || nPixelStride == 4)) &&
        !(nChannels == 4 && nPixelStride == 4)) {
        return PIC_ERR_SIZE;
    }
    if (!std::isfinite(dXShift) || !std::isfinite(dYShift)) {
        return PIC_ERR_FACTOR;
    }
    return PIC_OK;
}

// 2. The method the picture's size allows, so that every tap of the method exists.
int32_t FallbackMethod(PicSize szSrc, int32_t nMethod) {
    int32_t method = nMethod;
    const int32_t smaller = szSrc.width < szSrc.height ? szSrc.width : szSrc.height;
    if (smaller < 8 && method == RESIZE_LANCZOS) {
        method = RESIZE_CUBIC;
    }
    if (smaller < 4 && method == RESIZE_CUBIC) {
        method = RESIZE_LINEAR;
    }
    if (smaller < 2) {
        method = RESIZE_NEAREST;
    }
    return method;
}

// 3. The coordinate and weight tables and the kernel's row buffers of one call.
struct CallTables {
    CallBuffers buffers;
    AxisTables rows;
    AxisTables cols;
    float* rowWeights = nullptr;
    float* colWeights = nullptr;
    void* rowBuf[6] = {};

    // In the order the original allocates them.
    PicStatus Allocate(int32_t method, int32_t elemType, int32_t extW, int32_t extH, int32_t bufChannels) {
        rows.offsets = static_cast<int32_t*>(buffers.Take(extH, 4));
        cols.offsets = static_cast<int32_t*>(buffers.Take(extW, 4));
        if (rows.offsets == nullptr || cols.offsets == nullptr) {
            return PIC_ERR_NO_MEMORY;
        }
        int bufCount = 0;
        int bufElemBytes = 4;
        if (method == RESIZE_LINEAR) {
            const bool words = elemType != ELEM_32F;
            rows.table = buffers.Take(extH, words ? 2 : 4);
            cols.table = buffers.Take(words ? 2 * int64_t{extW} : extW, words ? 2 : 4);
            bufCount = 2;
            bufElemBytes = words ? 2 : 4;
        } else if (method == RESIZE_CUBIC || method == RESIZE_LANCZOS) {
            rows.table = buffers.Take(extH, 4);
            cols.table = buffers.Take(extW, 4);
            bufCount = method == RESIZE_CUBIC ? 4 : 6;
        }
        if (bufCount != 0 && (rows.table == nullptr || cols.table == nullptr)) {
            return PIC_ERR_NO_MEMORY;
        }
        if (method == RESIZE_LANCZOS) {
            colWeights = static_cast<float*>(buffers.Take(6 * int64_t{extW}, 4));
            rowWeights = static_cast<float*>(buffers.Take(6 * int64_t{extH}, 4));
            if (colWeights == nullptr || rowWeights == nullptr) {
                return PIC_ERR_NO_MEMORY;
            }
        }
        for (int i = 0; i < bufCount; ++i) {
            rowBuf[i] = buffers.Take((int64_t{extW} + 4) * bufChannels, bufElemBytes);
            if (rowBuf[i] == nullptr) {
                return PIC_ERR_NO_MEMORY;
            }
        }
        return PIC_OK;
    }

    // Rows then columns, then the Lanczos weights of both from their fractions.
    PicStatus Fill(int32_t method, int32_t elemType, const Walk& walkX, const Walk& walkY, int32_t extW, int32_t extH,
                   PicRect rc, PicSize szSrc, int64_t rowMultiplier, int64_t colMultiplier) {
        PicStatus st = FillAxis(method, elemType, walkY, extH, rc.y, szSrc.height, rowMultiplier, false, rows);
        if (st == PIC_OK) {
            st = FillAxis(method, elemType, walkX, extW, rc.x, szSrc.width, colMultiplier, true, cols);
        }
        if (st != PIC_OK) {
            return st;
        }
        if (method == RESIZE_LANCZOS) {
            LanczosWeights(static_cast<const float*>(cols.table), extW, colWeights);
            LanczosWeights(static_cast<const float*>(rows.table), extH, rowWeights);
        }
        return PIC_OK;
    }
};

// The kernel table's entry of a method, layout and element type.
int32_t KernelEntry(int32_t method, bool oneChannel, int32_t nChannels, int32_t nElemType) {
    int32_t row;
    switch (method) {
        case RESIZE_NEAREST:
            row = oneChannel ? KROW_NEAREST_C1 : nChannels == 4 ? KROW_NEAREST_C4 : KROW_NEAREST_C3;
            break;
        case RESIZE_LINEAR: row = oneChannel ? KROW_LINEAR_C1 : KROW_LINEAR; break;
        case RESIZE_CUBIC: row = oneChannel ? KROW_CUBIC_C1 : KROW_CUBIC; break;
        default: row = oneChannel ? KROW_LANCZOS_C1 : KROW_LANCZOS; break;
    }
    return 3 * row + nElemType;
}

// 4. One kernel call (the test hook stands in when set).
void RunKernel(int32_t entry, const ResizeKernelArgs& args) {
    const ResizeKernelHookFn hook = g_pfnKernelHook.load();
    if (hook != nullptr) {
        hook(entry, args);
    } else {
        ResizeKernelTable[entry](args);
    }
}

}  // namespace

PicStatus ResizeDriver(const void* pSrc, PicSize szSrc, int32_t nSrcStep, PicRect rc, void* pDst, int32_t nDstStep,
                       PicSize szDst, double dXFactor, double dYFactor, double dXShift, double dYShift,
                       int32_t nPixelStride, int32_t nChannels, int32_t nElemType, int32_t bPlanar, int32_t nMethod,
                       int32_t bScaleFactors) {
    PicStatus st = CheckCall(pSrc, szSrc, rc, pDst, szDst, dXFactor, dYFactor, dXShift, dYShift, nPixelStride,
                             nChannels, nElemType, bPlanar, nMethod);
    if (st != PIC_OK) {
        return st;
    }
    const int32_t method = FallbackMethod(szSrc, nMethod);
    ClipRegion(szSrc, &rc);

    const bool scale = bScaleFactors != 0;
    const bool nearest = method == RESIZE_NEAREST;
    int32_t extW = 0;
    int32_t extH = 0;
    st = Extent(rc.width, dXFactor, szDst.width, scale, nearest, &extW);
    if (st != PIC_OK) {
        return st;
    }
    st = Extent(rc.height, dYFactor, szDst.height, scale, nearest, &extH);
    if (st != PIC_OK) {
        return st;
    }

    const bool planar = bPlanar != 0;
    const int planes = nChannels == 3 ? 3 : 4;
    if (planar && !PlanesPresent(pSrc, pDst, planes)) {
        return PIC_ERR_NULL_PTR;
    }
    const bool oneChannel = planar || nChannels == 1;
    const int32_t shift = ElemShift(nElemType);
    const int64_t colMultiplier = oneChannel ? 1 : nPixelStride;

    CallTables t;
    st = t.Allocate(method, nElemType, extW, extH, oneChannel ? 1 : (nChannels == 3 ? 3 : 4));
    if (st != PIC_OK) {
        return st;
    }
    st = t.Fill(method, nElemType, MakeWalk(rc.width, dXFactor, dXShift, scale, nearest),
                MakeWalk(rc.height, dYFactor, dYShift, scale, nearest), extW, extH, rc, szSrc, nSrcStep >> shift,
                colMultiplier);
    if (st != PIC_OK) {
        return st;
    }

    ResizeKernelArgs a;
    a.srcStep = nSrcStep >> shift;
    a.dstStep = nDstStep >> shift;
    a.dstWidth = extW;
    a.dstHeight = extH;
    a.rowOffsets = t.rows.offsets;
    a.colIndices = t.cols.offsets;
    a.rowTable = method == RESIZE_LANCZOS ? t.rowWeights : t.rows.table;
    a.colTable = method == RESIZE_LANCZOS ? t.colWeights : t.cols.table;
    for (int i = 0; i < 6; ++i) {
        a.rowBuf[i] = t.rowBuf[i];
    }
    a.roiX = rc.x;
    a.roiY = rc.y;
    a.colsRight = szSrc.width - rc.x;
    a.rowsBelow = szSrc.height - rc.y;
    a.verticalEnlarge = scale ? (dYFactor >= 1.0 ? 1 : 0) : (dYFactor < 1.0 ? 1 : 0);
    const int32_t entry = KernelEntry(method, oneChannel, nChannels, nElemType);
    const int64_t elemBytes = int64_t{1} << shift;
    if (!planar) {
        a.pSrcRoi =
            static_cast<const uint8_t*>(pSrc) + int64_t{rc.y} * nSrcStep + int64_t{rc.x} * colMultiplier * elemBytes;
        a.pDst = pDst;
        a.pixelStride = oneChannel ? 0 : nPixelStride;
        a.channels = oneChannel ? 0 : nChannels;
        RunKernel(entry, a);
        return PIC_OK;
    }
    const void* const* srcPlanes = static_cast<const void* const*>(pSrc);
    void* const* dstPlanes = static_cast<void* const*>(pDst);
    const int64_t offset = int64_t{rc.y} * nSrcStep + int64_t{rc.x} * elemBytes;
    for (int i = 0; i < planes; ++i) {
        a.pSrcRoi = static_cast<const uint8_t*>(srcPlanes[i]) + offset;
        a.pDst = dstPlanes[i];
        RunKernel(entry, a);
    }
    return PIC_OK;
}

namespace {

PicStatus ResizeEntry(const uint8_t* pSrc, PicSize szSrc, int32_t nSrcStep, PicRect rc, uint8_t* pDst, int32_t nDstStep,
                      PicSize szDst, double dXFactor, double dYFactor, int32_t nMethod, int32_t channels) {
    if (nMethod == RESIZE_SUPER && dXFactor <= 1.0 && dYFactor <= 1.0) {
        return SuperSampleDriver(pSrc, szSrc, nSrcStep, rc, pDst, nDstStep, szDst, dXFactor, dYFactor, channels,
                                 channels, ELEM_8U, 0);
    }
    return ResizeDriver(pSrc, szSrc, nSrcStep, rc, pDst, nDstStep, szDst, dXFactor, dYFactor, 0.0, 0.0, channels,
                        channels, ELEM_8U, 0, nMethod, 1);
}

}  // namespace

PicStatus ResizePicture24Generic(const uint8_t* pSrc, PicSize szSrc, int32_t nSrcStep, PicRect rcRegion, uint8_t* pDst,
                                 int32_t nDstStep, PicSize szDst, double dXFactor, double dYFactor, int32_t nMethod) {
    return ResizeEntry(pSrc, szSrc, nSrcStep, rcRegion, pDst, nDstStep, szDst, dXFactor, dYFactor, nMethod, 3);
}

PicStatus ResizePicture32Generic(const uint8_t* pSrc, PicSize szSrc, int32_t nSrcStep, PicRect rcRegion, uint8_t* pDst,
                                 int32_t nDstStep, PicSize szDst, double dXFactor, double dYFactor, int32_t nMethod) {
    return ResizeEntry(pSrc, szSrc, nSrcStep, rcRegion, pDst, nDstStep, szDst, dXFactor, dYFactor, nMethod, 4);
}
