/*
 * Tests only the first four bytes, joined in wire order, against fixed start patterns.
 */
#include "readers/frame_start.h"

#include "support/byte_order.h"

int IsFrameStartBytes(const BYTE* pData, DWORD dwLen) {
    if (pData == nullptr || dwLen < 4) return 0;
    DWORD v = GetLongFromBytePtr(pData);
    switch (v) {
        case 0xFFD8FFE0u:
        case 0xFFD8FFDBu:
        case 0xFFD8FFC4u:
        case 0xFFD8FFC0u:
        case 0xFFD8FFFEu: return 1;
        default: break;
    }
    if ((v & 0xFFFFFF00u) == 0x00000100u || v == 0x00000001u) return 1;
    // Clears the third byte's low nibble: 00 00 E5 01 becomes 0x0000E001.
    DWORD w = v & 0xFFFFF0FFu;
    return (w == 0x0000E001u || w == 0x0000D001u || w == 0x0000C001u) ? 1 : 0;
}
