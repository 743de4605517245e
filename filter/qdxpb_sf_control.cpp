// The control interface's operations of CQDXPB_SF.
#include "filter/qdxpb_sf.h"

#include "filter/channel_open.h"
#include "filter/repair_job.h"
#include "picture/resize_control.h"
#include "platform/winsock.h"
#include "support/log.h"

int32_t CQDXPB_SF::Initial(QDXPB_CALLBACK* pCallback) {
    WriteLog("QDXPB Initial. \n");
    if (pCallback == nullptr) {
        WriteLog("???#%d QDXPB: error, no callback block. \n", __LINE__);
        return 0;
    }
    WSADATA wsaData;
    if (WSAStartup(MAKEWORD(2, 2), &wsaData) != 0) {
        WriteLog("???#%d QDXPB: error, WSAStartup. \n", __LINE__);
        return 0;
    }
    m_stDefaultCallback = *pCallback;
    if (m_stDefaultCallback.AudioFlag == 0 && m_pAudioPin != nullptr) {
        // The pin leaves the graph's pin array with its destructor; that is safe only while no
        // streaming thread runs in it and no peer holds it.
        CAutoLock lock(pStateLock());
        if (IsStopped() && !m_pAudioPin->IsConnected()) {
            delete m_pAudioPin;
            m_pAudioPin = nullptr;
        } else {
            WriteLog("??#%d QDXPB: audio pin in use, kept. \n", __LINE__);
        }
    }
    return 1;
}

int32_t CQDXPB_SF::Exit() {
    WriteLog("QDXPB: Exit. \n");
    StopEverything();
    return 1;
}

int32_t CQDXPB_SF::GetFrame(BYTE bChannel, DWORD, DWORD) {
    WriteLog("QDXPB CH%d: GetFrame. \n", bChannel);
    return 1;
}

int32_t CQDXPB_SF::PostProcess(BYTE bChannel, DWORD) {
    WriteLog("QDXPB CH%d: PostProcess. \n", bChannel);
    return 1;
}

int32_t CQDXPB_SF::SetLogFlag(BYTE bFlag) {
    g_bLogEnable = bFlag;
    return 1;
}

// Reserved9 and Reserved16 share one body.
int32_t CQDXPB_SF::Reserved9(DWORD, DWORD) {
    return 1;
}
int32_t CQDXPB_SF::Reserved16(DWORD dwValue1, DWORD dwValue2) {
    return Reserved9(dwValue1, dwValue2);
}
int32_t CQDXPB_SF::Reserved17(DWORD, DWORD, DWORD, DWORD) {
    return 0;
}

int CQDXPB_SF::TakeListLock() {
    HANDLE ahWait[2] = {m_hCloseEvent, m_hListLockEvent};
    DWORD dwWait = WaitForMultipleObjects(2, ahWait, FALSE, 15000);
    if (dwWait == WAIT_OBJECT_0 + 1) return 1;
    if (dwWait == WAIT_OBJECT_0) return 0;
    WriteLog("???#%d QDXPB: Lock list error. \n", __LINE__);
    return -1;
}

