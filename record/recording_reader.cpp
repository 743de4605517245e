/*
 * Opens one recording and steps through its packets in either direction. Open checks the head and
 * the first packet, settles the play range, and leaves the file offset in stOverlapped and the
 * current index in stPacket.dwFrameNo. ReadNextFrame then seeks, parses the packet in the
 * read-ahead buffer and leaves dwReadPos on its payload; the caller must skip that payload or go
 * back to the packet before reading on. Replay and Reposition move the same index and offset, and
 * AtEndOfRange compares the index with the range Open stored.
 */
#include "record/recording_reader.h"

#include <cstdint>
#include <cstdlib>

#include "record/file_family.h"
#include "record/header_reading.h"
#include "record/packet_header.h"
#include "support/log.h"
#include "support/time_convert.h"

// Also cleans up after an Open that failed halfway, since its error returns close nothing. Both
// null and INVALID_HANDLE_VALUE count as not open.
CRecordingReader::~CRecordingReader() {
    if (hMediaFile != nullptr && hMediaFile != INVALID_HANDLE_VALUE) RecordFileOps().pfnClose(hMediaFile);
    if (hIndexFile != nullptr && hIndexFile != INVALID_HANDLE_VALUE) RecordFileOps().pfnClose(hIndexFile);
    std::free(pRefFrame);
}

// --- Opening ---------------------------------------------------------------------------------

namespace {
bool IsAudioKind(DWORD dwKind) {
    return dwKind == QDX_KIND_ADPCM || dwKind == QDX_KIND_MULAW || dwKind == QDX_KIND_PCM8 || dwKind == QDX_KIND_G726;
}
}  // namespace

// The length stored in the options wins if one of its fields down to the seconds is set, except
// for family 7, where the length comes from the head's first and last stamps.
void CRecordingReader::SetDuration() {
    const SYSTEMTIME& d = stOptions.stDuration;
    bool bItem = d.wYear != 0 || d.wMonth != 0 || d.wDay != 0 || d.wHour != 0 || d.wMinute != 0 || d.wSecond != 0;
    if (dwFileFamily != QDX_FILE_FAMILY_7 && bItem) {
        stDuration = d;
        return;
    }
    // The unsigned difference read as signed survives a 32-bit wrap: first 4294966296 and last
    // 1000 give 2000 ms. Zero or a negative result leaves stDuration as it was.
    auto nDiff = static_cast<int32_t>(stMainHeader.dwLastTimeStamp - stMainHeader.dwFirstTimeStamp);
    if (nDiff <= 0) return;
    DWORD sec = static_cast<DWORD>(nDiff) / 1000;
    stDuration = SYSTEMTIME{};
    stDuration.wDay = static_cast<WORD>(sec / 86400);
    // Each field drops the whole units above it: 90061 seconds make day 1, hour 25 - 24 = 1,
    // minute 1501 - 1500 = 1 and second 90061 - 90060 = 1.
    stDuration.wHour = static_cast<WORD>(sec / 3600 - 24 * (sec / 86400));
    stDuration.wMinute = static_cast<WORD>(sec / 60 - 60 * (sec / 3600));
    stDuration.wSecond = static_cast<WORD>(sec - 60 * (sec / 60));
}

// The last video record of the chosen sub-channel and, for MPEG-4 and H.264, the last key frame.
int CRecordingReader::ScanIndexEnd() {
    const DWORD dwCount = stMainHeader.dwIndexCount;
    const BYTE bSub = m_stRange.bSubChannel;
    const BYTE bKind = stMainHeader.bStreamKind;
    const bool bKeyKinds = StreamKindIsMpeg4(bKind) || StreamKindIsH264(bKind);
    bool bFirst = true;
    for (DWORD n = dwCount; n >= 1; --n) {
        QDX_INDEX_RECORD rec;
        // With a sub-channel chosen, a record that names none makes the index unusable rather than
        // being skipped.
        if (ReadIndexRecordFull(hIndexFile, dwIndexBase, n, &rec) != 1 || (bSub != 0 && rec.bSubChannel == 0)) {
            WriteLog("???#%d QDXPB CH%d: error. \n", __LINE__, dwChannel);
            return -2;
        }
        if (IsAudioKind(rec.dwKind) || (bSub != 0 && rec.bSubChannel != bSub)) continue;
        if (bFirst) {
            // A last index of 0 or beyond the count becomes the last video record's number; one
            // inside the count is kept as asked.
            if (m_stRange.dwLastIndex == 0 || m_stRange.dwLastIndex > dwCount) m_stRange.dwLastIndex = rec.dwFrameNo;
            dwLastVideoFrameNo = rec.dwFrameNo;
            bFirst = false;
        }
        if (!bKeyKinds) {
            dwLastKeyFrameNo = 0;
            return 1;
        }
        if (rec.dwKind == QDX_KIND_KEY) {
            dwLastKeyFrameNo = rec.dwFrameNo;
            return 1;
        }
    }
    // Finding no key frame is no failure: dwLastKeyFrameNo stays 0, which AtEndOfRange takes as no
    // limit.
    return 1;
}

