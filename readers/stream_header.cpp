/*
 * Decodes the flag-driven headers in front of live stream packets and copies the result into the
 * channel record. Both parsers walk a FieldReader over the bytes held and take the fields in
 * rising order of their flag bits, because a field's position depends on those before it. They
 * fill a local value set and write it to *pOut only on success, so after a short or refused header
 * the caller's values are untouched and parsing starts again from byte 0. ApplyStreamHeader then
 * works on the values of a successful parse.
 */
#include "readers/stream_header.h"

#include <cstring>

#include "device/product_family.h"
#include "support/time_convert.h"

namespace {

// Reads fields in order and remembers whether the header ran past the bytes held.
class FieldReader {
public:
    FieldReader(const BYTE* p, DWORD n, DWORD dwAt) : m_p(p), m_n(n), m_at(dwAt) {}
    // The position is 64 bits wide, so adding any length a header can state does not wrap, and a
    // field ending exactly at the last byte held still fits.
    bool Has(uint64_t n) const { return m_at + n <= m_n; }
    bool Skip(uint64_t n) {
        if (!Has(n)) return Short();
        m_at += n;
        return true;
    }
    bool U8(BYTE* v) {
        if (!Has(1)) return Short();
        *v = m_p[m_at++];
        return true;
    }
    bool U16(WORD* v) {
        if (!Has(2)) return Short();
        *v = static_cast<WORD>(m_p[m_at] | m_p[m_at + 1] << 8);
        m_at += 2;
        return true;
    }
    bool U32(DWORD* v) {
        if (!Has(4)) return Short();
        *v = static_cast<DWORD>(m_p[m_at]) | static_cast<DWORD>(m_p[m_at + 1]) << 8 |
             static_cast<DWORD>(m_p[m_at + 2]) << 16 | static_cast<DWORD>(m_p[m_at + 3]) << 24;
        m_at += 4;
        return true;
    }
    bool Bytes(BYTE* pOut, DWORD n) {
        if (!Has(n)) return Short();
        memcpy(pOut, m_p + m_at, n);
        m_at += n;
        return true;
    }
    const BYTE* Here() const { return m_p + m_at; }
    uint64_t At() const { return m_at; }
    bool IsShort() const { return m_bShort; }

private:
    // The mark is set by the first read that does not fit and is not cleared again. The failed
    // read leaves the position where it was, and Result later turns the mark into
    // kStreamHeaderShort.
    bool Short() {
        m_bShort = true;
        return false;
    }
    const BYTE* m_p;
    uint64_t m_n;
    uint64_t m_at;
    bool m_bShort = false;
};

// bQualityPresent of the old header: its byte is the quality setting itself, not a code.
constexpr BYTE kQualityAsSetting = 2;

bool Bit(DWORD dwFlags, int n) {
    return (dwFlags >> n & 1) != 0;
}

// Besides scaling the time stamp, this set decides what the family 2 prefix counts: for these
// codes the payload alone, for others the whole packet.
bool TimeScaledByFive(WORD wCode) {
    return wCode == 2 || wCode == 7 || wCode == 8 || wCode == 9;
}

void SecondsToTime(DWORD dwSeconds, SYSTEMTIME* pTime) {
    const QDX_TIME1900 t{0, dwSeconds};
    SecondsSince1900ToSystemTime(&t, pTime);
    pTime->wDayOfWeek = 0;
    pTime->wMilliseconds = 0;
}

int Result(const FieldReader& f) {
    return f.IsShort() ? kStreamHeaderShort : 0;
}

}  // namespace

// The fields are not range-checked, so a month of 0 or 15 comes out as it is. For example
// 0x60CAE1C9 splits into 24, 3, 5, 14, 7 and 9, which is 2024-03-05 14:07:09. Six year bits reach
// 2063 at most.
void UnpackStreamDateTime(DWORD v, SYSTEMTIME* pTime) {
    *pTime = SYSTEMTIME{};
    pTime->wYear = static_cast<WORD>(2000 + (v >> 26));
    pTime->wMonth = static_cast<WORD>(v >> 22 & 0x0F);
    pTime->wDay = static_cast<WORD>(v >> 17 & 0x1F);
    pTime->wHour = static_cast<WORD>(v >> 12 & 0x1F);
    pTime->wMinute = static_cast<WORD>(v >> 6 & 0x3F);
    pTime->wSecond = static_cast<WORD>(v & 0x3F);
}

