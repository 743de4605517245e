#include "record/recording_reader.h"

#include <cstdlib>

#include "record/header_reading.h"
#include "record/packet_header.h"
#include "record/record_codec.h"
#include "support/log.h"

bool CRecordingReader::SubChannelChosen(const QDX_INDEX_RECORD& rec) const {
    return m_stRange.bSubChannel == 0 || m_stRange.bSubChannel == rec.bSubChannel;
}

// Record n through the index cache, forward or backward.
bool CRecordingReader::ReadCachedRecord(DWORD n, bool bBackward, QDX_INDEX_RECORD* pRec) {
    if (n < 1) return false;
    uint64_t qwAt = dwIndexBase + static_cast<uint64_t>(n - 1) * QDX_INDEX_RECORD_SIZE;
    if (qwAt > 0x7FFFFFFF) return false;
    if (!RecordSeek(hIndexFile, static_cast<LONG>(qwAt), FILE_BEGIN)) return false;
    int nLoad = LoadIndexCache(hIndexFile, baIndexCache, &dwIndexCacheLen, &dwIndexCachePos, &dwIndexCacheOffset,
                               dwChannel, bBackward);
    if (nLoad != 1) return false;
    GetIndexRecord(baIndexCache + dwIndexCachePos, pRec);
    return true;
}

// One overlapped read of up to a whole buffer at dwOffset: 1 with *pdwGot bytes (0 at the end);
// 0 failed at once; -2 the completion did not come.
int CRecordingReader::ReadAt(DWORD dwOffset, DWORD* pdwGot, const char* szErrorLine) {
    OVERLAPPED ov = stOverlapped;
    ov.Offset = dwOffset;
    ov.OffsetHigh = 0;
    DWORD dwError = 0;
    *pdwGot = 0;
    int nRead = RecordFileOps().pfnReadOverlapped(hMediaFile, baReadAhead, QDX_READ_AHEAD_SIZE, &ov, pdwGot, &dwError);
    if (nRead == 0) {
        WriteLog(szErrorLine, __LINE__, static_cast<unsigned long>(dwError));
        return 0;
    }
    if (nRead != 1) {
        bReadFailed = 1;
        return -2;
    }
    if (*pdwGot > QDX_READ_AHEAD_SIZE) *pdwGot = QDX_READ_AHEAD_SIZE;
    return 1;
}

bool CRecordingReader::OffsetLoaded(DWORD dwOffset) const {
    return dwReadAheadLen != 0 && dwOffset >= dwReadAheadOffset && dwOffset - dwReadAheadOffset < dwReadAheadLen;
}

// Backward play copies a payload without a further read, so a packet counts as loaded only
// with its header, end mark and whole payload inside the valid bytes.
bool CRecordingReader::PacketLoaded(DWORD dwOffset) const {
    if (!OffsetLoaded(dwOffset)) return false;
    DWORD dwPos = dwOffset - dwReadAheadOffset;
    QDX_PACKET_INFO info;
    DWORD dwHeaderLen = 0;
    if (ParseStreamPacketHeader(baReadAhead + dwPos, dwReadAheadLen - dwPos, &info, &dwHeaderLen) != 1) return false;
    uint64_t qwEnd = static_cast<uint64_t>(dwPos) + dwHeaderLen + 2 + info.dwPayloadLen;
    return qwEnd <= dwReadAheadLen;
}

// Backward refill whose buffer reaches dwTarget, then dwReadPos on dwWanted.
int CRecordingReader::RefillBackwardTo(DWORD dwTarget, DWORD dwWanted) {
    EmptyReadAhead();
    stOverlapped.Offset = dwTarget;
    int nResult = QueueBackwardBuffByReader();
    if (nResult != 1) return nResult;
    if (!OffsetLoaded(dwWanted)) return 0;
    dwReadPos = dwWanted - dwReadAheadOffset;
    return 1;
}

