/*
 * Implements a pin's frame ring on two counting semaphores and two events: a producer turns a free
 * slot into a filled one, the streaming thread turns it back, and each end moves its own index.
 * Emptying or resizing the ring means closing or remaking the semaphores, so the order is lock,
 * rebuild, unlock. The streaming thread never takes the ring mutex; the unlock event keeps it out
 * during a rebuild.
 */
#include "filter/frame_ring.h"

#include <cstdlib>
#include <cstring>

CFrameRing::CFrameRing(QDX_FRAME_SLOT* pSlots, DWORD dwCapacity, bool bFixedSize, const RingTexts& texts,
                       const std::atomic<BYTE>& rbChannel)
    : m_pSlots(pSlots), m_dwCapacity(dwCapacity), m_bFixedSize(bFixedSize), m_texts(texts), m_rbChannel(rbChannel) {
    // A new pin is locked: the unlock event starts unsignalled.
    m_hListenLockEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    m_hListenUnLockEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    // A failure here shows only through IsConstructed.
    if (m_bFixedSize) {
        m_dwRingSize = m_dwCapacity;
        CreateSemaphores(m_dwRingSize);
    }
}

CFrameRing::~CFrameRing() {
    for (DWORD i = 0; i < m_dwCapacity; ++i) ClearFrameSlot(m_pSlots[i]);
    CloseSemaphores();
    for (HANDLE* ph : {&m_hListenLockEvent, &m_hListenUnLockEvent}) {
        if (*ph != nullptr) CloseHandle(*ph);
        *ph = nullptr;
    }
}

bool CFrameRing::IsConstructed() const {
    if (m_hListenLockEvent == nullptr || m_hListenUnLockEvent == nullptr) return false;
    return !m_bFixedSize || (m_hFreeSlotSema != nullptr && hPullStreamSema != nullptr);
}

void CFrameRing::CloseSemaphores() {
    if (m_hFreeSlotSema != nullptr) CloseHandle(m_hFreeSlotSema);
    if (hPullStreamSema != nullptr) CloseHandle(hPullStreamSema);
    m_hFreeSlotSema = hPullStreamSema = nullptr;
    m_dwWriteIdx = m_dwReadIdx = 0;
}

// At most dwSize - 1 frames wait. Semaphores exist only for a size of 2 or more, so the
// indices, taken modulo the size after a successful wait, never divide by 0.
bool CFrameRing::CreateSemaphores(DWORD dwSize) {
    CloseSemaphores();
    if (dwSize < 2) return false;
    // A size of 5 starts with 4 free slots and 0 filled.
    LONG lMax = static_cast<LONG>(dwSize - 1);
    m_hFreeSlotSema = CreateSemaphore(nullptr, lMax, lMax, nullptr);
    hPullStreamSema = CreateSemaphore(nullptr, 0, lMax, nullptr);
    if (m_hFreeSlotSema != nullptr && hPullStreamSema != nullptr) return true;
    CloseSemaphores();
    return false;
}

int CFrameRing::SetRingSize(DWORD dwSize) {
    std::lock_guard<std::mutex> lock(m_mtxRing);
    // A size of 0 passes the clamp, but then no semaphores are made and the result is 0.
    if (!m_bFixedSize) m_dwRingSize = dwSize > m_dwCapacity ? m_dwCapacity : dwSize;
    return CreateSemaphores(m_dwRingSize) ? 1 : 0;
}

int CFrameRing::ClearRing() {
    std::lock_guard<std::mutex> lock(m_mtxRing);
    CloseSemaphores();
    m_bLockRequest = 0;
    m_bResetRequest = 0;
    if (!m_bFixedSize) m_dwRingSize = 0;
    for (DWORD i = 0; i < m_dwCapacity; ++i) ClearFrameSlot(m_pSlots[i]);
    return 1;
}

int CFrameRing::ResetRingSemaphores() {
    std::lock_guard<std::mutex> lock(m_mtxRing);
    return CreateSemaphores(m_dwRingSize) ? 1 : 0;
}

void CFrameRing::ReleaseFrames() {
    std::lock_guard<std::mutex> lock(m_mtxRing);
    // Walks the capacity, not the ring size, because slots beyond a ring made smaller may still
    // own buffers.
    for (DWORD i = 0; i < m_dwCapacity; ++i) {
        std::free(m_pSlots[i].pFrameBuf);
        m_pSlots[i].pFrameBuf = nullptr;
        m_pSlots[i].dwFrameLen = 0;
    }
    CloseSemaphores();
}

