// The session's side of playing a download while it arrives: the playback-load thread's start,
// its entry, and the download channel's play control, which the thread follows.
#include <new>

#include "download/tarn_load_playback.h"
#include "filter/qdxpb_sf.h"
#include "platform/thread.h"
#include "support/log.h"

namespace {
constexpr BYTE kKeep = 255;
bool IsFast(BYTE bSpeed) {
    return bSpeed >= 1 && bSpeed <= 4;
}
}  // namespace

int CTarnLoadPlayback::ResetPlayState() {
    return m_PlaybackLoader.ResetPlayState();
}

int CTarnLoadPlayback::BeginPlaybackLoadThread() {
    if (m_hPlaybackLoad_Thread != nullptr) return 1;
    std::shared_ptr<CTarnLoadPlayback> self = weak_from_this().lock();
    CQDXPB_VOutPin* pPin = m_pOwner != nullptr ? m_pOwner->VideoPin(static_cast<BYTE>(m_nChannel), true) : nullptr;
    // The thread's own reference: the session outlives the thread, however it ends.
    auto* pParam = self && pPin != nullptr && m_hStopPDEvent != nullptr && ahStartPlaybackLoadControl != nullptr
                       ? new (std::nothrow) std::shared_ptr<CTarnLoadPlayback>(std::move(self))
                       : nullptr;
    if (pParam != nullptr) {
        CPlaybackLoader::Setup stSetup;
        stSetup.pProgress = this;
        stSetup.pPlay = &m_stPlay;
        stSetup.pVideo = pPin;
        stSetup.pAudio = m_pOwner->AudioPin();
        stSetup.bChannel = static_cast<BYTE>(m_nChannel);
        stSetup.hStopEvent = m_hStopPDEvent;
        stSetup.hStartEvent = ahStartPlaybackLoadControl;
        stSetup.szFirstMediaPath = m_DLParam.szFilePath;
        stSetup.stCallback = m_pOwner->DefaultCallback();
        m_PlaybackLoader.Begin(stSetup);
        m_hPlaybackLoad_Thread =
            CreateThread(nullptr, 0, &CTarnLoadPlayback::PlaybackLoadThreadProc, pParam, 0, &m_dwPlaybackLoadThreadId);
    }
    const unsigned uHandle = static_cast<unsigned>(reinterpret_cast<uintptr_t>(m_hPlaybackLoad_Thread));
    if (m_hPlaybackLoad_Thread == nullptr) {
        delete pParam;
        WriteLog("???#%d QDX: m_hPlaybackLoad_Thread %#x create is error. \n", __LINE__, uHandle);
        return 0;
    }
    WriteLog("QDX: m_hPlaybackLoad_Thread %#x create. \n", uHandle);
    return 1;
}

DWORD WINAPI CTarnLoadPlayback::PlaybackLoadThreadProc(LPVOID pParam) {
    // The thread's reference to its session, given up when the loop returns.
    std::unique_ptr<std::shared_ptr<CTarnLoadPlayback>> pSelf(static_cast<std::shared_ptr<CTarnLoadPlayback>*>(pParam));
    return static_cast<DWORD>((*pSelf)->m_PlaybackLoader.Run());
}

int32_t CTarnLoadPlayback::PlayControl(BYTE bControl, BYTE bDirection, BYTE bSpeed) {
    if (!m_pDWReader) return 0;
    return ApplyPlayControl(bControl, bDirection, bSpeed);
}

int32_t CTarnLoadPlayback::ApplyPlayControl(BYTE bControl, BYTE bDirection, BYTE bSpeed) {
    // The pins and the playback-load thread index their speed tables with it: a speed beyond
    // them is refused, not stored.
    if (bSpeed > 4 && bSpeed != kKeep) {
        WriteLog("???#%d QDXPB CH%d: PL PlayControl, error, speed=%d. \n", __LINE__, m_nChannel, bSpeed);
        return 0;
    }
    CQDXPB_VOutPin* pPin = m_pOwner != nullptr ? m_pOwner->VideoPin(static_cast<BYTE>(m_nChannel), true) : nullptr;
    if (pPin == nullptr) return 0;
    CQDXPB_VOutPin& pin = *pPin;
    CQDXPB_AOutPin* pAudio = m_pOwner->AudioPin();
    HANDLE hClose = m_pOwner->CloseEvent();
    DownloadPlayState& ps = m_stPlay;

    const BYTE bControlNow = ps.m_bPlayControl.load();
    const BYTE bDirectionNow = ps.m_bPlayDirection.load();
    const BYTE bSpeedNow = ps.m_bPlaySpeed.load();
    // 255, and values the table does not know, keep the current one.
    const BYTE c = bControl > 3 ? bControlNow : bControl;
    const BYTE d = bDirection > 1 ? bDirectionNow : bDirection;
    const BYTE v = bSpeed == kKeep ? bSpeedNow : bSpeed;

    bool bReset = false;
    if (pin.m_bPlayEndSent.load() == 1) {
        if (c == bControlNow && d == bDirectionNow) {
            ps.m_bReplay = 1;
        } else {
            pin.m_bPlayEndSent = 0;
            ps.m_bReplay = 0;
        }
    } else {
        // A new direction reads from the other side, and fast play shows places only: the
        // frames the pin holds no longer follow.
        bReset = d != bDirectionNow || IsFast(v) != IsFast(bSpeedNow);
    }

    bool bAudioReset = false;
    if (ps.m_bAudioOn.load() == 1 && (c != 0 || d != 0 || v != 0)) {
        // Sound plays only at normal speed forward.
        ps.m_bAudioOn = 0;
    } else if (ps.m_bAudioOn.load() == 0 && c == 0 && d == 0 && v == 0 && ps.m_bAudioState.load() == 1 &&
               pAudio != nullptr && pAudio->Follows(static_cast<BYTE>(m_nChannel), true)) {
        // Back to normal play the sound comes back, unless another channel took the audio pin.
        ps.m_bAudioOn = 1;
        bAudioReset = true;
    }

    // The host's 3 (back to the first frame) is a pause here, turned into a step by the seek.
    if (c == 2) pin.m_bStepTaken = 0;
    ps.m_bPlayControl = c == 3 ? 1 : c;
    ps.m_bPlayDirection = d;
    ps.m_bPlaySpeed = v;
    pin.m_bControl = ps.m_bPlayControl.load();
    pin.m_bSpeed = v;
    pin.m_bDirection = d;

    if (bReset && pin.m_ring.LockAndReset(hClose) != 1) return 0;
    if (bAudioReset && pAudio->m_ring.LockAndReset(hClose) != 1) return 0;
    if (c == 3) m_pOwner->QDXPB_DL_ExtraControl(static_cast<DWORD>(m_nChannel + 100), 0, 0, 0);
    WriteLog("QDXPB PL: m_bPlayControl=%d, m_bPlayDirection=%d, m_bPlaySpeed=%d. \n", ps.m_bPlayControl.load(),
             ps.m_bPlayDirection.load(), ps.m_bPlaySpeed.load());
    return 1;
}
