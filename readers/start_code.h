// The start-code scan every stream probe shares: a window of the last four bytes that matches
// 00 00 01 xx. Offsets are those of the byte xx (the stream id or NAL header).
#pragma once

#include "platform/win_types.h"

// The offset of the first byte xx at or after dwFrom (and at least 3) that stands behind
// 00 00 01, or dwLen when there is none before the end.
inline DWORD NextStartCode(const BYTE* p, DWORD dwLen, DWORD dwFrom) {
    for (DWORD i = dwFrom < 3 ? 3 : dwFrom; i < dwLen; ++i) {
        if (p[i - 1] == 1 && p[i - 2] == 0 && p[i - 3] == 0) return i;
    }
    return dwLen;
}

// Whether dwNeed bytes from dwAt lie within dwLen, without wrapping.
inline bool Holds(DWORD dwLen, DWORD dwAt, DWORD dwNeed) {
    return static_cast<unsigned long long>(dwAt) + dwNeed <= dwLen;
}

// Little-endian fields of the devices' private records inside MPEG-4 user data and H.264 units.
inline DWORD LittleLong(const BYTE* p) {
    return static_cast<DWORD>(p[0]) | (static_cast<DWORD>(p[1]) << 8) | (static_cast<DWORD>(p[2]) << 16) |
           (static_cast<DWORD>(p[3]) << 24);
}
inline WORD LittleShort(const BYTE* p) {
    return static_cast<WORD>(p[0] | (p[1] << 8));
}
