/*
 * Moves a playback stream to its next frame, forward or backward, and leaves dwReadPos on the
 * place in the read-ahead buffer where parsing goes on. Steps through the index count from
 * stPacket.dwFrameNo, read records through the index cache, and then reuse the loaded bytes or
 * refill the buffer around the record's offset. dwReadAheadOffset and dwReadAheadLen describe the
 * valid bytes, and a successful refill leaves stOverlapped.Offset just behind them. The seek
 * functions give 1 when ready, 0 when the step failed and -2 when a read did not complete. A
 * separate fetch gets the key frame an inter frame depends on.
 */
#include "record/playback_nav.h"

#include <cstdlib>

#include "record/header_reading.h"
#include "record/packet_header.h"
#include "record/record_codec.h"
#include "support/log.h"

namespace {
// A chosen sub-channel of 0 accepts records of any sub-channel.
bool SubChannelChosen(const QDX_NAV_STREAM* pStream, const QDX_INDEX_RECORD& rec) {
    return pStream->stAdd.bSubChannel == 0 || pStream->stAdd.bSubChannel == rec.bSubChannel;
}

// Record n through the index cache, forward or backward.
bool ReadCachedRecord(QDX_NAV_STREAM* pStream, DWORD n, bool bBackward, QDX_INDEX_RECORD* pRec) {
    if (n < 1) return false;
    // Computed in 64 bits because a large record number times 36 exceeds 32 bits; offsets above
    // 0x7FFFFFFF are refused since the seek takes a signed LONG.
    uint64_t qwAt = pStream->dwIndexBase + static_cast<uint64_t>(n - 1) * QDX_INDEX_RECORD_SIZE;
    if (qwAt > 0x7FFFFFFF) return false;
    // This seek is the request itself: the cache loader looks up the record at the file position.
    if (!RecordSeek(pStream->hIndexFile, static_cast<LONG>(qwAt), FILE_BEGIN)) return false;
    int nLoad = bBackward ? LoadMTBuffBackward(pStream) : LoadMTBuff(pStream);
    if (nLoad != 1) return false;
    GetIndexRecord(pStream->baIndexCache + pStream->dwIndexCachePos, pRec);
    return true;
}

// One overlapped read of up to a whole buffer at dwOffset: 1 with *pdwGot bytes (0 at the end);
// 0 failed at once; -2 the completion did not come.
int ReadAt(QDX_NAV_STREAM* pStream, DWORD dwOffset, DWORD* pdwGot, const char* szErrorLine) {
    // The copy keeps the stream's own offset unmoved, so each caller decides when to commit the
    // new one.
    OVERLAPPED ov = pStream->stOverlapped;
    ov.Offset = dwOffset;
    ov.OffsetHigh = 0;
    DWORD dwError = 0;
    *pdwGot = 0;
    int nRead = RecordFileOps().pfnReadOverlapped(pStream->hMediaFile, pStream->baReadAhead, QDX_READ_AHEAD_SIZE,
                                                  &ov, pdwGot, &dwError);
    if (nRead == 0) {
        WriteLog(szErrorLine, __LINE__, static_cast<unsigned long>(dwError));
        return 0;
    }
    if (nRead != 1) {
        // Set only when the completion did not come; a read that fails at once is just logged.
        pStream->bReadFailed = 1;
        return -2;
    }
    if (*pdwGot > QDX_READ_AHEAD_SIZE) *pdwGot = QDX_READ_AHEAD_SIZE;
    return 1;
}

bool OffsetLoaded(const QDX_NAV_STREAM* pStream, DWORD dwOffset) {
    // The end is exclusive: with 500 bytes loaded from offset 1,000, offsets 1,000 to 1,499 count
    // as loaded. The order of the tests keeps the unsigned subtraction from wrapping.
    return pStream->dwReadAheadLen != 0 && dwOffset >= pStream->dwReadAheadOffset &&
           dwOffset - pStream->dwReadAheadOffset < pStream->dwReadAheadLen;
}

// Backward play copies a payload without a further read, so a packet counts as loaded only
// with its header, end mark and whole payload inside the valid bytes.
bool PacketLoaded(const QDX_NAV_STREAM* pStream, DWORD dwOffset) {
    if (!OffsetLoaded(pStream, dwOffset)) return false;
    DWORD dwPos = dwOffset - pStream->dwReadAheadOffset;
    QDX_PACKET_INFO info;
    DWORD dwHeaderLen = 0;
    if (ParseStreamPacketHeader(pStream->baReadAhead + dwPos, pStream->dwReadAheadLen - dwPos, &info, &dwHeaderLen) != 1)
        return false;
    // A packet at position 100 with a 26-byte header and 1,000 payload bytes ends at 100 + 26 + 2
    // + 1,000 = 1,128. The payload length comes from the file and may be large, hence the 64-bit
    // sum.
    uint64_t qwEnd = static_cast<uint64_t>(dwPos) + dwHeaderLen + 2 + info.dwPayloadLen;
    return qwEnd <= pStream->dwReadAheadLen;
}

// Backward refill whose buffer reaches dwTarget, then dwReadPos on dwWanted.
int RefillBackwardTo(QDX_NAV_STREAM* pStream, DWORD dwTarget, DWORD dwWanted) {
    // Emptied first, so that a failed refill leaves no old bytes that pass for loaded.
    EmptyReadAhead(pStream);
    pStream->stOverlapped.Offset = dwTarget;
    int nResult = QueueBackwardBuffByReader(pStream);
    if (nResult != 1) return nResult;
    // A short read may end before the wanted frame; without this test dwReadPos would point
    // outside the valid bytes.
    if (!OffsetLoaded(pStream, dwWanted)) return 0;
    pStream->dwReadPos = dwWanted - pStream->dwReadAheadOffset;
    return 1;
}

int ForwardRefillLogged(QDX_NAV_STREAM* pStream) {
    int nResult = QueueForwardBuffByReader(pStream);
    if (nResult == -2) {
        WriteLog("? QDXPB CH%d: Read timeout \n", pStream->dwChannel);
    } else if (nResult != 1) {
        WriteLog("???#%d QDXPB CH%d: error. \n", __LINE__, pStream->dwChannel);
    }
    return nResult;
}
}  // namespace

