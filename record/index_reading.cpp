/*
 * Reads fixed-size index records, directly or through a stream's cache, and uses them to find key
 * frames and to check an index against its media file; a separate scan looks for start codes in
 * raw bytes. Both key-frame searches share one step function, whose nonzero result ends the scan.
 * The direct reads seek for themselves, whereas LoadIndexCache takes the current file position as
 * its request, so the caller must first seek to the wanted record.
 */
#include "record/index_reading.h"

#include "record/file_names.h"
#include "record/header_reading.h"
#include "record/record_codec.h"
#include "support/log.h"

namespace {
// Numbers 0 and 1 both give the first record. With base 49, record 3 lies at 49 + 2 x 36 = 121.
DWORD RecordOffset(DWORD dwBase, DWORD dwRecordNo) {
    return dwBase + (dwRecordNo < 1 ? 0 : (dwRecordNo - 1) * QDX_INDEX_RECORD_SIZE);
}

bool ReadRecordAt(HANDLE hFile, DWORD dwOffset, QDX_INDEX_RECORD* pRec) {
    if (!RecordSeek(hFile, static_cast<LONG>(dwOffset), FILE_BEGIN)) return false;
    BYTE abRec[QDX_INDEX_RECORD_SIZE];
    DWORD dwGot = 0;
    if (!RecordFileOps().pfnRead(hFile, abRec, sizeof(abRec), &dwGot) || dwGot != sizeof(abRec)) return false;
    GetIndexRecord(abRec, pRec);
    return true;
}

bool IsKeyOf(const QDX_INDEX_RECORD& rec, BYTE bSubChannel) {
    return rec.dwKind == QDX_KIND_KEY && rec.bSubChannel == bSubChannel;
}

// One step of a key-frame search: -1 (logged) when record n cannot be read, 1 when it is a key frame of
// bSubChannel (its number and offset stored), 0 to go on.
int TestKeyFrameAt(HANDLE hIndexFile, DWORD n, BYTE bSubChannel, DWORD* pdwRecordNo, DWORD* pdwOffset) {
    QDX_INDEX_RECORD rec;
    if (!ReadRecordAt(hIndexFile, RecordOffset(0, n), &rec)) {
        WriteLog("???#%d QDXPB: error. \n", __LINE__);
        return -1;
    }
    if (!IsKeyOf(rec, bSubChannel)) return 0;
    *pdwOffset = rec.dwOffset;
    *pdwRecordNo = n;
    return 1;
}
}  // namespace

int FindKeyFrameBackward(HANDLE hIndexFile, DWORD* pdwRecordNo, BYTE bSubChannel, DWORD* pdwOffset) {
    for (DWORD n = *pdwRecordNo;; --n) {
        int nStep = TestKeyFrameAt(hIndexFile, n, bSubChannel, pdwRecordNo, pdwOffset);
        if (nStep != 0) return nStep > 0 ? 1 : 0;
        // Tested before the decrement, because n is unsigned and would wrap from 0 to the largest
        // number.
        if (n == 0) break;
    }
    *pdwRecordNo = 0xFFFFFFFF;
    return 0;
}

int FindKeyFrameForward(HANDLE hIndexFile, DWORD* pdwRecordNo, BYTE bSubChannel, DWORD* pdwOffset) {
    for (DWORD n = *pdwRecordNo;; ++n) {
        int nStep = TestKeyFrameAt(hIndexFile, n, bSubChannel, pdwRecordNo, pdwOffset);
        if (nStep != 0) return nStep > 0 ? 1 : 0;
        // Record numbers past 2^32 / 36 cannot lie in a file below 4 GiB.
        if (n >= 0xFFFFFFFFu / QDX_INDEX_RECORD_SIZE) return 0;
    }
}

int ReadIndexRecordFull(HANDLE hFile, DWORD dwBase, DWORD dwRecordNo, QDX_INDEX_RECORD* pRec) {
    return ReadRecordAt(hFile, RecordOffset(dwBase, dwRecordNo), pRec) ? 1 : 0;
}

int ReadIndexRecord(HANDLE hFile, DWORD dwBase, DWORD* pdwSegmentNo, DWORD dwRecordNo, DWORD* pdwOffset) {
    QDX_INDEX_RECORD rec;
    if (!ReadIndexRecordFull(hFile, dwBase, dwRecordNo, &rec)) return 0;
    *pdwSegmentNo = rec.dwSegmentNo;
    *pdwOffset = rec.dwOffset;
    return 1;
}

