/*
 * Turns each frame into a packet of the media file plus one record for the index file and one for
 * the group file, and patches the heads once the final counts are known. All progress lives in the
 * caller's QDX_RECORD_STATE: the first frame writes the head, later ones append, and
 * dwNextPacketOffset follows the media file so that index records can point into it. EndRecord has
 * to run before NextRecordFile, which clears the header image and the frame count that EndRecord
 * needs. The packet helpers at the end work without that state.
 */
#include "record/record_writer.h"

#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "record/byte_order.h"
#include "record/file_family.h"
#include "record/packet_header.h"
#include "record/record_codec.h"
#include "support/log.h"
#include "support/text_convert.h"

namespace {
// The computer's local time, as the platform gives it (the head keeps no milliseconds).
void LocalClock(SYSTEMTIME* pst) {
    GetLocalTime(pst);
}
// Never null, since SetRecordClock replaces null with LocalClock; WriteHead therefore calls it
// unchecked.
RecordClock g_pfnClock = LocalClock;

// The values that depend on the device family; those for JPEG, H.264 and audio are the same for
// all families.
struct FamilyChoice {
    BYTE bMpeg4Codec;
    BYTE bKindVideo;
    BYTE bKindVideoAudio;
};
FamilyChoice ChooseByFamily(int nFamily) {
    if (nFamily == 1) return {QDX_VIDEO_MPEG4_FAMILY1, QDX_STREAM_MPEG4_FAMILY1, QDX_STREAM_MPEG4_AUDIO_FAMILY1};
    return {QDX_VIDEO_MPEG4, QDX_STREAM_MPEG4, QDX_STREAM_MPEG4_AUDIO};
}

// Mode 0 is video, 1 video with audio, 2 audio alone; format 0 is MPEG-4, 1 JPEG, 2 H.264. Mode 1
// with format 2 thus gives QDX_STREAM_H264_AUDIO. The fallback 0 has the same value as
// QDX_STREAM_JPEG.
BYTE StreamKindOf(const QDX_RECORD_FRAME& rec, const FamilyChoice& fc) {
    switch (rec.bStreamMode) {
        case 0:
            if (rec.bStreamFormat == 0) return fc.bKindVideo;
            if (rec.bStreamFormat == 1) return QDX_STREAM_JPEG;
            if (rec.bStreamFormat == 2) return QDX_STREAM_H264;
            return 0;
        case 1:
            if (rec.bStreamFormat == 0) return fc.bKindVideoAudio;
            if (rec.bStreamFormat == 1) return QDX_STREAM_JPEG_AUDIO;
            if (rec.bStreamFormat == 2) return QDX_STREAM_H264_AUDIO;
            return 0;
        case 2: return (rec.bStreamFormat <= 2) ? QDX_STREAM_AUDIO : 0;
        default: return 0;
    }
}

// The fallback 0 is no codec byte, so IndexKindOfFrame later files such a frame as
// QDX_KIND_UNKNOWN.
BYTE VideoCodecOf(const QDX_RECORD_FRAME& rec, const FamilyChoice& fc) {
    switch (rec.bStreamFormat) {
        case 0: return fc.bMpeg4Codec;
        case 1: return QDX_VIDEO_JPEG;
        case 2: return QDX_VIDEO_H264;
        default: return 0;
    }
}

// Adds the bytes reported as done even when the write failed. Index and group writes pass null,
// because dwFileBytes counts the media file alone.
bool Write(HANDLE h, const void* p, DWORD n, DWORD* pdwFileBytes) {
    DWORD dwDone = 0;
    bool bOk = RecordWriteAll(h, p, n, &dwDone);
    if (pdwFileBytes) *pdwFileBytes += dwDone;
    return bOk;
}

// Step 2 of a frame: the head of a new media file with its option block and end mark.
bool WriteHead(HANDLE hMediaFile, const QDX_RECORD_FRAME* pFrame, const FamilyChoice& fc, int nFamily) {
    QDX_RECORD_STATE& st = *pFrame->pState;
    st.stRecHeader = QDX_MAIN_HEADER{};
    st.stRecPacket = QDX_PACKET_INFO{};
    QDX_MAIN_HEADER& h = st.stRecHeader;
    h.wMagic = QDX_MAIN_MAGIC;
    const char* szModel = WriterModelText(nFamily);
    // No terminator is copied: the cleared header supplies the padding. The model text must not
    // exceed four bytes, or it would run into stDeviceTime.
    memcpy(h.szModel, szModel, strlen(szModel));
    if (pFrame->bDateTimeValid == 1) h.stDeviceTime = pFrame->stFrameTime;
    g_pfnClock(&h.stCreateTime);
    h.stCreateTime.wMilliseconds = 0;
    h.dwFirstTimeStamp = pFrame->dwImageCurrTimeStamp;
    // The copy is one byte shorter than the cleared buffer, so the host text ends in NUL even if
    // the frame's field is full.
    char szHost[sizeof(pFrame->szHost)] = {};
    memcpy(szHost, pFrame->szHost, strnlen(pFrame->szHost, sizeof(szHost) - 1));
    SplitTextToBytes(szHost, h.abDeviceIP, sizeof(h.abDeviceIP), ".");
    h.wVersion = QDX_WRITER_VERSION;
    h.bReserved = 1;
    memcpy(h.szRecUser, pFrame->szUserName, strnlen(pFrame->szUserName, sizeof(h.szRecUser) - 1));
    h.bStreamKind = StreamKindOf(*pFrame, fc);

    QDX_MAIN_OPTIONS opt;
    opt.dwTimeStampWrap = nFamily == 1 ? QDX_WRAP_FAMILY5 : 0xFFFFFFFF;
    // The wrap item is reserved now because EndRecord overwrites its eight bytes in place and
    // could not insert them later.
    h.dwOptionFlags = QDX_OPT_WRAP;
    size_t nTitle = strnlen(pFrame->szChannelTitle, sizeof(pFrame->szChannelTitle) - 1);
    if (nTitle > 0) {
        h.dwOptionFlags |= QDX_OPT_TITLE;
        opt.wTitleLen = static_cast<WORD>(nTitle);
        memcpy(opt.szTitle, pFrame->szChannelTitle, nTitle);
    }
    // Room for the wrap item (8), the title length (2), the longest title and the end mark (2). A
    // further option written here needs a larger buffer.
    BYTE abBlock[8 + 2 + QDX_TITLE_MAX + 2];
    DWORD dwBlock = BuildOptionBlock(h.dwOptionFlags, opt, 0, abBlock, sizeof(abBlock) - 2);
    // The end mark is not part of wHeaderLen. With a 5-byte title the block is 8 + 2 + 5 = 15
    // bytes, wHeaderLen is 95 and the first packet starts at 97.
    h.wHeaderLen = static_cast<WORD>(QDX_MAIN_HEADER_SIZE + dwBlock);
    StoreLe16(abBlock + dwBlock, QDX_END_MARK);

    BYTE abHead[QDX_MAIN_HEADER_SIZE];
    PutMainHeader(h, abHead);
    if (!Write(hMediaFile, abHead, sizeof(abHead), &st.dwFileBytes)) return false;
    if (!Write(hMediaFile, abBlock, dwBlock + 2, &st.dwFileBytes)) return false;
    st.dwNextPacketOffset = h.wHeaderLen + 2u;
    return true;
}
}  // namespace

