/*
 * Reads a group file's head and index records through a handle the caller owns. The head's text
 * length fixes where the records begin, so the caller takes the base from GroupIndexBase once and
 * hands it to each later read or search. Both searches walk record by record through TestPlace,
 * which goes through ReadRecord for the bounds check and IsPlace for the choice by stream kind.
 * Nothing is kept between calls; the position travels in the caller's *pdwIndex.
 */
#include "download/group_index.h"

#include <cstdint>
#include <cstring>

#include "record/byte_order.h"
#include "record/index_reading.h"
#include "record/record_codec.h"
#include "record/record_file_ops.h"
#include "support/log.h"

namespace {
constexpr DWORD kGroupCountsBytes = 12;  // dwTotalFrames, dwSegmentCount, dwVersionLen
constexpr uint64_t kLastFilePosition = 0x7FFFFFFF;

// Record n at its offset, computed in 64 bits: the number may come from a host's seek.
bool ReadRecord(HANDLE hGroupFile, DWORD dwBase, DWORD dwRecordNo, QDX_INDEX_RECORD* pRec) {
    // Record numbers start at 1; for 0 the unsigned dwRecordNo - 1 below would wrap to 0xFFFFFFFF.
    if (dwRecordNo < 1) return false;
    const uint64_t qwOffset = uint64_t{dwBase} + uint64_t{dwRecordNo - 1} * QDX_INDEX_RECORD_SIZE;
    // The whole record must fit, not just its start. With base 49, record 3 starts at 49 + 2 x 36
    // = 121 and ends at 157.
    if (qwOffset + QDX_INDEX_RECORD_SIZE > kLastFilePosition) return false;
    // Within a file position, the reader's own 32-bit arithmetic gives the same offset.
    return ReadIndexRecordFull(hGroupFile, dwBase, dwRecordNo, pRec) == 1;
}

bool IsPlace(const QDX_INDEX_RECORD& rec, GroupPlaces ePlaces) {
    switch (ePlaces) {
        case GroupPlaces::kKeyFrames: return rec.dwKind == QDX_KIND_KEY;
        case GroupPlaces::kEveryPicture: return rec.dwKind == QDX_KIND_KEY || rec.dwKind == QDX_KIND_UNKNOWN;
        case GroupPlaces::kEveryRecord: return true;
    }
    return false;
}

// One step of a search: -1 the record cannot be read, 1 it is a place (its facts stored), 0 not.
int TestPlace(HANDLE hGroupFile, DWORD dwBase, GroupPlaces ePlaces, DWORD dwRecordNo, DWORD* pdwSegmentNo,
              DWORD* pdwIndex, DWORD* pdwOffset) {
    QDX_INDEX_RECORD rec;
    if (!ReadRecord(hGroupFile, dwBase, dwRecordNo, &rec)) return -1;
    // A miss leaves the outputs untouched, so a search that finds nothing hands back the caller's
    // *pdwIndex unchanged.
    if (!IsPlace(rec, ePlaces)) return 0;
    *pdwSegmentNo = rec.dwSegmentNo;
    *pdwOffset = rec.dwOffset;
    *pdwIndex = dwRecordNo;
    return 1;
}
}  // namespace

int LoadGRPHead1(HANDLE hGroupFile, QDX_GRP_HEAD* pHead) {
    // Zeroed first, so that after a failed read of the counts dwVersionLen is 0 and GroupIndexBase
    // falls back to its default.
    std::memset(pHead, 0, sizeof *pHead);
    const QDX_FILE_OPS& ops = RecordFileOps();
    BYTE abCounts[kGroupCountsBytes];
    DWORD dwGot = 0;
    bool bOk = RecordSeek(hGroupFile, 0, FILE_BEGIN) && ops.pfnRead(hGroupFile, abCounts, sizeof abCounts, &dwGot) &&
               dwGot == sizeof abCounts;
    if (bOk) {
        pHead->dwTotalFrames = LoadLe32(abCounts);
        pHead->dwSegmentCount = LoadLe32(abCounts + 4);
        pHead->dwVersionLen = LoadLe32(abCounts + 8);
        // The text is read into the head's own field: a length the writer never gives is
        // refused before anything is read or allocated for it.
        bOk = pHead->dwVersionLen <= sizeof pHead->szVersion &&
              ops.pfnRead(hGroupFile, pHead->szVersion, pHead->dwVersionLen, &dwGot) && dwGot == pHead->dwVersionLen &&
              GroupHeadIsValid(*pHead);
    }
    if (!bOk) {
        WriteLog("???#%d QDXPB PL: LoadGRPHead1() error. \n", __LINE__);
        return 0;
    }
    return 1;
}

DWORD GroupIndexBase(const QDX_GRP_HEAD& stHead) {
    // The same bound as in LoadGRPHead1: a length of 37 gives 12 + 37 = 49, while 0 or 40 takes
    // the default.
    const DWORD dwLen = stHead.dwVersionLen != 0 && stHead.dwVersionLen <= sizeof stHead.szVersion
                            ? stHead.dwVersionLen
                            : QDX_GRP_VERSION_LEN;
    return kGroupCountsBytes + dwLen;
}

GroupPlaces GroupPlacesOfKind(BYTE bStreamKind) {
    if (StreamKindIsJpeg(bStreamKind)) return GroupPlaces::kEveryPicture;
    if (bStreamKind == QDX_STREAM_AUDIO) return GroupPlaces::kEveryRecord;
    return GroupPlaces::kKeyFrames;
}

// Takes the record whatever its kind, for normal forward play; on failure both outputs keep their
// values.
int ReadGroupIndexRecord(HANDLE hGroupFile, DWORD dwBase, DWORD dwRecordNo, DWORD* pdwSegmentNo, DWORD* pdwOffset) {
    QDX_INDEX_RECORD rec;
    if (!ReadRecord(hGroupFile, dwBase, dwRecordNo, &rec)) return 0;
    *pdwSegmentNo = rec.dwSegmentNo;
    *pdwOffset = rec.dwOffset;
    return 1;
}

int FindGroupKeyFrameForward(HANDLE hGroupFile, DWORD dwLastIndex, DWORD dwBase, GroupPlaces ePlaces,
                             DWORD* pdwSegmentNo, DWORD* pdwIndex, DWORD* pdwOffset) {
    // A 64-bit counter, because a DWORD one would wrap to 0 and never end if dwLastIndex were
    // 0xFFFFFFFF. A start of 0 is raised to 1, the first record.
    for (uint64_t n = *pdwIndex < 1 ? 1 : *pdwIndex; n <= dwLastIndex; ++n) {
        const int nStep =
            TestPlace(hGroupFile, dwBase, ePlaces, static_cast<DWORD>(n), pdwSegmentNo, pdwIndex, pdwOffset);
        // A place and a read error both end the search here; an unreadable record is not skipped.
        if (nStep != 0) return nStep;
    }
    return 0;
}

int FindGroupKeyFrameBackward(HANDLE hGroupFile, DWORD dwBase, GroupPlaces ePlaces, DWORD* pdwSegmentNo,
                              DWORD* pdwIndex, DWORD* pdwOffset) {
    // The test n >= 1 ends the loop at 0, before the unsigned counter could wrap. With a key frame
    // only at record 1, a start of 4 tests 4, 3, 2, 1 and leaves *pdwIndex at 1.
    for (DWORD n = *pdwIndex; n >= 1; --n) {
        const int nStep = TestPlace(hGroupFile, dwBase, ePlaces, n, pdwSegmentNo, pdwIndex, pdwOffset);
        if (nStep != 0) return nStep;
    }
    return 0;
}