// Index records per fast step: 5, 10, and 15 for speeds other than 1 and 2.
BYTE JpegFastStep(BYTE bPlaySpeed) {
    if (bPlaySpeed == 1) return 5;
    if (bPlaySpeed == 2) return 10;
    return 15;
}

// Only the length and the parse position are cleared. A caller that wants another place must set
// stOverlapped.Offset afterwards, as the next refill starts from there.
void EmptyReadAhead(QDX_NAV_STREAM* pStream) {
    pStream->dwReadAheadLen = 0;
    pStream->dwReadPos = 0;
}

int QueueForwardBuffByReader(QDX_NAV_STREAM* pStream) {
    // The new buffer begins at the parse position. Nothing is committed before the read
    // succeeded, so a retried read starts from the same offset.
    DWORD dwOffset = pStream->stOverlapped.Offset;
    // The offset stands behind the loaded bytes, so the unparsed rest is read again: offset 5,000
    // with 1,000 bytes loaded and 900 parsed gives 4,900. A packet cut by the buffer's end thus
    // becomes whole.
    if (pStream->dwReadPos < pStream->dwReadAheadLen) dwOffset -= pStream->dwReadAheadLen - pStream->dwReadPos;
    DWORD dwGot = 0;
    int nResult = ReadAt(pStream, dwOffset, &dwGot, "???#%d QDX: QueueForwardBuffByReader, GetLastError is %lu\n");
    if (nResult != 1) return nResult;
    // No bytes means the end of the file; the old buffer and offsets stay as they were.
    if (dwGot == 0) return 0;
    pStream->dwReadAheadOffset = dwOffset;
    pStream->dwReadAheadLen = dwGot;
    pStream->dwReadPos = 0;
    pStream->stOverlapped.Offset = dwOffset + dwGot;
    return 1;
}

int QueueBackwardBuffByReader(QDX_NAV_STREAM* pStream) {
    DWORD dwTarget = pStream->stOverlapped.Offset;
    // Starting QDX_BACKWARD_KEEP bytes before the target brings in earlier packets too, which
    // later backward steps can use without a read. Nearer to the file start than that, the window
    // begins at the first packet.
    DWORD dwStart = dwTarget >= QDX_BACKWARD_KEEP ? dwTarget - QDX_BACKWARD_KEEP : pStream->dwDataStart;
    DWORD dwGot = 0;
    int nResult =
        ReadAt(pStream, dwStart, &dwGot, "???#%d QDX: QueueForwardBuffByReader, GetLastError is %lu. \n");
    if (nResult != 1) return nResult;
    if (dwGot == 0) return 0;
    // dwReadPos is not set here; RefillBackwardTo does that once it knows that the wanted frame
    // was loaded.
    pStream->dwReadAheadOffset = dwStart;
    pStream->dwReadAheadLen = dwGot;
    pStream->stOverlapped.Offset = dwStart + dwGot;
    return 1;
}