void SetRecordClock(RecordClock pfnClock) {
    g_pfnClock = pfnClock ? pfnClock : LocalClock;
}

DWORD IndexKindOfFrame(BYTE bCodec, BYTE bFrameType) {
    switch (bCodec) {
        case QDX_VIDEO_MPEG4:
        case QDX_VIDEO_MPEG4_FAMILY1:
            // A B-VOP (type 3 from the user data) is not a place to start decoding.
            if (bFrameType == 1) return QDX_KIND_KEY;
            if (bFrameType == 2 || bFrameType == 3) return QDX_KIND_INTER;
            return QDX_KIND_UNKNOWN;
        case QDX_VIDEO_H264:
            if (bFrameType == 1 || bFrameType == 3) return QDX_KIND_KEY;
            if (bFrameType == 2) return QDX_KIND_INTER;
            return QDX_KIND_UNKNOWN;
        // Each JPEG picture decodes by itself, so there is no key or inter frame to tell apart.
        case QDX_VIDEO_JPEG: return QDX_KIND_UNKNOWN;
        default: return AudioCodecToIndexKind(bCodec);
    }
}

// Writes in a fixed order: head if needed, packet header, payload, index record, group record. The
// first failed write ends the call, and whatever was written before it stays in the files.
int Record(const char* /*szMediaName*/, HANDLE hMediaFile, HANDLE hIndexFile, HANDLE hGroupFile,
           const QDX_RECORD_FRAME* pFrame) {
    if (hMediaFile == nullptr || pFrame == nullptr || pFrame->pState == nullptr) return 0;
    QDX_RECORD_STATE& st = *pFrame->pState;
    if (st.bRecording == 0) return 1;
    const bool bVideo = pFrame->bFrameStream == 1;
    const BYTE* pPayload = bVideo ? pFrame->pImageFrame : pFrame->pAudioFrame;
    const DWORD dwPayloadLen = bVideo ? pFrame->dwImageStrmLen : pFrame->dwAudioStrmLen;
    // A null payload is accepted when its length is 0; the packet then consists of its header
    // alone.
    if (pPayload == nullptr && dwPayloadLen != 0) {
        WriteLog("???#%d QDX: Record error, no frame. \n", __LINE__);
        return 0;
    }
    // Counted before use, so frame numbers start at 1 and the value 1 marks the frame that needs a
    // head.
    st.dwFileFrames += 1;
    st.dwTotalFrames += 1;
    const int nFamily = pFrame->nDeviceFamily;
    const FamilyChoice fc = ChooseByFamily(nFamily);
    if (st.dwFileFrames == 1) {
        if (!WriteHead(hMediaFile, pFrame, fc, nFamily)) return 0;
    } else if (bVideo) {
        // The interval counts by its size, whatever its sign: -40 adds 40. A jump above 30000, say
        // 45000, adds only 33, so a break in the stamps does not inflate the duration.
        DWORD dwItva = static_cast<DWORD>(std::abs(static_cast<int32_t>(pFrame->dwImageTimeStampItva)));
        st.dwRecDuration += dwItva > 30000 ? 33 : dwItva;
    }

    QDX_PACKET_INFO& pkt = st.stRecPacket;
    // Cleared for each frame, so an audio packet does not inherit the width and height of the
    // video packet before it.
    pkt = QDX_PACKET_INFO{};
    const BYTE bCodec = bVideo ? VideoCodecOf(*pFrame, fc) : pFrame->bAudioCodec;
    pkt.dwFrameNo = st.dwFileFrames;
    pkt.dwPayloadLen = dwPayloadLen;
    pkt.bStreamType = bCodec;
    // Without a valid device date-time the seconds field says "none" rather than a number
    // made from whatever the record holds.
    if (pFrame->bDateTimeValid == 1) pkt.stDateTime = pFrame->stFrameTime;
    if (bVideo) {
        // The two flag sets differ only in bit 12, QDX_PKT_FRAMEOPTION, which is set just when
        // dwFrameOption is 1.
        pkt.dwFlags = pFrame->dwFrameOption == 1 ? QDX_PKT_FLAGS_VIDEO_OPTION : QDX_PKT_FLAGS_VIDEO;
        pkt.wWidth = pFrame->wFrameWidth;
        pkt.wHeight = pFrame->wFrameHeight;
        pkt.dwTimeStamp = pFrame->dwImageCurrTimeStamp;
        pkt.bPktOpt10 = 10;
        pkt.bFrameOption = pFrame->dwFrameOption == 1 ? 1 : 0;
        // Only logged; the frame is still written.
        if (pFrame->wFrameWidth == 0) WriteLog("???#%d QDX: Record error, wVideoWidth=0. \n", __LINE__);
    } else {
        pkt.dwFlags = QDX_PKT_FLAGS_AUDIO;
        pkt.dwTimeStamp = pFrame->dwAudioCurrTimeStamp;
    }
    pkt.wMagic = QDX_PACKET_MAGIC;
    pkt.wHeaderLen = static_cast<WORD>(PacketHeaderLength(pkt.dwFlags));
    BYTE abHeader[QDX_PACKET_HEADER_MAX + 2];
    DWORD dwHeaderBytes = BuildStreamPacketHeader(&pkt, abHeader, sizeof(abHeader));
    FillPacketDerivedFields(&pkt);
    if (!Write(hMediaFile, abHeader, dwHeaderBytes, &st.dwFileBytes)) return 0;
    if (dwPayloadLen != 0 && !Write(hMediaFile, pPayload, dwPayloadLen, &st.dwFileBytes)) return 0;

    QDX_INDEX_RECORD rec = {};
    rec.dwSegmentNo = st.dwSegmentNo;
    rec.dwFrameNo = st.dwFileFrames;
    // Still the start of this packet; the offset moves on only after it is recorded. A packet at
    // 97 with 34 header bytes and 1000 payload bytes puts the next one at 1131.
    rec.dwOffset = st.dwNextPacketOffset;
    rec.dwKind = bVideo ? IndexKindOfFrame(bCodec, pFrame->bFrameType) : AudioCodecToIndexKind(bCodec);
    if (pFrame->bDateTimeValid == 1) rec.stDeviceTime = pFrame->stFrameTime;
    rec.bAlarm = static_cast<BYTE>(pFrame->bAlarmEvent);
    rec.bMotion = static_cast<BYTE>(pFrame->bMotionEvent);
    st.dwNextPacketOffset += dwHeaderBytes + dwPayloadLen;

    BYTE abRec[QDX_INDEX_RECORD_SIZE];
    if (hIndexFile != nullptr) {
        PutIndexRecord(rec, abRec);
        if (!Write(hIndexFile, abRec, sizeof(abRec), nullptr)) return 0;
    }
    if (hGroupFile != nullptr) {
        // The total runs across media files, so the group head is written once per recording. Its
        // counts are provisional until WriteGroupCounts replaces them.
        if (st.dwTotalFrames == 1) {
            BYTE abGroup[QDX_GRP_HEAD_SIZE];
            PutGroupHead(MakeGroupHead(0, 1), abGroup);
            if (!Write(hGroupFile, abGroup, sizeof(abGroup), nullptr)) return 0;
        }
        // The group file numbers frames through all segments. After a first file of 100 frames,
        // the next frame is 1 in its index file but 101 here, while dwOffset still refers to its
        // own media file.
        rec.dwFrameNo = st.dwTotalFrames;
        PutIndexRecord(rec, abRec);
        if (!Write(hGroupFile, abRec, sizeof(abRec), nullptr)) return 0;
    }
    return 1;
}

