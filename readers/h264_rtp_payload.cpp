/*
 * Turns one RTP payload into start-code form by editing it where it lies, with the case chosen by
 * the low five bits of its first byte. Single units and fragments need only a few bytes rewritten
 * in front of the data; aggregates are first gathered in a stack buffer, because start codes
 * inserted in place would overwrite units not yet read. The moved pointer and the adjustment
 * belong together: the caller's new length is the old one minus the adjustment.
 */
#include "readers/h264_rtp_payload.h"

#include <cstring>

#include "support/byte_order.h"

namespace {

constexpr BYTE kStartCode[4] = {0, 0, 0, 1};

// Writes the start code in the 4 bytes before pUnit and points the payload at it.
void StartUnitAt(BYTE* pUnit, BYTE** ppPayload) {
    std::memcpy(pUnit - 4, kStartCode, 4);
    *ppPayload = pUnit - 4;
}

int Aggregate(BYTE* p, DWORD dwLen, DWORD dwHeader, BYTE** ppPayload, int* pnAdjust) {
    if (dwLen < dwHeader) return 0;
    BYTE abWork[kH264StapWorkBuffer];
    // The run is copied back over the payload, so it may be no longer than the payload itself,
    // even where the work buffer has more room.
    const DWORD dwRoom = dwLen < sizeof(abWork) ? dwLen : static_cast<DWORD>(sizeof(abWork));
    DWORD dwRun = 0;
    DWORD dwPos = dwHeader;
    bool bFirst = true;
    while (dwPos + 2 <= dwLen) {
        const DWORD dwUnit = GetShortFromBytePtr(p + dwPos);
        dwPos += 2;
        if (dwUnit == 0 || dwPos + dwUnit > dwLen) return 0;
        const DWORD dwNeed = (bFirst ? 0 : 4) + dwUnit;
        if (dwRun + dwNeed > dwRoom) return 0;
        if (!bFirst) {
            std::memcpy(abWork + dwRun, kStartCode, 4);
            dwRun += 4;
        }
        std::memcpy(abWork + dwRun, p + dwPos, dwUnit);
        dwRun += dwUnit;
        const BYTE bType = p[dwPos] & 0x1F;
        dwPos += dwUnit;
        bFirst = false;
        if (bType == 8) break;
    }
    if (bFirst) return 0;
    std::memcpy(p, abWork, dwRun);
    // Units of 10 and 20 bytes behind a 1-byte header arrive as 35 bytes and give a run of 34; the
    // adjustment is 35 - 34 - 4 = -3, so the new length is 38, start code included.
    StartUnitAt(p, ppPayload);
    *pnAdjust = static_cast<int>(dwLen - dwRun) - 4;
    return 1;
}

}  // namespace

int ParserH264RTPPayload(BYTE** ppPayload, DWORD dwLen, int* pnAdjust, BYTE* pbStart, BYTE* pbEnd) {
    if (ppPayload == nullptr || *ppPayload == nullptr || pnAdjust == nullptr || pbStart == nullptr ||
        pbEnd == nullptr || dwLen == 0) {
        return 0;
    }
    BYTE* p = *ppPayload;
    const BYTE bType = p[0] & 0x1F;
    if ((bType >= 1 && bType <= 23) || bType == 30 || bType == 31) {
        StartUnitAt(p, ppPayload);
        *pnAdjust = -4;
        *pbStart = *pbEnd = 1;
        return 1;
    }
    if (bType == 24 || bType == 25) {
        if (!Aggregate(p, dwLen, bType == 24 ? 1 : 3, ppPayload, pnAdjust)) return 0;
        *pbStart = *pbEnd = 1;
        return 1;
    }
    if (bType == 26 || bType == 27) {
        // NAL header and decoding-order base, then the first unit's size, its decoding-order
        // difference and a 16- or 24-bit time-stamp offset.
        const DWORD dwSkip = 3 + (bType == 26 ? 5 : 6);
        if (dwLen < dwSkip) return 0;
        const DWORD dwUnit = GetShortFromBytePtr(p + 3);
        if (dwUnit == 0 || dwSkip + dwUnit > dwLen) return 0;
        StartUnitAt(p + dwSkip, ppPayload);
        *pnAdjust = static_cast<int>(dwLen - dwUnit) - 4;
        *pbStart = *pbEnd = 1;
        return 1;
    }
    if (bType == 28 || bType == 29) {
        // FU-B carries a 16-bit decoding-order number behind the FU header.
        const DWORD dwHeader = bType == 28 ? 2 : 4;
        if (dwLen < dwHeader) return 0;
        const BYTE bFuHeader = p[1];
        *pbEnd = (bFuHeader & 0x40) ? 1 : 0;
        if (bFuHeader & 0x80) {
            // The rebuilt NAL header replaces the last header byte: FU-A bytes 7C 85 give 60 | 05
            // = 65 at p[1]. p[0] must be read before StartUnitAt, whose start code covers it.
            BYTE* pNal = p + dwHeader - 1;
            *pNal = static_cast<BYTE>((p[0] & 0xE0) | (bFuHeader & 0x1F));
            StartUnitAt(pNal, ppPayload);
            *pnAdjust = static_cast<int>(dwHeader - 1) - 4;
            *pbStart = 1;
        } else {
            *ppPayload = p + dwHeader;
            *pnAdjust = static_cast<int>(dwHeader);
            *pbStart = 0;
        }
        return 1;
    }
    return 0;
}