int PositionForward(QDX_NAV_STREAM* pStream, DWORD dwOffset) {
    if (OffsetLoaded(pStream, dwOffset)) {
        pStream->dwReadPos = dwOffset - pStream->dwReadAheadOffset;
        return 1;
    }
    // Emptying comes before the refill, which would otherwise subtract the unparsed rest of the
    // old buffer from the new offset.
    EmptyReadAhead(pStream);
    pStream->stOverlapped.Offset = dwOffset;
    return QueueForwardBuffByReader(pStream);
}

int NextIndexForward(QDX_NAV_STREAM* pStream, DWORD* pdwOffset) {
    DWORD dwLast = pStream->stAdd.dwLastIndex;
    // The test for 0 ends the loop if n wraps, which would otherwise never exceed a dwLast of
    // 0xFFFFFFFF.
    for (DWORD n = pStream->stPacket.dwFrameNo + 1; n <= dwLast && n != 0; ++n) {
        QDX_INDEX_RECORD rec;
        if (!ReadCachedRecord(pStream, n, false, &rec)) return 0;
        if (!SubChannelChosen(pStream, rec)) continue;
        // The last record is accepted even if it is no key frame, so fast play reaches the end of
        // the range. One of another sub-channel has already been passed over, and the result is
        // then 0.
        if (rec.dwKind == QDX_KIND_KEY || n == dwLast) {
            *pdwOffset = rec.dwOffset;
            return 1;
        }
    }
    return 0;
}

int SkipIndexForward(QDX_NAV_STREAM* pStream, DWORD* pdwOffset, BYTE bStep) {
    DWORD dwCurrent = pStream->stPacket.dwFrameNo;
    // Before the first frame the step goes to record 1, whatever its size. The sum is 64 bits wide
    // so that it cannot wrap before the limits are applied.
    uint64_t n = dwCurrent == 0 ? 1 : static_cast<uint64_t>(dwCurrent) + bStep;
    // Both limits count only when nonzero. From record 98 with a step of 5 and a last index of
    // 100, 103 becomes 100.
    if (pStream->dwLastVideoFrameNo != 0 && n > pStream->dwLastVideoFrameNo) n = pStream->dwLastVideoFrameNo;
    if (pStream->stAdd.dwLastIndex != 0 && n > pStream->stAdd.dwLastIndex) n = pStream->stAdd.dwLastIndex;
    QDX_INDEX_RECORD rec;
    if (!ReadCachedRecord(pStream, static_cast<DWORD>(n), false, &rec)) return 0;
    *pdwOffset = rec.dwOffset;
    return 1;
}

int NextIndexBackward(QDX_NAV_STREAM* pStream) {
    // Starts at the current number itself, because SeekNextFrameBackward has already lowered it by
    // one.
    for (DWORD n = pStream->stPacket.dwFrameNo; n >= 1; --n) {
        QDX_INDEX_RECORD rec;
        if (!ReadCachedRecord(pStream, n, true, &rec)) return 0;
        // Each record must carry its own number; a mismatch means that the index cannot be relied
        // on for positions, so the search stops.
        if (rec.dwFrameNo != n) {
            WriteLog("???#%d QDXPB: error. \n", __LINE__);
            return 0;
        }
        if (!SubChannelChosen(pStream, rec) || rec.dwKind != QDX_KIND_KEY) continue;
        int nResult = RefillBackwardTo(pStream, rec.dwOffset, rec.dwOffset);
        if (nResult != 1) {
            WriteLog("???#%d QDXPB CH%d: error. \n", __LINE__, pStream->dwChannel);
            return nResult;
        }
        // The current index moves only once the key frame is in memory.
        pStream->stPacket.dwFrameNo = n;
        return 1;
    }
    return 0;
}

int SkipIndexBackward(QDX_NAV_STREAM* pStream, BYTE bStep) {
    DWORD dwCurrent = pStream->stPacket.dwFrameNo;
    DWORD dwFirst = pStream->stAdd.dwFirstIndex;
    // Compared before subtracting, since the numbers are unsigned. With first index 1 and a step
    // of 4, record 50 leads to 46, while record 4 leads to 1.
    DWORD n = dwCurrent > dwFirst && dwCurrent - dwFirst > bStep ? dwCurrent - bStep : dwFirst;
    QDX_INDEX_RECORD rec;
    if (!ReadCachedRecord(pStream, n, true, &rec)) return 0;
    // The whole packet is required here, not just its first byte; otherwise the buffer is refilled
    // around it.
    if (PacketLoaded(pStream, rec.dwOffset)) {
        pStream->dwReadPos = rec.dwOffset - pStream->dwReadAheadOffset;
        return 1;
    }
    int nResult = RefillBackwardTo(pStream, rec.dwOffset, rec.dwOffset);
    if (nResult != 1) WriteLog("???#%d QDXPB CH%d: error. \n", __LINE__, pStream->dwChannel);
    return nResult;
}

