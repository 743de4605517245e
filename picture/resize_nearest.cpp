// Nearest-neighbour row kernel: copies the source pixel the driver's tables name.
#include "picture/resize_kernels.h"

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
    for (int32_t r = 0; r < a.dstHeight; ++r) {
        const T* s = src + a.rowOffsets[r];
        T* d = dstRow;
        for (int32_t c = 0; c < a.dstWidth; ++c) {
            const T* p = s + a.colIndices[c];
            for (int k = 0; k < Ch; ++k) {
                d[k] = p[k];
            }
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
