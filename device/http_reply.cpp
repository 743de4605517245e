/*
 * Turns a device's raw reply into values the callers can act on. The head is found by its blank
 * line and split into fields, and its status code is mapped to a result number. The text status
 * inside the body is judged separately, since a reply with HTTP status 200 can still carry a
 * device error. No state is kept between calls.
 */
#include "device/http_reply.h"

#include <cstring>

#include "device/device_text.h"

DWORD FindReplyHeadEnd(const BYTE* p, DWORD n, DWORD nFrom) {
    if (p == nullptr || n < 4) return 0;
    // Without this clamp the unsigned n - nFrom would wrap to a huge length. A hit returns at
    // least 4, so it cannot be confused with the 0 of an unfinished head.
    if (nFrom > n) nFrom = n;
    const char* pHit = FindBytes(reinterpret_cast<const char*>(p) + nFrom, n - nFrom, "\r\n\r\n", 4);
    return pHit == nullptr ? 0 : static_cast<DWORD>(pHit - reinterpret_cast<const char*>(p)) + 4;
}

namespace {
int ReadStatus(const char* pText, size_t cchText) {
    const char* pFirst = static_cast<const char*>(memchr(pText, ' ', cchText));
    if (pFirst == nullptr) return -1;
    const char* pField = pFirst + 1;
    const char* pEnd = pText + cchText;
    const char* pSecond = static_cast<const char*>(memchr(pField, ' ', static_cast<size_t>(pEnd - pField)));
    // In "HTTP/1.1 200 OK" the blanks stand at offsets 8 and 12, so the field is the three
    // characters "200".
    if (pSecond == nullptr || pSecond - pField >= static_cast<ptrdiff_t>(kReplyScratchText)) return -1;
    int bDigits = 0;
    const int32_t v = DecimalValue(pField, pSecond, &bDigits);
    return bDigits && v >= 0 ? v : -1;
}
}  // namespace

void ParseReplyHead(const BYTE* pHead, DWORD dwHeadLen, HttpReplyHead* pOut) {
    *pOut = HttpReplyHead{};
    pOut->dwHeadLen = dwHeadLen;
    if (pHead == nullptr) return;
    const char* pText = reinterpret_cast<const char*>(pHead);
    const size_t cchText = strnlen(pText, dwHeadLen);
    pOut->nStatus = ReadStatus(pText, cchText);
    pOut->bServerTag = FindNoCase(pText, cchText, "NSERVER: KORVAN") != nullptr ? 1 : 0;

    const char* pKey = FindNoCase(pText, cchText, "CONTENT-LENGTH");
    if (pKey == nullptr) return;
    // Set before the value is read, so that a missing key and an unreadable value stay
    // distinguishable.
    pOut->bHasContentLength = 1;
    const char* pEnd = pText + cchText;
    const char* pValue = pKey + 16;
    if (pValue >= pEnd) return;
    const char* pLineEnd = FindBytes(pValue, static_cast<size_t>(pEnd - pValue), "\r\n", 2);
    if (pLineEnd == nullptr || pLineEnd - pValue >= static_cast<ptrdiff_t>(kReplyScratchText)) return;
    int bDigits = 0;
    const int32_t v = DecimalValue(pValue, pLineEnd, &bDigits);
    if (!bDigits || v < 0) return;
    pOut->bLengthReadable = 1;
    pOut->dwContentLength = static_cast<DWORD>(v);
}

int HttpStatusResult(int nStatus) {
    if (nStatus == 200) return 1;
    if (nStatus == 401) return -2;
    if (nStatus >= 201 && nStatus <= 216) return -(nStatus - 200);
    return 0;
}

int JudgeCgiReplyStatus(const BYTE* pReply, DWORD dwLen) {
    if (pReply == nullptr || dwLen == 0) return 0;
    const char* p = reinterpret_cast<const char*>(pReply);
    const char* pEnd = p + dwLen;
    const char* pLineEnd = static_cast<const char*>(memchr(p, '\n', dwLen));
    if (pLineEnd == nullptr) pLineEnd = pEnd;
    // A first line "-3" gives -3, while "5" gives 0.
    if (*p != '0') {
        int bDigits = 0;
        const int32_t v = DecimalValue(p, pLineEnd, &bDigits);
        return bDigits && v < 0 ? v : 0;
    }
    if (pLineEnd == pEnd) return 0;
    const char* pSecond = pLineEnd + 1;
    // Two characters are read next, so a reply that ends after "0\nO" has to stop here.
    if (pEnd - pSecond < 2) return 0;
    return (pSecond[0] == 'O' || pSecond[0] == 'o') && (pSecond[1] == 'K' || pSecond[1] == 'k') ? 1 : 0;
}
