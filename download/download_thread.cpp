// Fn_DW_Thread: the download thread of a session. Each pass waits for the data socket, lets the
// reader compose at most one frame, records it, tells the host how far the download is, and
// decides whether it ends. Every reason to end (the host's stop, the stream's end or loss, the
// end time, a write failure, the disk at the host's limit) comes through the stop event, so the
// files are finished in one place.
#include <cstdio>
#include <cstring>

#include "device/product_family.h"
#include "download/download_texts.h"
#include "download/tarn_load_playback.h"
#include "platform/files.h"
#include "readers/compose_common.h"
#include "record/record_types.h"
#include "support/log.h"

namespace {
enum StreamWait { kStreamReady = 1, kStreamTimeOut = 0, kStreamWoken = -1, kStreamFailed = -2 };

// A file that has reached the switch size waits for a key frame to start the next one, so no
// frame is lost at the switch; this far past the size it switches at any frame.
constexpr DWORD kSwitchGraceBytes = 64u << 20;
constexpr DWORD kSwitchHardLimit = 0xF0000000u;

// year, month, day, hour, minute, second, milliseconds; the day of the week takes no part.
bool EarlierThan(const SYSTEMTIME& a, const SYSTEMTIME& b) {
    const WORD aa[] = {a.wYear, a.wMonth, a.wDay, a.wHour, a.wMinute, a.wSecond, a.wMilliseconds};
    const WORD bb[] = {b.wYear, b.wMonth, b.wDay, b.wHour, b.wMinute, b.wSecond, b.wMilliseconds};
    for (size_t i = 0; i < sizeof aa / sizeof aa[0]; ++i)
        if (aa[i] != bb[i]) return aa[i] < bb[i];
    return false;
}

// The head's stream kind once sound was recorded into a file whose head says pictures only:
// the sound must not be hidden from the files' readers.
BYTE KindWithAudio(BYTE bKind) {
    switch (bKind) {
        case QDX_STREAM_JPEG: return QDX_STREAM_JPEG_AUDIO;
        case QDX_STREAM_MPEG4: return QDX_STREAM_MPEG4_AUDIO;
        case QDX_STREAM_MPEG4_FAMILY1: return QDX_STREAM_MPEG4_AUDIO_FAMILY1;
        case QDX_STREAM_H264: return QDX_STREAM_H264_AUDIO;
        default: return bKind;
    }
}
}  // namespace

DWORD WINAPI CTarnLoadPlayback::DWThreadProc(LPVOID pParam) {
    // The thread's reference to its session, given up when the body returns.
    std::unique_ptr<std::shared_ptr<CTarnLoadPlayback>> pSelf(static_cast<std::shared_ptr<CTarnLoadPlayback>*>(pParam));
    return static_cast<DWORD>((*pSelf)->Fn_DW_Thread());
}