int LoadIndexCache(HANDLE hIndexFile, BYTE* pbCache, DWORD* pdwCacheLen, DWORD* pdwCachePos, DWORD* pdwCacheOffset,
                   DWORD dwChannel, bool bBackward) {
    // A move of 0 from the current position changes nothing and returns where the file stands.
    DWORD dwWanted = RecordFileOps().pfnSeek(hIndexFile, 0, FILE_CURRENT);
    if (dwWanted == INVALID_SET_FILE_POINTER) return 0;
    // Length 0 marks an empty cache. The lower bound comes first because the unsigned subtraction
    // would otherwise wrap, and the sum is made in 64 bits so that it cannot. A hit leaves the
    // file position on the wanted record.
    if (*pdwCacheLen != 0 && dwWanted >= *pdwCacheOffset &&
        static_cast<uint64_t>(dwWanted - *pdwCacheOffset) + QDX_INDEX_RECORD_SIZE <= *pdwCacheLen) {
        *pdwCachePos = dwWanted - *pdwCacheOffset;
        return 1;
    }
    DWORD dwStart = dwWanted;
    if (bBackward) {
        WriteLog("QDXPB CH%u: Load MT buff, offset=%lu. \n", static_cast<unsigned>(dwChannel),
                 static_cast<unsigned long>(dwWanted));
        const DWORD dwBack = QDX_INDEX_CACHE_SIZE - QDX_INDEX_RECORD_SIZE;  // 511,964
        // For a wanted offset of 1,000,000 the load starts at 488,036 and the record lies at cache
        // position 511,964; for 3,600 it starts at 0. The start need not fall on a record
        // boundary, since the cache is addressed by byte offset.
        dwStart = dwWanted >= dwBack ? dwWanted - dwBack : 0;
        if (!RecordSeek(hIndexFile, static_cast<LONG>(dwStart), FILE_BEGIN)) return 0;
    }
    DWORD dwGot = 0;
    // A failed read is stored as length 0 below, so the next call cannot take old bytes for a hit.
    if (!RecordFileOps().pfnRead(hIndexFile, pbCache, QDX_INDEX_CACHE_SIZE, &dwGot)) dwGot = 0;
    *pdwCacheOffset = dwStart;
    *pdwCacheLen = dwGot;
    *pdwCachePos = dwWanted - dwStart;
    // Only a whole record is of use: a partial one would be read with stale cache bytes.
    if (static_cast<uint64_t>(dwWanted - dwStart) + QDX_INDEX_RECORD_SIZE > dwGot) return 0;
    return 1;
}

int OpenIndexFile(HANDLE* phIndexFile, const char* szMediaPath) {
    const QDX_FILE_OPS& ops = RecordFileOps();
    HANDLE hMedia = ops.pfnOpenExisting(szMediaPath, false);
    if (hMedia == nullptr) return -1;
    QDX_MAIN_HEADER stHead = {};
    QDX_MAIN_OPTIONS stOptions;
    int nResult = LoadMainHeader(hMedia, &stHead, &stOptions);
    if (nResult <= 0) {
        ops.pfnClose(hMedia);
        return nResult;
    }
    char szIndex[MAX_PATH];
    if (stHead.dwIndexCount == 0 || !MakeIndexFileName(szMediaPath, szIndex, sizeof(szIndex))) {
        ops.pfnClose(hMedia);
        return -2;
    }
    *phIndexFile = ops.pfnOpenExisting(szIndex, false);
    if (*phIndexFile == nullptr) {
        ops.pfnClose(hMedia);
        return -2;
    }
    QDX_INDEX_RECORD rec;
    // With a count of 100 this reads the record at 99 x 36 = 3,564 and expects frame number 100.
    // An index that ends earlier fails the read and is treated like a wrong number.
    if (ReadRecordAt(*phIndexFile, RecordOffset(0, stHead.dwIndexCount), &rec) &&
        rec.dwFrameNo == stHead.dwIndexCount) {
        RecordSeek(*phIndexFile, 0, FILE_BEGIN);
        nResult = 1;
    } else {
        nResult = 0;
    }
    ops.pfnClose(hMedia);
    return nResult;
}

int FindStartCode(int nFileFamily, const BYTE* pData, int nLen) {
    DWORD dwWindow = 0;
    for (int i = 0; i < nLen; ++i) {
        // The window holds the last four bytes, newest lowest. 00 00 01 B6 at offset 10 is
        // complete at i = 13, which gives 13 - 3 = 10.
        dwWindow = (dwWindow << 8) | pData[i];
        bool bMatch;
        if (nFileFamily == QDX_FILE_FAMILY_5) {
            // Dropping the low four bits lets three comparisons cover the whole id range: 00 00 01
            // E5 becomes 0x000001E0.
            DWORD dwId = dwWindow & 0xFFFFFFF0u;
            bMatch = dwId == 0x000001C0 || dwId == 0x000001D0 || dwId == 0x000001E0;
        } else {
            bMatch = dwWindow == 0x00000001 || dwWindow == 0x00000100 || dwWindow == 0x000001B2 ||
                     dwWindow == 0x000001B6 || (dwWindow >> 16) == 0xFFD8;
        }
        if (bMatch) return i - 3;
    }
    return -1;
}