int32_t CQDXPB_SF::Add(DWORD* pdwChannel, QDXPB_ADD* pAdd, DWORD, QDXPB_CALLBACK* pCallback) {
    if (pdwChannel == nullptr || pAdd == nullptr) {
        WriteLog("???#%d QDXPB: error. \n", __LINE__);
        return -1;
    }
    // After Exit nothing is opened: the worker is gone.
    if (WaitForSingleObject(m_hCloseEvent, 0) == WAIT_OBJECT_0 || !m_pWorker) return 0;
    if (*pdwChannel == 0) m_StreamList.FindFreeSlot(pdwChannel);
    const DWORD ch = *pdwChannel;
    if (ch < 1 || ch > static_cast<DWORD>(kChannels) || m_apPlayPin[ch - 1] == nullptr) {
        WriteLog("???#%d QDXPB CH%u: error, channel. \n", __LINE__, static_cast<unsigned>(ch));
        return -1;
    }
    CQDXPB_VOutPin& pin = *m_apPlayPin[ch - 1];
    std::lock_guard<std::mutex> channelLock(pin.m_mtxChannelOp);

    // A channel that still has a stream (not stopped, or a Stop that timed out) keeps its pins
    // untouched.
    int nLock = TakeListLock();
    if (nLock != 1) return nLock == 0 ? 0 : -1;
    bool bTaken = m_StreamList.StreamOfSlot(ch) != nullptr;
    SetEvent(m_hListLockEvent);
    if (bTaken) {
        WriteLog("???#%d QDXPB CH%u: error, the channel plays. \n", __LINE__, static_cast<unsigned>(ch));
        return -1;
    }

    if (pAdd->bPlayControl == 255) pAdd->bPlayControl = 0;
    if (pAdd->bPlayDirection == 255) pAdd->bPlayDirection = 0;
    if (pAdd->bPlaySpeed == 255) pAdd->bPlaySpeed = 0;
    // A stream's control 3 means removal: only play, pause and step are taken from the host.
    if (pAdd->bPlayControl > 2) {
        WriteLog("???#%d QDXPB CH%u: error, bPlayControl=%d. \n", __LINE__, static_cast<unsigned>(ch),
                 pAdd->bPlayControl);
        return -1;
    }
    if (pAdd->bPlayDirection > 1) pAdd->bPlayDirection = 1;
    if (pAdd->bPlaySpeed > 4) pAdd->bPlaySpeed = 4;
    if (pAdd->bAudioMode == 1) {
        WriteLog("QDXPB CH%u: Add, audio on. \n", static_cast<unsigned>(ch));
    } else if (pAdd->bAudioMode == 2) {
        WriteLog("QDXPB CH%u: Add, audio off. \n", static_cast<unsigned>(ch));
    } else {
        WriteLog("QDXPB CH%u: Add, default. \n", static_cast<unsigned>(ch));
    }

    std::unique_ptr<CCHStream> pStream(new (std::nothrow) CCHStream);
    if (!pStream || !pStream->IsConstructed()) return -1;
    pStream->dwChannel = ch;
    pStream->stCallback = pCallback != nullptr ? *pCallback : m_stDefaultCallback;

    // The ring is rebuilt only under a locked pin (a new pin and a stopped channel are locked).
    if (pin.m_bChannel != ch) pin.m_bChannel = static_cast<BYTE>(ch);
    if (!pin.m_ring.LockUnlessLocked(m_hCloseEvent)) return -1;
    pin.ClearRing();
    int32_t nResult = OpenPlaybackFile(pStream.get(), pAdd);
    if (nResult != 1) return nResult;

    pStream->bPlayControl = pAdd->bPlayControl;
    pStream->bPlayDirection = pAdd->bPlayDirection;
    pStream->bPlaySpeed = pAdd->bPlaySpeed;
    const BYTE bKind = pStream->m_Reader.StreamKind();
    bool bAudio;
    if (pAdd->bAudioMode == 0) {
        bAudio = StreamKindHasAudio(bKind);
        pAdd->bAudioMode = bAudio ? 1 : 2;
    } else {
        bAudio = pAdd->bAudioMode == 1;
    }
    if (pAdd->bPlaySpeed != 0 || pAdd->bPlayDirection != 0) bAudio = false;
    DWORD dwRingSize = 30;
    if (StreamKindHasAudio(bKind)) {
        dwRingSize = 50;
    } else {
        bAudio = false;
        pAdd->bAudioMode = 2;
    }
    CQDXPB_AOutPin* pAudioPin = m_pAudioPin;
    if (bAudio && pAudioPin != nullptr) {
        if (!pAudioPin->Follows(static_cast<BYTE>(ch), false)) pAudioPin->FollowChannel(static_cast<BYTE>(ch), false);
        if (!pAudioPin->m_ring.LockUnlessLocked(m_hCloseEvent)) {
            WriteLog("???#%d QDXPB: error. \n", __LINE__);
            return -1;
        }
        // Under the ring's mutex no producer fills or resets the audio ring meanwhile.
        if (pAudioPin->m_ring.ResetRingSemaphores() != 1) return -1;
    }
    pStream->bAudioOn = bAudio ? 1 : 0;
    pin.m_bControl = pAdd->bPlayControl;
    pin.m_bSpeed = pAdd->bPlaySpeed;
    pin.m_bDirection = pAdd->bPlayDirection;
    if (pin.m_ring.SetRingSize(dwRingSize) != 1) return -1;
    pin.m_bIndexed = pStream->m_Reader.Indexed() ? 1 : 0;
    pStream->stAdd = *pAdd;

    nLock = TakeListLock();
    if (nLock != 1) return nLock == 0 ? 0 : -1;
    if (m_StreamList.InsertStream(pStream.get()) == 1) {
        // The audio pin follows one channel: the channel that had it plays on without sound.
        if (bAudio && pAudioPin != nullptr)
            for (CCHStream* p = m_StreamList.pHead; p != nullptr; p = p->pNext)
                if (p != pStream.get()) p->bAudioOn = 0;
        pStream.release();  // the list owns it now
        nResult = 1;
    } else {
        WriteLog("???#%d QDXPB CH%u: error, InsertStream. \n", __LINE__, static_cast<unsigned>(ch));
        nResult = -1;
    }
    SetEvent(m_hListLockEvent);
    if (nResult != 1) return nResult;
    m_pWorker->EnsureLoopRunning();
    // Only a ring that is complete is released to its streaming thread.
    pin.m_ring.Unlock();
    if (bAudio && pAudioPin != nullptr && pAudioPin->m_ring.IsLocked() == 1) pAudioPin->m_ring.Unlock();
    return 1;
}

