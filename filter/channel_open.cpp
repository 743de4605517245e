#include "filter/channel_open.h"

#include "record/file_family.h"
#include "record/header_reading.h"
#include "record/index_reading.h"
#include "support/log.h"
#include "support/time_convert.h"

namespace {
bool IsAudioKind(DWORD dwKind) {
    return dwKind == QDX_KIND_ADPCM || dwKind == QDX_KIND_MULAW || dwKind == QDX_KIND_PCM8 || dwKind == QDX_KIND_G726;
}

void SetDuration(CCHStream* s) {
    const SYSTEMTIME& d = s->stOptions.stDuration;
    bool bItem = d.wYear != 0 || d.wMonth != 0 || d.wDay != 0 || d.wHour != 0 || d.wMinute != 0 || d.wSecond != 0;
    if (s->dwFileFamily != QDX_FILE_FAMILY_7 && bItem) {
        s->stDuration = d;
        return;
    }
    auto nDiff = static_cast<int32_t>(s->stMainHeader.dwLastTimeStamp - s->stMainHeader.dwFirstTimeStamp);
    if (nDiff <= 0) return;
    DWORD sec = static_cast<DWORD>(nDiff) / 1000;
    s->stDuration = SYSTEMTIME{};
    s->stDuration.wDay = static_cast<WORD>(sec / 86400);
    s->stDuration.wHour = static_cast<WORD>(sec / 3600 - 24 * (sec / 86400));
    s->stDuration.wMinute = static_cast<WORD>(sec / 60 - 60 * (sec / 3600));
    s->stDuration.wSecond = static_cast<WORD>(sec - 60 * (sec / 60));
}

// The last video record of the chosen sub-channel and, for MPEG-4 and H.264, the last key frame.
int ScanIndexEnd(CCHStream* s, QDXPB_ADD* pAdd) {
    const DWORD dwCount = s->stMainHeader.dwIndexCount;
    const BYTE bSub = pAdd->bSubChannel;
    const BYTE bKind = s->stMainHeader.bStreamKind;
    const bool bKeyKinds = StreamKindIsMpeg4(bKind) || StreamKindIsH264(bKind);
    bool bFirst = true;
    for (DWORD n = dwCount; n >= 1; --n) {
        QDX_INDEX_RECORD rec;
        if (ReadIndexRecordFull(s->hIndexFile, s->dwIndexBase, n, &rec) != 1 || (bSub != 0 && rec.bSubChannel == 0)) {
            WriteLog("???#%d QDXPB CH%d: error. \n", __LINE__, s->dwChannel);
            return -2;
        }
        if (IsAudioKind(rec.dwKind) || (bSub != 0 && rec.bSubChannel != bSub)) continue;
        if (bFirst) {
            if (pAdd->dwLastIndex == 0 || pAdd->dwLastIndex > dwCount) pAdd->dwLastIndex = rec.dwFrameNo;
            s->dwLastVideoFrameNo = rec.dwFrameNo;
            bFirst = false;
        }
        if (!bKeyKinds) {
            s->dwLastKeyFrameNo = 0;
            return 1;
        }
        if (rec.dwKind == QDX_KIND_KEY) {
            s->dwLastKeyFrameNo = rec.dwFrameNo;
            return 1;
        }
    }
    return 1;
}
}  // namespace

