/*
 * Finds the time and the dimensions of a JPEG picture by scanning bytes, without decoding.
 * QDX_GetJPEGInfo picks the path by mode; the packet path walks start codes for a time, then hands
 * the bytes behind the packet head to the same size scan that serves bare pictures.
 */
#include "readers/jpeg_info.h"

#include "readers/brid_probe.h"
#include "readers/start_code.h"
#include "support/byte_order.h"

namespace {

constexpr DWORD kJpegHeadShort = 32;
constexpr DWORD kJpegHeadLong = 104;

int BareJpegSize(const BYTE* p, DWORD dwLen, WORD* pwWidth, WORD* pwHeight) {
    if (dwLen < 5 || p[0] != 0xFF || p[1] != 0xD8) return 0;
    // The pairs are scanned as the devices' own code does, byte by byte from behind the SOI.
    for (DWORD k = 3; k < dwLen; ++k) {
        if (p[k - 1] != 0xFF || p[k] != 0xC0) continue;
        // k stands on the C0 byte, so the height is at k+4 and k+5 and the width at k+6 and k+7:
        // eight bytes from k must be held.
        if (!Holds(dwLen, k, 8)) return 0;
        *pwHeight = GetShortFromBytePtr(p + k + 4);
        *pwWidth = GetShortFromBytePtr(p + k + 6);
        return 1;
    }
    return 0;
}

int PacketJpegInfo(const BYTE* p, DWORD dwLen, DWORD* pdwTime, WORD* pwWidth, WORD* pwHeight) {
    if (dwLen < 5 || p[0] != 0 || p[1] != 0 || p[2] != 1 || (p[3] >> 4) != 0xD) return 0;
    const bool bSize = pwWidth != nullptr && pwHeight != nullptr;
    for (DWORD i = NextStartCode(p, dwLen, 3); i < dwLen; i = NextStartCode(p, dwLen, i + 1)) {
        const BYTE bHigh = p[i] >> 4;
        DWORD dwTime = 0;
        if (bHigh == 0xE || bHigh == 0xD) {
            // A start code without a readable time does not end the scan; a later one may have it.
            if (!BridTimeAt(p, dwLen, i, &dwTime)) continue;
            // The time is stored before the size is looked for, so a return of 0 can still leave
            // *pdwTime set.
            if (pdwTime != nullptr) *pdwTime = dwTime;
            if (!bSize) return 1;
            const DWORD dwHead = (dwLen > 20 && (p[20] & 0x7F) == 0x53) ? kJpegHeadLong : kJpegHeadShort;
            // Keeps the unsigned subtraction below from wrapping: a 60-byte packet with a 104-byte
            // head stops here.
            if (dwHead >= dwLen) return 0;
            return BareJpegSize(p + dwHead, dwLen - dwHead, pwWidth, pwHeight);
        }
        // This 1 leaves the width and height outputs untouched.
        if (bHigh == 0xC && bSize && BridTimeAt(p, dwLen, i, &dwTime)) {
            if (pdwTime != nullptr) *pdwTime = dwTime;
            return 1;
        }
    }
    return 0;
}

}  // namespace

int QDX_GetJPEGInfo(int nMode, const BYTE* pBuffer, DWORD dwLen, DWORD* pdwTime, WORD* pwWidth, WORD* pwHeight) {
    if (pBuffer == nullptr) return 0;
    if (nMode == 1) return PacketJpegInfo(pBuffer, dwLen, pdwTime, pwWidth, pwHeight);
    if (nMode == 2) {
        if (pwWidth == nullptr || pwHeight == nullptr) return 1;
        return BareJpegSize(pBuffer, dwLen, pwWidth, pwHeight);
    }
    return 0;
}