int CTarnLoadPlayback::Fn_DW_Thread() {
    MediaDataRec* pRec = Record();
    if (pRec == nullptr || Holder()->m_pDownloadRequest == nullptr) return 0;
    MediaDataRec& m = *pRec;
    for (;;) {
        // Step 1: the stop.
        const DWORD dwStop = WaitForSingleObject(m_hStopDLEvent, 0);
        if (dwStop == WAIT_FAILED) {
            WriteLog("???#%d Fn_DW_Thread: Wait m_hStopEvent error. \n", __LINE__);
            return 0;
        }
        if (dwStop == WAIT_OBJECT_0) {
            WriteLog("#%d Fn_DW_Thread: Wait m_hStopDLEvent ok. \n", __LINE__);
            EndDownload(m);
            return 0;
        }

        // The host's audio choice reaches the channel record here: this thread owns the record
        // while it runs.
        m.bStreamMode = m_stPlay.m_bStreamMode.load();

        // Step 2: the data socket.
        const int nWait = m.hVideoSocket != 0 ? WaitForStream(m) : kStreamTimeOut;
        if (nWait == kStreamWoken) continue;
        if (nWait == kStreamTimeOut) {
            if (m.hVideoSocket != 0) WriteLog("?Fn_DW_Thread: nFdNum == 0 \n");
            m.bStreamStop = 1;
        } else {
            if (nWait == kStreamFailed) {
                const int nError = WSAGetLastError();
                if (nError != 0) WriteLog("?#%d Fn_DW_Thread: WSAGetLastError is %d\n", __LINE__, nError);
            }
            m.bVideoFrameReady = 0;
            m.bAudioFrameReady = 0;
            // After a failed wait the receive meets the socket's error itself.
            m_pDWReader->ComposeImageFrame(Holder());

            // Step 3: only pictures keep the receive timer from running out.
            if (m.bVideoFrameReady == 1) {
                m.swRecvTimer.Elapsed(1);
            } else if (m.swRecvTimer.Elapsed(0) >= kStreamWaitMs) {
                m.swRecvTimer.Elapsed(1);
                WriteLog("?#%d Fn_DW_Thread: Recv timeout. \n", __LINE__);
                m.bStreamStop = 1;
            }

            // Steps 4 and 5: a completed frame, once the reader allows recording.
            if ((m.bVideoFrameReady == 1 || m.bAudioFrameReady == 1) && m.stRecordState.bRecording == 1 &&
                !RecordFrame(m))
                m.bStreamStop = 1;
        }

        // Step 6: the stream's end.
        if (m.bStreamStop == 1) {
            // Something was recorded when any frame went into the files, whatever a file switch
            // left in bRecording.
            if (m.stRecordState.dwTotalFrames == 0) {
                char szText[kDownloadTextSize];
                BuildDownloadText(kStatusNoRecordData, DownloadTextFacts{}, szText, sizeof szText);
                SendText(szText, true);
            }
            SetEvent(m_hStopDLEvent);
            continue;
        }
        // Step 7: the disk.
        CheckFreeSpace(m);
    }
}

int CTarnLoadPlayback::WaitForStream(const MediaDataRec& m) {
    fd_set stRead;
    FD_ZERO(&stRead);
    FD_SET(m.hVideoSocket, &stRead);
    if (m_hWakeSocket != 0) FD_SET(m_hWakeSocket, &stRead);
    timeval tv{static_cast<long>(kStreamWaitMs / 1000), 0};
    const int nReady = select(0, &stRead, nullptr, nullptr, &tv);
    if (nReady == 0) return kStreamTimeOut;
    if (nReady == SOCKET_ERROR) return kStreamFailed;
    if (m_hWakeSocket != 0 && FD_ISSET(m_hWakeSocket, &stRead)) {
        char abDrain[16];
        while (recv(m_hWakeSocket, abDrain, sizeof abDrain, 0) > 0) {
        }
        // Only the stop wakes it; the stop event tells the next pass.
        if (WaitForSingleObject(m_hStopDLEvent, 0) == WAIT_OBJECT_0) return kStreamWoken;
    }
    return FD_ISSET(m.hVideoSocket, &stRead) ? kStreamReady : kStreamWoken;
}