// The request is changed as the steps go, so after a failure it may already hold a new sub-channel
// or first index. The index file must open even when the request does not play through it.
int CRecordingReader::Open(const char* szPath, DWORD dwOpenChannel, QDX_PLAY_REQUEST* pRequest) {
    dwChannel = dwOpenChannel;
    const DWORD ch = dwChannel;
    QDX_PLAY_REQUEST& req = *pRequest;
    int nResult = OpenIndexFile(&hIndexFile, szPath);
    if (nResult <= 0) {
        WriteLog("???#%d QDXPB CH%d: error, result=%d. \n", __LINE__, ch, nResult);
        return -1;
    }
    bIndexed = 1;
    dwIndexBase = 0;
    // Playback only reads: a read-only recording plays.
    hMediaFile = RecordFileOps().pfnOpenExisting(szPath, false);
    if (hMediaFile == nullptr) {
        WriteLog("???#%d QDXPB CH%d: error. \n", __LINE__, ch);
        return -1;
    }
    // A zeroed structure makes the head load from file offset 0; the same structure then carries
    // the position on to the first packet.
    stOverlapped = OVERLAPPED{};
    if (LoadMainHeader_OVP(hMediaFile, &stOverlapped, &stMainHeader, &stOptions) != 1) {
        WriteLog("???#%d QDXPB CH%d: error. \n", __LINE__, ch);
        return -1;
    }
    DWORD dwMask = stOptions.dwSubChannelMask;
    // The lowest of the four mask bits wins: mask 6 (binary 110) gives sub-channel 2. With none of
    // them set the request stays 0, and ScanIndexEnd then filters nothing.
    if (req.bSubChannel == 0) {
        for (BYTE i = 0; i < 4; ++i)
            if (dwMask & (1u << i)) {
                req.bSubChannel = static_cast<BYTE>(i + 1);
                break;
            }
    } else if (dwMask == 0) {
        req.bSubChannel = 0;
    }
    if (req.bUseIndex == 0) bIndexed = 0;

    dwFileFamily = static_cast<DWORD>(FileFamilyForPlayback(stMainHeader.szModel));
    // For old versions the wrap value from the file is replaced by a fixed one for the family;
    // family 7 keeps what its head says.
    if (stMainHeader.wVersion < QDX_OLD_VERSION_LIMIT && dwFileFamily != QDX_FILE_FAMILY_7) {
        stOptions.dwTimeStampWrap = dwFileFamily == QDX_FILE_FAMILY_5 ? QDX_WRAP_FAMILY5 : 0xFFFFFFFFu;
        stOptions.dwTimeStampWrapHigh = 0;
    }
    // An invalid time is zeroed as well as flagged, so later users of the head never meet
    // half-sensible fields.
    bDeviceClockValid = IsValidSystemTime(&stMainHeader.stDeviceTime) ? 1 : 0;
    if (!bDeviceClockValid) stMainHeader.stDeviceTime = SYSTEMTIME{};
    bCreateClockValid = IsValidSystemTime(&stMainHeader.stCreateTime) ? 1 : 0;
    if (!bCreateClockValid) stMainHeader.stCreateTime = SYSTEMTIME{};

    DWORD dwHeaderLen = 0;
    // Only a packet with the ordinary magic must be number 1; another accepted magic, such as a
    // filler's, is not held to that.
    if (LoadStreamPacketHeader_OVP(hMediaFile, &stOverlapped, &stPacket, &dwHeaderLen) != 1 ||
        (stPacket.dwFrameNo != 1 && stPacket.wMagic == QDX_PACKET_MAGIC)) {
        WriteLog("???#%d QDXPB CH%d: error. \n", __LINE__, ch);
        return -2;
    }
    // Loading left the offset behind the header and its two-byte end mark; taking both off puts it
    // back on the packet's first byte.
    stOverlapped.Offset -= dwHeaderLen + 2;
    // The first packet follows the head's end mark; without the index that is where play starts.
    dwDataStart = stOverlapped.Offset;
    if (req.dwFirstIndex == 0) req.dwFirstIndex = 1;
    m_stRange = req;

    const BYTE bKind = stMainHeader.bStreamKind;
    if (bIndexed == 1) {
        DWORD dwOffset = 0;
        // Inter-coded pictures need a key frame to start from, so the start moves to one: searched
        // backward without a sub-channel, forward within a chosen one. The record found may
        // therefore differ from the one asked for.
        if (StreamKindIsInterCoded(bKind)) {
            DWORD dwRecord = req.dwFirstIndex;
            int nFound = req.bSubChannel == 0 ? FindKeyFrameBackward(hIndexFile, &dwRecord, 0, &dwOffset)
                                              : FindKeyFrameForward(hIndexFile, &dwRecord, req.bSubChannel, &dwOffset);
            if (nFound != 1) {
                WriteLog("???#%d QDXPB CH%d: error. \n", __LINE__, ch);
                return -2;
            }
            // m_stRange was copied from the request before the search, so both must take the new
            // start or AtEndOfRange would compare with the old one.
            req.dwFirstIndex = m_stRange.dwFirstIndex = dwRecord;
            dwDataStart = dwOffset;
        } else if (StreamKindIsJpeg(bKind)) {
            if (ReadIndexRecord(hIndexFile, dwIndexBase, &dwSegmentNo, req.dwFirstIndex, &dwOffset) != 1) {
                WriteLog("???#%d QDXPB CH%d: error. \n", __LINE__, ch);
                return -2;
            }
            dwDataStart = dwOffset;
        }
        stOverlapped.Offset = dwDataStart;
        SetDuration();
        QDX_INDEX_RECORD last;
        // Reading the record at dwIndexCount checks that the index reaches as far as the head
        // claims, and gives backward play its starting offset.
        if (ReadIndexRecordFull(hIndexFile, dwIndexBase, stMainHeader.dwIndexCount, &last) != 1) {
            WriteLog("???#%d QDXPB CH%d: error. \n", __LINE__, ch);
            return -2;
        }
        if (req.bPlayDirection == 1) {
            stPacket.dwFrameNo = stMainHeader.dwIndexCount;
            stOverlapped.Offset = last.dwOffset;
        }
        nResult = ScanIndexEnd();
        // Copied before the result is tested, so the caller sees the last index even when the scan
        // fails.
        req.dwLastIndex = m_stRange.dwLastIndex;
        if (nResult != 1) return nResult;
        RecordSeek(hIndexFile, 0, FILE_BEGIN);
    }
    // Forward play counts from the start frame: the fast steps go on from it.
    if (req.bPlayDirection != 1) stPacket.dwFrameNo = req.dwFirstIndex;
    return 1;
}