int SeekNextFrameForward(QDX_NAV_STREAM* pStream) {
    BYTE bKind = pStream->stMainHeader.bStreamKind;
    // Loaded once, so that the whole step works with one speed even if another thread changes it
    // meanwhile.
    BYTE bSpeed = pStream->bPlaySpeed.load();
    // Only fast play of an indexed stream jumps by index. Other speeds, audio and streams without
    // an index go on from the parse position.
    if (pStream->bIndexed == 1 && bSpeed >= 1 && bSpeed <= 4 && bKind != QDX_STREAM_AUDIO) {
        DWORD dwOffset = 0;
        int nStep = StreamKindIsJpeg(bKind) ? SkipIndexForward(pStream, &dwOffset, JpegFastStep(bSpeed))
                                            : NextIndexForward(pStream, &dwOffset);
        if (nStep != 1) {
            // A failed step is the end of the fast play; nothing further is read.
            WriteLog("???#%d QDXPB CH%d: QDXPB: error. \n", __LINE__, pStream->dwChannel);
            return 0;
        }
        int nResult = PositionForward(pStream, dwOffset);
        if (nResult == -2) {
            WriteLog("? QDXPB CH%d: Read timeout \n", pStream->dwChannel);
            return -2;
        }
        if (nResult != 1) {
            WriteLog("???#%d QDXPB CH%d: error. \n", __LINE__, pStream->dwChannel);
            return 0;
        }
    }
    if (pStream->dwReadAheadLen == 0) {
        int nResult = ForwardRefillLogged(pStream);
        if (nResult != 1) return nResult;
    }
    // The first test keeps the subtraction from wrapping. With less than a header window left, the
    // buffer is refilled from the parse position; near the end of the file even a few bytes give
    // 1, so a short last packet can still be parsed.
    if (pStream->dwReadPos <= pStream->dwReadAheadLen &&
        pStream->dwReadAheadLen - pStream->dwReadPos >= QDX_PACKET_WINDOW)
        return 1;
    return ForwardRefillLogged(pStream);
}

int SeekNextFrameBackward(QDX_NAV_STREAM* pStream) {
    // A reference, so lowering it changes the stream itself, and the helpers below start from the
    // lowered number.
    DWORD& dwCurrent = pStream->stPacket.dwFrameNo;
    const DWORD dwOriginal = dwCurrent;
    DWORD dwFirst = pStream->stAdd.dwFirstIndex;
    if (dwCurrent > dwFirst) --dwCurrent;
    BYTE bKind = pStream->stMainHeader.bStreamKind;
    BYTE bSpeed = pStream->bPlaySpeed.load();
    int nResult = 1;
    // Audio needs no frame positioning here; only the index number has moved.
    if (bKind == QDX_STREAM_AUDIO) return 1;
    if (StreamKindIsJpeg(bKind)) {
        if (bSpeed >= 1 && bSpeed <= 4) {
            // The index was lowered by one above; the fast step takes the rest, so each step
            // moves exactly 5, 10 or 15 records as forward play does.
            nResult = SkipIndexBackward(pStream, static_cast<BYTE>(JpegFastStep(bSpeed) - 1));
            if (nResult == 0) WriteLog("???#%d QDXPB CH%d: QDXPB: error. \n", __LINE__, pStream->dwChannel);
        } else {
            QDX_INDEX_RECORD rec;
            if (!ReadCachedRecord(pStream, dwCurrent, true, &rec)) {
                WriteLog("???#%d QDXPB CH%d: error. \n", __LINE__, pStream->dwChannel);
                nResult = 0;
            } else if (PacketLoaded(pStream, rec.dwOffset)) {
                pStream->dwReadPos = rec.dwOffset - pStream->dwReadAheadOffset;
            } else {
                // The buffer ends behind the packet that follows the wanted frame; the last
                // record has none and the window from its own offset holds a whole packet.
                DWORD dwTarget = rec.dwOffset;
                QDX_INDEX_RECORD next;
                // The next packet may be the target only if it lies less than QDX_BACKWARD_KEEP
                // behind the wanted frame, because the refill starts that far before the target
                // and would otherwise miss the wanted frame.
                if (dwCurrent < pStream->stMainHeader.dwIndexCount &&
                    ReadCachedRecord(pStream, dwCurrent + 1, true, &next) && next.dwOffset > rec.dwOffset &&
                    next.dwOffset - rec.dwOffset < QDX_BACKWARD_KEEP)
                    dwTarget = next.dwOffset;
                nResult = RefillBackwardTo(pStream, dwTarget, rec.dwOffset);
                if (nResult == 0) WriteLog("???#%d QDXPB CH%d: error. \n", __LINE__, pStream->dwChannel);
            }
        }
    } else if (pStream->bIndexed != 1) {
        WriteLog("???#%d QDXPB CH%d: error. \n", __LINE__, pStream->dwChannel);
        nResult = 0;
    } else {
        nResult = NextIndexBackward(pStream);
        if (nResult == 0) WriteLog("???#%d QDXPB CH%d: error. \n", __LINE__, pStream->dwChannel);
    }
    // A read that did not complete is tried again from the same place in the next pass.
    if (nResult == -2) dwCurrent = dwOriginal;
    return nResult;
}