bool CTarnLoadPlayback::RecordFrame(MediaDataRec& m) {
    DownloadRequestRec& d = *Holder()->m_pDownloadRequest;
    const bool bVideo = m.bVideoFrameReady == 1;
    if (!SwitchFile(m)) return false;

    QDX_RECORD_STATE& st = m.stRecordState;
    const DWORD dwBefore = st.dwTotalFrames;
    if (m_pDWReader->Record(m_pSegCurr->szMediaName, m_pSegCurr->hMediaFile, m_pSegCurr->hIndexFile, m_hGroupFile,
                            Holder()) != 1) {
        WriteLog("???#%d Fn_DW_Thread: Record error.\n", __LINE__);
        return false;
    }
    const bool bWritten = st.dwTotalFrames != dwBefore;
    m_pSegCurr->dwFileBytes = st.dwFileBytes;
    if (bWritten && bVideo) m_dwLastVideoStamp = m.dwImageCurrTimeStamp;
    // EndRecord writes the head from this image when the file is finished.
    if (bWritten && !bVideo) st.stRecHeader.bStreamKind = KindWithAudio(st.stRecHeader.bStreamKind);

    // Progress, in 64 bits: the request record's 32-bit sums would wrap after about 49 days.
    if (bVideo) {
        m_qwDoneMs += m.dwImageTimeStampItva;
        d.dwDoneMs += m.dwImageTimeStampItva;
    }
    const ULONGLONG qwPercent = m_qwTotalMs != 0 ? m_qwDoneMs * 100 / m_qwTotalMs : 0;
    m_dwPercent = qwPercent >= 100 ? 99 : static_cast<DWORD>(qwPercent);
    m_dwFramesRecorded = st.dwTotalFrames;

    if (bWritten && st.dwTotalFrames == 1) {
        m.dwImageTimeStampItva = 0;
        SendPathText(kStatusFirst, m, m_pSegCurr->szMediaName);
    }
    if (m_dwPercent != m_dwLastPercent) {
        SendNormalText(m);
        m_dwLastPercent = m_dwPercent;
    }
    Publish(m);

    if (ProductCodeToFamily(m.wProductCode) != 4 && !EarlierThan(m.stFrameTime, d.stEndTime)) {
        WriteLog("Fn_DW_Thread: Time has arrived. \n");
        m.bStreamStop = 1;
    }
    if (m_dwReadLimit.load(std::memory_order_relaxed) >= 1) SetEvent(ahStartPlaybackLoadControl);
    return true;
}

bool CTarnLoadPlayback::SwitchFile(MediaDataRec& m) {
    const bool bKeyFrame = m.bVideoFrameReady == 1 && compose::IsKeyFrame(m);
    const bool bFirst = m_pSegCurr == nullptr;
    if (!bFirst) {
        const DWORD dwBytes = m_pSegCurr->dwFileBytes;
        const DWORD dwHard = m_dwSwitchBytes < kSwitchHardLimit - kSwitchGraceBytes
                                 ? m_dwSwitchBytes + kSwitchGraceBytes
                                 : kSwitchHardLimit;
        if (dwBytes < m_dwSwitchBytes || (!bKeyFrame && dwBytes < dwHard)) return true;
        if (m_pDWReader->EndRecord(m_pSegCurr->hMediaFile, nullptr, Holder()) != 1) {
            WriteLog("???#%d Fn_DW_Thread: EndRecord error.\n", __LINE__);
            return false;
        }
    }
    if (CreateDWFile() != 1) {
        WriteLog("???#%d Fn_DW_Thread: CreateDWFile error.\n", __LINE__);
        return false;
    }
    if (bFirst) return true;
    SendPathText(kStatusSwitchFile, m, m_pSegCurr->szMediaName);
    if (m_pDWReader->NextRecordFile(m_hGroupFile, Holder()) != 1) {
        WriteLog("???#%d Fn_DW_Thread: NextRecordFile error.\n", __LINE__);
        return false;
    }
    // The key frame that made the switch opens the new file.
    if (bKeyFrame) m.stRecordState.bRecording = 1;
    return true;
}

void CTarnLoadPlayback::Publish(MediaDataRec& m) {
    // The files hold every frame counted here before the count is published.
    m_dwLastIndex.store(m_dwFramesRecorded, std::memory_order_release);
    m_dwIndexCount.store(m_dwFramesRecorded, std::memory_order_release);
    m_dwReadLimit.store(m_dwFramesRecorded, std::memory_order_release);
    m_dwSharedPercent.store(m_dwPercent, std::memory_order_release);
    if (!m_bFirstPublished) {
        m_bFirstPublished = true;
        m_dwFirstIndex.store(1, std::memory_order_release);
        m_stTotalTime = Holder()->m_pDownloadRequest->stTotalTime;
        const char* pNull = nullptr;
        m_pGroupPathReady.compare_exchange_strong(pNull, m_szGroupPath);
        // Set once, with the first frame: later the host's own audio choice stands. Sound is
        // allowed only when the host asked for it: a download starts without it, and a play
        // control must not switch on what the host never did. The host's choice is read now,
        // not from the pass's copy for the reader: an audio control that came meanwhile
        // would otherwise be undone, and the download would play without its sound.
        std::lock_guard<std::mutex> choice(m_stPlay.m_csAudioChoice);
        if (m_stPlay.m_bStreamMode.load() == 1) {
            m_stPlay.m_bAudioOn = 1;
            m_stPlay.m_bAudioState = 1;
        }
    }
    m_bAudioCodec = m.bAudioCodec;
}

