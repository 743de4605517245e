// Little-endian byte strings put together field by field in tests, from the file layouts
// alone (offsets and widths), never through the codec under test.
#pragma once

#include <cstring>
#include <vector>

#include "platform/win_types.h"

struct Bytes {
    std::vector<BYTE> v;
    Bytes& u8(unsigned x) {
        v.push_back(static_cast<BYTE>(x));
        return *this;
    }
    Bytes& u16(unsigned x) { return u8(x & 0xFF).u8((x >> 8) & 0xFF); }
    Bytes& u32(uint32_t x) { return u16(x & 0xFFFF).u16(x >> 16); }
    Bytes& text(const char* s, size_t n) {
        for (size_t i = 0; i < n; ++i) u8(i < strlen(s) ? static_cast<BYTE>(s[i]) : 0);
        return *this;
    }
    Bytes& st(const SYSTEMTIME& t) {
        return u16(t.wYear)
            .u16(t.wMonth)
            .u16(t.wDayOfWeek)
            .u16(t.wDay)
            .u16(t.wHour)
            .u16(t.wMinute)
            .u16(t.wSecond)
            .u16(t.wMilliseconds);
    }
    Bytes& raw(const std::vector<BYTE>& b) {
        v.insert(v.end(), b.begin(), b.end());
        return *this;
    }
    Bytes& raw(const BYTE* p, size_t n) {
        v.insert(v.end(), p, p + n);
        return *this;
    }
    Bytes& zeros(size_t n) {
        v.insert(v.end(), n, 0);
        return *this;
    }
    // Appends the byte sum of everything from offset `from` as the u16 checksum.
    Bytes& sum16(size_t from) {
        unsigned w = 0;
        for (size_t i = from; i < v.size(); ++i) w += v[i];
        return u16(w & 0xFFFF);
    }
};

// The 80-byte head with the fields tests vary; the rest zero.
inline Bytes MainHead(WORD wHeaderLen, DWORD dwIndexCount, DWORD dwOptionFlags, BYTE bStreamKind = 0,
                      const char* szModel = "GEN") {
    Bytes b;
    b.u16(0x4156).u16(wHeaderLen).text(szModel, 4).zeros(32).u32(0).u32(0).u32(dwIndexCount);
    b.zeros(4).u16(32).u8(bStreamKind).u8(1).zeros(16).u32(dwOptionFlags);
    return b;
}

// A JPEG-style video packet: flags 0xE000059F, header 32 bytes, then payload.
inline Bytes VideoPacket(DWORD dwFrameNo, const std::vector<BYTE>& payload, BYTE bCodec = 2, DWORD dwStamp = 0) {
    Bytes b;
    b.u32(0xE000059F).u32(dwFrameNo).u32(static_cast<uint32_t>(payload.size())).u16(352).u16(288).u32(dwStamp);
    b.u8(bCodec).u32(0).u8(10).u16(0x4156).u16(32).sum16(0).u16(0xFFFF).raw(payload);
    return b;
}

inline Bytes IndexRecord(DWORD dwSeg, DWORD dwFrameNo, DWORD dwOffset, DWORD dwKind, BYTE bSub = 0) {
    Bytes b;
    b.u32(dwSeg).u32(dwFrameNo).u32(dwOffset).u32(dwKind).zeros(16).u8(0).u8(0).u8(bSub).u8(0);
    return b;
}
