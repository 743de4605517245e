/*
 * Turns texts into masks and byte arrays, and encodes text as base64. The byte parsers clear the
 * whole output first, so a short text leaves zeros behind its last value, and text beyond dwSize
 * entries is ignored. They keep no state and write into the caller's buffer; Base64Encode instead
 * returns a malloc block that the caller must free.
 */
#include "support/text_convert.h"

#include <cstdlib>
#include <cstring>

#include "support/decimal_text.h"
#include "support/log.h"

namespace {
constexpr int kMaskBits = 16;

int HexDigitValue(char ch) {
    if (ch >= '0' && ch <= '9') {
        return ch - '0';
    }
    if (ch >= 'A' && ch <= 'F') {
        return ch - 'A' + 10;
    }
    if (ch >= 'a' && ch <= 'f') {
        return ch - 'a' + 10;
    }
    return -1;
}

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}  // namespace

// nLast is the index of the last character read, not a count. The first character maps to bit 15,
// so "101" with nLast 2 gives 0xA000. Characters other than '1' leave their bit clear, and a null
// text gives mask 0 and success.
int BitTextToMask(const char* szText, int nLast, DWORD* pdwMask) {
    if (pdwMask == nullptr) {
        return 0;
    }
    *pdwMask = 0;
    if (szText == nullptr) {
        return 1;
    }
    // A longer device text would ask for a shift past bit 0; its extra characters are ignored.
    const int nEnd = nLast < kMaskBits - 1 ? nLast : kMaskBits - 1;
    DWORD dwMask = 0;
    for (int i = 0; i <= nEnd && szText[i] != '\0'; ++i) {
        if (szText[i] == '1') {
            dwMask |= 1u << (kMaskBits - 1 - i);
        }
    }
    *pdwMask = dwMask;
    return 1;
}

int HexTextToBytes(const char* szText, BYTE* pOut, DWORD dwSize, char chSeparator) {
    if (pOut == nullptr) {
        return 0;
    }
    std::memset(pOut, 0, dwSize);
    // A null text is a failure here, while SplitTextToBytes accepts it as an all-zero result.
    if (szText == nullptr) {
        return 0;
    }
    DWORD dwCount = 0;
    size_t pos = 0;
    while (szText[pos] != '\0' && dwCount < dwSize) {
        // Separators sit between pairs ("00:1B:..."), so one is stepped over on its own;
        // stepping over a whole pair would swallow the digit behind it.
        if (szText[pos] == chSeparator) {
            ++pos;
            continue;
        }
        // Checked before the second digit is used. Bytes converted so far stay in pOut: "12A"
        // returns 0 with 0x12 stored, whereas a bad digit clears everything.
        if (szText[pos + 1] == '\0') {
            WriteLog("??#%d HexTextToBytes: text ends inside a digit pair. \n", __LINE__);
            return 0;
        }
        const int nHigh = HexDigitValue(szText[pos]);
        const int nLow = HexDigitValue(szText[pos + 1]);
        if (nHigh < 0 || nLow < 0) {
            std::memset(pOut, 0, dwSize);
            WriteLog("??#%d HexTextToBytes: not a hexadecimal text. \n", __LINE__);
            return 0;
        }
        // "1B" becomes 1 * 16 + 11 = 27.
        pOut[dwCount++] = static_cast<BYTE>(nHigh * 16 + nLow);
        pos += 2;
    }
    return 1;
}

int SplitTextToBytes(const char* szText, BYTE* pOut, DWORD dwSize, const char* szDelimiters) {
    if (pOut == nullptr) {
        return 0;
    }
    std::memset(pOut, 0, dwSize);
    if (szText == nullptr) {
        return 1;
    }
    const char* szDelims = szDelimiters != nullptr ? szDelimiters : "";
    DWORD dwCount = 0;
    const char* p = szText;
    while (*p != '\0' && dwCount < dwSize) {
        // Skips a whole run of delimiters, so empty pieces produce no byte: "10,,20" split at
        // commas gives 10 and 20. The piece that follows has at least one character, so each round
        // advances.
        p += std::strspn(p, szDelims);
        if (*p == '\0') {
            break;
        }
        const size_t cchPiece = std::strcspn(p, szDelims);
        // The cast keeps the low 8 bits: "300" is stored as 44 and "-1" as 255. A piece without a
        // number is stored as 0.
        pOut[dwCount++] = static_cast<BYTE>(DecimalPieceToInt(p, p + cchPiece));
        p += cchPiece;
    }
    return 1;
}

char* Base64Encode(const char* szText) {
    if (szText == nullptr) {
        return nullptr;
    }
    const size_t n = std::strlen(szText);
    if (n == 0) {
        return nullptr;
    }
    // Only 7-bit text is encoded; one byte of 128 or more makes the result null, before anything
    // is allocated.
    for (size_t i = 0; i < n; ++i) {
        if (static_cast<unsigned char>(szText[i]) >= 128) {
            return nullptr;
        }
    }
    // Every started group of three bytes takes four characters: n = 4 gives 6 / 3 * 4 = 8.
    const size_t cchOut = (n + 2) / 3 * 4;
    char* szOut = static_cast<char*>(std::malloc(cchOut + 1));
    if (szOut == nullptr) {
        return nullptr;
    }
    std::memset(szOut, '=', cchOut);
    szOut[cchOut] = '\0';
    const auto* pIn = reinterpret_cast<const unsigned char*>(szText);
    size_t o = 0;
    size_t i = 0;
    // Written as i + 3 <= n because n - 3 would wrap for texts under three bytes. "Man" is packed
    // into 0x4D616E and comes out as "TWFu".
    for (; i + 3 <= n; i += 3) {
        const uint32_t v = (uint32_t{pIn[i]} << 16) | (uint32_t{pIn[i + 1]} << 8) | pIn[i + 2];
        szOut[o++] = kBase64Alphabet[(v >> 18) & 63];
        szOut[o++] = kBase64Alphabet[(v >> 12) & 63];
        szOut[o++] = kBase64Alphabet[(v >> 6) & 63];
        szOut[o++] = kBase64Alphabet[v & 63];
    }
    // The tail keeps the '=' already in place for the characters it does not fill.
    if (n - i == 1) {
        // One byte fills two characters, the second padded with zero bits: "M" gives "TQ==". Two
        // bytes fill three: "Ma" gives "TWE=".
        const uint32_t v = uint32_t{pIn[i]} << 16;
        szOut[o++] = kBase64Alphabet[(v >> 18) & 63];
        szOut[o++] = kBase64Alphabet[(v >> 12) & 63];
    } else if (n - i == 2) {
        const uint32_t v = (uint32_t{pIn[i]} << 16) | (uint32_t{pIn[i + 1]} << 8);
        szOut[o++] = kBase64Alphabet[(v >> 18) & 63];
        szOut[o++] = kBase64Alphabet[(v >> 12) & 63];
        szOut[o++] = kBase64Alphabet[(v >> 6) & 63];
    }
    return szOut;
}