int CFrameRing::SendLockAndWait(HANDLE hCloseEvent) {
    if (m_texts.szLockAsked != nullptr) WriteLog(m_texts.szLockAsked, LogChannel());
    std::lock_guard<std::mutex> serial(m_mtxLockWait);
    // An acknowledgement nobody waited for must not answer this request.
    ResetEvent(m_hListenLockEvent);
    // Raised only after the event is reset; the other way round, a quick answer could be wiped and
    // the wait would run to its timeout.
    m_bLockRequest = 1;
    HANDLE ahWait[2] = {hCloseEvent, m_hListenLockEvent};
    // If both are signalled the lower index wins, so closing takes precedence over an
    // acknowledgement.
    DWORD dwWait = WaitForMultipleObjects(2, ahWait, FALSE, kLockWaitMs);
    if (dwWait == WAIT_OBJECT_0 + 1) {
        WriteLog(m_texts.szLockAcked, LogChannel());
        return 1;
    }
    if (dwWait == WAIT_OBJECT_0) {
        m_bLockRequest = 0;
        WriteLog(m_texts.szLockClosing, LogChannel());
        return 1;
    }
    // Withdraw the request. When the streaming thread took it in this very moment the pin is
    // locked after all; its acknowledgement is consumed here.
    if (m_bLockRequest.exchange(0) == 0 && WaitForSingleObject(m_hListenLockEvent, 0) == WAIT_OBJECT_0) {
        WriteLog(m_texts.szLockAcked, LogChannel());
        return 1;
    }
    WriteLog(m_texts.szLockFailed, __LINE__, LogChannel());
    return 0;
}

bool CFrameRing::LockUnlessLocked(HANDLE hCloseEvent) {
    return IsLocked() == 1 || SendLockAndWait(hCloseEvent) == 1;
}

int CFrameRing::LockAndReset(HANDLE hCloseEvent) {
    // After an acknowledged lock the loop goes round to test it again under the mutex, since a
    // producer may have unlocked the pin in between.
    for (int nTry = 0; nTry < 2; ++nTry) {
        {
            std::lock_guard<std::mutex> lock(m_mtxRing);
            if (IsLocked() == 1) {
                m_bResetRequest = 1;
                return 1;
            }
        }
        if (SendLockAndWait(hCloseEvent) != 1) return 0;
        // SendLockAndWait also returns 1 when the filter is closing, without a lock; this tells
        // the two apart.
        if (WaitForSingleObject(hCloseEvent, 0) == WAIT_OBJECT_0) return 0;
    }
    return 0;
}

int CFrameRing::IsLocked() const {
    // The event is manual reset, so this zero-length wait reads its state without consuming it.
    return WaitForSingleObject(m_hListenUnLockEvent, 0) == WAIT_TIMEOUT ? 1 : 0;
}

int CFrameRing::Unlock() {
    SetEvent(m_hListenUnLockEvent);
    return 1;
}

RingReset CFrameRing::ServeResetRequest() {
    if (m_bResetRequest.load() != 1) return RingReset::kNone;
    // Cleared before the rebuild, so a request raised during it stays set for the next pass and
    // keeps UnlockUnlessResetAsked from releasing the pin.
    m_bResetRequest = 0;
    // The ring is rebuilt only under a locked pin.
    if (IsLocked() != 1) return RingReset::kIgnored;
    return ResetRingSemaphores() == 1 ? RingReset::kDone : RingReset::kFailed;
}

void CFrameRing::UnlockUnlessResetAsked() {
    // LockAndReset tests the lock under the same mutex, so it never acts on a pin this unlock
    // has just released.
    std::lock_guard<std::mutex> lock(m_mtxRing);
    if (m_bResetRequest.load() == 0) Unlock();
}

void CFrameRing::AnswerLockRequest() {
    // The exchange lets either this thread or a controller withdrawing its request take the byte,
    // not both.
    if (m_bLockRequest.exchange(0) != 1) return;
    WriteLog("QDXPB CH%d: %s_FillBuffer is locked and responded. \n", LogChannel(), m_texts.szKind);
    ResetEvent(m_hListenUnLockEvent);
    SetEvent(m_hListenLockEvent);
    if (s_pfnLockAnswered != nullptr) s_pfnLockAnswered(this);
}

bool CopyFrameIntoSlot(QDX_FRAME_SLOT& stSlot, const BYTE* pFrame, DWORD dwLen) {
    // The old buffer goes first, so a failure leaves the slot with a null buffer and length 0.
    std::free(stSlot.pFrameBuf);
    stSlot.pFrameBuf = nullptr;
    stSlot.dwFrameLen = 0;
    // Keeps the padded size within 32 bits: 0xFFFFFBFF is the largest length accepted.
    if (dwLen > 0xFFFFFFFFu - 1024) return false;
    auto* pBuf = static_cast<BYTE*>(std::calloc(static_cast<size_t>(dwLen) + 1024, 1));
    if (pBuf == nullptr) return false;
    // An empty frame still gets its 1,024 zero bytes, and pFrame is not read.
    if (dwLen != 0) std::memcpy(pBuf, pFrame, dwLen);
    stSlot.pFrameBuf = pBuf;
    stSlot.dwFrameLen = dwLen;
    return true;
}
