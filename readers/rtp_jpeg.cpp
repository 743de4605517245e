/*
 * Turns the first RTP fragment of a JPEG picture into the start of a JFIF stream without moving
 * the scan data. The parser takes the packet's fields and tables into locals, works out from the
 * size function where the headers must begin, and has the writer fill the space up to the scan
 * data. Size function and writer therefore have to agree byte for byte: a segment changed in one
 * needs the same change in the other. Later fragments only get the offset of their data.
 */
#include "readers/rtp_jpeg.h"

#include <cstring>

#include "readers/jpeg_std_tables.h"
#include "support/byte_order.h"

namespace {

constexpr DWORD kSoiLen = 2;
constexpr DWORD kApp0Len = 18;
constexpr DWORD kDriLen = 6;
constexpr DWORD kDqtLen = 5 + 64;  // per 64-byte table
constexpr DWORD kSof0Len = 19;
// Four segments of marker, length and class byte (5) plus 16 code counts, then 12 symbols for each
// DC table and 162 for each AC table: 84 + 24 + 324 = 432.
constexpr DWORD kDhtLen = 4 * (5 + 16) + 2 * 12 + 2 * 162;
constexpr DWORD kSosLen = 14;
static_assert(kDhtLen == 432);

BYTE* Put16(BYTE* p, DWORD v) {
    p[0] = static_cast<BYTE>(v >> 8);
    p[1] = static_cast<BYTE>(v);
    return p + 2;
}

BYTE* PutQuantSegment(BYTE* p, int nTable, const BYTE* pTable, DWORD dwLen) {
    *p++ = 0xFF;
    *p++ = 0xDB;
    // The length field counts itself and the table byte but not the marker, so 64 values give 67.
    p = Put16(p, 3 + dwLen);
    *p++ = static_cast<BYTE>(nTable);  // 8-bit precision
    std::memcpy(p, pTable, dwLen);
    return p + dwLen;
}

}  // namespace

DWORD RtpJpegHeadersSize(DWORD dwTableLen, WORD wRestartInterval) {
    return kSoiLen + kApp0Len + (dwTableLen > 64 ? 2 : 1) * kDqtLen + (wRestartInterval != 0 ? kDriLen : 0) + kSof0Len +
           kDhtLen + kSosLen;
}

void MakeQuantTables(int nQ, BYTE* pTables) {
    const int nFactor = nQ < 1 ? 1 : (nQ > 99 ? 99 : nQ);
    // Q 25 gives scale 200, which turns a value of 16 into 32; Q 75 gives 50 and makes it 8. The
    // division uses the limited factor, so Q 0 does not divide by zero.
    const int nScale = nQ < 50 ? 5000 / nFactor : 200 - nFactor * 2;
    for (size_t i = 0; i < jpegstd::kStandardQuantTables.size(); ++i) {
        int v = (jpegstd::kStandardQuantTables[i] * nScale + 50) / 100;
        pTables[i] = static_cast<BYTE>(v < 1 ? 1 : (v > 255 ? 255 : v));
    }
}

BYTE* MakeHuffmanHeader(BYTE* p, const BYTE* pCodeLens, const BYTE* pSymbols, int nSymbols, int nTableNo,
                        int nTableClass) {
    *p++ = 0xFF;
    *p++ = 0xC4;
    *p++ = 0;
    *p++ = static_cast<BYTE>(3 + 16 + nSymbols);
    *p++ = static_cast<BYTE>((nTableClass << 4) | nTableNo);
    // The length's high byte is fixed at 0, so nSymbols must not exceed 236; the longest table
    // used here has 162 and gives 181.
    std::memcpy(p, pCodeLens, 16);
    p += 16;
    std::memcpy(p, pSymbols, static_cast<size_t>(nSymbols));
    return p + nSymbols;
}

