// The play and stream controls of CQDXPB_SF on the download channels 101..116: the session's own
// play control (play, pause, step, back to the first frame, direction, speed); seeking by
// percent and the decoder options of the download pin; audio and video on or off.
//
// Each control holds the channel's download lock, so the download is neither started, stopped
// nor freed under it. Every move of the download goes through the pin handshake: the control
// locks the pin and asks for a reset, the playback-load thread repositions and unlocks.
#include <algorithm>
#include <mutex>

#include "filter/qdxpb_sf.h"
#include "support/log.h"

namespace {

// The last index ResetIndexInfo leaves in a download pin: no frame has reached it yet.
constexpr DWORD kNoFrameYet = 0xFFFFFFFF;

// The session of a download channel with the channel's lock held for the scope; no session
// for a channel outside 101..116 or one that downloads nothing.
class HeldDownload {
public:
    HeldDownload(CQDXPB_SF& filter, DWORD dwChannel) {
        if (dwChannel < 101 || dwChannel > 100u + CQDXPB_SF::kChannels) return;
        const DWORD dwEntry = dwChannel - 101;
        m_bChannel = static_cast<BYTE>(dwEntry + 1);
        m_lock = std::unique_lock<std::recursive_mutex>(filter.m_amtxDownload[dwEntry]);
        m_pSession = filter.m_apDownload[dwEntry].get();
        m_pPin = filter.m_apDownloadPin[dwEntry];
    }
    bool InRange() const { return m_bChannel != 0; }
    // Null without a session (or without its pin, which only a failed construction lacks).
    IDownloadSession* Session() const { return m_pPin != nullptr ? m_pSession : nullptr; }
    CQDXPB_VOutPin& Pin() const { return *m_pPin; }
    BYTE Channel() const { return m_bChannel; }

private:
    std::unique_lock<std::recursive_mutex> m_lock;
    IDownloadSession* m_pSession = nullptr;
    CQDXPB_VOutPin* m_pPin = nullptr;
    BYTE m_bChannel = 0;
};

}  // namespace

int32_t CQDXPB_SF::QDXPB_DL_PlayControl(DWORD dwChannel, DWORD dwControl, DWORD dwDirection, DWORD dwSpeed) {
    HeldDownload held(*this, dwChannel);
    if (held.Session() == nullptr) return 0;
    // The session takes bytes: a wider value would arrive as another one.
    if (dwControl > 255 || dwDirection > 255 || dwSpeed > 255) {
        WriteLog("???#%d QDXPB CH%d: PL PlayControl, error, control=%lu, direction=%lu, speed=%lu. \n", __LINE__,
                 held.Channel(), static_cast<unsigned long>(dwControl), static_cast<unsigned long>(dwDirection),
                 static_cast<unsigned long>(dwSpeed));
        return 0;
    }
    return held.Session()->PlayControl(static_cast<BYTE>(dwControl), static_cast<BYTE>(dwDirection),
                                       static_cast<BYTE>(dwSpeed));
}

int32_t CQDXPB_SF::QDXPB_DL_ExtraControl(DWORD dwChannel, DWORD dwCommand, DWORD dwValue, DWORD) {
    HeldDownload held(*this, dwChannel);
    if (!held.InRange()) return 0;
    WriteLog("QDXPB, QDXPB_DL_ExtraControl in. \n");
    IDownloadSession* pSession = held.Session();
    if (pSession == nullptr) return 0;
    CQDXPB_VOutPin& pin = held.Pin();
    if (dwCommand == 0) {
        DownloadPlayState& ps = pSession->PlayState();
        pin.m_bPlayEndSent = 0;
        ps.m_bReplay = 0;
        if (!pin.m_ring.LockUnlessLocked(m_hCloseEvent)) return 0;
        // The play range is what is recorded so far. Before the first frame reached the pin it
        // holds none (and its 0xFFFFFFFF would put every seek far past the download): the
        // session's count stands in for it.
        DWORD dwLast = pin.m_dwLastIndex.load();
        if (dwLast == kNoFrameYet || dwLast == 0) dwLast = pSession->FramesRecorded();
        const uint64_t qwTarget = uint64_t{dwLast} * std::min<DWORD>(dwValue, 100) / 100;
        auto dwTarget = static_cast<DWORD>(qwTarget);
        if (dwTarget != dwLast && dwTarget < 2) dwTarget = 1;
        // The playback-load thread holds the target within the records published when it serves
        // the reset: one beyond them waits at the live edge.
        if (dwTarget == 0) dwTarget = 1;
        pin.m_dwPosIndex.exchange(dwTarget);

        CQDXPB_AOutPin* pAudio = m_pAudioPin;
        if (pAudio != nullptr && ps.m_bAudioOn.load() == 1 && pAudio->Follows(held.Channel(), true) &&
            pAudio->m_ring.LockAndReset(m_hCloseEvent) != 1)
            return 0;
        if (pin.m_ring.LockAndReset(m_hCloseEvent) != 1) return 0;

        // A paused download shows the frame at the target once.
        const BYTE bControl = ps.m_bPlayControl.load();
        if (bControl == 1 || bControl == 2) {
            pin.m_bStepTaken = 0;
            ps.m_bPlayControl = 2;
            pin.m_bControl = 2;
        }
    } else {
        pin.SetDecodeOption(dwCommand, static_cast<BYTE>(dwValue & 0xFF));
    }
    WriteLog("QDXPB, QDXPB_DL_ExtraControl out. \n");
    return 1;
}