int OpenPlaybackFile(CCHStream* s, QDXPB_ADD* pAdd) {
    const DWORD ch = s->dwChannel;
    // The host's path is bounded by its field.
    pAdd->szFilePath[sizeof(pAdd->szFilePath) - 1] = '\0';
    const char* szPath = pAdd->szFilePath;
    int nResult = OpenIndexFile(&s->hIndexFile, szPath);
    if (nResult <= 0) {
        WriteLog("???#%d QDXPB CH%d: error, result=%d. \n", __LINE__, ch, nResult);
        return -1;
    }
    s->bIndexed = 1;
    s->dwIndexBase = 0;
    // Playback only reads: a read-only recording plays.
    s->hMediaFile = RecordFileOps().pfnOpenExisting(szPath, false);
    if (s->hMediaFile == nullptr) {
        WriteLog("???#%d QDXPB CH%d: error. \n", __LINE__, ch);
        return -1;
    }
    s->stOverlapped = OVERLAPPED{};
    if (LoadMainHeader_OVP(s->hMediaFile, &s->stOverlapped, &s->stMainHeader, &s->stOptions) != 1) {
        WriteLog("???#%d QDXPB CH%d: error. \n", __LINE__, ch);
        return -1;
    }
    DWORD dwMask = s->stOptions.dwSubChannelMask;
    if (pAdd->bSubChannel == 0) {
        for (BYTE i = 0; i < 4; ++i)
            if (dwMask & (1u << i)) {
                pAdd->bSubChannel = static_cast<BYTE>(i + 1);
                break;
            }
    } else if (dwMask == 0) {
        pAdd->bSubChannel = 0;
    }
    if (pAdd->bEndKind == 1) s->bIndexed = 0;

    s->dwFileFamily = static_cast<DWORD>(FileFamilyForPlayback(s->stMainHeader.szModel));
    if (s->stMainHeader.wVersion < QDX_OLD_VERSION_LIMIT && s->dwFileFamily != QDX_FILE_FAMILY_7) {
        s->stOptions.dwTimeStampWrap = s->dwFileFamily == QDX_FILE_FAMILY_5 ? QDX_WRAP_FAMILY5 : 0xFFFFFFFFu;
        s->stOptions.dwTimeStampWrapHigh = 0;
    }
    s->bDeviceClockValid = IsValidSystemTime(&s->stMainHeader.stDeviceTime) ? 1 : 0;
    if (!s->bDeviceClockValid) s->stMainHeader.stDeviceTime = SYSTEMTIME{};
    s->bCreateClockValid = IsValidSystemTime(&s->stMainHeader.stCreateTime) ? 1 : 0;
    if (!s->bCreateClockValid) s->stMainHeader.stCreateTime = SYSTEMTIME{};

    DWORD dwHeaderLen = 0;
    if (LoadStreamPacketHeader_OVP(s->hMediaFile, &s->stOverlapped, &s->stPacket, &dwHeaderLen) != 1 ||
        (s->stPacket.dwFrameNo != 1 && s->stPacket.wMagic == QDX_PACKET_MAGIC)) {
        WriteLog("???#%d QDXPB CH%d: error. \n", __LINE__, ch);
        return -2;
    }
    s->stOverlapped.Offset -= dwHeaderLen + 2;
    // The first packet follows the head's end mark; without the index that is where play starts.
    s->dwDataStart = s->stOverlapped.Offset;
    if (pAdd->dwFirstIndex == 0) pAdd->dwFirstIndex = 1;

    const BYTE bKind = s->stMainHeader.bStreamKind;
    if (s->bIndexed == 1) {
        DWORD dwOffset = 0;
        if (StreamKindIsInterCoded(bKind)) {
            DWORD dwRecord = pAdd->dwFirstIndex;
            int nFound = pAdd->bSubChannel == 0
                             ? FindKeyFrameBackward(s->hIndexFile, &dwRecord, 0, &dwOffset)
                             : FindKeyFrameForward(s->hIndexFile, &dwRecord, pAdd->bSubChannel, &dwOffset);
            if (nFound != 1) {
                WriteLog("???#%d QDXPB CH%d: error. \n", __LINE__, ch);
                return -2;
            }
            pAdd->dwFirstIndex = dwRecord;
            s->dwDataStart = dwOffset;
        } else if (StreamKindIsJpeg(bKind)) {
            if (ReadIndexRecord(s->hIndexFile, s->dwIndexBase, &s->dwSegmentNo, pAdd->dwFirstIndex, &dwOffset) != 1) {
                WriteLog("???#%d QDXPB CH%d: error. \n", __LINE__, ch);
                return -2;
            }
            s->dwDataStart = dwOffset;
        }
        s->stOverlapped.Offset = s->dwDataStart;
        SetDuration(s);
        QDX_INDEX_RECORD last;
        if (ReadIndexRecordFull(s->hIndexFile, s->dwIndexBase, s->stMainHeader.dwIndexCount, &last) != 1) {
            WriteLog("???#%d QDXPB CH%d: error. \n", __LINE__, ch);
            return -2;
        }
        if (pAdd->bPlayDirection == 1) {
            s->stPacket.dwFrameNo = s->stMainHeader.dwIndexCount;
            s->stOverlapped.Offset = last.dwOffset;
        }
        nResult = ScanIndexEnd(s, pAdd);
        if (nResult != 1) return nResult;
        RecordSeek(s->hIndexFile, 0, FILE_BEGIN);
    }
    // Forward play counts from the start frame: the fast steps go on from it.
    if (pAdd->bPlayDirection != 1) s->stPacket.dwFrameNo = pAdd->dwFirstIndex;
    return 1;
}
