/*
 * Validates a resize call, cuts its region to the source and works out how much of the destination
 * it fills. The clipping relies on the argument checks having passed, since it assumes an origin
 * inside the source.
 */
#include "picture/resize_checks.h"

namespace {
constexpr double kGuard = 1e-7;
}  // namespace

PicStatus CheckPictureCall(const void* pSrc, PicSize szSrc, PicRect rc, const void* pDst, PicSize szDst) {
    if (pSrc == nullptr || pDst == nullptr) {
        return PIC_ERR_NULL_PTR;
    }
    if (szSrc.width < 1 || szSrc.height < 1 || rc.x < 0 || rc.y < 0 || rc.width < 1 || rc.height < 1) {
        return PIC_ERR_SIZE;
    }
    if (rc.x >= szSrc.width || rc.y >= szSrc.height) {
        return PIC_WARN_NO_OVERLAP;
    }
    if (szDst.width < 1 || szDst.height < 1) {
        return PIC_ERR_SIZE;
    }
    return PIC_OK;
}

void ClipRegion(PicSize szSrc, PicRect* pRc) {
    if (int64_t{pRc->x} + pRc->width > szSrc.width) {
        pRc->width = szSrc.width - pRc->x;
    }
    if (int64_t{pRc->y} + pRc->height > szSrc.height) {
        pRc->height = szSrc.height - pRc->y;
    }
}

PicStatus ScaledExtent(int32_t nRegion, double dFactor, int32_t nDstSize, int32_t* pnExtent) {
    // The guard keeps a product just under a whole number from losing a pixel: 100 * 0.29 comes
    // out slightly below 29 in double and would truncate to 28.
    const double w = nRegion * dFactor + kGuard;
    if (w >= nDstSize) {
        *pnExtent = nDstSize;
    } else if (w >= 1.0) {
        *pnExtent = static_cast<int32_t>(w);
    } else if (w < 0.5) {
        return PIC_ERR_EMPTY_RESULT;
    } else {
        *pnExtent = 1;
    }
    return PIC_OK;
}

bool PlanesPresent(const void* pSrc, const void* pDst, int nPlanes) {
    const void* const* srcPlanes = static_cast<const void* const*>(pSrc);
    void* const* dstPlanes = static_cast<void* const*>(pDst);
    for (int i = 0; i < nPlanes; ++i) {
        // Both arguments are arrays of plane pointers and are read here without a test, so the
        // arrays themselves must be non-null.
        if (srcPlanes[i] == nullptr || dstPlanes[i] == nullptr) {
            return false;
        }
    }
    return true;
}