int32_t CQDXPB_SF::Stop(BYTE bChannel) {
    WriteLog("QDXPB CH%d: Stop in. \n", bChannel);
    if (bChannel < 1 || bChannel > kChannels || m_apPlayPin[bChannel - 1] == nullptr) {
        WriteLog("QDXPB CH%d: Stop out. \n", bChannel);
        return 0;
    }
    CQDXPB_VOutPin& pin = *m_apPlayPin[bChannel - 1];
    std::lock_guard<std::mutex> channelLock(pin.m_mtxChannelOp);
    int nLock = TakeListLock();
    if (nLock != 1) return 0;
    CCHStream* pStream = m_StreamList.StreamOfSlot(bChannel);
    bool bAudio = pStream != nullptr && pStream->bAudioOn.load() == 1;
    SetEvent(m_hListLockEvent);
    if (pStream == nullptr) {
        WriteLog("QDXPB CH%d: Stop out. \n", bChannel);
        return 0;
    }
    // Pins are locked with neither list lock held.
    if (!pin.m_ring.LockUnlessLocked(m_hCloseEvent)) return 0;
    if (bAudio && m_pAudioPin != nullptr && !m_pAudioPin->m_ring.LockUnlessLocked(m_hCloseEvent)) return 0;
    // The stream is looked up again and marked under the list lock, and its remove event is
    // shared, so the push loop may delete the stream at any moment after.
    nLock = TakeListLock();
    if (nLock != 1) return 0;
    pStream = m_StreamList.StreamOfSlot(bChannel);
    SharedEvent spRemoved = pStream != nullptr ? pStream->hRemoveEvent : nullptr;
    if (pStream != nullptr) pStream->bPlayControl = 3;
    SetEvent(m_hListLockEvent);
    if (!spRemoved) {
        WriteLog("QDXPB CH%d: Stop out. \n", bChannel);
        return 0;
    }
    WriteLog("#%d QDXPB CH%d: Wait hRemoveEvent. \n", __LINE__, bChannel);
    HANDLE ahWait[2] = {m_hCloseEvent, spRemoved.get()};
    DWORD dwWait = WaitForMultipleObjects(2, ahWait, FALSE, 15000);
    int32_t nResult = 0;
    if (dwWait == WAIT_OBJECT_0 + 1) {
        WriteLog("#%d QDXPB CH%d: Get hRemoveEvent ok. \n", __LINE__, bChannel);
        nResult = 1;
    } else if (dwWait == WAIT_TIMEOUT) {
        WriteLog("???#%d QDXPB: Wait hRemoveEvent, TimeOut \n", __LINE__);
    } else if (dwWait != WAIT_OBJECT_0) {
        WriteLog("???#%d QDXPB: Wait hRemoveEvent, Failed \n", __LINE__);
    }
    WriteLog("QDXPB CH%d: Stop out. \n", bChannel);
    return nResult;
}

int32_t CQDXPB_SF::Resize(BYTE bPixelSize, BYTE bInterpolation, BYTE* pSrc, WORD wSrcWidth, WORD wSrcHeight, BYTE* pDst,
                          WORD wDstWidth, WORD wDstHeight, int32_t nSrcStep, int32_t nDstStep) {
    // Quality codes, default steps, the equal-size copy and the primitive call live with the
    // picture primitives.
    return ResizeControlPicture(bPixelSize, bInterpolation, pSrc, wSrcWidth, wSrcHeight, pDst, wDstWidth, wDstHeight,
                                nSrcStep, nDstStep);
}

