// The play and stream controls of CQDXPB_SF on the playback channels: play, pause, step, back to
// the first frame, direction and speed; audio and video on or off; seeking by percent and the
// decoder options.
//
// Each control holds its channel's lock (Add, Stop and the controls of one channel never
// interleave) and holds the stream against removal while it writes it. Every move of a stream
// goes through the pin handshake: the control locks the pin and asks for a reset, the push loop
// repositions and unlocks.
#include <algorithm>

#include "filter/qdxpb_sf.h"
#include "record/record_types.h"
#include "support/log.h"

namespace {

// The stream of a channel, found under the list lock and held against removal until the end of
// the scope. Empty when the channel has no stream, the stream is marked for removal, or the list
// lock could not be had.
class HeldStream {
public:
    HeldStream(CQDXPB_SF& filter, int (CQDXPB_SF::*pfnTakeListLock)(), DWORD dwChannel) {
        if ((filter.*pfnTakeListLock)() != 1) return;
        CCHStream* pStream = filter.m_StreamList.StreamOfSlot(dwChannel);
        if (pStream != nullptr && pStream->bPlayControl.load() != 3) {
            ++pStream->nControlRefs;
            m_pStream = pStream;
        }
        SetEvent(filter.m_hListLockEvent);
    }
    ~HeldStream() {
        if (m_pStream != nullptr) --m_pStream->nControlRefs;
    }
    HeldStream(const HeldStream&) = delete;
    HeldStream& operator=(const HeldStream&) = delete;

    CCHStream* get() const { return m_pStream; }

private:
    CCHStream* m_pStream = nullptr;
};

// A control's hold on a playback channel: the channel's lock, then its stream held against
// removal (empty when the channel plays nothing).
class ChannelHold {
public:
    ChannelHold(CQDXPB_SF& filter, int (CQDXPB_SF::*pfnTakeListLock)(), CQDXPB_VOutPin& pin, BYTE bChannel)
        : m_lock(pin.m_mtxChannelOp), m_stream(filter, pfnTakeListLock, bChannel) {}
    CCHStream* Stream() const { return m_stream.get(); }

private:
    std::lock_guard<std::mutex> m_lock;
    HeldStream m_stream;
};

// The playback pin of a channel, or null with a log line naming the operation.
CQDXPB_VOutPin* PlayPinOf(CQDXPB_SF& filter, BYTE bChannel, const char* szOperation, int nLine) {
    if (bChannel >= 1 && bChannel <= CQDXPB_SF::kChannels && filter.m_apPlayPin[bChannel - 1] != nullptr)
        return filter.m_apPlayPin[bChannel - 1];
    WriteLog("???#%d QDXPB CH%d: %s, error, channel. \n", nLine, bChannel, szOperation);
    return nullptr;
}

// Stores a play control into the stream unless the stream was marked for removal meanwhile
// (the push loop marks a stream it cannot reposition): that mark is never lost.
void StoreControl(CCHStream& s, BYTE bControl) {
    BYTE bNow = s.bPlayControl.load();
    while (bNow != 3 && !s.bPlayControl.compare_exchange_weak(bNow, bControl)) {
    }
}

bool KindHasVideo(BYTE bKind) {
    return StreamKindIsMpeg4(bKind) || StreamKindIsH264(bKind) || StreamKindIsJpeg(bKind);
}

}  // namespace