int ParseNewStreamHeader(const BYTE* pHeader, DWORD dwLen, WORD wProductCode, StreamHeaderValues* pOut) {
    if (pHeader == nullptr || pOut == nullptr) return 0;
    StreamHeaderValues h{};
    const int nFamily = ProductCodeToFamily(wProductCode);
    FieldReader f(pHeader, dwLen, 0);
    WORD wVersion = 0;
    DWORD dwPrefixLen = 0;  // family 1: the total; family 2: the payload (or 14-16: the frame)
    if (nFamily == 1 || nFamily == 2) {
        if (!f.U16(&wVersion)) return Result(f);
        if (wVersion != 1 && wVersion != 2) return 0;
        if (nFamily == 2 && wVersion == 2) {
            if (!f.Skip(2) || !f.U32(&dwPrefixLen)) return Result(f);
        } else {
            WORD w = 0;
            if (!f.U16(&w)) return Result(f);
            dwPrefixLen = w;
        }
    }
    BYTE b0 = 0, b1 = 0;
    WORD wFlags = 0;
    if (!f.U8(&b0) || !f.U8(&b1) || !f.U16(&wFlags)) return Result(f);
    h.bLowValue = b0 & 0x0F;
    h.bStreamId = b0 >> 4;
    h.bSecondValue = b1 & 0x0F;
    // The nibble counts from 0, so 0 to 15 becomes 1 to 16; for other product codes bSecondHigh
    // stays 0.
    if (wProductCode == 16) h.bSecondHigh = static_cast<BYTE>((b1 >> 4) + 1);
    h.wFlags = wFlags;
    // Flag bits 1, 2 and 3 announce entries 0, 1 and 2; an absent entry takes no bytes and keeps
    // its presence mark at 0.
    for (int i = 0; i < 3; ++i) {
        if (!Bit(wFlags, i + 1)) continue;
        if (!f.U16(&h.awValue[i])) return Result(f);
        h.abValuePresent[i] = 1;
    }
    if (Bit(wFlags, 4)) {
        if (!f.U16(&h.wSeqNo)) return Result(f);
        h.bSeqPresent = 1;
    }
    if (Bit(wFlags, 5)) {
        if (!f.U32(&h.dwTimeStamp)) return Result(f);
        if (TimeScaledByFive(wProductCode)) h.dwTimeStamp *= 5;
        h.bTimePresent = 1;
    }
    if (Bit(wFlags, 6)) {
        h.bDateTimeValid = 1;
        DWORD v = 0;
        if (nFamily == 1) {
            if (!f.U32(&v)) return Result(f);
            SecondsToTime(v, &h.stDateTime);
        } else if (nFamily == 2) {
            if (!f.U32(&v)) return Result(f);
            UnpackStreamDateTime(v, &h.stDateTime);
        }
    }
    if (Bit(wFlags, 7)) {
        if (!f.Bytes(h.abBlock16, sizeof h.abBlock16)) return Result(f);
        h.bBlock16Present = 1;
    }
    if (Bit(wFlags, 8)) {
        if (!f.U8(&h.bQualityCode)) return Result(f);
        h.bQualityPresent = 1;
    }
    if (Bit(wFlags, 9) && !f.U16(&h.wValue9)) return Result(f);
    if (Bit(wFlags, 10) && !f.U16(&h.wValue10)) return Result(f);
    if (Bit(wFlags, 13)) {
        BYTE bType = 0, bItemLen = 0;
        WORD wValue = 0;
        if (!f.U8(&bType) || !f.U8(&bItemLen) || !f.U16(&wValue)) return Result(f);
        // The whole item must be held before its first byte is looked at, and once it is, the Skip
        // below cannot fail. Item types not handled here are passed over by their length.
        if (!f.Has(bItemLen)) return kStreamHeaderShort;
        const BYTE* pData = f.Here();
        if (bType == 0x32) {
            if ((wValue & 1) != 0 && bItemLen > 0) h.bItemValue32 = pData[0];
            h.bItemFlag32 = (wValue >> 2 & 1) != 0 ? 1 : 0;
        } else if (bType == 0x89) {
            if ((wValue & 1) != 0 && bItemLen > 0) h.bItemValue89 = pData[0];
        }
        f.Skip(bItemLen);
    }
    if (Bit(wFlags, 14)) {
        BYTE bValue = 0, bLen1 = 0;
        WORD wLen2 = 0;
        if (!f.U8(&bValue) || !f.U8(&bLen1) || !f.U16(&wLen2) || !f.Skip(static_cast<uint64_t>(bLen1) + wLen2))
            return Result(f);
    }
    if (Bit(wFlags, 15)) {
        BYTE bSkip = 0;
        if (!f.U8(&bSkip) || !f.Skip(bSkip)) return Result(f);
    }
    h.dwHeaderLen = static_cast<DWORD>(f.At());
    if (nFamily == 1) {
        if (dwPrefixLen < h.dwHeaderLen) return 0;
        h.dwTotalLen = dwPrefixLen;
        h.dwPayloadLen = dwPrefixLen - h.dwHeaderLen;
    } else if (nFamily == 2) {
        // With a prefix of 1000 and a header of 20 bytes, these codes get payload 1000 and total
        // 1020, while the others get total 1000 and payload 980. The sum is tested in 64 bits
        // because a wrapped total would be shorter than the payload.
        if (TimeScaledByFive(wProductCode)) {
            h.dwPayloadLen = dwPrefixLen;
            if (static_cast<uint64_t>(dwPrefixLen) + h.dwHeaderLen > 0xFFFFFFFFu) return 0;
            h.dwTotalLen = dwPrefixLen + h.dwHeaderLen;
        } else {
            if (dwPrefixLen < h.dwHeaderLen) return 0;
            h.dwTotalLen = dwPrefixLen;
            h.dwPayloadLen = dwPrefixLen - h.dwHeaderLen;
        }
    }
    *pOut = h;
    return 1;
}