int32_t CQDXPB_SF::Repair(DWORD dwChannel, const char* szPath, DWORD, DWORD) {
    WriteLog("QDXPB CH%d: Repair in. \n", static_cast<int>(dwChannel));
    int32_t nResult = 0;
    {
        std::lock_guard<std::mutex> lock(m_mtxRepair);
        if (m_hCloseEvent != nullptr && WaitForSingleObject(m_hCloseEvent, 0) == WAIT_OBJECT_0) {
            // After Exit nothing is started: no one would stop it before the filter goes.
            WriteLog("???#%d QDXPB CH%d: error, the filter has exited. \n", __LINE__, static_cast<int>(dwChannel));
        } else {
            if (!m_pRepair) m_pRepair.reset(new (std::nothrow) CRepairPBFile(this));
            if (m_pRepair) {
                nResult = m_pRepair->StartRepair(static_cast<BYTE>(dwChannel & 0xFF), szPath);
                if (nResult != 1) m_pRepair.reset();
            }
        }
    }
    WriteLog("QDXPB CH%d: Repair out, result=%d. \n", static_cast<int>(dwChannel), nResult);
    return nResult;
}

int32_t CQDXPB_SF::QDXPB_Repair_Stop(DWORD) {
    WriteLog("QDXPB, QDXPB_Repair_Stop in. \n");
    std::lock_guard<std::mutex> lock(m_mtxRepair);
    if (!m_pRepair) return 0;
    int nResult = m_pRepair->StopRepair();
    if (nResult != 1) return nResult;
    m_pRepair.reset();
    WriteLog("QDXPB, QDXPB_Repair_Stop out. \n");
    return 1;
}

int CQDXPB_SF::DownloadEntry(DWORD dwChannel) {
    return dwChannel >= 101 && dwChannel <= 100u + kChannels ? static_cast<int>(dwChannel - 101) : -1;
}

int32_t CQDXPB_SF::QDXPB_DL_Add(DWORD* pdwChannel, tagQDXPB_DL* pParam, DWORD dwSize, DWORD dwValue) {
    if (dwSize != sizeof(tagQDXPB_DL)) {
        WriteLog("???#%d CQDXPB_SF::QDXPB_DL_Add: error, pParam3=%d, sizeof tagQDXPB_DL=%d. \n", __LINE__,
                 static_cast<int>(dwSize), static_cast<int>(sizeof(tagQDXPB_DL)));
        return 0;
    }
    if (pdwChannel == nullptr || pParam == nullptr) {
        WriteLog("???#%d QDXPB: QDXPB_DL_Add error, no channel or no parameter record. \n", __LINE__);
        return 0;
    }
    const int nEntry = DownloadEntry(*pdwChannel);
    if (nEntry < 0) return 0;
    const int k = nEntry + 1;
    WriteLog("QDXPB CH%d, QDXPB_DL_Add in. \n", k);
    int32_t nResult = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(m_amtxDownload[nEntry]);
        if (m_apDownload[nEntry]) {
            nResult = 1;
        } else if (m_hCloseEvent != nullptr && WaitForSingleObject(m_hCloseEvent, 0) == WAIT_OBJECT_0) {
            // After Exit nothing is started: no one would stop it before the filter goes.
            WriteLog("???#%d QDXPB CH%d: error, the filter has exited. \n", __LINE__, k);
        } else if (DownloadSessionFactory pfnFactory = GetDownloadSessionFactory()) {
            std::shared_ptr<IDownloadSession> pSession = pfnFactory(this);
            if (pSession) {
                pSession->SetChannel(k);
                m_apDownload[nEntry] = pSession;
                nResult = pSession->Run(pParam, dwValue);
                if (nResult != 1) {
                    // The reader a failed Run leaves goes with the session.
                    pSession->Close();
                    m_apDownload[nEntry].reset();
                }
            }
        }
    }
    WriteLog("QDXPB CH%d, QDXPB_DL_Add out, %d. \n", k, nResult);
    return nResult;
}

int32_t CQDXPB_SF::QDXPB_DL_Stop(DWORD dwChannel) {
    const int nEntry = DownloadEntry(dwChannel);
    if (nEntry < 0) return 0;
    WriteLog("QDXPB, QDXPB_DL_Stop in, nChannelNo=%d. \n", static_cast<int>(dwChannel));
    std::lock_guard<std::recursive_mutex> lock(m_amtxDownload[nEntry]);
    if (!m_apDownload[nEntry]) return 0;
    const int32_t nResult = m_apDownload[nEntry]->Close();
    // A pin that did not answer its lock leaves the session running for another try.
    if (nResult != 1) return nResult;
    m_apDownload[nEntry].reset();
    WriteLog("QDXPB, QDXPB_DL_Stop out, nResult=%d. \n", 1);
    return 1;
}