int32_t CQDXPB_SF::QDXPB_PlayControl(BYTE bChannel, BYTE bControl, BYTE bDirection, BYTE bSpeed) {
    CQDXPB_VOutPin* pPin = PlayPinOf(*this, bChannel, "PlayControl", __LINE__);
    if (pPin == nullptr) return 0;
    // A value outside the tables is refused rather than stored: the pins and the navigation index
    // their speed tables with it. 255 keeps the current value.
    if ((bControl > 3 && bControl != 255) || (bDirection > 1 && bDirection != 255) || (bSpeed > 4 && bSpeed != 255)) {
        WriteLog("???#%d QDXPB CH%d: PlayControl, error, control=%d, direction=%d, speed=%d. \n", __LINE__, bChannel,
                 bControl, bDirection, bSpeed);
        return 0;
    }
    CQDXPB_VOutPin& pin = *pPin;
    ChannelHold hold(*this, &CQDXPB_SF::TakeListLock, pin, bChannel);
    if (hold.Stream() == nullptr) return 0;
    CCHStream& s = *hold.Stream();

    const BYTE bControlNow = s.bPlayControl.load();
    const BYTE bDirectionNow = s.bPlayDirection.load();
    const BYTE bSpeedNow = s.bPlaySpeed.load();
    const BYTE c = bControl == 255 ? bControlNow : bControl;
    const BYTE d = bDirection == 255 ? bDirectionNow : bDirection;
    const BYTE v = bSpeed == 255 ? bSpeedNow : bSpeed;

    // Backward play and the two fastest speeds move through the index.
    if (!s.m_Reader.Indexed() && (d == 1 || v == 3 || v == 4)) {
        WriteLog("QDXPB CH%d: PlayControl, It don't support. \n", bChannel);
        return 0;
    }

    if (pin.m_bPlayEndSent.load() == 1) {
        if (c == bControlNow && d == bDirectionNow) {
            s.bReplay = 1;
        } else {
            pin.m_bPlayEndSent = 0;
            s.bReplay = 0;
        }
    }

    // Normal and fast play read different frames (fast play only key frames or every n-th), and
    // a new direction reads from the other side: the ring's frames no longer follow.
    const bool bReposition = s.m_Reader.Indexed() && (d != bDirectionNow || (v == 0) != (bSpeedNow == 0));

    CQDXPB_AOutPin* pAudio = m_pAudioPin;
    bool bAudioReset = false;
    if (pAudio != nullptr && StreamKindHasAudio(s.m_Reader.StreamKind())) {
        if (s.bAudioOn.load() == 1 && (c != 0 || d != 0 || v != 0)) {
            // Sound plays only at normal speed forward.
            s.bAudioOn = 0;
            if (!pAudio->m_ring.LockUnlessLocked(m_hCloseEvent)) return 0;
        } else if (s.bAudioOn.load() == 0 && c == 0 && d == 0 && v == 0 && s.stAdd.bAudioMode == 1 &&
                   pAudio->Follows(bChannel, false)) {
            // Back to normal play the sound comes back, unless another channel took the audio pin
            // meanwhile: the pin's ring takes one channel's frames at a time.
            s.bAudioOn = 1;
            bAudioReset = true;
        }
    }

    // The host's 3 (back to the first frame) is a pause here; the stream's own 3 means removal
    // to the push loop and is never stored by a control.
    if (c == 2) pin.m_bStepTaken = 0;
    StoreControl(s, c == 3 ? 1 : c);
    s.bPlayDirection = d;
    s.bPlaySpeed = v;
    pin.m_bControl = s.bPlayControl.load();
    pin.m_bSpeed = v;
    pin.m_bDirection = d;

    if (bReposition && pin.m_ring.LockAndReset(m_hCloseEvent) != 1) return 0;
    if (bAudioReset && pAudio->m_ring.LockAndReset(m_hCloseEvent) != 1) return 0;

    // Shown once at the first index, paused there.
    if (c == 3) SeekStream(pin, s, 0);
    return 1;
}

int32_t CQDXPB_SF::QDXPB_AVControl(BYTE bChannel, BYTE bFlags) {
    CQDXPB_VOutPin* pPin = PlayPinOf(*this, bChannel, "AVPB Control", __LINE__);
    if (pPin == nullptr) return 0;
    CQDXPB_VOutPin& pin = *pPin;
    ChannelHold hold(*this, &CQDXPB_SF::TakeListLock, pin, bChannel);
    if (hold.Stream() == nullptr) return 0;
    CCHStream& s = *hold.Stream();
    const bool bAudioAsked = (bFlags & 0x01) != 0;
    const bool bVideoAsked = (bFlags & 0x02) != 0;
    const BYTE bKind = s.m_Reader.StreamKind();
    if ((bAudioAsked && !StreamKindHasAudio(bKind)) || (bVideoAsked && !KindHasVideo(bKind))) {
        WriteLog("???#%d QDXPB CH%d: AVPB Control, error, flags=%d for stream kind %d. \n", __LINE__, bChannel, bFlags,
                 bKind);
        return 0;
    }

    // The host's choice is kept in bAudioMode whatever the channel does now; bAudioOn says
    // whether the channel's frames go to the audio pin at this moment. Switching them on needs
    // both rings flushed together (the video ring holds pictures queued without their sound),
    // which is done here unless the pin already reported the end of the range: then nothing
    // flows until the host plays again, and that play control switches the sound on with its
    // own audio reset.
    CQDXPB_AOutPin* pAudio = m_pAudioPin;
    if (pAudio != nullptr && bAudioAsked) {
        WriteLog("QDXPB CH%d: AVPB Control, audio on. \n", bChannel);
        if (!pAudio->Follows(bChannel, false)) {
            pAudio->FollowChannel(bChannel, false);
            // The audio pin follows one channel: the one that had it plays on without sound.
            if (TakeListLock() == 1) {
                for (CCHStream* p = m_StreamList.pHead; p != nullptr; p = p->pNext)
                    if (p != &s) p->bAudioOn = 0;
                SetEvent(m_hListLockEvent);
            }
        }
        s.stAdd.bAudioMode = 1;
        if (s.bAudioOn.load() != 1 && pin.m_bPlayEndSent.load() == 0) {
            if (pin.m_ring.LockAndReset(m_hCloseEvent) != 1 || pAudio->m_ring.LockAndReset(m_hCloseEvent) != 1) {
                WriteLog("???#%d QDXPB: QDXPB_AVControl, error. \n", __LINE__);
                return 0;
            }
            s.bAudioOn = 1;
        }
    } else if (pAudio != nullptr) {
        s.stAdd.bAudioMode = 2;
        if (s.bAudioOn.load() == 1) {
            WriteLog("QDXPB CH%d: AVPB Control, audio off. \n", bChannel);
            s.bAudioOn = 0;
            if (pAudio->Follows(bChannel, false) && pin.m_bPlayEndSent.load() == 0 && pAudio->m_ring.IsLocked() != 1 &&
                pAudio->m_ring.SendLockAndWait(m_hCloseEvent) != 1) {
                WriteLog("???#%d QDXPB: QDXPB_AVControl, error. \n", __LINE__);
                return 0;
            }
        }
    }

    if (bVideoAsked) {
        WriteLog("QDXPB CH%d: AVPB Control, video on. \n", bChannel);
        pin.m_bVideoOff = 0;
    } else {
        WriteLog("QDXPB CH%d: AVPB Control, video off. \n", bChannel);
        pin.m_bVideoOff = 1;  // frames are still taken and described, not decoded
    }
    return 1;
}