int CRecordingReader::ForwardRefillLogged() {
    int nResult = QueueForwardBuffByReader();
    if (nResult == -2) {
        WriteLog("? QDXPB CH%d: Read timeout \n", dwChannel);
    } else if (nResult != 1) {
        WriteLog("???#%d QDXPB CH%d: error. \n", __LINE__, dwChannel);
    }
    return nResult;
}

BYTE JpegFastStep(BYTE bPlaySpeed) {
    if (bPlaySpeed == 1) return 5;
    if (bPlaySpeed == 2) return 10;
    return 15;
}

void CRecordingReader::EmptyReadAhead() {
    dwReadAheadLen = 0;
    dwReadPos = 0;
}

int CRecordingReader::QueueForwardBuffByReader() {
    // The new buffer begins at the parse position. Nothing is committed before the read
    // succeeded, so a retried read starts from the same offset.
    DWORD dwOffset = stOverlapped.Offset;
    if (dwReadPos < dwReadAheadLen) dwOffset -= dwReadAheadLen - dwReadPos;
    DWORD dwGot = 0;
    int nResult = ReadAt(dwOffset, &dwGot, "???#%d QDX: QueueForwardBuffByReader, GetLastError is %lu\n");
    if (nResult != 1) return nResult;
    if (dwGot == 0) return 0;
    dwReadAheadOffset = dwOffset;
    dwReadAheadLen = dwGot;
    dwReadPos = 0;
    stOverlapped.Offset = dwOffset + dwGot;
    return 1;
}

int CRecordingReader::QueueBackwardBuffByReader() {
    DWORD dwTarget = stOverlapped.Offset;
    DWORD dwStart = dwTarget >= QDX_BACKWARD_KEEP ? dwTarget - QDX_BACKWARD_KEEP : dwDataStart;
    DWORD dwGot = 0;
    int nResult = ReadAt(dwStart, &dwGot, "???#%d QDX: QueueForwardBuffByReader, GetLastError is %lu. \n");
    if (nResult != 1) return nResult;
    if (dwGot == 0) return 0;
    dwReadAheadOffset = dwStart;
    dwReadAheadLen = dwGot;
    stOverlapped.Offset = dwStart + dwGot;
    return 1;
}

int CRecordingReader::PositionForward(DWORD dwOffset) {
    if (OffsetLoaded(dwOffset)) {
        dwReadPos = dwOffset - dwReadAheadOffset;
        return 1;
    }
    EmptyReadAhead();
    stOverlapped.Offset = dwOffset;
    return QueueForwardBuffByReader();
}

int CRecordingReader::NextIndexForward(DWORD* pdwOffset) {
    DWORD dwLast = m_stRange.dwLastIndex;
    for (DWORD n = stPacket.dwFrameNo + 1; n <= dwLast && n != 0; ++n) {
        QDX_INDEX_RECORD rec;
        if (!ReadCachedRecord(n, false, &rec)) return 0;
        if (!SubChannelChosen(rec)) continue;
        if (rec.dwKind == QDX_KIND_KEY || n == dwLast) {
            *pdwOffset = rec.dwOffset;
            return 1;
        }
    }
    return 0;
}

int CRecordingReader::SkipIndexForward(DWORD* pdwOffset, BYTE bStep) {
    DWORD dwCurrent = stPacket.dwFrameNo;
    uint64_t n = dwCurrent == 0 ? 1 : static_cast<uint64_t>(dwCurrent) + bStep;
    if (dwLastVideoFrameNo != 0 && n > dwLastVideoFrameNo) n = dwLastVideoFrameNo;
    if (m_stRange.dwLastIndex != 0 && n > m_stRange.dwLastIndex) n = m_stRange.dwLastIndex;
    QDX_INDEX_RECORD rec;
    if (!ReadCachedRecord(static_cast<DWORD>(n), false, &rec)) return 0;
    *pdwOffset = rec.dwOffset;
    return 1;
}

