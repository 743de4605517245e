// Column sums of the super-sampling shrink: runs of source rows added element by element into
// an accumulator row, and the zero-fill that clears it.
#pragma once

#include <cstdint>
#include <type_traits>

#include "picture/pic_types.h"

// Adds rowCount rows (srcStep bytes apart) of srcWidth pixels into pAcc; Ch channels per pixel,
// E element slots per pixel in both the source and the accumulator. Integer accumulators wrap;
// float sums are formed in double and rounded to float at every add, row by row, pixel by pixel.
template <typename T, typename A, int Ch>
void SuperColumnSumT(const T* pSrc, int32_t srcStep, int32_t srcWidth, int32_t rowCount, A* pAcc, int32_t E) {
    auto add = [](A& acc, T v) {
        if constexpr (std::is_floating_point_v<A>) {
            acc = static_cast<A>(static_cast<double>(acc) + static_cast<double>(v));
        } else {
            acc = static_cast<A>(acc + static_cast<A>(v));
        }
    };
    for (int32_t r = 0; r < rowCount; ++r) {
        const T* row =
            reinterpret_cast<const T*>(reinterpret_cast<const uint8_t*>(pSrc) + static_cast<int64_t>(r) * srcStep);
        if (E == Ch) {
            // Packed pixels: the same adds in the same order, as one run of elements.
            const int64_t n = static_cast<int64_t>(srcWidth) * Ch;
            for (int64_t i = 0; i < n; ++i) {
                add(pAcc[i], row[i]);
            }
            continue;
        }
        for (int32_t x = 0; x < srcWidth; ++x) {
            const int64_t at = static_cast<int64_t>(x) * E;
            for (int c = 0; c < Ch; ++c) {
                add(pAcc[at + c], row[at + c]);
            }
        }
    }
}

// The nine members: 32-bit accumulators for the integer types (modulo 2^32), floats for float.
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

// Clears byteCount bytes: PIC_ERR_NULL_PTR for a null buffer, PIC_ERR_SIZE for a count below 1.
PicStatus ZeroFill(void* pBuf, int32_t byteCount);
// The body: byte stores up to a 4-byte boundary, 32-byte blocks of 32-bit stores, a byte tail.
void* ZeroFillBody(void* pBuf, int32_t byteCount);
