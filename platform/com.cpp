// Identifier text forms and the task allocator of the COM core.
#include "platform/com.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// The first differing field decides, and Data4 compares as unsigned bytes. Two identifiers are
// equal under operator== exactly when neither is less than the other.
bool GuidLess(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1) return a.Data1 < b.Data1;
    if (a.Data2 != b.Data2) return a.Data2 < b.Data2;
    if (a.Data3 != b.Data3) return a.Data3 < b.Data3;
    return std::memcmp(a.Data4, b.Data4, 8) < 0;
}

namespace {
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads exactly nDigits hex digits from p.
bool ReadHex(const char*& p, int nDigits, uint64_t* pValue) {
    uint64_t v = 0;
    for (int i = 0; i < nDigits; ++i) {
        int h = HexValue(p[i]);
        // The terminating NUL is no hex digit either, so a short text stops here before reading
        // past its end. p moves only on success.
        if (h < 0) return false;
        v = (v << 4) | static_cast<uint64_t>(h);
    }
    p += nDigits;
    *pValue = v;
    return true;
}
}  // namespace

namespace platform {
std::string GuidToString(const GUID& g) {
    // Holds the 38 characters and the NUL.
    char sz[40];
    std::snprintf(sz, sizeof sz, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", static_cast<unsigned>(g.Data1),
                  g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                  g.Data4[7]);
    return sz;
}

bool GuidFromString(const char* szText, GUID* pGuid) {
    if (!szText || !pGuid) return false;
    const char* p = szText;
    bool braced = *p == '{';
    if (braced) ++p;
    // Parsed into a local, so the caller's GUID stays untouched when the text is rejected.
    GUID g{};
    uint64_t v = 0;
    if (!ReadHex(p, 8, &v) || *p++ != '-') return false;
    g.Data1 = static_cast<DWORD>(v);
    if (!ReadHex(p, 4, &v) || *p++ != '-') return false;
    g.Data2 = static_cast<WORD>(v);
    if (!ReadHex(p, 4, &v) || *p++ != '-') return false;
    g.Data3 = static_cast<WORD>(v);
    for (int i = 0; i < 8; ++i) {
        // The last hyphen stands after the second byte of Data4, as in C000-000000000046.
        if (i == 2 && *p++ != '-') return false;
        if (!ReadHex(p, 2, &v)) return false;
        g.Data4[i] = static_cast<BYTE>(v);
    }
    if (braced && *p++ != '}') return false;
    // Rejects trailing text, including a closing brace without an opening one.
    if (*p != '\0') return false;
    *pGuid = g;
    return true;
}
}  // namespace platform

int StringFromGUID2A(REFGUID guid, char* szOut, int cchMax) {
    std::string s = platform::GuidToString(guid);
    // 39 bytes are needed; with fewer nothing is written.
    if (!szOut || cchMax < static_cast<int>(s.size()) + 1) return 0;
    std::memcpy(szOut, s.c_str(), s.size() + 1);
    return static_cast<int>(s.size()) + 1;
}

HRESULT CoInitialize(LPVOID) {
    return S_OK;
}
HRESULT CoInitializeEx(LPVOID, DWORD) {
    return S_OK;
}
void CoUninitialize() {}

LPVOID CoTaskMemAlloc(SIZE_T cb) {
    // A request for 0 bytes still gets a block, so null means only that memory ran out.
    return std::malloc(cb ? cb : 1);
}
LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb) {
    // Avoids realloc with size 0, which may free the block. On failure the old block remains valid
    // and owned by the caller.
    return std::realloc(pv, cb ? cb : 1);
}
void CoTaskMemFree(LPVOID pv) {
    std::free(pv);
}
