// The row kernels of the resize driver: nearest, linear, cubic and Lanczos, each for 8-bit, 16-bit
// and float elements, reached through ResizeKernelTable (entry = 3 x row + ElementType).
//
// The kernels check nothing: the driver has checked the call, clipped the region and filled the
// tables so that every tap lies inside the source picture. Steps, offsets and strides are counted
// in elements of the kernel's element type.
#pragma once

#include <cstdint>

#include "picture/pic_types.h"

// One argument record for every kernel family; each member reads the fields its family uses, in
// the order the driver fills them.
struct ResizeKernelArgs {
    const void* pSrcRoi = nullptr;        // source element at the region's origin
    void* pDst = nullptr;                 // first element of the destination
    int32_t srcStep = 0;                  // source row step, elements, signed (not used by nearest)
    int32_t dstStep = 0;                  // destination row step, elements
    int32_t dstWidth = 0;                 // destination extent, pixels
    int32_t dstHeight = 0;                // destination extent, rows
    const int32_t* rowOffsets = nullptr;  // per destination row: base source row x srcStep
    const int32_t* colIndices = nullptr;  // per destination column: base column x pixel stride
    // Linear: lower-row weights (u16 Q14, or float t); cubic: row fractions (float);
    // Lanczos: six float weights per destination row.
    const void* rowTable = nullptr;
    // Linear: (w0, w1) u16 pairs or one float t per column; cubic: column fractions; Lanczos: six
    // float weights per destination column.
    const void* colTable = nullptr;
    void* rowBuf[6] = {};         // 2 (linear), 4 (cubic) or 6 (Lanczos) filtered-row buffers
    int32_t roiX = 0;             // Lanczos: source columns left of the region
    int32_t roiY = 0;             // Lanczos: source rows above the region
    int32_t colsRight = 0;        // Lanczos: source width - roiX
    int32_t rowsBelow = 0;        // Lanczos: source height - roiY
    int32_t verticalEnlarge = 0;  // Lanczos: the base row advances by at most one row
    int32_t pixelStride = 0;      // C3/C4 members: 3 or 4 (0 for planes)
    int32_t channels = 0;         // C3/C4 members: 3 or 4 (0 for planes)
};

typedef void (*ResizeKernelFn)(const ResizeKernelArgs& a);

// Rows: 0 NearestKernel C3, 1 NearestKernel C1, 2 NearestKernel C4, 3 LinearKernel C3/C4,
// 4 LinearKernel C1, 5 CubicKernel C3/C4, 6 CubicKernel C1, 7 LanczosKernel C3/C4,
// 8 LanczosKernel C1; columns ELEM_8U, ELEM_16U, ELEM_32F.
enum ResizeKernelRow : int32_t {
    KROW_NEAREST_C3 = 0,
    KROW_NEAREST_C1 = 1,
    KROW_NEAREST_C4 = 2,
    KROW_LINEAR = 3,
    KROW_LINEAR_C1 = 4,
    KROW_CUBIC = 5,
    KROW_CUBIC_C1 = 6,
    KROW_LANCZOS = 7,
    KROW_LANCZOS_C1 = 8,
};
extern const ResizeKernelFn ResizeKernelTable[27];

// Test seam: when set, ResizeDriver calls this in place of the table's entry, with the entry's
// index, so tests can see the tables and buffers the driver hands over; nullptr removes it.
typedef void (*ResizeKernelHookFn)(int32_t entry, const ResizeKernelArgs& a);
void SetResizeKernelHookForTest(ResizeKernelHookFn pfn);

// Members, by family (defined in resize_nearest.cpp, resize_linear.cpp, resize_cubic.cpp and
// resize_lanczos.cpp).
void NearestKernel_8u_C3(const ResizeKernelArgs& a);
void NearestKernel_16u_C3(const ResizeKernelArgs& a);
void NearestKernel_32f_C3(const ResizeKernelArgs& a);
void NearestKernel_8u_C1(const ResizeKernelArgs& a);
void NearestKernel_16u_C1(const ResizeKernelArgs& a);
void NearestKernel_32f_C1(const ResizeKernelArgs& a);
void NearestKernel_8u_C4(const ResizeKernelArgs& a);
void NearestKernel_16u_C4(const ResizeKernelArgs& a);
void NearestKernel_32f_C4(const ResizeKernelArgs& a);

void LinearKernel_8u(const ResizeKernelArgs& a);
void LinearKernel_16u(const ResizeKernelArgs& a);
void LinearKernel_32f(const ResizeKernelArgs& a);
void LinearKernel_8u_C1(const ResizeKernelArgs& a);
void LinearKernel_16u_C1(const ResizeKernelArgs& a);
void LinearKernel_32f_C1(const ResizeKernelArgs& a);

void CubicKernel_8u(const ResizeKernelArgs& a);
void CubicKernel_16u(const ResizeKernelArgs& a);
void CubicKernel_32f(const ResizeKernelArgs& a);
void CubicKernel_8u_C1(const ResizeKernelArgs& a);
void CubicKernel_16u_C1(const ResizeKernelArgs& a);
void CubicKernel_32f_C1(const ResizeKernelArgs& a);

void LanczosKernel_8u(const ResizeKernelArgs& a);
void LanczosKernel_16u(const ResizeKernelArgs& a);
void LanczosKernel_32f(const ResizeKernelArgs& a);
void LanczosKernel_8u_C1(const ResizeKernelArgs& a);
void LanczosKernel_16u_C1(const ResizeKernelArgs& a);
void LanczosKernel_32f_C1(const ResizeKernelArgs& a);

// Lanczos-3 kernel sampled every 0.01 from 0 to 3 (entries 0..300), entries 301..303 zero.
const float* GetLanczosTable();
// Six normalised Lanczos-3 weights per position (taps at base - 2 .. base + 3), generic build:
// double arithmetic, stored as floats. count < 1 writes nothing.
void LanczosWeights(const float* positions, int32_t count, float* weights);
