/*
 * Length-limited text helpers that treat a null pointer as empty or absent where they test for it,
 * and clamp their results instead of failing. Copies and number parsing stop at the given bounds,
 * so callers can pass raw reply bytes and fixed record fields.
 */
#include "device/device_text.h"

#include <strings.h>
#include <cstring>

size_t FieldTextLen(const char* szField, size_t cchField) {
    return szField == nullptr ? 0 : strnlen(szField, cchField);
}

int FieldHasEnd(const char* szField, size_t cchField) {
    return szField != nullptr && strnlen(szField, cchField) < cchField ? 1 : 0;
}

void CopyTextBounded(char* szDst, size_t cchDst, const char* pSrc, size_t cchSrc) {
    if (szDst == nullptr || cchDst == 0) return;
    size_t n = pSrc == nullptr ? 0 : strnlen(pSrc, cchSrc);
    // One byte is kept for the NUL: a 10-byte text into an 8-byte field keeps 7 bytes.
    if (n > cchDst - 1) n = cchDst - 1;
    // The ranges may overlap, so a field can be shortened within itself.
    if (n > 0) memmove(szDst, pSrc, n);
    szDst[n] = '\0';
}

int IsRequestSafeText(const char* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(p[i]);
        if (c < 0x20 || c == 0x7F) return 0;
    }
    return 1;
}

int StartsWithNoCase(const char* szText, const char* szPrefix) {
    return strncasecmp(szText, szPrefix, strlen(szPrefix)) == 0 ? 1 : 0;
}

const char* FindNoCase(const char* pText, size_t cchText, const char* szWord) {
    const size_t n = strlen(szWord);
    // An empty word matches at pText, even when cchText is 0.
    if (pText == nullptr || n > cchText) return nullptr;
    for (size_t i = 0; i + n <= cchText; ++i)
        if (strncasecmp(pText + i, szWord, n) == 0) return pText + i;
    return nullptr;
}

const char* FindBytes(const char* p, size_t n, const char* pWord, size_t n2) {
    if (p == nullptr || n2 > n) return nullptr;
    const void* hit = memmem(p, n, pWord, n2);
    return static_cast<const char*>(hit);
}

int32_t DecimalValue(const char* pBegin, const char* pEnd, int* pbDigits) {
    const char* p = pBegin;
    while (p < pEnd && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == '\v' || *p == '\f')) ++p;
    bool bNegative = false;
    if (p < pEnd && (*p == '+' || *p == '-')) bNegative = *p++ == '-';
    int64_t v = 0;
    bool bDigits = false;
    while (p < pEnd && *p >= '0' && *p <= '9') {
        bDigits = true;
        // Growth stops once v passes 2^31, so v stays far inside 64 bits while later digits are
        // still consumed. "99999999999" ends up above the limit and comes back as 2147483647,
        // while "-2147483648" is kept exactly.
        if (v <= INT64_C(0x80000000)) v = v * 10 + (*p - '0');
        ++p;
    }
    if (pbDigits != nullptr) *pbDigits = bDigits ? 1 : 0;
    if (bNegative) v = -v;
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

void SecureWipe(void* p, size_t n) {
    if (p != nullptr) explicit_bzero(p, n);
}
