#include "download/playback_loader.h"

#include <cstring>
#include <new>

#include "filter/aout_pin.h"
#include "filter/frame_ring.h"
#include "filter/vout_pin.h"
#include "platform/clock.h"
#include "record/file_family.h"
#include "record/header_reading.h"
#include "support/log.h"
#include "support/text_convert.h"
#include "support/time_convert.h"

namespace {
// Intervals above this are gaps in the recording, not frame intervals.
constexpr DWORD kLongestIntervalMs = 5000;
constexpr DWORD kGapIntervalMs = 33;
constexpr DWORD kLastFilePosition = 0x7FFFFFFF;

// 1 picture, 0 sound, -1 a codec no pin plays.
int CodecKind(BYTE bStreamType) {
    if (IsVideoCodec(bStreamType)) return 1;
    if (IsAudioCodec(bStreamType)) return 0;
    return -1;
}
}  // namespace

int CPlaybackLoader::Run() {
    HANDLE ahWait[2] = {m_s.hStopEvent, m_s.hStartEvent};
    for (;;) {
        Sleep(1);
        // The start event stays set once the first frame is recorded: from then on this only yields.
        const DWORD dwWait = WaitForMultipleObjects(2, ahWait, FALSE, INFINITE);
        if (dwWait == WAIT_OBJECT_0) {
            WriteLog("#%d PL: get m_hStopPDEvent ok. \n", __LINE__);
            return 0;
        }
        if (dwWait != WAIT_OBJECT_0 + 1) {
            WriteLog("???#%d PL: get ahStartPlaybackLoadControl error. \n", __LINE__);
            return 0;
        }
        switch (Pass()) {
            case LoadPass::kGoOn: break;
            case LoadPass::kEnd0: return 0;
            case LoadPass::kEnd1: return 1;
        }
    }
}

int CPlaybackLoader::ResetPlayState() {
    m_dwPLIndex = 0;
    m_bPLPending = 0;
    ZeroTrackers();
    return 1;
}

void CPlaybackLoader::ZeroTrackers() {
    m_dwPLVideoPrev = m_dwPLVideoCur = m_dwPLVideoItva = 0;
    m_dwPLAudioPrev = m_dwPLAudioCur = m_dwPLAudioItva = 0;
}

void CPlaybackLoader::Release() {
    FreeSegmentList(&m_PLSegments);
    if (m_hPLGroupFile != nullptr) RecordFileOps().pfnClose(m_hPLGroupFile);
    m_hPLGroupFile = nullptr;
    m_pPLFrame.reset();
    m_dwPLFrameCap = 0;
    m_bMainHeaderLoaded = false;
}

void CPlaybackLoader::IdleWait() const {
    // The stop ends the wait at once; the next pass's wait sees it.
    if (m_dwIdleWaitMs != 0) WaitForSingleObject(m_s.hStopEvent, m_dwIdleWaitMs);
}

void CPlaybackLoader::ReleasePinAfterReset() {
    if (!m_bUnlockPending) return;
    m_bUnlockPending = false;
    m_s.pVideo->m_ring.UnlockUnlessResetAsked();
}

