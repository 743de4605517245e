#include "record/record_file_ops.h"

namespace {
#if __has_include("platform/files.h")
BOOL PlatformRead(HANDLE h, void* p, DWORD n, DWORD* pdw) { return ReadFile(h, p, n, pdw, nullptr); }
BOOL PlatformWrite(HANDLE h, const void* p, DWORD n, DWORD* pdw) { return WriteFile(h, p, n, pdw, nullptr); }
DWORD PlatformSeek(HANDLE h, LONG l, DWORD m) { return SetFilePointer(h, l, nullptr, m); }
int PlatformReadOverlapped(HANDLE h, void* p, DWORD n, OVERLAPPED* pov, DWORD* pdw, DWORD* pdwErr) {
    *pdw = 0;
    *pdwErr = 0;
    if (!ReadFile(h, p, n, nullptr, pov)) {
        DWORD dwErr = GetLastError();
        if (dwErr == ERROR_HANDLE_EOF) return 1;  // at or past the end: nothing to read
        if (dwErr != ERROR_IO_PENDING) {
            *pdwErr = dwErr;
            return 0;
        }
    }
    if (!GetOverlappedResult(h, pov, pdw, TRUE)) {
        if (GetLastError() == ERROR_HANDLE_EOF) {
            *pdw = 0;
            return 1;
        }
        return -1;
    }
    return 1;
}
HANDLE PlatformOpen(const char* szPath, bool bWrite) {
    HANDLE h = CreateFileA(szPath, bWrite ? (GENERIC_READ | GENERIC_WRITE) : GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    return h == INVALID_HANDLE_VALUE ? nullptr : h;
}
void PlatformClose(HANDLE h) { CloseHandle(h); }
constexpr QDX_FILE_OPS kPlatformOps = {PlatformRead, PlatformWrite, PlatformSeek,
                                       PlatformReadOverlapped, PlatformOpen, PlatformClose};
#else
// No platform file calls in this build: every call fails.
BOOL NoRead(HANDLE, void*, DWORD, DWORD* pdw) { *pdw = 0; return FALSE; }
BOOL NoWrite(HANDLE, const void*, DWORD, DWORD* pdw) { *pdw = 0; return FALSE; }
DWORD NoSeek(HANDLE, LONG, DWORD) { return INVALID_SET_FILE_POINTER; }
int NoReadOverlapped(HANDLE, void*, DWORD, OVERLAPPED*, DWORD* pdw, DWORD* pdwErr) {
    *pdw = 0;
    *pdwErr = 1;
    return 0;
}
HANDLE NoOpen(const char*, bool) { return nullptr; }
void NoClose(HANDLE) {}
constexpr QDX_FILE_OPS kPlatformOps = {NoRead, NoWrite, NoSeek, NoReadOverlapped, NoOpen, NoClose};
#endif

const QDX_FILE_OPS* g_pOps = &kPlatformOps;
}  // namespace

const QDX_FILE_OPS& RecordFileOps() { return *g_pOps; }
void SetRecordFileOps(const QDX_FILE_OPS* pOps) { g_pOps = pOps ? pOps : &kPlatformOps; }

bool RecordWriteAll(HANDLE hFile, const void* pBuffer, DWORD dwLen, DWORD* pdwDone) {
    DWORD dwDone = 0;
    BOOL bOk = g_pOps->pfnWrite(hFile, pBuffer, dwLen, &dwDone);
    if (pdwDone) *pdwDone = dwDone;
    return bOk && dwDone == dwLen;
}

bool RecordSeek(HANDLE hFile, LONG lDistance, DWORD dwMethod) {
    return g_pOps->pfnSeek(hFile, lDistance, dwMethod) != INVALID_SET_FILE_POINTER;
}
