/*
 * Builds a request text step by step in one heap block. SetCommand writes the path and restarts
 * the parameter count; AddParam and AddParamInt both go through Append, which picks the separator
 * from that count. Append completes each pair in a scratch buffer and joins it to the text only
 * when all of it fits, so SetCommand has to come first and the order of the calls is the order in
 * the request.
 */
#include "device/cgi_url_builder.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "device/cgi_tables.h"
#include "device/device_text.h"
#include "support/log.h"

namespace {
// The percent sign is in the set, so a value that is already encoded is encoded again: "%20" goes
// out as "%2520".
bool NeedsEncoding(unsigned char c) {
    return c == ' ' || c == '"' || c == '#' || c == '%' || c == '&' || c == '+' || c == '=';
}
}  // namespace

int AppendQueryValue(char* szOut, size_t cchOut, const char* szValue) {
    if (szOut == nullptr || szValue == nullptr) return 0;
    const size_t cchValue = strlen(szValue);
    if (!IsRequestSafeText(szValue, cchValue)) return 0;
    size_t n = strnlen(szOut, cchOut);
    if (n >= cchOut) return 0;
    const size_t nStart = n;
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < cchValue; ++i) {
        const unsigned char c = static_cast<unsigned char>(szValue[i]);
        const size_t need = NeedsEncoding(c) ? 3 : 1;
        // The comparison keeps one byte for the terminator: with a capacity of 8 and 5 characters
        // held, a blank (3 bytes) is refused, while two plain characters fit.
        if (n + need >= cchOut) {
            // Cutting the text at its old end undoes the characters already written for this
            // value.
            szOut[nStart] = '\0';
            return 0;
        }
        if (need == 3) {
            szOut[n++] = '%';
            // c is unsigned, so the shift gives an index from 0 to 15; '&' (0x26) becomes "%26".
            szOut[n++] = kHex[c >> 4];
            szOut[n++] = kHex[c & 0x0F];
        } else {
            szOut[n++] = static_cast<char>(c);
        }
    }
    szOut[n] = '\0';
    return 1;
}

CCgiUrlBuilder::CCgiUrlBuilder() : m_pszText(new (std::nothrow) char[kTextSize]) {
    if (m_pszText) m_pszText[0] = '\0';
}

CCgiUrlBuilder::~CCgiUrlBuilder() {
    // The destructor body runs before m_pszText releases the block, so the memory is still owned
    // here.
    SecureWipe(m_pszText.get(), m_pszText ? kTextSize : 0);
}

DWORD CCgiUrlBuilder::TextLength() const {
    return m_pszText ? static_cast<DWORD>(strnlen(m_pszText.get(), kTextSize)) : 0;
}

int CCgiUrlBuilder::SetCommand(BYTE bCommandId) {
    if (!m_pszText || bCommandId >= kCgiCommandCount) {
        WriteLog("???#%d QDX: CCgiUrlBuilder.SetCommand, no command %d. \n", __LINE__, bCommandId);
        return 0;
    }
    snprintf(m_pszText.get(), kTextSize, "%s", CgiCommandTable[bCommandId].szPath);
    m_bCommandId = bCommandId;
    m_wParamCount = 0;
    return 1;
}

int CCgiUrlBuilder::ResetParams() {
    m_wParamCount = 0;
    return 1;
}

int CCgiUrlBuilder::Append(const char* szName, const char* szValue, bool bEncodeValue) {
    if (!m_pszText || szName == nullptr || szValue == nullptr) return 0;
    // The pair is formatted into a scratch block first, so a refused pair leaves no trace.
    char szPair[kTextSize];
    // The count rises only on success, so after a refused first parameter the next one still gets
    // "?".
    const int n = snprintf(szPair, sizeof szPair, "%s%s=", m_wParamCount == 0 ? "?" : "&", szName);
    bool ok = n > 0 && static_cast<size_t>(n) < sizeof szPair && IsRequestSafeText(szName, strlen(szName));
    if (ok && bEncodeValue) {
        ok = AppendQueryValue(szPair, sizeof szPair, szValue) == 1;
    } else if (ok) {
        const size_t cchRoom = sizeof szPair - static_cast<size_t>(n);
        // snprintf returns the length the whole value needs, so a cut value shows as a result not
        // below the room; a negative result turns into a huge number and is refused too.
        ok = static_cast<size_t>(snprintf(szPair + n, cchRoom, "%s", szValue)) < cchRoom;
    }
    const size_t cchText = strnlen(m_pszText.get(), kTextSize);
    if (ok && cchText + strlen(szPair) >= kTextSize) ok = false;
    if (ok) {
        memcpy(m_pszText.get() + cchText, szPair, strlen(szPair) + 1);
        ++m_wParamCount;
    } else {
        WriteLog("???#%d QDX: CCgiUrlBuilder, parameter %s refused. \n", __LINE__, szName);
    }
    // The scratch may hold a password, and this line is reached on success and refusal alike.
    SecureWipe(szPair, sizeof szPair);
    return ok ? 1 : 0;
}

int CCgiUrlBuilder::AddParam(const char* szName, const char* szValue) {
    return Append(szName, szValue, true);
}

int CCgiUrlBuilder::AddParamInt(const char* szName, int32_t nValue) {
    char szValue[16];
    snprintf(szValue, sizeof szValue, "%d", nValue);
    // A sign and digits need no encoding, and the longest value, "-2147483648", takes 12 of the 16
    // bytes.
    return Append(szName, szValue, false);
}