LoadPass CPlaybackLoader::Pass() {
    DownloadPlayState& play = *m_s.pPlay;
    CQDXPB_VOutPin& video = *m_s.pVideo;
    const IDownloadProgress& progress = *m_s.pProgress;
    // Before the first recorded frame there is nothing to read.
    if (progress.GroupPathReady() == nullptr) return LoadPass::kGoOn;

    // Paused: the rings and the position stay as they are.
    if (play.m_bPlayControl.load() == 1) return LoadPass::kGoOn;

    if (play.m_bReplay.load() == 1 && play.m_bPlayControl.load() == 0) {
        play.m_bReplay = 0;
        video.m_bPlayEndSent = 0;
        ResetPlayState();
        // Backward play starts again behind the newest record, as local playback replays from
        // its last index; from record 1 it would find nothing before it.
        if (play.m_bPlayDirection.load() == 1) m_dwPLIndex = progress.ReadLimit() + 1;
        WriteLog("PL: Replay is ok. \n");
    }

    switch (video.m_ring.ServeResetRequest()) {
        case RingReset::kNone: break;
        case RingReset::kIgnored: WriteLog("???#%d PL: reset asked of an unlocked pin, ignored. \n", __LINE__); break;
        case RingReset::kFailed: WriteLog("#%d PL: error. \n", __LINE__); return LoadPass::kEnd0;
        case RingReset::kDone:
            if (!Reposition()) return LoadPass::kEnd0;
            break;
    }

    if (m_s.pAudio != nullptr) {
        switch (m_s.pAudio->m_ring.ServeResetRequest()) {
            case RingReset::kFailed: WriteLog("#%d PL: error. \n", __LINE__); return LoadPass::kEnd0;
            case RingReset::kDone:
                m_s.pAudio->m_ring.UnlockUnlessResetAsked();
                WriteLog("PL: reset and unlock audio is ok. \n");
                break;
            default: break;
        }
    }

    // The end first: once it is seen, the count read after it is the last.
    const bool bEnded = progress.DownloadEnded();
    const DWORD dwLimit = progress.ReadLimit();
    // While the download runs the newest record stays unread: its frame would be the last of
    // the play range and end the play while frames still come.
    const bool bCaughtUp = uint64_t{m_dwPLIndex} + 1 >= dwLimit;
    if ((bCaughtUp || m_bPLPending) && (m_bPLPending || !bEnded)) {
        IdleWait();
        return m_bPLPending ? PlaceFrame() : LoadPass::kGoOn;
    }

    if (!OpenFiles()) return LoadPass::kEnd0;
    DWORD dwSegmentNo = 0, dwOffset = 0;
    if (NextRecord(dwLimit, bEnded, &dwSegmentNo, &dwOffset) != 1) {
        IdleWait();
        return LoadPass::kGoOn;
    }
    if (!ReadFrame(dwSegmentNo, dwOffset)) return LoadPass::kEnd0;
    return PlaceFrame();
}

bool CPlaybackLoader::OpenFiles() {
    if (m_hPLGroupFile == nullptr) {
        const char* szGroupPath = m_s.pProgress->GroupPathReady();
        m_hPLGroupFile = szGroupPath != nullptr ? RecordFileOps().pfnOpenExisting(szGroupPath, false) : nullptr;
        if (m_hPLGroupFile == nullptr) {
            WriteLog("???#%d QDXPB PL: CreatePLFile() error. \n", __LINE__);
            return false;
        }
        CopyText(m_szGroupPath, sizeof m_szGroupPath, szGroupPath, MAX_PATH);
        m_stTotalTime = m_s.pProgress->TotalTime();
        QDX_GRP_HEAD stHead;
        if (LoadGRPHead1(m_hPLGroupFile, &stHead) != 1) WriteLog("???#%d QDXPB PL: error. \n", __LINE__);
        m_dwPLIndexBase = GroupIndexBase(stHead);
    }
    if (m_bMainHeaderLoaded) return true;
    // Media file 0 is the destination path itself; the names of the later ones follow from the
    // group path's base, as the download thread makes them.
    if (m_PLSegments.pHead == nullptr && m_s.szFirstMediaPath != nullptr) {
        auto* pNode = new (std::nothrow) QDX_SEGMENT_NODE;
        if (pNode == nullptr) return false;
        CopyText(pNode->szMediaName, sizeof pNode->szMediaName, m_s.szFirstMediaPath, MAX_PATH);
        m_PLSegments.pHead = m_PLSegments.pTail = pNode;
        m_PLSegments.dwCount = 1;
    }
    m_PLSegments.dwWantedNo = 0;
    if (CreatePLFile(&m_PLSegments, m_szGroupPath) < 0) return false;
    m_bMainHeaderLoaded = true;
    WriteLog("#%d QDXPB PL: LoadMainHeader ok. \n", __LINE__);
    m_stMainHeader = QDX_MAIN_HEADER{};
    m_stOptions = QDX_MAIN_OPTIONS{};
    if (LoadMainHeader(m_PLSegments.pCurr->hMediaFile, &m_stMainHeader, &m_stOptions) != 1)
        WriteLog("???#%d QDXPB PL: error. \n", __LINE__);
    const int nFamily = FileFamilyForPlaybackLoad(m_stMainHeader.szModel);
    if (nFamily == QDX_FILE_FAMILY_ERROR) {
        WriteLog("???#%d QDXPB: error. \n", __LINE__);
        return false;
    }
    m_dwPLFamily = static_cast<DWORD>(nFamily);
    m_ePlaces = GroupPlacesOfKind(m_stMainHeader.bStreamKind);
    return true;
}