int32_t CQDXPB_SF::QDXPB_ExtraControl(BYTE bChannel, DWORD dwCommand, DWORD dwValue, DWORD, DWORD) {
    CQDXPB_VOutPin* pPin = PlayPinOf(*this, bChannel, "QDXPB_ExtraControl", __LINE__);
    if (pPin == nullptr) return 0;
    CQDXPB_VOutPin& pin = *pPin;
    if (dwCommand == 0) {
        ChannelHold hold(*this, &CQDXPB_SF::TakeListLock, pin, bChannel);
        if (hold.Stream() == nullptr) return 0;
        return SeekStream(pin, *hold.Stream(), dwValue);
    }
    pin.SetDecodeOption(dwCommand, static_cast<BYTE>(dwValue & 0xFF));
    WriteLog("QDXPB, QDXPB_ExtraControl out. \n");
    return 1;
}

int32_t CQDXPB_SF::SeekStream(CQDXPB_VOutPin& pin, CCHStream& s, DWORD dwPercent) {
    // Without the index no record can be found again: a reset would end the stream.
    if (!s.m_Reader.Indexed()) {
        WriteLog("QDXPB CH%d: ExtraControl, It don't support. \n", static_cast<int>(s.dwChannel));
        return 0;
    }
    pin.m_bPlayEndSent = 0;
    s.bReplay = 0;
    if (!pin.m_ring.LockUnlessLocked(m_hCloseEvent)) return 0;

    // The producer copies the range's last index with every frame it queues; before the first
    // one the stream's own is the same value.
    DWORD dwLast = pin.m_dwLastIndex.load();
    if (dwLast == 0) dwLast = s.stAdd.dwLastIndex;
    const uint64_t qwTarget = uint64_t{dwLast} * std::min<DWORD>(dwPercent, 100) / 100;
    auto dwTarget = static_cast<DWORD>(qwTarget);
    if (dwTarget != dwLast && dwTarget < 2) dwTarget = 1;
    if (dwTarget < s.stAdd.dwFirstIndex) dwTarget = s.stAdd.dwFirstIndex;
    if (s.stAdd.dwLastIndex != 0 && dwTarget > s.stAdd.dwLastIndex) dwTarget = s.stAdd.dwLastIndex;
    pin.m_dwPosIndex.exchange(dwTarget);

    CQDXPB_AOutPin* pAudio = m_pAudioPin;
    if (pAudio != nullptr && s.bAudioOn.load() == 1 && pAudio->m_ring.LockAndReset(m_hCloseEvent) != 1) return 0;
    if (pin.m_ring.LockAndReset(m_hCloseEvent) != 1) return 0;

    // A paused channel shows the frame at the target once.
    const BYTE bControl = s.bPlayControl.load();
    if (bControl == 1 || bControl == 2) {
        pin.m_bStepTaken = 0;
        StoreControl(s, 2);
        pin.m_bControl = s.bPlayControl.load();
    }
    WriteLog("QDXPB, QDXPB_ExtraControl out. \n");
    return 1;
}