DWORD MakeJpegHeaders(BYTE* pDst, DWORD dwTableLen, WORD wRestartInterval, int nType, DWORD dwWidth, DWORD dwHeight,
                      const BYTE* pTables) {
    static constexpr BYTE kApp0[kApp0Len] = {0xFF, 0xE0, 0x00, 0x10, 'J',  'F',  'I',  'F',  0x00,
                                             0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00};
    BYTE* p = pDst;
    *p++ = 0xFF;
    *p++ = 0xD8;
    std::memcpy(p, kApp0, sizeof(kApp0));
    p += sizeof(kApp0);
    if (wRestartInterval != 0) {
        *p++ = 0xFF;
        *p++ = 0xDD;
        p = Put16(p, 4);
        p = Put16(p, wRestartInterval);
    }
    const bool bTwoTables = dwTableLen > 64;
    if (bTwoTables) {
        const DWORD dwHalf = dwTableLen / 2;
        p = PutQuantSegment(p, 0, pTables, dwHalf);
        p = PutQuantSegment(p, 1, pTables + dwHalf, dwTableLen - dwHalf);
    } else {
        p = PutQuantSegment(p, 0, pTables, dwTableLen);
    }
    const BYTE bChromaTable = bTwoTables ? 1 : 0;
    *p++ = 0xFF;
    *p++ = 0xC0;
    p = Put16(p, 17);
    *p++ = 8;
    p = Put16(p, dwHeight);
    p = Put16(p, dwWidth);
    *p++ = 3;
    // 0x22 samples luminance twice in both directions, 0x21 only across. Types with a restart
    // header keep the meaning of bit 0, so 65 gives 0x22 too.
    const BYTE abComponents[9] = {
        1, static_cast<BYTE>((nType & 1) ? 0x22 : 0x21), 0, 2, 0x11, bChromaTable, 3, 0x11, bChromaTable};
    std::memcpy(p, abComponents, sizeof(abComponents));
    p += sizeof(abComponents);
    using namespace jpegstd;
    p = MakeHuffmanHeader(p, kLumDcCodeLens.data(), kLumDcSymbols.data(), kLumDcSymbols.size(), 0, 0);
    p = MakeHuffmanHeader(p, kLumAcCodeLens.data(), kLumAcSymbols.data(), kLumAcSymbols.size(), 0, 1);
    p = MakeHuffmanHeader(p, kChmDcCodeLens.data(), kChmDcSymbols.data(), kChmDcSymbols.size(), 1, 0);
    p = MakeHuffmanHeader(p, kChmAcCodeLens.data(), kChmAcSymbols.data(), kChmAcSymbols.size(), 1, 1);
    // Component 1 uses Huffman tables 0 and components 2 and 3 use tables 1, matching the numbers
    // given to the four DHT segments above.
    static constexpr BYTE kSos[kSosLen] = {0xFF, 0xDA, 0x00, 0x0C, 3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0};
    std::memcpy(p, kSos, sizeof(kSos));
    p += sizeof(kSos);
    return static_cast<DWORD>(p - pDst);
}

int ParseRtpJpegHeader(BYTE* pPayload, DWORD dwLen, int32_t* pnOffset) {
    if (pPayload == nullptr || pnOffset == nullptr || dwLen < kRtpJpegHeaderLen) return 0;
    const BYTE* h = pPayload;
    const DWORD dwFragment = (static_cast<DWORD>(h[1]) << 16) | (static_cast<DWORD>(h[2]) << 8) | h[3];
    const int nType = h[4];
    const int nQ = h[5];
    // Sizes travel in units of 8 pixels, so 240 gives 1920; 0 is taken as 256 units, which a byte
    // cannot hold.
    const DWORD dwWidth = h[6] != 0 ? h[6] * 8u : 2048u;
    const DWORD dwHeight = h[7] != 0 ? h[7] * 8u : 2048u;
    DWORD dwOffset = kRtpJpegHeaderLen;
    WORD wRestart = 0;
    if (nType >= 64) {
        if (dwLen < kRtpJpegHeaderLen + kRtpJpegRestartHeaderLen) return 0;
        wRestart = GetShortFromBytePtr(pPayload + 8);
        dwOffset += kRtpJpegRestartHeaderLen;
    }
    if (dwFragment != 0) {
        *pnOffset = static_cast<int32_t>(dwOffset);
        return 1;
    }
    // The tables are copied out first: the headers are written over the bytes they came in.
    BYTE abTables[128];
    DWORD dwTableLen = 0;
    if (nQ >= 128) {
        if (dwOffset + kRtpJpegQuantHeaderLen > dwLen) return 0;
        const BYTE* q = pPayload + dwOffset;
        if (q[0] == 0) {
            const BYTE bPrecision = q[1];
            const DWORD dwL = GetShortFromBytePtr(q + 2);
            if (static_cast<uint64_t>(dwOffset) + kRtpJpegQuantHeaderLen + dwL > dwLen) return 0;
            if (dwL != 0) {
                if ((dwL != 64 && dwL != 128) || bPrecision != 0) return 0;
                std::memcpy(abTables, q + kRtpJpegQuantHeaderLen, dwL);
                dwTableLen = dwL;
            }
            dwOffset += kRtpJpegQuantHeaderLen + dwL;
        }
    }
    if (dwTableLen == 0) {
        MakeQuantTables(nQ, abTables);
        dwTableLen = sizeof(abTables);
    }
    // Without restart header or carried tables the scan data is at 8 and the headers take 623
    // bytes, so nStart is -615. With a restart header it is 12 - 629 = -617, the most room ever
    // needed.
    const int32_t nStart =
        static_cast<int32_t>(dwOffset) - static_cast<int32_t>(RtpJpegHeadersSize(dwTableLen, wRestart));
    MakeJpegHeaders(pPayload + nStart, dwTableLen, wRestart, nType, dwWidth, dwHeight, abTables);
    *pnOffset = nStart;
    return 1;
}
