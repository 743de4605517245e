// Nearest-neighbour row kernel: copies the source pixel the driver's tables name.
#include "picture/resize_kernels.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// One destination row of Ch-element pixels, the destination advancing by `advance` elements.
// The tables and the width are copied into locals first: stores through the destination could
// otherwise alias the argument record and force a reload of every field on every pixel.
template <typename T, int Ch>
void NearestRow(const T* __restrict s, T* __restrict d, const int32_t* __restrict cols, int32_t width,
                int32_t advance) {
    for (int32_t c = 0; c < width; ++c) {
        std::memcpy(d, s + cols[c], sizeof(T) * Ch);  // one pixel, as one move
        d += advance;
    }
}

#if defined(__SSE2__)
// Four-byte pixels, four at a time: four 32-bit loads gathered into one 16-byte store. Each
// destination pixel is still exactly the source pixel its table entry names.
void NearestRow8uC4(const uint8_t* __restrict s, uint8_t* __restrict d, const int32_t* __restrict cols, int32_t width) {
    auto pixel = [s](int32_t off) {
        int32_t v;
        std::memcpy(&v, s + off, 4);
        return _mm_cvtsi32_si128(v);
    };
    int32_t c = 0;
    for (; c + 4 <= width; c += 4) {
        const __m128i p01 = _mm_unpacklo_epi32(pixel(cols[c]), pixel(cols[c + 1]));
        const __m128i p23 = _mm_unpacklo_epi32(pixel(cols[c + 2]), pixel(cols[c + 3]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * c), _mm_unpacklo_epi64(p01, p23));
    }
    for (; c < width; ++c) {
        std::memcpy(d + 4 * c, s + cols[c], 4);
    }
}
#endif

// Ch elements copied per pixel; the destination advances by Advance (0: by pixelStride).
template <typename T, int Ch, int Advance>
void NearestCopy(const ResizeKernelArgs& a) {
    if (a.dstHeight < 1) {
        return;
    }
    const T* src = static_cast<const T*>(a.pSrcRoi);
    T* dstRow = static_cast<T*>(a.pDst);
    const int32_t advance = Advance != 0 ? Advance : a.pixelStride;
    const int32_t width = a.dstWidth;
    const int32_t height = a.dstHeight;
    const int32_t dstStep = a.dstStep;
    const int32_t* rowOffsets = a.rowOffsets;
    const int32_t* cols = a.colIndices;
    // Packed pixels: a destination row that takes the same source row as the one before it is
    // a copy of that row (enlarging repeats rows).
    const bool packed = advance == Ch;
    const size_t rowBytes = packed && width > 0 ? sizeof(T) * Ch * static_cast<size_t>(width) : 0;
    for (int32_t r = 0; r < height; ++r) {
        if (r > 0 && packed && rowOffsets[r] == rowOffsets[r - 1]) {
            std::memcpy(dstRow, dstRow - dstStep, rowBytes);
        } else {
            const T* s = src + rowOffsets[r];
#if defined(__SSE2__)
            if constexpr (sizeof(T) == 1 && Ch == 4) {
                NearestRow8uC4(s, dstRow, cols, width);
            } else {
                NearestRow<T, Ch>(s, dstRow, cols, width, advance);
            }
#else
            NearestRow<T, Ch>(s, dstRow, cols, width, advance);
#endif
        }
        dstRow += dstStep;
    }
}

}  // namespace

void NearestKernel_8u_C3(const ResizeKernelArgs& a) {
    NearestCopy<uint8_t, 3, 0>(a);
}
void NearestKernel_16u_C3(const ResizeKernelArgs& a) {
    NearestCopy<uint16_t, 3, 0>(a);
}
// Floats move as 32-bit patterns, so NaN payloads arrive unchanged.
void NearestKernel_32f_C3(const ResizeKernelArgs& a) {
    NearestCopy<uint32_t, 3, 0>(a);
}
void NearestKernel_8u_C1(const ResizeKernelArgs& a) {
    NearestCopy<uint8_t, 1, 1>(a);
}
void NearestKernel_16u_C1(const ResizeKernelArgs& a) {
    NearestCopy<uint16_t, 1, 1>(a);
}
void NearestKernel_32f_C1(const ResizeKernelArgs& a) {
    NearestCopy<uint32_t, 1, 1>(a);
}
void NearestKernel_8u_C4(const ResizeKernelArgs& a) {
    NearestCopy<uint8_t, 4, 4>(a);
}
void NearestKernel_16u_C4(const ResizeKernelArgs& a) {
    NearestCopy<uint16_t, 4, 4>(a);
}
void NearestKernel_32f_C4(const ResizeKernelArgs& a) {
    NearestCopy<uint32_t, 4, 4>(a);
}