int CRecordingReader::NextIndexBackward() {
    for (DWORD n = stPacket.dwFrameNo; n >= 1; --n) {
        QDX_INDEX_RECORD rec;
        if (!ReadCachedRecord(n, true, &rec)) return 0;
        if (rec.dwFrameNo != n) {
            WriteLog("???#%d QDXPB: error. \n", __LINE__);
            return 0;
        }
        if (!SubChannelChosen(rec) || rec.dwKind != QDX_KIND_KEY) continue;
        int nResult = RefillBackwardTo(rec.dwOffset, rec.dwOffset);
        if (nResult != 1) {
            WriteLog("???#%d QDXPB CH%d: error. \n", __LINE__, dwChannel);
            return nResult;
        }
        // The current index moves only once the key frame is in memory.
        stPacket.dwFrameNo = n;
        return 1;
    }
    return 0;
}

int CRecordingReader::SkipIndexBackward(BYTE bStep) {
    DWORD dwCurrent = stPacket.dwFrameNo;
    DWORD dwFirst = m_stRange.dwFirstIndex;
    DWORD n = dwCurrent > dwFirst && dwCurrent - dwFirst > bStep ? dwCurrent - bStep : dwFirst;
    QDX_INDEX_RECORD rec;
    if (!ReadCachedRecord(n, true, &rec)) return 0;
    if (PacketLoaded(rec.dwOffset)) {
        dwReadPos = rec.dwOffset - dwReadAheadOffset;
        return 1;
    }
    int nResult = RefillBackwardTo(rec.dwOffset, rec.dwOffset);
    if (nResult != 1) WriteLog("???#%d QDXPB CH%d: error. \n", __LINE__, dwChannel);
    return nResult;
}

int CRecordingReader::SeekNextFrameForward(BYTE bSpeed) {
    BYTE bKind = stMainHeader.bStreamKind;
    if (bIndexed == 1 && bSpeed >= 1 && bSpeed <= 4 && bKind != QDX_STREAM_AUDIO) {
        DWORD dwOffset = 0;
        int nStep =
            StreamKindIsJpeg(bKind) ? SkipIndexForward(&dwOffset, JpegFastStep(bSpeed)) : NextIndexForward(&dwOffset);
        if (nStep != 1) {
            // A failed step is the end of the fast play; nothing further is read.
            WriteLog("???#%d QDXPB CH%d: QDXPB: error. \n", __LINE__, dwChannel);
            return 0;
        }
        int nResult = PositionForward(dwOffset);
        if (nResult == -2) {
            WriteLog("? QDXPB CH%d: Read timeout \n", dwChannel);
            return -2;
        }
        if (nResult != 1) {
            WriteLog("???#%d QDXPB CH%d: error. \n", __LINE__, dwChannel);
            return 0;
        }
    }
    if (dwReadAheadLen == 0) {
        int nResult = ForwardRefillLogged();
        if (nResult != 1) return nResult;
    }
    if (dwReadPos <= dwReadAheadLen && dwReadAheadLen - dwReadPos >= QDX_PACKET_WINDOW) return 1;
    return ForwardRefillLogged();
}

