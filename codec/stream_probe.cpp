#include "codec/stream_probe.h"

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
        pTime->wYear = static_cast<WORD>(2000 + ((pBuffer[27] >> 4) & 1) * 128 + (v >> 26));
        pTime->wMonth = static_cast<WORD>((v >> 22) & 0x0F);
        pTime->wDay = static_cast<WORD>((v >> 17) & 0x1F);
        pTime->wHour = static_cast<WORD>((v >> 12) & 0x1F);
        pTime->wMinute = static_cast<WORD>((v >> 6) & 0x3F);
        pTime->wSecond = static_cast<WORD>(v & 0x3F);
    }
    return 1;
}

int QDX_GetMP4Timestamp(const BYTE* pBuffer, DWORD dwLen, DWORD* pdwTime) {
    return QDXBrid_GetTimestamp(pBuffer, dwLen, pdwTime, nullptr);
}

int GetMpeg4VopType(const BYTE* pBuffer, DWORD dwLen, BYTE* pbFrameType) {
    if (pBuffer == nullptr || pbFrameType == nullptr || dwLen < 4) return 0;
    if (pBuffer[0] != 0 || pBuffer[1] != 0 || pBuffer[2] != 1) return 0;
    BYTE bHigh = pBuffer[3] >> 4;
    if (!((bHigh == 0x0 && dwLen > 4) || bHigh == 0xB)) return 0;
    // i is the byte after a 00 00 01 B6; the VOP coding type is the top two bits there.
    DWORD dwWindow = 0xFFFFFFFFu;
    for (DWORD i = 0; i < dwLen; ++i) {
        if (dwWindow == 0x000001B6u) {
            *pbFrameType = static_cast<BYTE>((pBuffer[i] >> 6) + 1);
            return 1;
        }
        dwWindow = (dwWindow << 8) | pBuffer[i];
    }
    return 0;
}

int ReadUE(const BYTE* pBuffer, DWORD dwStartBit, DWORD* pdwSuffix, DWORD dwLimit) {
    if (pBuffer == nullptr || pdwSuffix == nullptr) return -1;
    const uint64_t qwLimitBits = static_cast<uint64_t>(dwLimit) * 8;
    uint64_t qwBit = dwStartBit;
    DWORD z = 0;
    auto bitAt = [pBuffer](uint64_t b) { return (pBuffer[b >> 3] >> (7 - (b & 7))) & 1; };
    while (qwBit < qwLimitBits && bitAt(qwBit) == 0) {
        ++qwBit;
        ++z;
    }
    if (qwBit >= qwLimitBits || z > 31) return -1;
    // The byte holding the 1 bit and the bytes the suffix may reach must lie within the limit.
    if ((qwBit >> 3) + (z + 7) / 8 >= dwLimit) return -1;
    DWORD dwSuffix = 0;
    for (DWORD k = 1; k <= z; ++k) dwSuffix = (dwSuffix << 1) | bitAt(qwBit + k);
    *pdwSuffix = dwSuffix;
    return static_cast<int>(2 * z + 1);
}

DWORD UEValue(int nCodeLen, DWORD dwSuffix) {
    if (nCodeLen < 1) return 0;
    DWORD z = static_cast<DWORD>(nCodeLen - 1) / 2;
    return static_cast<DWORD>((uint64_t{1} << z) - 1 + dwSuffix);
}

int GetH264FrameType(const BYTE* pBuffer, DWORD dwLen, BYTE* pbFrameType) {
    if (pBuffer == nullptr || pbFrameType == nullptr) return 0;
    int nSeen = 0;
    // i is the NAL header byte behind a 00 00 00 01.
    for (DWORD i = 4; i <= dwLen; ++i) {
        if (pBuffer[i - 4] != 0 || pBuffer[i - 3] != 0 || pBuffer[i - 2] != 0 || pBuffer[i - 1] != 1) continue;
        nSeen = 1;
        if (i == dwLen) break;  // a start code that ends the buffer has no NAL header
        BYTE bNalType = pBuffer[i] & 0x1F;
        if (bNalType == 5) {
            *pbFrameType = 1;
        } else if (bNalType == 7) {
            *pbFrameType = 3;
        } else if (bNalType == 1) {
            // first_mb_in_slice is taken as 0, a single 1 bit: slice_type starts at bit 1.
            DWORD dwSuffix = 0;
            int nCode = ReadUE(pBuffer + i + 1, 1, &dwSuffix, dwLen - i - 1);
            if (nCode > 0) {
                DWORD dwSliceType = UEValue(nCode, dwSuffix);
                if (dwSliceType == 2 || dwSliceType == 7)
                    *pbFrameType = 1;
                else if (dwSliceType == 0 || dwSliceType == 5)
                    *pbFrameType = 2;
            }
            break;
        }
    }
    return nSeen;
}
