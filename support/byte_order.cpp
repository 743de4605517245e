/*
 * Works by shifts and single-byte copies, so neither the host's byte order nor the alignment of
 * the buffer matters.
 */
#include "support/byte_order.h"

int PutLongToBytePtr(BYTE* pDst, DWORD dwValue) {
    pDst[0] = static_cast<BYTE>(dwValue);
    pDst[1] = static_cast<BYTE>(dwValue >> 8);
    pDst[2] = static_cast<BYTE>(dwValue >> 16);
    pDst[3] = static_cast<BYTE>(dwValue >> 24);
    return 1;
}

int PutShortToBytePtr(BYTE* pDst, WORD wValue) {
    pDst[0] = static_cast<BYTE>(wValue);
    pDst[1] = static_cast<BYTE>(wValue >> 8);
    return 1;
}

DWORD GetLongFromBytePtr(const BYTE* pSrc) {
    // Each byte is widened to DWORD before shifting; as a plain int, a byte of 0x80 or more
    // shifted by 24 would reach the sign bit.
    return (static_cast<DWORD>(pSrc[0]) << 24) | (static_cast<DWORD>(pSrc[1]) << 16) |
           (static_cast<DWORD>(pSrc[2]) << 8) | static_cast<DWORD>(pSrc[3]);
}

WORD GetShortFromBytePtr(const BYTE* pSrc) {
    return static_cast<WORD>((pSrc[0] << 8) | pSrc[1]);
}

int SwapBytes16(BYTE* pBuffer, DWORD dwLength) {
    // Whole groups of 8 up to the rounded-up length; 64-bit arithmetic so a length near
    // 0xFFFFFFFF cannot wrap the rounding to 0.
    const uint64_t qwGroups = (static_cast<uint64_t>(dwLength) + 7) / 8;
    // A length of 10 gives (10 + 7) / 8 = 2 groups, so 16 bytes are touched; a length of 0 touches
    // none.
    for (uint64_t g = 0; g < qwGroups; ++g) {
        BYTE* p = pBuffer + g * 8;
        for (int i = 0; i < 8; i += 2) {
            const BYTE b = p[i];
            p[i] = p[i + 1];
            p[i + 1] = b;
        }
    }
    return 1;
}
