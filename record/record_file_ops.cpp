/*
 * Routes file access through a replaceable table of functions, with the Win32 calls as default.
 * g_pOps selects the table, and both Record helpers go through it, so an installed table affects
 * them too.
 */
#include "record/record_file_ops.h"

#include "platform/kernel.h"

namespace {
BOOL PlatformRead(HANDLE h, void* p, DWORD n, DWORD* pdw) {
    return ReadFile(h, p, n, pdw, nullptr);
}
BOOL PlatformWrite(HANDLE h, const void* p, DWORD n, DWORD* pdw) {
    return WriteFile(h, p, n, pdw, nullptr);
}
DWORD PlatformSeek(HANDLE h, LONG l, DWORD m) {
    return SetFilePointer(h, l, nullptr, m);
}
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
    // The count is taken here because ReadFile was given no count pointer. TRUE waits for
    // completion; the Offset in pov is not advanced, so moving it is up to the caller.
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
    // CreateFileA reports failure as INVALID_HANDLE_VALUE, not null, so it is mapped to the
    // table's 0.
    return h == INVALID_HANDLE_VALUE ? nullptr : h;
}
void PlatformClose(HANDLE h) {
    CloseHandle(h);
}
constexpr QDX_FILE_OPS kPlatformOps = {PlatformRead,           PlatformWrite, PlatformSeek,
                                       PlatformReadOverlapped, PlatformOpen,  PlatformClose};

const QDX_FILE_OPS* g_pOps = &kPlatformOps;
}  // namespace

const QDX_FILE_OPS& RecordFileOps() {
    return *g_pOps;
}
// Only the pointer is kept, so the table must outlive its use.
void SetRecordFileOps(const QDX_FILE_OPS* pOps) {
    g_pOps = pOps ? pOps : &kPlatformOps;
}

bool RecordWriteAll(HANDLE hFile, const void* pBuffer, DWORD dwLen, DWORD* pdwDone) {
    DWORD dwDone = 0;
    BOOL bOk = g_pOps->pfnWrite(hFile, pBuffer, dwLen, &dwDone);
    if (pdwDone) *pdwDone = dwDone;
    // A write that succeeds but moves fewer bytes counts as failure; *pdwDone still gets the
    // count.
    return bOk && dwDone == dwLen;
}

bool RecordSeek(HANDLE hFile, LONG lDistance, DWORD dwMethod) {
    return g_pOps->pfnSeek(hFile, lDistance, dwMethod) != INVALID_SET_FILE_POINTER;
}