// --- The next frame --------------------------------------------------------------------------

namespace {
// A payload length from the file is damage when it exceeds the largest frame a packet carries.
bool PayloadLenSound(const QDX_PACKET_INFO& packet, DWORD dwChannel) {
    if (packet.dwPayloadLen <= QDX_MAX_PAYLOAD) return true;
    WriteLog("???#%d QDXPB CH%d: error, dwPayloadLen=%lu. \n", __LINE__, dwChannel,
             static_cast<unsigned long>(packet.dwPayloadLen));
    return false;
}
}  // namespace

// The step both directions share after the seek: parse the packet at the read position and
// move past its header; the packet fields change only on success.
RecordingRead CRecordingReader::TakePacketAtReadPos(int nSeekResult) {
    // Must come before the next test, which would take -2 for the end of the data.
    if (nSeekResult == -2) return RecordingRead::kRetry;
    if (nSeekResult < 1) return RecordingRead::kEnd;
    // Noted before parsing, so that BackToPacket and the refill in ReadForward can return to this
    // packet even if it proves damaged.
    dwPacketPos = dwReadPos;
    QDX_PACKET_INFO info;
    DWORD dwHeaderLen = 0;
    // The position test comes first because the unsigned subtraction would wrap to a huge length
    // if the position lay beyond the loaded bytes.
    if (dwReadPos >= dwReadAheadLen ||
        ParseStreamPacketHeader(baReadAhead + dwReadPos, dwReadAheadLen - dwReadPos, &info, &dwHeaderLen) != 1) {
        WriteLog("???#%d QDXPB CH%d: error. \n", __LINE__, dwChannel);
        return RecordingRead::kEndAtPacket;
    }
    stPacket = info;
    dwPacketHeaderLen = dwHeaderLen;
    if (!PayloadLenSound(stPacket, dwChannel)) return RecordingRead::kEndAtPacket;
    dwReadPos += dwPacketHeaderLen + 2;
    return RecordingRead::kFrame;
}