int32_t CQDXPB_SF::QDXPB_DL_AVControl(DWORD dwChannel, BYTE bFlags, DWORD, DWORD) {
    HeldDownload held(*this, dwChannel);
    if (!held.InRange()) return 0;
    IDownloadSession* pSession = held.Session();
    if (pSession == nullptr) return 1;
    DownloadPlayState& ps = pSession->PlayState();
    CQDXPB_VOutPin& pin = held.Pin();
    const BYTE k = held.Channel();

    // As on a playback channel: switching the sound on flushes both rings together (the
    // download pin holds pictures queued without their sound) unless the end was shown, after
    // which the play control that plays again switches it on with its own audio reset.
    CQDXPB_AOutPin* pAudio = m_pAudioPin;
    if (pAudio != nullptr && (bFlags & 0x01) != 0) {
        WriteLog("QDXPB: QDXPB_DL_AVControl, audio on. \n");
        if (!pAudio->Follows(k, true)) {
            pAudio->FollowChannel(k, true);
            // The audio pin plays one channel's sound: the playback channels play on without.
            if (TakeListLock() == 1) {
                for (CCHStream* p = m_StreamList.pHead; p != nullptr; p = p->pNext) p->bAudioOn = 0;
                SetEvent(m_hListLockEvent);
            }
        }
        {
            std::lock_guard<std::mutex> choice(ps.m_csAudioChoice);
            ps.m_bStreamMode = 1;
            ps.m_bAudioState = 1;
        }
        if (ps.m_bAudioOn.load() != 1 && pin.m_bPlayEndSent.load() == 0) {
            if (pin.m_ring.LockAndReset(m_hCloseEvent) != 1) {
                WriteLog("???#%d QDXPB: QDXPB_AVControl, error. \n", __LINE__);
                return 0;
            }
            if (pAudio->m_ring.LockAndReset(m_hCloseEvent) != 1) return 0;
            ps.m_bAudioOn = 1;
        }
    } else if (pAudio != nullptr && (pAudio->m_bChannel.load() != 0 || ps.m_bAudioOn.load() == 1)) {
        WriteLog("QDXPB: QDXPB_DL_AVControl, audio off. \n");
        {
            std::lock_guard<std::mutex> choice(ps.m_csAudioChoice);
            ps.m_bStreamMode = 0;
            ps.m_bAudioOn = 0;
            ps.m_bAudioState = 2;
        }
        // Only the pin that plays this download's sound is silenced, never a playback
        // channel's of the same number.
        if (pAudio->Follows(k, true) && pin.m_bPlayEndSent.load() == 0 && pAudio->m_ring.IsLocked() != 1 &&
            pAudio->m_ring.SendLockAndWait(m_hCloseEvent) != 1)
            return 0;
    }

    if ((bFlags & 0x02) != 0) {
        WriteLog("QDXPB: QDXPB_DL_AVControl, video on. \n");
        pin.m_bVideoOff = 0;
    } else {
        WriteLog("QDXPB: QDXPB_DL_AVControl, video off. \n");
        pin.m_bVideoOff = 1;  // frames are still taken and described, not decoded
    }
    return 1;
}
