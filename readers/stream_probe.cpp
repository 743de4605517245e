/*
 * Finds the first usable PES time stamp in a buffer that starts with a device packet, and on
 * request the packed date-time at fixed offsets near the front. The start check guards the scan,
 * which slides a four-byte window over the bytes and ends with the first time found; the date is
 * read only after that.
 */
#include "readers/stream_probe.h"

namespace {
// The device's packets begin 00 00 01 with a stream id whose high nibble is one of these.
bool HasDeviceStart(const BYTE* p, DWORD dwLen) {
    if (dwLen < 4 || p[0] != 0 || p[1] != 0 || p[2] != 1) return false;
    BYTE bHigh = p[3] >> 4;
    if (bHigh == 0xE) return dwLen > 4;
    return bHigh == 0xB || bHigh == 0x0 || bHigh == 0xD || bHigh == 0xC;
}

bool IsTimedStreamId(BYTE bId) {
    BYTE bHigh = bId >> 4;
    return bHigh == 0xE || bHigh == 0xD || bHigh == 0xC;
}

// MPEG-2 PES 33-bit time in five bytes, kept to its low 32 bits.
DWORD PesTime(const BYTE* p) {
    uint64_t t = (static_cast<uint64_t>((p[0] >> 1) & 0x07) << 30) | (static_cast<uint64_t>(p[1]) << 22) |
                 (static_cast<uint64_t>(p[2] >> 1) << 15) | (static_cast<uint64_t>(p[3]) << 7) |
                 static_cast<uint64_t>(p[4] >> 1);
    return static_cast<DWORD>(t);
}
}  // namespace

int QDXBrid_GetTimestamp(const BYTE* pBuffer, DWORD dwLen, DWORD* pdwTime, SYSTEMTIME* pTime) {
    if (pBuffer == nullptr || pdwTime == nullptr || !HasDeviceStart(pBuffer, dwLen)) return 0;
    bool bFound = false;
    // Starting from all ones keeps bytes not yet read from counting as the zeros of a start code.
    DWORD dwWindow = 0xFFFFFFFFu;
    for (DWORD i = 0; i < dwLen && !bFound; ++i) {
        dwWindow = (dwWindow << 8) | pBuffer[i];
        if ((dwWindow & 0xFFFFFF00u) != 0x00000100u || !IsTimedStreamId(pBuffer[i])) continue;
        // i is the stream id; the PES flags byte lies 4 behind it.
        if (static_cast<uint64_t>(i) + 4 >= dwLen) break;
        BYTE f = pBuffer[i + 4] >> 6;
        DWORD dwAt;
        if (f == 2) {
            dwAt = i + 6;
        } else if (f == 3) {
            // With both flag bits set, a PES header carries a presentation time and then a
            // decoding time; this is the decoding time, 5 bytes behind the first.
            dwAt = i + 11;
        } else {
            continue;
        }
        if (static_cast<uint64_t>(dwAt) + 5 > dwLen) break;
        *pdwTime = PesTime(pBuffer + dwAt);
        bFound = true;
    }
    if (!bFound) return 0;
    if (pTime != nullptr) {
        if (dwLen < 32) return 0;
        DWORD v = (static_cast<DWORD>(pBuffer[28]) << 24) | (static_cast<DWORD>(pBuffer[29]) << 16) |
                  (static_cast<DWORD>(pBuffer[30]) << 8) | pBuffer[31];
        // Bit 4 of byte 27 extends the six year bits: when it is set and those bits hold 5, the
        // year is 2000 + 128 + 5 = 2133.
        pTime->wYear = static_cast<WORD>(2000 + ((pBuffer[27] >> 4) & 1) * 128 + (v >> 26));
        pTime->wMonth = static_cast<WORD>((v >> 22) & 0x0F);
        pTime->wDay = static_cast<WORD>((v >> 17) & 0x1F);
        pTime->wHour = static_cast<WORD>((v >> 12) & 0x1F);
        pTime->wMinute = static_cast<WORD>((v >> 6) & 0x3F);
        pTime->wSecond = static_cast<WORD>(v & 0x3F);
    }
    return 1;
}