namespace {
// Overwrites only dwTotalFrames and dwSegmentCount at the start of the group head. The file
// position is left at byte 8, so a caller that goes on appending must restore it.
bool WriteGroupCounts(HANDLE hGroupFile, const QDX_RECORD_STATE& rec) {
    BYTE abCounts[8];
    StoreLe32(abCounts, rec.dwTotalFrames);
    StoreLe32(abCounts + 4, rec.dwSegmentNo + 1);
    return RecordSeek(hGroupFile, 0, FILE_BEGIN) && RecordWriteAll(hGroupFile, abCounts, sizeof(abCounts));
}
}  // namespace

int EndRecord(HANDLE hMediaFile, HANDLE hGroupFile, const QDX_RECORD_FRAME* pFrame) {
    if (hMediaFile == nullptr || pFrame == nullptr || pFrame->pState == nullptr) return 0;
    QDX_RECORD_STATE& st = *pFrame->pState;
    // A media file that never got a frame has no head to finish; writing the cleared image
    // would leave an 80-byte file no reader accepts.
    if (st.dwFileFrames != 0) {
        QDX_MAIN_HEADER& h = st.stRecHeader;
        h.dwLastTimeStamp = pFrame->dwImageCurrTimeStamp;
        h.dwIndexCount = st.dwFileFrames;
        BYTE abHead[QDX_MAIN_HEADER_SIZE];
        PutMainHeader(h, abHead);
        // The head has a fixed size, so rewriting it moves nothing, and the position is then at
        // byte 80, the first option item.
        if (!RecordSeek(hMediaFile, 0, FILE_BEGIN) || !RecordWriteAll(hMediaFile, abHead, sizeof(abHead))) return 0;
        // The items are walked in file order: wrap, sub-channel mask, title, duration. Each step
        // must end exactly on the next item, or a later write would hit the wrong bytes.
        if (h.dwOptionFlags & QDX_OPT_WRAP) {
            BYTE abWrap[8] = {};
            StoreLe32(abWrap, pFrame->dwTimeStampWrap);
            if (!RecordWriteAll(hMediaFile, abWrap, sizeof(abWrap))) return 0;
        }
        if ((h.dwOptionFlags & QDX_OPT_SUBCHANNEL) && !RecordSeek(hMediaFile, 4, FILE_CURRENT)) return 0;
        if (h.dwOptionFlags & QDX_OPT_TITLE) {
            BYTE abLen[2];
            DWORD dwGot = 0;
            // The state keeps the head but not the option block, so the title length is read back
            // from the file, and the handle needs read access. With a 5-byte title, the length is
            // at 88, the text at 90 and the next item at 95.
            if (!RecordFileOps().pfnRead(hMediaFile, abLen, 2, &dwGot) || dwGot != 2) return 0;
            if (!RecordSeek(hMediaFile, LoadLe16(abLen), FILE_CURRENT)) return 0;
        }
        if (h.dwOptionFlags & QDX_OPT_DURATION) {
            BYTE abDuration[4];
            StoreLe32(abDuration, st.dwRecDuration);
            if (!RecordWriteAll(hMediaFile, abDuration, sizeof(abDuration))) return 0;
        }
    }
    // The group file's position is not put back here, unlike in NextRecordFile.
    if (hGroupFile != nullptr && !WriteGroupCounts(hGroupFile, st)) return 0;
    return 1;
}