int ParseOldStreamHeader(const BYTE* pHeader, DWORD dwLen, StreamHeaderValues* pOut) {
    if (pHeader == nullptr || pOut == nullptr) return 0;
    StreamHeaderValues h{};
    FieldReader f(pHeader, dwLen, 0);
    DWORD g = 0;
    if (!f.U32(&g)) return Result(f);
    h.dwOldFlags = g;
    if (Bit(g, 0) && !f.U32(&h.dwPayloadLen)) return Result(f);
    if (Bit(g, 1)) {
        for (DWORD& v : h.adwOldValues)
            if (!f.U32(&v)) return Result(f);
        h.bOldValuesPresent = 1;
    }
    if (Bit(g, 2) && !f.Skip(2)) return Result(f);
    if (Bit(g, 3) && !f.U8(&h.bOldValue3)) return Result(f);
    if (Bit(g, 4)) {
        if (!f.U8(&h.bQualityCode)) return Result(f);
        // This value marks the byte as a final setting, so ApplyStreamHeader does not run it
        // through the code table.
        h.bQualityPresent = kQualityAsSetting;
    }
    if (Bit(g, 5)) {
        if (!f.U32(&h.dwTimeStamp)) return Result(f);
        h.dwTimeStamp *= 5;
        h.bTimePresent = 1;
    }
    if (Bit(g, 6) && !f.U8(&h.bLowValue)) return Result(f);
    for (int i = 0; i < 2; ++i) {
        if (!Bit(g, 7 + i)) continue;
        if (!f.U16(&h.awValue[i])) return Result(f);
        h.abValuePresent[i] = 1;
    }
    if (Bit(g, 9) && !f.Skip(2)) return Result(f);
    if (Bit(g, 11) && !f.U8(&h.bOldValue11)) return Result(f);
    h.bOldFlag12 = Bit(g, 12) ? 1 : 0;
    if (Bit(g, 13)) {
        DWORD v = 0;
        if (!f.U32(&v)) return Result(f);
        UnpackStreamDateTime(v, &h.stDateTime);
        h.bDateTimeValid = 1;
    }
    // The flag word counts as part of the header. A 20-byte header with payload 65515 gives 65535
    // and passes the test below; payload 65516 is refused.
    h.dwHeaderLen = static_cast<DWORD>(f.At());
    // The device sends the frame's length in 16 bits: one that does not fit would be cut to a
    // length that ends inside the frame.
    if (static_cast<uint64_t>(h.dwPayloadLen) + h.dwHeaderLen > 0xFFFF) return 0;
    h.dwTotalLen = h.dwPayloadLen + h.dwHeaderLen;
    *pOut = h;
    return 1;
}

void ApplyStreamHeader(const StreamHeaderValues& h, MediaDataRec* r) {
    r->dwReplyBodyLen = h.dwPayloadLen;
    // The record's field has 16 bits, so a longer header is held at 65535 instead of wrapping to a
    // small length.
    r->wReplyHeadLen = static_cast<WORD>(h.dwHeaderLen > 0xFFFF ? 0xFFFF : h.dwHeaderLen);
    r->dwReplyTotalLen = h.dwTotalLen;
    // This test comes first because 2 is also nonzero and would otherwise enter the code table,
    // where a setting of 1 would turn into 2.
    if (h.bQualityPresent == kQualityAsSetting) {
        r->bQualitySetting = h.bQualityCode;
    } else if (h.bQualityPresent) {
        if (h.bQualityCode == 1)
            r->bQualitySetting = 2;
        else if (h.bQualityCode == 2)
            r->bQualitySetting = 3;
        else if (h.bQualityCode == 3)
            r->bQualitySetting = 1;
    }
    r->bDateTimeValid = h.bDateTimeValid;
    // Without a date in this header the record keeps its earlier frame time, and only the valid
    // mark tells the two cases apart.
    if (h.bDateTimeValid) r->stFrameTime = h.stDateTime;
    r->stLive.stHeader = h;
}