// The seek only has to bring the header into memory; a payload that runs past the loaded bytes
// costs one refill here. With a 30-byte header, a payload of 2000 bytes at position 1048000 ends
// at 1050000, beyond the 1048576-byte buffer; after the refill it starts at 32 and ends at 2032.
RecordingRead CRecordingReader::ReadForward(BYTE bPlaySpeed) {
    RecordingRead eStep = TakePacketAtReadPos(SeekNextFrameForward(bPlaySpeed));
    if (eStep != RecordingRead::kFrame) return eStep;
    auto payloadInBuffer = [this] {
        // Added in 64 bits, so a large length cannot wrap round and seem to fit.
        return static_cast<uint64_t>(dwReadPos) + stPacket.dwPayloadLen <= dwReadAheadLen;
    };
    if (payloadInBuffer()) return RecordingRead::kFrame;
    // The refill starts at the packet itself, so header and payload stay together and a retry
    // or a resumed stream reads the same packet again.
    dwReadPos = dwPacketPos;
    int nResult = QueueForwardBuffByReader();
    if (nResult == -2) {
        WriteLog("? QDXPB CH%d: Read timeout \n", dwChannel);
        return RecordingRead::kRetry;
    }
    if (nResult != 1) {
        WriteLog("???#%d QDXPB CH%d: error \n", __LINE__, dwChannel);
        return RecordingRead::kEndAtPacket;
    }
    // The refill put the packet at the buffer's first byte, so the old positions no longer hold;
    // the payload follows the header and its two-byte end mark.
    dwPacketPos = 0;
    dwReadPos = dwPacketHeaderLen + 2;
    if (!payloadInBuffer()) {
        WriteLog("???#%d QDXPB CH%d: error, truncated payload. \n", __LINE__, dwChannel);
        return RecordingRead::kEndAtPacket;
    }
    return RecordingRead::kFrame;
}

RecordingRead CRecordingReader::ReadBackward(BYTE bPlaySpeed) {
    if (bIndexed != 1) return RecordingRead::kEnd;  // backward play goes only through the index
    RecordingRead eStep = TakePacketAtReadPos(SeekNextFrameBackward(bPlaySpeed));
    if (eStep != RecordingRead::kFrame) return eStep;
    // Backward play copies without a refill: the navigation placed the whole packet in memory.
    if (static_cast<uint64_t>(dwReadPos) + stPacket.dwPayloadLen > dwReadAheadLen) {
        WriteLog("???#%d QDXPB CH%d: error, payload beyond the buffer. \n", __LINE__, dwChannel);
        return RecordingRead::kEndAtPacket;
    }
    if (bPlaySpeed <= 2 && stPacket.bStreamType == QDX_VIDEO_MPEG4_FAMILY1) {
        if (GetMP4RefFrame() != 1) {
            WriteLog("???#%d QDXPB CH%d: error. \n", __LINE__, dwChannel);
            return RecordingRead::kEndAtPacket;
        }
    } else {
        // Cleared so that a reference flag from an earlier frame is not taken for this one's.
        MP4RefFlag = 0;
    }
    return RecordingRead::kFrame;
}

RecordingRead CRecordingReader::ReadNextFrame(BYTE bPlayDirection, BYTE bPlaySpeed) {
    // Any direction other than 0 reads backward.
    return bPlayDirection == 0 ? ReadForward(bPlaySpeed) : ReadBackward(bPlaySpeed);
}

