/*
 * Reads and checks the head of a media file and the packet headers behind it, with plain or
 * overlapped reads. Both head loaders hand a read function and its context to one core, which
 * fetches the head, the option block and the end mark by absolute offset, so the same checks serve
 * both. The packet loaders read one window, let the in-memory parser judge it, and move past the
 * header only when it was accepted.
 */
#include "record/header_reading.h"

#include <vector>

#include "record/byte_order.h"
#include "record/packet_header.h"
#include "record/record_codec.h"
#include "support/log.h"

namespace {
// One read at an offset. 1 all requested bytes or fewer (*pdwGot); 0 failed at once; -1 the
// completion failed.
using ReadAt = int (*)(void* pCtx, DWORD dwOffset, void* pBuffer, DWORD dwLen, DWORD* pdwGot);

struct SyncCtx {
    HANDLE hFile;
};
int SyncReadAt(void* pCtx, DWORD dwOffset, void* pBuffer, DWORD dwLen, DWORD* pdwGot) {
    HANDLE h = static_cast<SyncCtx*>(pCtx)->hFile;
    *pdwGot = 0;
    // The core asks by absolute offset, so the position is set before each read; a failed seek
    // counts as a read that failed at once.
    if (!RecordSeek(h, static_cast<LONG>(dwOffset), FILE_BEGIN)) return 0;
    return RecordFileOps().pfnRead(h, pBuffer, dwLen, pdwGot) ? 1 : 0;
}

struct OvpCtx {
    HANDLE hFile;
};
int OvpReadAt(void* pCtx, DWORD dwOffset, void* pBuffer, DWORD dwLen, DWORD* pdwGot) {
    OvpCtx* p = static_cast<OvpCtx*>(pCtx);
    // Each read gets its own OVERLAPPED. The one passed to LoadMainHeader_OVP takes no part in the
    // reads and only has its Offset set.
    OVERLAPPED ov = {};
    ov.Offset = dwOffset;
    DWORD dwError = 0;
    int nResult = RecordFileOps().pfnReadOverlapped(p->hFile, pBuffer, dwLen, &ov, pdwGot, &dwError);
    if (nResult == 0)
        WriteLog("???#%d QDX: LoadMainHeader_OVP, GetLastError is %lu\n", __LINE__,
                 static_cast<unsigned long>(dwError));
    return nResult;
}

// Reads the head, the option block and the end mark through pfnRead. A failed first read gives
// nFirstFail; the offset after the end mark goes to *pdwEnd.
int LoadMainHeaderCore(ReadAt pfnRead, void* pCtx, int nFirstFail, QDX_MAIN_HEADER* pHead, QDX_MAIN_OPTIONS* pOptions,
                       DWORD* pdwEnd) {
    BYTE abHead[QDX_MAIN_HEADER_SIZE];
    DWORD dwGot = 0;
    int nRead = pfnRead(pCtx, 0, abHead, sizeof(abHead), &dwGot);
    if (nRead == 0) return nFirstFail;
    if (nRead < 0 || dwGot != sizeof(abHead)) return -1;
    GetMainHeader(abHead, pHead);
    if (pHead->wHeaderLen == 0) pHead->wHeaderLen = QDX_MAIN_HEADER_SIZE;
    // A length inside the head itself would put the end mark over the head's own fields.
    if (pHead->wHeaderLen < QDX_MAIN_HEADER_SIZE) return -2;
    if (pHead->wHeaderLen > QDX_MAIN_HEADER_SIZE) {
        const DWORD dwBlock = pHead->wHeaderLen - QDX_MAIN_HEADER_SIZE;
        std::vector<BYTE> vBlock(dwBlock);
        // A short block is not refused here: the parser gets dwGot as its limit, and the items may
        // still fit in the bytes that came.
        if (pfnRead(pCtx, QDX_MAIN_HEADER_SIZE, vBlock.data(), dwBlock, &dwGot) != 1) return -1;
        DWORD dwUsed = 0;
        int nParse = ParseOptionBlock(vBlock.data(), dwGot, pHead->dwOptionFlags, pOptions, &dwUsed);
        if (nParse < 0) return -1;  // title above 512 bytes
        // Items that overrun a short block mean that file data is missing (-1); items that overrun
        // a full block do not fit before wHeaderLen (-2).
        if (nParse == 0) return dwGot < dwBlock ? -1 : -2;
    }
    BYTE abMark[2];
    if (pfnRead(pCtx, pHead->wHeaderLen, abMark, 2, &dwGot) != 1 || dwGot != 2) return -1;
    if (LoadLe16(abMark) != QDX_END_MARK) return -2;
    *pdwEnd = pHead->wHeaderLen + 2u;
    return 1;
}

// How a window of dwGot bytes decodes: 1 accepted, 0 rejected, -1 it does not hold the whole
// header and end mark.
int ParseWindow(const BYTE* pWindow, DWORD dwGot, QDX_PACKET_INFO* pInfo, DWORD* pdwHeaderLen) {
    // The first test keeps the flag word from being read out of fewer than 4 bytes. The longest
    // header is 4 + 38 + 6 = 48 bytes, 50 with its end mark, so a full window has room for it and
    // -1 means that too few bytes came.
    if (dwGot < 4 || PacketHeaderLength(LoadLe32(pWindow)) + 2 > dwGot) {
        *pInfo = QDX_PACKET_INFO{};
        return -1;
    }
    return ParseStreamPacketHeader(pWindow, dwGot, pInfo, pdwHeaderLen);
}
}  // namespace

