// Nearest-neighbour row kernel: copies the source pixel the driver's tables name.
#include "picture/resize_kernels.h"

#include <cstring>

namespace {

// Ch elements copied per pixel; the destination advances by Advance (0: by pixelStride).
template <typename T, int Ch, int Advance>
void NearestCopy(const ResizeKernelArgs& a)
{
    if (a.dstHeight < 1) {
        return;
    }
    const T* src = static_cast<const T*>(a.pSrcRoi);
    T* dstRow = static_cast<T*>(a.pDst);
    const int32_t advance = Advance != 0 ? Advance : a.pixelStride;
    // Packed pixels: a destination row that takes the same source row as the one before it is
    // a copy of that row (enlarging repeats rows).
    const bool packed = advance == Ch;
    const size_t rowBytes = packed && a.dstWidth > 0 ? sizeof(T) * Ch * static_cast<size_t>(a.dstWidth) : 0;
    for (int32_t r = 0; r < a.dstHeight; ++r) {
        if (r > 0 && packed && a.rowOffsets[r] == a.rowOffsets[r - 1]) {
            std::memcpy(dstRow, dstRow - a.dstStep, rowBytes);
            dstRow += a.dstStep;
            continue;
        }
        const T* s = src + a.rowOffsets[r];
        T* d = dstRow;
        for (int32_t c = 0; c < a.dstWidth; ++c) {
            std::memcpy(d, s + a.colIndices[c], sizeof(T) * Ch);  // one pixel, as one move
            d += advance;
        }
        dstRow += a.dstStep;
    }
}

}  // namespace

void NearestKernel_8u_C3(const ResizeKernelArgs& a) { NearestCopy<uint8_t, 3, 0>(a); }
void NearestKernel_16u_C3(const ResizeKernelArgs& a) { NearestCopy<uint16_t, 3, 0>(a); }
// Floats move as 32-bit patterns, so NaN payloads arrive unchanged.
void NearestKernel_32f_C3(const ResizeKernelArgs& a) { NearestCopy<uint32_t, 3, 0>(a); }
void NearestKernel_8u_C1(const ResizeKernelArgs& a) { NearestCopy<uint8_t, 1, 1>(a); }
void NearestKernel_16u_C1(const ResizeKernelArgs& a) { NearestCopy<uint16_t, 1, 1>(a); }
void NearestKernel_32f_C1(const ResizeKernelArgs& a) { NearestCopy<uint32_t, 1, 1>(a); }
void NearestKernel_8u_C4(const ResizeKernelArgs& a) { NearestCopy<uint8_t, 4, 4>(a); }
void NearestKernel_16u_C4(const ResizeKernelArgs& a) { NearestCopy<uint16_t, 4, 4>(a); }
void NearestKernel_32f_C4(const ResizeKernelArgs& a) { NearestCopy<uint32_t, 4, 4>(a); }