bool CPlaybackLoader::Reposition() {
    m_bPLPending = 0;
    ZeroTrackers();
    // A target beyond what is recorded (a seek asked before the first frame reached the pin,
    // or past the newest frame) waits at the live edge: the newest frame, never beyond it.
    const DWORD dwLimit = m_s.pProgress->ReadLimit();
    DWORD dwTarget = m_s.pVideo->m_dwPosIndex.load();
    if (dwTarget > dwLimit) dwTarget = dwLimit;
    if (dwTarget < 1) dwTarget = 1;
    WriteLog("PL: Reset, update idx=%lu. \n", static_cast<unsigned long>(dwTarget));
    if (!OpenFiles()) return false;
    DWORD dwSegmentNo = 0, dwOffset = 0, dwPlace = dwTarget;
    const int nFound =
        FindGroupKeyFrameBackward(m_hPLGroupFile, m_dwPLIndexBase, m_ePlaces, &dwSegmentNo, &dwPlace, &dwOffset);
    if (nFound < 0) {
        WriteLog("#%d PL: error. \n", __LINE__);
        return false;
    }
    // Every download begins with a key frame; a place before none is the start.
    if (nFound == 0) dwPlace = 1;
    // The next step lands on the place: forward reads the record after the position,
    // backward searches from the one before it.
    m_dwPLIndex = m_s.pPlay->m_bPlayDirection.load() == 1 ? dwPlace + 1 : dwPlace - 1;
    m_bUnlockPending = true;
    return true;
}

int CPlaybackLoader::NextRecord(DWORD dwLimit, bool bEnded, DWORD* pdwSegmentNo, DWORD* pdwOffset) {
    const BYTE bDirection = m_s.pPlay->m_bPlayDirection.load();
    if (bDirection == 1) {
        if (m_dwPLIndex <= 1) {
            ReleasePinAfterReset();  // at the first record nothing comes before
            return 0;
        }
        DWORD dwPlace = m_dwPLIndex - 1 < dwLimit ? m_dwPLIndex - 1 : dwLimit;
        // Backward play shows places only, at any speed.
        const int nFound =
            FindGroupKeyFrameBackward(m_hPLGroupFile, m_dwPLIndexBase, m_ePlaces, pdwSegmentNo, &dwPlace, pdwOffset);
        if (nFound < 0) WriteLog("???#%d QDXPB PL: error. \n", __LINE__);
        if (nFound != 1) return 0;
        m_dwPLIndex = dwPlace;
        return 1;
    }
    if (bDirection != 0) return 0;  // no direction the controls store
    const uint64_t qwNext = uint64_t{m_dwPLIndex} + 1;
    if (qwNext > dwLimit) {
        if (bEnded) ReleasePinAfterReset();  // nothing more comes
        return 0;
    }
    const auto dwNext = static_cast<DWORD>(qwNext);
    const BYTE bSpeed = m_s.pVideo->m_bSpeed.load();
    if (bSpeed == 0) {
        if (ReadGroupIndexRecord(m_hPLGroupFile, m_dwPLIndexBase, dwNext, pdwSegmentNo, pdwOffset) != 1) {
            WriteLog("???#%d QDXPB PL: error. \n", __LINE__);
            return 0;
        }
        m_dwPLIndex = dwNext;
        return 1;
    }
    if (bSpeed > 4) return 0;  // higher speeds keep the position
    // Fast play shows places only. While the download runs the newest record stays out of the
    // search as it stays out of normal play; with none ahead the position waits for more to be
    // recorded instead of showing its frame again.
    DWORD dwPlace = dwNext;
    const int nFound = FindGroupKeyFrameForward(m_hPLGroupFile, bEnded ? dwLimit : dwLimit - 1, m_dwPLIndexBase,
                                                m_ePlaces, pdwSegmentNo, &dwPlace, pdwOffset);
    if (nFound < 0) WriteLog("???#%d QDXPB PL: error. \n", __LINE__);
    if (nFound != 1) {
        if (bEnded) ReleasePinAfterReset();
        return 0;
    }
    m_dwPLIndex = dwPlace;
    return 1;
}

