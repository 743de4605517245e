// The SSE, SSE2 and SSE3 builds of the super-sampling shrink (their sources in picture/simd/, one
// object library per instruction set). Each build is the generic driver over the build's own nine
// kernel members (SseKernelSet over the build's policy), so the arguments, checks, statuses,
// buffers and decisions are the generic build's (picture/super_sample.h); what differs is the
// arithmetic: single-precision running sums rounded after every addition, weighted terms rounded
// to single before they are added, four-wide inner loops in the one- and four-channel members.
// PrimitiveDispatchTable selects a build only by the processor level, which the system leaves at
// CPU_LEVEL_GENERIC; a caller must check the processor (CpuHas) before it calls one directly.
#pragma once

#include <cstdint>

#include "picture/pic_types.h"
#include "picture/super_sample.h"

// SSE3 build (SSE, SSE2 and SSE3's HADDPS in the one-channel horizontal sums). Its column sums
// store their sums (the kernels zero the row first) and its zero-fill writes 16 bytes at a time.
namespace super_sse3 {

// The build's nine kernel members, and the generic driver over them.
extern const SuperKernelSet g_superKernels;
inline constexpr PfnSuperDriver SuperSampleDriver = &SuperSampleDriverOver<g_superKernels>;

// Column sums that store: every summed element of pAcc is overwritten with the sum of rowCount
// rows (nothing for rowCount < 1). Blocks of columns are summed down all the rows in registers;
// the one-channel float member sums its tail columns in double and rounds once. A pixelStride of
// 3 or 4 takes the block path; other strides are summed one pixel at a time.
void SuperColumnSum_8u_C1(const uint8_t* pSrc, int32_t srcStep, int32_t srcWidth, int32_t rowCount, uint32_t* pAcc);
void SuperColumnSum_8u_C3(const uint8_t* pSrc, int32_t srcStep, int32_t srcWidth, int32_t rowCount, uint32_t* pAcc,
                          int32_t pixelStride);
void SuperColumnSum_8u_C4(const uint8_t* pSrc, int32_t srcStep, int32_t srcWidth, int32_t rowCount, uint32_t* pAcc);
void SuperColumnSum_16u_C1(const uint16_t* pSrc, int32_t srcStep, int32_t srcWidth, int32_t rowCount, uint32_t* pAcc);
void SuperColumnSum_16u_C3(const uint16_t* pSrc, int32_t srcStep, int32_t srcWidth, int32_t rowCount, uint32_t* pAcc,
                           int32_t pixelStride);
void SuperColumnSum_16u_C4(const uint16_t* pSrc, int32_t srcStep, int32_t srcWidth, int32_t rowCount, uint32_t* pAcc);
void SuperColumnSum_32f_C1(const float* pSrc, int32_t srcStep, int32_t srcWidth, int32_t rowCount, float* pAcc);
void SuperColumnSum_32f_C3(const float* pSrc, int32_t srcStep, int32_t srcWidth, int32_t rowCount, float* pAcc,
                           int32_t pixelStride);
void SuperColumnSum_32f_C4(const float* pSrc, int32_t srcStep, int32_t srcWidth, int32_t rowCount, float* pAcc);

// PIC_ERR_NULL_PTR, then PIC_ERR_SIZE for a count below 1, else the body and PIC_OK.
PicStatus ZeroFill(void* pBuf, int32_t byteCount);
// A 16-byte head at any alignment, aligned 16-byte stores (64-byte blocks, or non-temporal stores
// and a fence above 524,288 bytes), overlapping 8- or 4-byte tail stores, single bytes below 4.
void* ZeroFillBody(void* pBuf, int32_t byteCount);

}  // namespace super_sse3

// SSE2 build: the SSE3 build without SSE3, pairing the one-channel lane sums as
// (L0 + L2) + (L1 + L3). Its column sums and zero-fill are the SSE3 build's.
namespace super_sse2 {

// The build's nine kernel members, and the generic driver over them.
extern const SuperKernelSet g_superKernels;
inline constexpr PfnSuperDriver SuperSampleDriver = &SuperSampleDriverOver<g_superKernels>;

using super_sse3::SuperColumnSum_16u_C1;
using super_sse3::SuperColumnSum_16u_C3;
using super_sse3::SuperColumnSum_16u_C4;
using super_sse3::SuperColumnSum_32f_C1;
using super_sse3::SuperColumnSum_32f_C3;
using super_sse3::SuperColumnSum_32f_C4;
using super_sse3::SuperColumnSum_8u_C1;
using super_sse3::SuperColumnSum_8u_C3;
using super_sse3::SuperColumnSum_8u_C4;
using super_sse3::ZeroFill;
using super_sse3::ZeroFillBody;

}  // namespace super_sse2

// SSE build (MMX, SSE single precision and the SSE integer extensions; its double-precision steps
// use scalar SSE2, which every x86-64 processor has). Its column sums add into the row like the
// generic ones; the 8-bit and 16-bit three-channel kernels use the generic column sums.
namespace super_sse {

// The build's nine kernel members, and the generic driver over them.
extern const SuperKernelSet g_superKernels;
inline constexpr PfnSuperDriver SuperSampleDriver = &SuperSampleDriverOver<g_superKernels>;

// Column sums that add into pAcc exactly as the generic members do, a row at a time: two 32-bit
// MMX lanes for the integer members, four single-precision lanes for the float C1 and C4 members,
// one element at a time for short rows, overlapping rows or an accumulator not on 4 bytes.
void SuperColumnSum_8u_C1(const uint8_t* pSrc, int32_t srcStep, int32_t srcWidth, int32_t rowCount, uint32_t* pAcc);
void SuperColumnSum_8u_C4(const uint8_t* pSrc, int32_t srcStep, int32_t srcWidth, int32_t rowCount, uint32_t* pAcc);
void SuperColumnSum_16u_C1(const uint16_t* pSrc, int32_t srcStep, int32_t srcWidth, int32_t rowCount, uint32_t* pAcc);
void SuperColumnSum_16u_C4(const uint16_t* pSrc, int32_t srcStep, int32_t srcWidth, int32_t rowCount, uint32_t* pAcc);
void SuperColumnSum_32f_C1(const float* pSrc, int32_t srcStep, int32_t srcWidth, int32_t rowCount, float* pAcc);
void SuperColumnSum_32f_C3(const float* pSrc, int32_t srcStep, int32_t srcWidth, int32_t rowCount, float* pAcc,
                           int32_t pixelStride);
void SuperColumnSum_32f_C4(const float* pSrc, int32_t srcStep, int32_t srcWidth, int32_t rowCount, float* pAcc);

// Below 20,480 bytes ZeroFillBody, from there on ZeroFillStreamBody (non-temporal, then a fence).
PicStatus ZeroFill(void* pBuf, int32_t byteCount);
void* ZeroFillBody(void* pBuf, int32_t byteCount);
void* ZeroFillStreamBody(void* pBuf, int32_t byteCount);

}  // namespace super_sse