void CTarnLoadPlayback::CheckFreeSpace(const MediaDataRec&) {
    ULARGE_INTEGER stFree{};
    // The total free bytes of the volume, not those left to this user.
    if (!GetDiskFreeSpaceExA(m_szFolder[0] != '\0' ? m_szFolder : nullptr, nullptr, nullptr, &stFree)) return;
    if ((stFree.QuadPart >> 20) > Holder()->m_pDownloadRequest->dwMinFreeMB) return;
    char szText[kDownloadTextSize];
    BuildDownloadText(kStatusHddNoSize, DownloadTextFacts{}, szText, sizeof szText);
    SendText(szText, true);
    SetEvent(m_hStopDLEvent);
}

void CTarnLoadPlayback::EndDownload(MediaDataRec& m) {
    if (m.stRecordState.dwTotalFrames != 0 && m_pSegCurr != nullptr) {
        // The stream may have stopped inside a picture whose head the reader had read already.
        m.dwImageCurrTimeStamp = m_dwLastVideoStamp;
        // A failed finish still ends the download: the files hold their frames, and a repair
        // rebuilds what the head lacks.
        if (m_pDWReader->EndRecord(m_pSegCurr->hMediaFile, m_hGroupFile, Holder()) != 1)
            WriteLog("???#%d Fn_DW_Thread: EndRecord error.\n", __LINE__);
        SendPathText(kStatusEnd, m, m_pSegCurr->szMediaName);
        m_dwPercent = 100;
        m_dwSharedPercent.store(100, std::memory_order_release);
        m_bDownloadEnded.store(1, std::memory_order_release);
    }
    if (m.hVideoSocket != 0) closesocket(m.hVideoSocket);
    m.hVideoSocket = 0;
}

void CTarnLoadPlayback::SendText(const char* szText, bool bLogged) {
    if (bLogged) WriteLog("#%d Fn_DW_Thread: QDXPB_CALL_DL_NOTIFY in, %s. _ _ \n", __LINE__, szText);
    if (m_pfnEventCallback != nullptr)
        m_pfnEventCallback(m_nChannel + 100, QDXPB_CALL_DL_NOTIFY, szText, m_uEventUserValue);
    if (bLogged) WriteLog("#%d QDXPB_CALL_DL_NOTIFY out. \n", __LINE__);
}

void CTarnLoadPlayback::SendNormalText(const MediaDataRec& m) {
    DownloadTextFacts f;
    f.bServerTime = m.bDateTimeValid == 1;
    f.stFrameTime = m.stFrameTime;
    f.dwPercent = m_dwPercent;
    char szText[kDownloadTextSize];
    BuildDownloadText(kStatusNormal, f, szText, sizeof szText);
    SendText(szText, false);
}

void CTarnLoadPlayback::SendPathText(int eStatus, const MediaDataRec& m, const char* szPath) {
    DownloadTextFacts f;
    f.szFilePath = szPath;
    f.bServerTime = m.bDateTimeValid == 1;
    f.stFrameTime = m.stFrameTime;
    f.stTotalTime = Holder()->m_pDownloadRequest->stTotalTime;
    f.dwPercent = m_dwPercent;
    f.szChannelTitle = m.szChannelTitle;
    char szText[kDownloadTextSize];
    BuildDownloadText(static_cast<DownloadStatus>(eStatus), f, szText, sizeof szText);
    SendText(szText, true);
}