bool CPlaybackLoader::ReadFrame(DWORD dwSegmentNo, DWORD dwOffset) {
    m_PLSegments.dwWantedNo = dwSegmentNo;
    const int nOpened = CreatePLFile(&m_PLSegments, m_szGroupPath);
    if (nOpened < 0) return false;
    if (nOpened == 1) WriteLog("#%d QDXPB PL: CreatePLFile ok. \n", __LINE__);
    HANDLE hMedia = m_PLSegments.pCurr->hMediaFile;
    DWORD dwHeaderLen = 0;
    if (dwOffset > kLastFilePosition || !RecordSeek(hMedia, static_cast<LONG>(dwOffset), FILE_BEGIN) ||
        LoadStreamPacketHeader(hMedia, &m_PLPacket, &dwHeaderLen) != 1) {
        WriteLog("???#%d QDXPB PL: error. \n", __LINE__);
        return false;
    }
    const int nKind = CodecKind(m_PLPacket.bStreamType);
    if (nKind >= 0) m_bPLVideo = static_cast<BYTE>(nKind);
    m_bPLKnownCodec = nKind >= 0 ? 1 : 0;
    // A length read from the file is trusted no further than the largest frame a download
    // records: a damaged header must not size an allocation.
    const DWORD dwLen = m_PLPacket.dwPayloadLen;
    if (dwLen > QDX_MAX_PAYLOAD) {
        WriteLog("???#%d QDXPB PL: error, payload of %lu bytes. \n", __LINE__, static_cast<unsigned long>(dwLen));
        return false;
    }
    if (dwLen > m_dwPLFrameCap || !m_pPLFrame) {
        m_pPLFrame.reset(new (std::nothrow) BYTE[dwLen == 0 ? 1 : dwLen]);
        m_dwPLFrameCap = m_pPLFrame ? dwLen : 0;
        if (!m_pPLFrame) {
            WriteLog("???#%d QDXPB PL: error, no memory for the frame. \n", __LINE__);
            return false;
        }
    }
    DWORD dwGot = 0;
    if (dwLen != 0 && (!RecordFileOps().pfnRead(hMedia, m_pPLFrame.get(), dwLen, &dwGot) || dwGot != dwLen)) {
        WriteLog("???#%d QDXPB PL: error. \n", __LINE__);
        return false;
    }
    m_bPLCreateClockValid = IsValidSystemTime(&m_stMainHeader.stCreateTime) == 1 ? 1 : 0;
    m_bPLDeviceClockValid = IsValidSystemTime(&m_stMainHeader.stDeviceTime) == 1 ? 1 : 0;
    if (m_dwPLIndex <= 1) ZeroTrackers();
    TrackTime();
    const DWORD dwLast = m_s.pProgress->LastIndex();
    const uint64_t qwPercent = m_dwPLIndex <= 1 || dwLast == 0 ? 0 : uint64_t{m_dwPLIndex} * 100 / dwLast;
    m_bPLPlayPercent = static_cast<BYTE>(qwPercent > 100 ? 100 : qwPercent);
    m_bPLPending = 1;
    return true;
}

void CPlaybackLoader::TrackTime() {
    DWORD& dwPrev = m_bPLVideo ? m_dwPLVideoPrev : m_dwPLAudioPrev;
    DWORD& dwCur = m_bPLVideo ? m_dwPLVideoCur : m_dwPLAudioCur;
    DWORD& dwItva = m_bPLVideo ? m_dwPLVideoItva : m_dwPLAudioItva;
    dwCur = m_PLPacket.dwTimeStamp;
    if (dwPrev == 0) {
        dwPrev = dwCur;
        dwItva = 0;
        return;
    }
    const DWORD dwDiff = dwCur >= dwPrev ? dwCur - dwPrev : dwPrev - dwCur;
    dwItva = dwDiff <= kLongestIntervalMs ? dwDiff : kGapIntervalMs;
    dwPrev = dwCur;
}

