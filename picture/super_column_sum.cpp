/*
 * Adds runs of source rows into a caller's accumulator row through one shared template,
 * instantiated per element type and channel count, and clears buffers with plain scalar stores.
 * The sums add to what pAcc already holds, so a caller starting a new total has to clear it first.
 */
#include "picture/super_column_sum.h"

#include <cstring>

void SuperColumnSum_8u_C1(const uint8_t* pSrc, int32_t srcStep, int32_t srcWidth, int32_t rowCount, uint32_t* pAcc) {
    SuperColumnSumT<uint8_t, uint32_t, 1>(pSrc, srcStep, srcWidth, rowCount, pAcc, 1);
}
void SuperColumnSum_8u_C3(const uint8_t* pSrc, int32_t srcStep, int32_t srcWidth, int32_t rowCount, uint32_t* pAcc,
                          int32_t pixelStride) {
    // A stride of 3 takes the template's packed run; with 4, slots 3, 7, ... are neither read nor
    // written.
    SuperColumnSumT<uint8_t, uint32_t, 3>(pSrc, srcStep, srcWidth, rowCount, pAcc, pixelStride);
}
void SuperColumnSum_8u_C4(const uint8_t* pSrc, int32_t srcStep, int32_t srcWidth, int32_t rowCount, uint32_t* pAcc) {
    SuperColumnSumT<uint8_t, uint32_t, 4>(pSrc, srcStep, srcWidth, rowCount, pAcc, 4);
}
void SuperColumnSum_16u_C1(const uint16_t* pSrc, int32_t srcStep, int32_t srcWidth, int32_t rowCount, uint32_t* pAcc) {
    // From a zeroed accumulator, 65537 rows of 65535 give 4294967295, the last total before
    // wrapping.
    SuperColumnSumT<uint16_t, uint32_t, 1>(pSrc, srcStep, srcWidth, rowCount, pAcc, 1);
}
void SuperColumnSum_16u_C3(const uint16_t* pSrc, int32_t srcStep, int32_t srcWidth, int32_t rowCount, uint32_t* pAcc,
                           int32_t pixelStride) {
    SuperColumnSumT<uint16_t, uint32_t, 3>(pSrc, srcStep, srcWidth, rowCount, pAcc, pixelStride);
}
void SuperColumnSum_16u_C4(const uint16_t* pSrc, int32_t srcStep, int32_t srcWidth, int32_t rowCount, uint32_t* pAcc) {
    SuperColumnSumT<uint16_t, uint32_t, 4>(pSrc, srcStep, srcWidth, rowCount, pAcc, 4);
}
void SuperColumnSum_32f_C1(const float* pSrc, int32_t srcStep, int32_t srcWidth, int32_t rowCount, float* pAcc) {
    // Rounding at every add makes row order matter: 16777216 plus 1 rounds back to 16777216,
    // however many such rows follow.
    SuperColumnSumT<float, float, 1>(pSrc, srcStep, srcWidth, rowCount, pAcc, 1);
}
void SuperColumnSum_32f_C3(const float* pSrc, int32_t srcStep, int32_t srcWidth, int32_t rowCount, float* pAcc,
                           int32_t pixelStride) {
    SuperColumnSumT<float, float, 3>(pSrc, srcStep, srcWidth, rowCount, pAcc, pixelStride);
}
void SuperColumnSum_32f_C4(const float* pSrc, int32_t srcStep, int32_t srcWidth, int32_t rowCount, float* pAcc) {
    SuperColumnSumT<float, float, 4>(pSrc, srcStep, srcWidth, rowCount, pAcc, 4);
}

PicStatus ZeroFill(void* pBuf, int32_t byteCount) {
    // Null is tested first, so a null buffer with a zero count reports PIC_ERR_NULL_PTR.
    if (pBuf == nullptr) {
        return PIC_ERR_NULL_PTR;
    }
    if (byteCount < 1) {
        return PIC_ERR_SIZE;
    }
    ZeroFillBody(pBuf, byteCount);
    return PIC_OK;
}

void* ZeroFillBody(void* pBuf, int32_t byteCount) {
    // Returns before pBuf is touched; for larger counts the pointer must be valid, as only
    // ZeroFill checks it.
    if (byteCount < 1) {
        return pBuf;
    }
    unsigned char* p = static_cast<unsigned char*>(pBuf);
    int32_t left = byteCount;
    while ((reinterpret_cast<uintptr_t>(p) & 3) != 0) {
        *p++ = 0;
        // A short buffer can end before the boundary is reached.
        if (--left == 0) {
            return pBuf;
        }
    }
    // For example, 100 bytes starting 2 past a boundary take 2 head bytes, 3 blocks and a tail of
    // 2.
    const int32_t tail = left % 32;
    const uint32_t zero = 0;
    for (int32_t blocks = left / 32; blocks > 0; --blocks) {
        for (int w = 0; w < 8; ++w) {
            std::memcpy(p + 4 * w, &zero, 4);
        }
        p += 32;
    }
    for (int32_t i = 0; i < tail; ++i) {
        p[i] = 0;
    }
    // The start of the buffer, not the advanced p.
    return pBuf;
}