// Leaves dwTotalFrames alone, as group numbering continues. The state has already moved to the
// next segment even when the result is 0.
int NextRecordFile(HANDLE hGroupFile, QDX_RECORD_STATE* pState) {
    if (pState == nullptr) return 0;
    pState->bRecording = 0;
    pState->bFileFlag = 0;
    pState->dwFileFrames = 0;
    pState->dwNextPacketOffset = 0;
    pState->dwFileBytes = 0;
    pState->stRecHeader = QDX_MAIN_HEADER{};
    pState->stRecPacket = QDX_PACKET_INFO{};
    pState->dwSegmentNo += 1;
    if (hGroupFile == nullptr) return 1;
    // A move by 0 only reports the position, where the next group record belongs.
    DWORD dwPos = RecordFileOps().pfnSeek(hGroupFile, 0, FILE_CURRENT);
    if (dwPos == INVALID_SET_FILE_POINTER) return 0;
    bool bOk = WriteGroupCounts(hGroupFile, *pState);
    // The seek stands before bOk so that the position is restored even when writing the counts
    // failed.
    bOk = RecordSeek(hGroupFile, static_cast<LONG>(dwPos), FILE_BEGIN) && bOk;
    return bOk ? 1 : 0;
}

// Changes the caller's record by setting wEndMark. A header that cannot be built (0 bytes) fails
// without a write.
int WriteStreamPacketHeader(HANDLE hFile, QDX_PACKET_INFO* pInfo, DWORD* pdwWritten) {
    BYTE abHeader[QDX_PACKET_HEADER_MAX + 2];
    pInfo->wEndMark = QDX_END_MARK;
    DWORD dwBytes = BuildStreamPacketHeader(pInfo, abHeader, sizeof(abHeader));
    DWORD dwDone = 0;
    bool bOk = dwBytes != 0 && RecordWriteAll(hFile, abHeader, dwBytes, &dwDone);
    if (pdwWritten) *pdwWritten = dwDone;
    return bOk ? 1 : 0;
}