int LoadMainHeader(HANDLE hFile, QDX_MAIN_HEADER* pHead, QDX_MAIN_OPTIONS* pOptions) {
    SyncCtx ctx = {hFile};
    DWORD dwEnd = 0;
    int nResult = LoadMainHeaderCore(SyncReadAt, &ctx, -1, pHead, pOptions, &dwEnd);
    if (nResult == 1) RecordSeek(hFile, static_cast<LONG>(dwEnd), FILE_BEGIN);
    return nResult;
}

int LoadMainHeader_OVP(HANDLE hFile, OVERLAPPED* pOverlapped, QDX_MAIN_HEADER* pHead, QDX_MAIN_OPTIONS* pOptions) {
    OvpCtx ctx = {hFile};
    pOverlapped->Offset = 0;
    DWORD dwEnd = 0;
    int nResult = LoadMainHeaderCore(OvpReadAt, &ctx, 0, pHead, pOptions, &dwEnd);
    if (nResult == 1) pOverlapped->Offset = dwEnd;
    return nResult;
}

int LoadStreamPacketHeader(HANDLE hFile, QDX_PACKET_INFO* pInfo, DWORD* pdwHeaderLen) {
    *pInfo = QDX_PACKET_INFO{};
    BYTE abWindow[QDX_PACKET_WINDOW];
    DWORD dwGot = 0;
    if (!RecordFileOps().pfnRead(hFile, abWindow, sizeof(abWindow), &dwGot)) return 0;
    DWORD dwHeaderLen = 0;
    int nResult = ParseWindow(abWindow, dwGot, pInfo, &dwHeaderLen);
    if (nResult != 1) {
        // Steps back over exactly the bytes this read consumed, so the caller can try again or
        // search from the same place.
        RecordSeek(hFile, -static_cast<LONG>(dwGot), FILE_CURRENT);
        return nResult;
    }
    // Gives back the bytes read beyond the header: with a 26-byte header and 104 bytes read, the
    // move is 28 - 104 = -76.
    RecordSeek(hFile, static_cast<LONG>(dwHeaderLen + 2) - static_cast<LONG>(dwGot), FILE_CURRENT);
    *pdwHeaderLen = dwHeaderLen;
    return 1;
}

int LoadStreamPacketHeader_OVP(HANDLE hFile, OVERLAPPED* pOverlapped, QDX_PACKET_INFO* pInfo, DWORD* pdwHeaderLen) {
    *pInfo = QDX_PACKET_INFO{};
    BYTE abWindow[QDX_PACKET_WINDOW];
    // The read works on a copy, so the caller's Offset moves only after the header has been
    // accepted.
    OVERLAPPED ov = *pOverlapped;
    DWORD dwGot = 0, dwError = 0;
    int nRead = RecordFileOps().pfnReadOverlapped(hFile, abWindow, sizeof(abWindow), &ov, &dwGot, &dwError);
    if (nRead == 0)
        WriteLog("???#%d QDX: LoadStreamPacketHeader_OVP, GetLastError is %lu\n", __LINE__,
                 static_cast<unsigned long>(dwError));
    if (nRead != 1) return -1;
    DWORD dwHeaderLen = 0;
    int nResult = ParseWindow(abWindow, dwGot, pInfo, &dwHeaderLen);
    if (nResult != 1) return nResult;
    pOverlapped->Offset += dwHeaderLen + 2;
    *pdwHeaderLen = dwHeaderLen;
    return 1;
}
