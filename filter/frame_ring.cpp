#include "filter/frame_ring.h"

#include "filter/aout_pin.h"
#include "filter/vout_pin.h"

namespace {
template <class TPin>
void ClearRingCommon(TPin& pin) {
    if (pin.m_hFreeSlotSema != nullptr) CloseHandle(pin.m_hFreeSlotSema);
    if (pin.hPullStreamSema != nullptr) CloseHandle(pin.hPullStreamSema);
    pin.m_hFreeSlotSema = pin.hPullStreamSema = nullptr;
    pin.m_bLockRequest = 0;
    pin.m_bResetRequest = 0;
    pin.m_dwWriteIdx = pin.m_dwReadIdx = 0;
    for (QDX_FRAME_SLOT& stSlot : pin.m_aSlots) ClearFrameSlot(stSlot);
}

// Waits for the acknowledgement; the texts differ by pin.
struct LockTexts {
    const char* szAcked;
    const char* szClosing;
    const char* szFailed;
};

template <class TPin>
int LockAndWait(TPin& pin, HANDLE hCloseEvent, const LockTexts& texts) {
    std::lock_guard<std::mutex> serial(pin.m_mtxLockWait);
    // An acknowledgement nobody waited for must not answer this request.
    ResetEvent(pin.m_hListenLockEvent);
    pin.m_bLockRequest = 1;
    HANDLE ahWait[2] = {hCloseEvent, pin.m_hListenLockEvent};
    DWORD dwWait = WaitForMultipleObjects(2, ahWait, FALSE, kLockWaitMs);
    if (dwWait == WAIT_OBJECT_0 + 1) {
        WriteLog(texts.szAcked, static_cast<int>(pin.m_bChannel));
        return 1;
    }
    if (dwWait == WAIT_OBJECT_0) {
        pin.m_bLockRequest = 0;
        WriteLog(texts.szClosing, static_cast<int>(pin.m_bChannel));
        return 1;
    }
    // Withdraw the request. When the streaming thread took it in this very moment the pin is
    // locked after all; its acknowledgement is consumed here.
    if (pin.m_bLockRequest.exchange(0) == 0 && WaitForSingleObject(pin.m_hListenLockEvent, 0) == WAIT_OBJECT_0) {
        WriteLog(texts.szAcked, static_cast<int>(pin.m_bChannel));
        return 1;
    }
    WriteLog(texts.szFailed, __LINE__, static_cast<int>(pin.m_bChannel));
    return 0;
}
}  // namespace

int SetRingSize(CQDXPB_VOutPin& pin, DWORD dwSize) {
    std::lock_guard<std::mutex> lock(pin.m_mtxRing);
    if (dwSize > CQDXPB_VOutPin::kSlots) dwSize = CQDXPB_VOutPin::kSlots;
    pin.m_dwRingSize = dwSize;
    return CreateRingSemaphores(pin, dwSize) ? 1 : 0;
}

int ClearRing(CQDXPB_VOutPin& pin) {
    std::lock_guard<std::mutex> lock(pin.m_mtxRing);
    ClearRingCommon(pin);
    // Every control member of the ring from the lock request on.
    pin.m_bDecodeOption1 = pin.m_bDecodeOption2 = pin.m_bDecodeOption3 = 0;
    pin.m_bAudioOn = pin.m_bControl = pin.m_bSpeed = pin.m_bDirection = 0;
    pin.m_bPlayEndSent = pin.m_bStepTaken = pin.m_bIndexed = 0;
    pin.m_dwPosIndex = 0;
    pin.m_bVideoOff = 0;
    pin.m_bOutputFormat = 0;
    pin.m_dwLastIndex = 0;
    pin.m_nDrift = 0;
    pin.m_dwCurTime = 0;
    pin.m_dwRingSize = 0;
    pin.m_dwEndFrameNo = pin.m_dwEndKeyFrameNo = 0;
    return 1;
}

int ClearRing(CQDXPB_AOutPin& pin) {
    std::lock_guard<std::mutex> lock(pin.m_mtxRing);
    ClearRingCommon(pin);
    return 1;
}

int SendLockAndWait(CQDXPB_VOutPin& pin, HANDLE hCloseEvent) {
    WriteLog("QDXPB CH%d: Send lock and wait V_FillBuffer. \n", static_cast<int>(pin.m_bChannel));
    return LockAndWait(pin, hCloseEvent,
                       {"QDXPB CH%d: V_FillBuffer is locked and responded ok. \n",
                        "QDXPB CH%d: QDXPB_Stop() get m_hCloseEvent. \n",
                        "???#%d QDXPB CH%d: Wait m_hListenLockEvent error. \n"});
}

int SendLockAndWait(CQDXPB_AOutPin& pin, HANDLE hCloseEvent) {
    return LockAndWait(pin, hCloseEvent,
                       {"QDXPB CH%d: A_FillBuffer is locked and responded ok. \n",
                        "QDXPB CH%d: CQDXPB_AOutPin, get m_hCloseEvent. \n",
                        "???#%d QDXPB CH%d: CQDXPB_AOutPin, Wait m_hListenLockEvent error. \n"});
}

bool CopyFrameIntoSlot(QDX_FRAME_SLOT& stSlot, const BYTE* pFrame, DWORD dwLen) {
    std::free(stSlot.pFrameBuf);
    stSlot.pFrameBuf = nullptr;
    stSlot.dwFrameLen = 0;
    if (dwLen > 0xFFFFFFFFu - 1024) return false;
    auto* pBuf = static_cast<BYTE*>(std::calloc(static_cast<size_t>(dwLen) + 1024, 1));
    if (pBuf == nullptr) return false;
    if (dwLen != 0) std::memcpy(pBuf, pFrame, dwLen);
    stSlot.pFrameBuf = pBuf;
    stSlot.dwFrameLen = dwLen;
    return true;
}

int ResetIndexInfo(CQDXPB_VOutPin& pin) {
    pin.m_bIndexed = 0;
    pin.m_dwLastIndex = 0xFFFFFFFF;
    return 1;
}
