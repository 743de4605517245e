/*
 * Converts packet headers between their variable-length bytes and QDX_PACKET_INFO. The flag word
 * decides the layout, and one width table drives the length count, the parser and the builder, so
 * a changed field must be changed in the table and in both switches. The parser first makes sure
 * that the counted length and the end mark fit, then walks the fields and checks them. The builder
 * writes in the same order and sums the bytes written so far.
 */
#include "record/packet_header.h"

#include <cstring>

#include "record/byte_order.h"
#include "support/time_convert.h"

namespace {
void SecondsToTime(DWORD dwSeconds, SYSTEMTIME* pst) {
    QDX_TIME1900 t = {0, dwSeconds};
    SecondsSince1900ToSystemTime(&t, pst);
}
DWORD TimeToSeconds(const SYSTEMTIME& st) {
    // Counterpart of the parser, which leaves the date all zero when the stored seconds are 0; an
    // absent date thus survives a round trip.
    if (IsZeroSystemTime(st)) return 0;  // "none"
    QDX_TIME1900 t = {};
    SystemTimeToSecondsSince1900(&t, &st);
    return t.dwSeconds;
}
// Field widths of bits 0 to 13.
constexpr BYTE kFieldWidth[14] = {4, 4, 2, 2, 4, 1, 1, 1, 4, 8, 1, 1, 1, 4};
}  // namespace

DWORD PacketFieldWidth(DWORD dwBit) {
    return dwBit < 14 ? kFieldWidth[dwBit] : 0;
}

// Bits 0 to 4 give 4 + 4 + 4 + 2 + 2 + 4 = 20 bytes, and bits 29 to 31 raise that to 26. Bits 14
// to 28 add nothing.
DWORD PacketHeaderLength(DWORD dwFlags) {
    DWORD dwLen = 4;
    for (DWORD b = 0; b < 14; ++b)
        if (dwFlags & (1u << b)) dwLen += kFieldWidth[b];
    for (DWORD b = 29; b < 32; ++b)
        if (dwFlags & (1u << b)) dwLen += 2;
    return dwLen;
}

WORD PacketByteSum(const BYTE* pData, DWORD dwLen) {
    DWORD dwSum = 0;
    for (DWORD i = 0; i < dwLen; ++i) dwSum += pData[i];
    return static_cast<WORD>(dwSum);
}

void FillPacketDerivedFields(QDX_PACKET_INFO* pInfo) {
    pInfo->bNonNtsc = (pInfo->wHeight == 480 || pInfo->wHeight == 240 || pInfo->wHeight == 228) ? 0 : 1;
    pInfo->bFullWidth = (pInfo->wWidth == 720 || pInfo->wWidth == 704 || pInfo->wWidth == 640) ? 1 : 0;
}

// Fields whose bit is clear stay 0. A header rejected after the length test can leave already
// decoded fields in *pInfo, so only a result of 1 makes them usable; *pdwHeaderLen is written only
// then.
int ParseStreamPacketHeader(const BYTE* pData, DWORD dwLen, QDX_PACKET_INFO* pInfo, DWORD* pdwHeaderLen) {
    *pInfo = QDX_PACKET_INFO{};
    if (pData == nullptr || dwLen < 4) return 0;
    const DWORD dwFlags = LoadLe32(pData);
    const DWORD dwCounted = PacketHeaderLength(dwFlags);
    // The whole header and its end mark must lie in the bytes given.
    if (dwCounted + 2 > dwLen) return 0;
    pInfo->dwFlags = dwFlags;
    DWORD dwPos = 4;
    for (DWORD b = 0; b < 14; ++b) {
        if (!(dwFlags & (1u << b))) continue;
        const BYTE* p = pData + dwPos;
        switch (b) {
            case 0: pInfo->dwFrameNo = LoadLe32(p); break;
            case 1: pInfo->dwPayloadLen = LoadLe32(p); break;
            case 2: pInfo->wWidth = LoadLe16(p); break;
            case 3: pInfo->wHeight = LoadLe16(p); break;
            case 4: pInfo->dwTimeStamp = LoadLe32(p); break;
            case 5: pInfo->bPktOpt5 = p[0]; break;
            case 6: pInfo->bPktOpt6 = p[0]; break;
            case 7: pInfo->bStreamType = p[0]; break;
            case 8: {
                DWORD dwSeconds = LoadLe32(p);
                if (dwSeconds != 0) SecondsToTime(dwSeconds, &pInfo->stDateTime);
                break;
            }
            case 9: memcpy(pInfo->qwPktOpt9, p, 8); break;
            // Copied as raw bytes without a byte-order conversion, and written back the same way.
            case 10: pInfo->bPktOpt10 = p[0]; break;
            case 11: pInfo->bPktOpt11 = p[0]; break;
            case 12: pInfo->bFrameOption = p[0]; break;
            case 13: {
                DWORD dwSeconds = LoadLe32(p);
                if (dwSeconds != 0) SecondsToTime(dwSeconds, &pInfo->stDateTime2);
                break;
            }
        }
        dwPos += kFieldWidth[b];
    }
    if (dwFlags & QDX_PKT_MAGIC) {
        pInfo->wMagic = LoadLe16(pData + dwPos);
        dwPos += 2;
        // Either of two magics passes here; a caller that must tell them apart looks at wMagic.
        if (pInfo->wMagic != QDX_PACKET_MAGIC && pInfo->wMagic != QDX_FILLER_MAGIC) return 0;
    }
    bool bHasHeaderLen = (dwFlags & QDX_PKT_HEADERLEN) != 0;
    if (bHasHeaderLen) {
        pInfo->wHeaderLen = LoadLe16(pData + dwPos);
        dwPos += 2;
    }
    if (dwFlags & QDX_PKT_CHECKSUM) {
        pInfo->wCheckSum = LoadLe16(pData + dwPos);
        // The sum runs from the flag word up to the checksum field and leaves that field out. The
        // builder sums at the same point, so the two must move together.
        if (pInfo->wCheckSum != PacketByteSum(pData, dwPos)) return 0;
        dwPos += 2;
    }
    if (bHasHeaderLen) {
        // Compared only now because the stored length also counts the two checksum bytes. Without
        // the field, the counted length is filled in instead.
        if (pInfo->wHeaderLen != dwPos) return 0;
    } else {
        pInfo->wHeaderLen = static_cast<WORD>(dwPos);
    }
    pInfo->wEndMark = LoadLe16(pData + dwPos);
    if (pInfo->wEndMark != QDX_END_MARK) return 0;
    FillPacketDerivedFields(pInfo);
    *pdwHeaderLen = dwPos;
    return 1;
}

