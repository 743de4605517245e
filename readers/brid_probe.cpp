/*
 * Decodes packet lengths and PES times from bit fields that marker bits interrupt. The length
 * lookup checks the start code at the front, then searches for a video or audio one, and only then
 * unpacks. The time lookup works separately, from an offset its caller supplies. Outputs stay
 * unwritten when either returns 0.
 */
#include "readers/brid_probe.h"

#include <cstdint>

#include "readers/start_code.h"

// Does no bounds check, so three bytes must be held. 80 1A 05 gives 0 + 2048 + 512 + 5 = 2565.
DWORD BridPackedLength(const BYTE* p) {
    return (static_cast<DWORD>(p[0] & 0x7F) << 15) | (static_cast<DWORD>(p[1] >> 4) << 11) |
           (static_cast<DWORD>(p[1] & 0x07) << 8) | p[2];
}

int QDXBrid_GetFrameLen(const BYTE* pBuffer, DWORD dwLen, DWORD* pdwPacketLen, DWORD* pdwSecondLen, BYTE* pbKind) {
    if (pBuffer == nullptr || dwLen < 4 || pBuffer[0] != 0 || pBuffer[1] != 0 || pBuffer[2] != 1) return 0;
    const BYTE bHigh = pBuffer[3] >> 4;
    const bool bStart = (bHigh == 0xE && dwLen > 4) || bHigh == 0xB || bHigh == 0x0 || bHigh == 0xD || bHigh == 0xC;
    if (!bStart) return 0;
    BYTE bKind = 0;
    DWORD i = NextStartCode(pBuffer, dwLen, 3);
    for (; i < dwLen; i = NextStartCode(pBuffer, dwLen, i + 1)) {
        const BYTE bId = pBuffer[i];
        if (bId < 0xBA) continue;
        if ((bId >> 4) == 0xE || (bId >> 4) == 0xD) {
            bKind = 0;
            break;
        }
        if ((bId >> 4) == 0xC) {
            bKind = 1;
            break;
        }
    }
    if (i >= dwLen || dwLen < kBridLengthBytes) return 0;
    if (pdwPacketLen != nullptr) *pdwPacketLen = BridPackedLength(pBuffer + 24);
    if (pdwSecondLen != nullptr) *pdwSecondLen = BridPackedLength(pBuffer + 21);
    if (pbKind != nullptr) *pbKind = bKind;
    return 1;
}

int BridTimeAt(const BYTE* pBuffer, DWORD dwLen, DWORD i, DWORD* pdwTime) {
    if (!Holds(dwLen, i, 5)) return 0;
    const BYTE f = pBuffer[i + 4] >> 6;
    DWORD dwAt;
    if (f == 2) {
        dwAt = i + 6;
    } else if (f == 3) {
        dwAt = i + 11;
    } else {
        return 0;
    }
    if (!Holds(dwLen, dwAt, 5)) return 0;
    const BYTE* p = pBuffer + dwAt;
    // The field has 33 bits and the cast to DWORD drops the top one, so 0x100000005 becomes 5.
    const uint64_t t = (static_cast<uint64_t>((p[0] >> 1) & 0x07) << 30) | (static_cast<uint64_t>(p[1]) << 22) |
                       (static_cast<uint64_t>(p[2] >> 1) << 15) | (static_cast<uint64_t>(p[3]) << 7) |
                       static_cast<uint64_t>(p[4] >> 1);
    *pdwTime = static_cast<DWORD>(t);
    return 1;
}