LoadPass CPlaybackLoader::PlaceFrame() {
    if (m_bPLKnownCodec == 0) {
        WriteLog("??? #%d QDXPB PL: error. \n", __LINE__);
        m_bPLPending = 0;
        return LoadPass::kGoOn;
    }
    CFrameRing* pRing = &m_s.pVideo->m_ring;
    if (m_bPLVideo == 0) {
        // Sound goes to the audio pin only while this download has it: a playback channel that
        // took the pin since plays its own.
        CQDXPB_AOutPin* pAudio = m_s.pAudio;
        if (pAudio == nullptr || m_s.pPlay->m_bAudioOn.load() == 0 || !pAudio->Follows(m_s.bChannel, true)) {
            m_bPLPending = 0;
            return LoadPass::kGoOn;
        }
        pRing = &pAudio->m_ring;
    }
    switch (pRing->Put(m_s.hStopEvent, [this](QDX_FRAME_SLOT& stSlot) { return FillSlot(stSlot); })) {
        case RingPut::kClosed: WriteLog("#%d PL: Get CloseEvent ok. \n", __LINE__); return LoadPass::kEnd1;
        case RingPut::kFailed:
            WriteLog("???#%d PL: Wait PushStreamControl error. \n", __LINE__);
            return LoadPass::kEnd0;
        case RingPut::kNoMemory:
            WriteLog("???#%d QDXPB PL: error, no memory for the frame. \n", __LINE__);
            return LoadPass::kGoOn;                   // offered again in a later pass
        case RingPut::kFull: return LoadPass::kGoOn;  // the frame waits for a slot
        case RingPut::kPut:
            if (m_bPLVideo == 1) ReleasePinAfterReset();
            return LoadPass::kGoOn;
    }
    return LoadPass::kGoOn;
}

bool CPlaybackLoader::FillSlot(QDX_FRAME_SLOT& stSlot) {
    // The slot owns the copy and frees it before its next frame.
    if (!CopyFrameIntoSlot(stSlot, m_pPLFrame.get(), m_PLPacket.dwPayloadLen)) return false;
    const IDownloadProgress& progress = *m_s.pProgress;
    m_bPLPending = 0;
    stSlot.bDownloadMark = 1;
    CopyText(stSlot.szFilePath, m_PLSegments.pCurr->szMediaName);
    stSlot.wPrivHeaderLen = 0;
    stSlot.dwFileFamily = m_dwPLFamily;
    stSlot.dwFrameNo = m_dwPLIndex;
    stSlot.dwFirstIndex = progress.FirstIndex();
    stSlot.dwLastIndex = progress.LastIndex();
    stSlot.dwIndexCount = progress.IndexCount();
    stSlot.bPlayPercent = m_bPLPlayPercent;
    stSlot.bDownloadPercent = static_cast<BYTE>(progress.SharedPercent() & 0xFF);
    stSlot.bStreamKind = m_stMainHeader.bStreamKind;
    stSlot.bStreamType = m_PLPacket.bStreamType;
    stSlot.wWidth = m_PLPacket.wWidth;
    stSlot.wHeight = m_PLPacket.wHeight;
    stSlot.bFrameOption = m_PLPacket.bFrameOption;
    stSlot.bCreateClockValid = m_bPLCreateClockValid;
    stSlot.bDeviceClockValid = m_bPLDeviceClockValid;
    stSlot.MP4RefFlag = 0;
    CopyText(stSlot.szTitle, m_stOptions.szTitle);
    stSlot.dwTime = stSlot.dwPrevTime = m_bPLVideo ? m_dwPLVideoCur : m_dwPLAudioCur;
    stSlot.dwMediaTimeInterval = m_bPLVideo ? m_dwPLVideoItva : m_dwPLAudioItva;
    stSlot.stCreateClock = m_PLPacket.stDateTime;
    stSlot.stDeviceClock = m_PLPacket.stDateTime;
    stSlot.stDuration = m_stTotalTime;
    stSlot.stCallback = m_s.stCallback;
    // Written before the slot is published: the streaming thread reads them for this frame.
    CQDXPB_VOutPin& video = *m_s.pVideo;
    video.m_dwLastIndex = stSlot.dwLastIndex;
    video.m_bAudioOn = 0;
    video.m_bOutputFormat = 1;
    return true;
}