// For the parser to accept the result, the caller must have set wHeaderLen to
// PacketHeaderLength(dwFlags) when bit 30 is set, and wMagic to an accepted value when bit 29 is
// set; neither is checked here.
DWORD BuildStreamPacketHeader(QDX_PACKET_INFO* pInfo, BYTE* pOut, DWORD dwCap) {
    const DWORD dwFlags = pInfo->dwFlags;
    const DWORD dwTotal = PacketHeaderLength(dwFlags) + 2;
    // Tested before the first store, so a buffer that is too small stays untouched.
    if (dwTotal > dwCap) return 0;
    StoreLe32(pOut, dwFlags);
    DWORD dwPos = 4;
    for (DWORD b = 0; b < 14; ++b) {
        if (!(dwFlags & (1u << b))) continue;
        BYTE* p = pOut + dwPos;
        switch (b) {
            case 0: StoreLe32(p, pInfo->dwFrameNo); break;
            case 1: StoreLe32(p, pInfo->dwPayloadLen); break;
            case 2: StoreLe16(p, pInfo->wWidth); break;
            case 3: StoreLe16(p, pInfo->wHeight); break;
            case 4: StoreLe32(p, pInfo->dwTimeStamp); break;
            case 5: p[0] = pInfo->bPktOpt5; break;
            case 6: p[0] = pInfo->bPktOpt6; break;
            case 7: p[0] = pInfo->bStreamType; break;
            case 8: StoreLe32(p, TimeToSeconds(pInfo->stDateTime)); break;
            case 9: memcpy(p, pInfo->qwPktOpt9, 8); break;
            case 10: p[0] = pInfo->bPktOpt10; break;
            case 11: p[0] = pInfo->bPktOpt11; break;
            case 12: p[0] = pInfo->bFrameOption; break;
            case 13: StoreLe32(p, TimeToSeconds(pInfo->stDateTime2)); break;
        }
        dwPos += kFieldWidth[b];
    }
    if (dwFlags & QDX_PKT_MAGIC) {
        StoreLe16(pOut + dwPos, pInfo->wMagic);
        dwPos += 2;
    }
    if (dwFlags & QDX_PKT_HEADERLEN) {
        StoreLe16(pOut + dwPos, pInfo->wHeaderLen);
        dwPos += 2;
    }
    // Taken after magic and header length are in place, since the sum covers them. *pInfo receives
    // it even when bit 31 is clear and nothing is stored in the header.
    pInfo->wCheckSum = PacketByteSum(pOut, dwPos);
    if (dwFlags & QDX_PKT_CHECKSUM) {
        StoreLe16(pOut + dwPos, pInfo->wCheckSum);
        dwPos += 2;
    }
    StoreLe16(pOut + dwPos, QDX_END_MARK);
    pInfo->wEndMark = QDX_END_MARK;
    return dwPos + 2;
}