BYTE* CRecordingReader::TakeRefFrame(DWORD* pdwLen) {
    BYTE* p = pRefFrame;
    *pdwLen = dwRefFrameLen;
    // Letting go of the pointer keeps the destructor and Reposition from freeing memory the caller
    // now owns. The length is not cleared, so callers must test the pointer and not the length.
    pRefFrame = nullptr;
    return p;
}

// --- Moving ----------------------------------------------------------------------------------

void CRecordingReader::Replay(DWORD dwIndex) {
    // Bytes loaded for the old place must go first, or the next read would continue in them
    // instead of at the new offset.
    EmptyReadAhead();
    stPacket.dwFrameNo = dwIndex;
    // The offset is the same for any dwIndex, so the number passed must be that of the frame at
    // dwDataStart for numbers and data to agree.
    stOverlapped.Offset = dwDataStart;
}

int CRecordingReader::Reposition(BYTE bPlayDirection, BYTE bPlaySpeed) {
    std::free(pRefFrame);
    pRefFrame = nullptr;
    MP4RefFlag = 0;
    const BYTE bKind = stMainHeader.bStreamKind;
    // A reference, not a copy: changes to it, including those the seek makes to the frame number,
    // are changes to the current index.
    DWORD& dwCurrent = stPacket.dwFrameNo;
    if (StreamKindIsJpeg(bKind)) {
        DWORD dwOffset = 0;
        if (ReadIndexRecord(hIndexFile, dwIndexBase, &dwSegmentNo, dwCurrent, &dwOffset) != 1) {
            WriteLog("???#%d QDXPB CH%d: error. \n", __LINE__, dwChannel);
            return 0;
        }
        EmptyReadAhead();
        dwIndexCacheLen = 0;
        stOverlapped.Offset = dwOffset;
        int nResult;
        if (bPlayDirection == 0) {
            nResult = QueueForwardBuffByReader();
        } else {
            nResult = QueueBackwardBuffByReader();
            if (nResult == 1) {
                // A backward refill also loads bytes in front of the wanted offset, so the
                // position has to be worked out: offset 3000000 in a buffer that begins at 2094848
                // is position 905152.
                if (!OffsetLoaded(dwOffset)) return 0;
                dwReadPos = dwOffset - dwReadAheadOffset;
            }
        }
        if (nResult != 1) WriteLog("???#%d QDXPB CH%d: error. \n", __LINE__, dwChannel);
        return nResult == 1 ? 1 : nResult == -2 ? -2 : 0;
    }
    if (StreamKindIsInterCoded(bKind)) {
        // The backward step looks below the current index, so raising it by one lets the current
        // frame itself be found: from 50 it becomes 51 and the search can stop at 50.
        ++dwCurrent;
        int nResult = SeekNextFrameBackward(bPlaySpeed);
        if (nResult == -2) {
            // Undone before a retry, or each timeout would push the index one frame further on.
            --dwCurrent;
            return -2;
        }
        // The stream goes on from wherever the step left it.
        if (nResult != 1) WriteLog("???#%d QDXPB CH%d: error. \n", __LINE__, dwChannel);
        // Forward play steps on from the current index, so it is set one before the frame found:
        // for a key frame at 41 it becomes 40 and 41 is played next. It is not taken below 1.
        if (bPlayDirection == 0 && dwCurrent > 1) --dwCurrent;
    }
    return 1;
}

bool CRecordingReader::AtEndOfRange(BYTE bPlayDirection, BYTE bPlaySpeed) const {
    if (bIndexed != 1) return false;  // without the index the data's end is the only end
    DWORD dwCurrent = stPacket.dwFrameNo;
    if (bPlayDirection == 1) return dwCurrent <= m_stRange.dwFirstIndex;
    DWORD dwLimit = m_stRange.dwLastIndex;
    // Fast play does not stop at every frame and could miss the normal limit. If the last key
    // frame is 91 of 100, inter-coded fast play ends at 91 instead of waiting for 100.
    if (bPlaySpeed != 0)
        dwLimit = StreamKindIsInterCoded(stMainHeader.bStreamKind) ? dwLastKeyFrameNo : dwLastVideoFrameNo;
    return dwLimit != 0 && dwCurrent >= dwLimit;
}