// Touches no recording state: dwNextPacketOffset does not follow a filler placed in a media file.
int WriteFillerPacket(HANDLE hFile, DWORD dwTotal) {
    if (dwTotal < QDX_FILLER_MIN) return 0;
    QDX_PACKET_INFO info;
    info.dwFlags = QDX_PKT_FLAGS_FILLER;
    info.dwPayloadLen = dwTotal - QDX_FILLER_MIN;
    info.wMagic = QDX_FILLER_MAGIC;
    // These 14 bytes and the 2-byte end mark make up QDX_FILLER_MIN, so a dwTotal of 16 gives an
    // empty payload.
    info.wHeaderLen = 14;
    DWORD dwWritten = 0;
    if (!WriteStreamPacketHeader(hFile, &info, &dwWritten)) return 0;
    static const BYTE abZero[4096] = {};
    // Written in blocks of at most 4096 bytes: a dwTotal of 10016 leaves 10000 zeros, sent as
    // 4096, 4096 and 1808.
    for (DWORD dwLeft = info.dwPayloadLen; dwLeft > 0;) {
        DWORD n = dwLeft < sizeof(abZero) ? dwLeft : static_cast<DWORD>(sizeof(abZero));
        if (!RecordWriteAll(hFile, abZero, n)) return 0;
        dwLeft -= n;
    }
    return 1;
}
