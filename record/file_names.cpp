/*
 * Builds the names of a recording's index, group and segment files. The two builders that take a
 * media path first cut it to its base in a local buffer, then use the same bounded formatter as
 * the segment builders, which are given the base. A name that does not fit gives false and an
 * empty string.
 */
#include "record/file_names.h"

#include <cstdio>
#include <cstring>

namespace {
// The format must hold %u exactly when n is not 0, because n is passed only then; both segment
// builders choose their format by the same test.
bool FormatInto(char* szOut, size_t nCap, const char* szFormat, const char* szBase, unsigned int n) {
    if (szOut == nullptr || nCap == 0) return false;
    int nLen = n == 0 ? snprintf(szOut, nCap, szFormat, szBase) : snprintf(szOut, nCap, szFormat, szBase, n);
    if (nLen < 0 || static_cast<size_t>(nLen) >= nCap) {
        szOut[0] = '\0';
        return false;
    }
    return true;
}
}  // namespace

bool GetRecordBaseName(const char* szPath, char* szBase, size_t nCap) {
    if (szPath == nullptr || szBase == nullptr || nCap == 0) return false;
    szBase[0] = '\0';
    const char* pName = szPath;
    for (const char* p = szPath; *p; ++p)
        if (*p == '\\' || *p == '/') pName = p + 1;
    const char* pDot = strrchr(pName, '.');
    if (pDot == nullptr) return false;
    // Counted from szPath, not from pName, so the folder stays in the base: D:\a.b\cam.qdx gives
    // D:\a.b\cam.
    size_t nLen = static_cast<size_t>(pDot - szPath);
    if (nLen >= nCap) return false;
    memcpy(szBase, szPath, nLen);
    szBase[nLen] = '\0';
    return true;
}

bool MakeIndexFileName(const char* szMediaPath, char* szOut, size_t nCap) {
    char szBase[4096];
    if (!GetRecordBaseName(szMediaPath, szBase, sizeof(szBase))) return false;
    return FormatInto(szOut, nCap, "%s.idx", szBase, 0);
}

bool MakeGroupFileName(const char* szMediaPath, char* szOut, size_t nCap) {
    char szBase[4096];
    if (!GetRecordBaseName(szMediaPath, szBase, sizeof(szBase))) return false;
    return FormatInto(szOut, nCap, "%s.grp", szBase, 0);
}

bool MakeSegmentMediaName(const char* szBase, unsigned int n, char* szOut, size_t nCap) {
    return FormatInto(szOut, nCap, n == 0 ? "%s.qdx" : "%s_%u.qdx", szBase, n);
}

bool MakeSegmentIndexName(const char* szBase, unsigned int n, char* szOut, size_t nCap) {
    return FormatInto(szOut, nCap, n == 0 ? "%s.idx" : "%s_%u.idx", szBase, n);
}