int CRecordingReader::SeekNextFrameBackward(BYTE bSpeed) {
    DWORD& dwCurrent = stPacket.dwFrameNo;
    const DWORD dwOriginal = dwCurrent;
    DWORD dwFirst = m_stRange.dwFirstIndex;
    if (dwCurrent > dwFirst) --dwCurrent;
    BYTE bKind = stMainHeader.bStreamKind;
    int nResult = 1;
    if (bKind == QDX_STREAM_AUDIO) return 1;
    if (StreamKindIsJpeg(bKind)) {
        if (bSpeed >= 1 && bSpeed <= 4) {
            // The index was lowered by one above; the fast step takes the rest, so each step
            // moves exactly 5, 10 or 15 records as forward play does.
            nResult = SkipIndexBackward(static_cast<BYTE>(JpegFastStep(bSpeed) - 1));
            if (nResult == 0) WriteLog("???#%d QDXPB CH%d: QDXPB: error. \n", __LINE__, dwChannel);
        } else {
            QDX_INDEX_RECORD rec;
            if (!ReadCachedRecord(dwCurrent, true, &rec)) {
                WriteLog("???#%d QDXPB CH%d: error. \n", __LINE__, dwChannel);
                nResult = 0;
            } else if (PacketLoaded(rec.dwOffset)) {
                dwReadPos = rec.dwOffset - dwReadAheadOffset;
            } else {
                // The buffer ends behind the packet that follows the wanted frame; the last
                // record has none and the window from its own offset holds a whole packet.
                DWORD dwTarget = rec.dwOffset;
                QDX_INDEX_RECORD next;
                if (dwCurrent < stMainHeader.dwIndexCount && ReadCachedRecord(dwCurrent + 1, true, &next) &&
                    next.dwOffset > rec.dwOffset && next.dwOffset - rec.dwOffset < QDX_BACKWARD_KEEP)
                    dwTarget = next.dwOffset;
                nResult = RefillBackwardTo(dwTarget, rec.dwOffset);
                if (nResult == 0) WriteLog("???#%d QDXPB CH%d: error. \n", __LINE__, dwChannel);
            }
        }
    } else if (bIndexed != 1) {
        WriteLog("???#%d QDXPB CH%d: error. \n", __LINE__, dwChannel);
        nResult = 0;
    } else {
        nResult = NextIndexBackward();
        if (nResult == 0) WriteLog("???#%d QDXPB CH%d: error. \n", __LINE__, dwChannel);
    }
    // A read that did not complete is tried again from the same place in the next pass.
    if (nResult == -2) dwCurrent = dwOriginal;
    return nResult;
}

int CRecordingReader::GetMP4RefFrame() {
    // The block fetched before belongs to the ring slot it was handed to.
    pRefFrame = nullptr;
    dwRefFrameLen = 0;
    auto noReference = [this]() {
        WriteLog("?? QDXPB: Get MP4RefFlag error \n");
        MP4RefFlag = 0;
        return 1;
    };
    DWORD dwCurrent = stPacket.dwFrameNo;
    if (dwCurrent < 1) return noReference();
    QDX_INDEX_RECORD key{};
    bool bFound = false;
    for (DWORD n = dwCurrent; n >= 1 && !bFound; --n) {
        QDX_INDEX_RECORD rec;
        if (!ReadCachedRecord(n, true, &rec)) return noReference();
        if (rec.dwFrameNo != n) {
            WriteLog("???#%d QDXPB: error. \n", __LINE__);
            return noReference();
        }
        if (n == dwCurrent) {
            if (rec.dwKind == QDX_KIND_KEY) return noReference();
            if (rec.dwKind == QDX_KIND_INTER && MP4RefFlag == 2) return noReference();
        } else if (rec.dwKind == QDX_KIND_KEY) {
            key = rec;
            bFound = true;
        }
    }
    if (!bFound) return noReference();
    // The fetch reads through its own OVERLAPPED, so the stream's read offset never moves.
    OVERLAPPED ov = stOverlapped;
    ov.Offset = key.dwOffset;
    QDX_PACKET_INFO info;
    DWORD dwHeaderLen = 0;
    if (LoadStreamPacketHeader_OVP(hMediaFile, &ov, &info, &dwHeaderLen) != 1) return 0;
    if (info.dwPayloadLen > QDX_MAX_PAYLOAD) {
        WriteLog("???#%d QDXPB CH%d: error, dwPayloadLen=%lu. \n", __LINE__, dwChannel,
                 static_cast<unsigned long>(info.dwPayloadLen));
        return 0;
    }
    // 1,024 zero bytes behind the frame, as every frame buffer of a ring has for the decoders.
    BYTE* pRef = static_cast<BYTE*>(std::calloc(info.dwPayloadLen + 1024, 1));
    if (pRef == nullptr) return 0;
    DWORD dwGot = 0, dwError = 0;
    int nRead = RecordFileOps().pfnReadOverlapped(hMediaFile, pRef, info.dwPayloadLen, &ov, &dwGot, &dwError);
    if (nRead != 1 || dwGot != info.dwPayloadLen) {
        std::free(pRef);
        return 0;
    }
    pRefFrame = pRef;
    dwRefFrameLen = info.dwPayloadLen;
    MP4RefFlag = 2;
    return 1;
}