int GetMP4RefFrame(QDX_NAV_STREAM* pStream) {
    // The block fetched before belongs to the ring slot it was handed to.
    pStream->pRefFrame = nullptr;
    pStream->dwRefFrameLen = 0;
    // Having no reference is not a failure: the flag is cleared and the result is 1, with
    // pRefFrame null. A result of 0 is kept for a key frame that was found but could not be
    // fetched.
    auto noReference = [pStream]() {
        WriteLog("?? QDXPB: Get MP4RefFlag error \n");
        pStream->MP4RefFlag = 0;
        return 1;
    };
    DWORD dwCurrent = pStream->stPacket.dwFrameNo;
    if (dwCurrent < 1) return noReference();
    QDX_INDEX_RECORD key{};
    bool bFound = false;
    // The first pass looks at the current record, later ones go back to the nearest key frame. The
    // loop ends at record 1, before n can wrap.
    for (DWORD n = dwCurrent; n >= 1 && !bFound; --n) {
        QDX_INDEX_RECORD rec;
        if (!ReadCachedRecord(pStream, n, true, &rec)) return noReference();
        if (rec.dwFrameNo != n) {
            WriteLog("???#%d QDXPB: error. \n", __LINE__);
            return noReference();
        }
        if (n == dwCurrent) {
            // A key frame depends on no earlier frame, so nothing is fetched for it.
            if (rec.dwKind == QDX_KIND_KEY) return noReference();
            if (rec.dwKind == QDX_KIND_INTER && pStream->MP4RefFlag == 2) return noReference();
        } else if (rec.dwKind == QDX_KIND_KEY) {
            key = rec;
            bFound = true;
        }
    }
    if (!bFound) return noReference();
    // The fetch reads through its own OVERLAPPED, so the stream's read offset never moves.
    OVERLAPPED ov = pStream->stOverlapped;
    ov.Offset = key.dwOffset;
    QDX_PACKET_INFO info;
    DWORD dwHeaderLen = 0;
    // Success moves ov past the header and its end mark, so the next read starts at the payload: a
    // 26-byte header at offset 1,000 puts it at 1,028.
    if (LoadStreamPacketHeader_OVP(pStream->hMediaFile, &ov, &info, &dwHeaderLen) != 1) return 0;
    // The length comes from the file, so it is limited before it sizes the allocation.
    if (info.dwPayloadLen > QDX_MAX_PAYLOAD) {
        WriteLog("???#%d QDXPB CH%d: error, dwPayloadLen=%lu. \n", __LINE__, pStream->dwChannel,
                 static_cast<unsigned long>(info.dwPayloadLen));
        return 0;
    }
    // 1,024 zero bytes behind the frame, as every frame buffer of a ring has for the decoders.
    BYTE* pRef = static_cast<BYTE*>(std::calloc(info.dwPayloadLen + 1024, 1));
    if (pRef == nullptr) return 0;
    DWORD dwGot = 0, dwError = 0;
    int nRead = RecordFileOps().pfnReadOverlapped(pStream->hMediaFile, pRef, info.dwPayloadLen, &ov, &dwGot, &dwError);
    // A partly read key frame is of no use as a reference; the block is freed here because nobody
    // else has its address yet.
    if (nRead != 1 || dwGot != info.dwPayloadLen) {
        std::free(pRef);
        return 0;
    }
    // From here the block belongs to whoever takes it from the stream and must be released with
    // free; the next call only drops the pointer.
    pStream->pRefFrame = pRef;
    pStream->dwRefFrameLen = info.dwPayloadLen;
    pStream->MP4RefFlag = 2;
    return 1;
}
