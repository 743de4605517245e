// The ring operations of the output pins and the lock handshake between the host's threads
// (controllers), the producers (the push loop, a download's playback-load thread) and each pin's
// streaming thread. Written once for both pins: the video pin (30 or 50 slots in use) and the
// audio pin (always 10).
//
// How the handshake stays sound where the plain protocol races:
// - A lock request first clears any acknowledgement left from an earlier one, and a request
//   that timed out is withdrawn; if the streaming thread answered in that very moment the pin
//   is locked and the request counts as acknowledged.
// - The ring's mutex (m_mtxRing) is held by producers for "wait free, fill, release" and by
//   every rebuild and reset, so two producers never take one slot, a reset never runs under a
//   fill, and LockAndReset's test of the lock and its request are one step against the
//   producer's unlock.
// - The semaphores are rebuilt only while the pin is locked: the producer serving a reset
//   checks the lock first.
#pragma once

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <type_traits>

#include "filter/frame_slot.h"
#include "platform/kernel.h"
#include "support/log.h"

class CQDXPB_VOutPin;
class CQDXPB_AOutPin;

enum class RingTake { kFrame, kFiller, kFailed };
enum class RingPut { kPut, kFull, kClosed, kFailed, kNoMemory };

inline constexpr DWORD kAudioRingSize = 10;
inline constexpr DWORD kLockWaitMs = 15000;

template <class TPin>
DWORD RingSizeOf(const TPin& pin) {
    if constexpr (requires { pin.m_dwRingSize; })
        return pin.m_dwRingSize;
    else
        return kAudioRingSize;
}

// Creates both semaphores for a ring of dwSize slots (at most dwSize - 1 frames wait).
template <class TPin>
bool CreateRingSemaphores(TPin& pin, DWORD dwSize) {
    if (pin.m_hFreeSlotSema != nullptr) CloseHandle(pin.m_hFreeSlotSema);
    if (pin.hPullStreamSema != nullptr) CloseHandle(pin.hPullStreamSema);
    pin.m_hFreeSlotSema = pin.hPullStreamSema = nullptr;
    pin.m_dwWriteIdx = pin.m_dwReadIdx = 0;
    if (dwSize < 2) return false;
    LONG lMax = static_cast<LONG>(dwSize - 1);
    pin.m_hFreeSlotSema = CreateSemaphore(nullptr, lMax, lMax, nullptr);
    pin.hPullStreamSema = CreateSemaphore(nullptr, 0, lMax, nullptr);
    return pin.m_hFreeSlotSema != nullptr && pin.hPullStreamSema != nullptr;
}

// Video pin: n slots in use (30 or 50). 1; 0 when a semaphore could not be made.
int SetRingSize(CQDXPB_VOutPin& pin, DWORD dwSize);
// Both semaphores closed and zeroed, requests and indices zero, every slot freed and zeroed.
int ClearRing(CQDXPB_VOutPin& pin);
int ClearRing(CQDXPB_AOutPin& pin);

// Drops every queued frame; slots keep their buffers. 1; 0 when a semaphore could not be made.
template <class TPin>
int ResetRingSemaphores(TPin& pin) {
    std::lock_guard<std::mutex> lock(pin.m_mtxRing);
    return CreateRingSemaphores(pin, RingSizeOf(pin)) ? 1 : 0;
}

template <class TPin>
int Unlock(TPin& pin) {
    SetEvent(pin.m_hListenUnLockEvent);
    return 1;
}

// 1 locked; 0 not locked, or the test failed.
template <class TPin>
int IsLocked(const TPin& pin) {
    return WaitForSingleObject(pin.m_hListenUnLockEvent, 0) == WAIT_TIMEOUT ? 1 : 0;
}

// The streaming thread's answer at the start of every fill. szKind is "V" or "A".
template <class TPin>
void AnswerLockRequest(TPin& pin, const char* szKind) {
    if (pin.m_bLockRequest.exchange(0) != 1) return;
    WriteLog("QDXPB CH%d: %s_FillBuffer is locked and responded. \n", static_cast<int>(pin.m_bChannel), szKind);
    ResetEvent(pin.m_hListenUnLockEvent);
    SetEvent(pin.m_hListenLockEvent);
}

// Lock request and its bounded wait. 1 acknowledged, or the filter is closing (then the pin is
// not locked); 0 no acknowledgement within 15,000 ms, or the wait failed.
int SendLockAndWait(CQDXPB_VOutPin& pin, HANDLE hCloseEvent);
int SendLockAndWait(CQDXPB_AOutPin& pin, HANDLE hCloseEvent);

// Locks the pin unless it is locked. true when locked (or the filter is closing).
template <class TPin>
bool LockUnlessLocked(TPin& pin, HANDLE hCloseEvent) {
    return IsLocked(pin) == 1 || SendLockAndWait(pin, hCloseEvent) == 1;
}

// Locks the pin unless it is locked, then asks its producer to reset the ring. 1; 0 when the
// lock was not acknowledged.
template <class TPin>
int LockAndReset(TPin& pin, HANDLE hCloseEvent) {
    for (int nTry = 0; nTry < 2; ++nTry) {
        {
            std::lock_guard<std::mutex> lock(pin.m_mtxRing);
            if (IsLocked(pin) == 1) {
                pin.m_bResetRequest = 1;
                return 1;
            }
        }
        if (SendLockAndWait(pin, hCloseEvent) != 1) return 0;
        if (WaitForSingleObject(hCloseEvent, 0) == WAIT_OBJECT_0) return 0;
    }
    return 0;
}

// Called, when set, the moment a producer has published a slot (the filled-slot semaphore just
// released, the ring's mutex still held), with the pin. Only tests set it: they check what a
// streaming thread woken by that release would find.
inline void (*g_pfnSlotPublished)(const void* pPin) = nullptr;

// Producer side of one frame. Waits 0 ms for the close event or a free slot; on a free slot
// fnFill(slot) fills the slot at m_dwWriteIdx (false: no memory for the frame, the slot goes
// back as free and the frame stays pending), the index moves on and the slot is published by the filled-slot
// semaphore, whose release orders the slot's bytes before the consumer's wait.
template <class TPin, class TFill>
RingPut PutRingFrame(TPin& pin, HANDLE hCloseEvent, TFill&& fnFill) {
    std::lock_guard<std::mutex> lock(pin.m_mtxRing);
    HANDLE ahWait[2] = {hCloseEvent, pin.m_hFreeSlotSema};
    DWORD dwWait = WaitForMultipleObjects(2, ahWait, FALSE, 0);
    if (dwWait == WAIT_OBJECT_0) return RingPut::kClosed;
    if (dwWait == WAIT_TIMEOUT) return RingPut::kFull;
    if (dwWait != WAIT_OBJECT_0 + 1) return RingPut::kFailed;
    DWORD dwSize = RingSizeOf(pin);
    QDX_FRAME_SLOT& stSlot = pin.m_aSlots[pin.m_dwWriteIdx % dwSize];
    if (!fnFill(stSlot)) {
        ReleaseSemaphore(pin.m_hFreeSlotSema, 1, nullptr);
        return RingPut::kNoMemory;
    }
    pin.m_dwWriteIdx = (pin.m_dwWriteIdx + 1) % dwSize;
    ReleaseSemaphore(pin.hPullStreamSema, 1, nullptr);
    if (g_pfnSlotPublished != nullptr) g_pfnSlotPublished(&pin);
    return RingPut::kPut;
}

// Puts the frame's bytes into the slot: a new zeroed block of dwLen + 1,024 bytes (the slot
// owns it and frees it before its next frame). false when the block cannot be had.
bool CopyFrameIntoSlot(QDX_FRAME_SLOT& stSlot, const BYTE* pFrame, DWORD dwLen);

// The consuming side of one fill: answers a lock request, then takes the next slot when the pin
// is unlocked and a frame waits. fnUse(slot) runs while the slot belongs to the streaming
// thread; the slot is freed before this returns, so no slot is held across a blocking deliver.
// kFiller: locked or empty; kFailed: the close event or a failed wait (the fill fails).
template <class TPin, class TUse>
RingTake TakeRingFrame(TPin& pin, HANDLE hCloseEvent, const char* szKind, TUse&& fnUse) {
    AnswerLockRequest(pin, szKind);
    HANDLE ahUnlock[2] = {hCloseEvent, pin.m_hListenUnLockEvent};
    DWORD dwWait = WaitForMultipleObjects(2, ahUnlock, FALSE, 0);
    if (dwWait == WAIT_TIMEOUT) return RingTake::kFiller;
    if (dwWait != WAIT_OBJECT_0 + 1) {
        if (dwWait != WAIT_OBJECT_0)
            WriteLog("???#%d QDXPB CH%d: Wait m_hListenUnLockEvent error. \n", __LINE__, static_cast<int>(pin.m_bChannel));
        return RingTake::kFailed;
    }
    HANDLE ahPull[2] = {hCloseEvent, pin.hPullStreamSema};
    dwWait = WaitForMultipleObjects(2, ahPull, FALSE, 0);
    if (dwWait == WAIT_TIMEOUT) return RingTake::kFiller;
    if (dwWait != WAIT_OBJECT_0 + 1) {
        if (dwWait != WAIT_OBJECT_0)
            WriteLog("???#%d QDXPB CH%d: Wait hPullStreamSema error. \n", __LINE__, static_cast<int>(pin.m_bChannel));
        return RingTake::kFailed;
    }
    DWORD dwSize = RingSizeOf(pin);
    fnUse(pin.m_aSlots[pin.m_dwReadIdx % dwSize]);
    pin.m_dwReadIdx = (pin.m_dwReadIdx + 1) % dwSize;
    ReleaseSemaphore(pin.m_hFreeSlotSema, 1, nullptr);
    return RingTake::kFrame;
}

// Video pin: m_bIndexed 0, m_dwLastIndex 0xFFFFFFFF.
int ResetIndexInfo(CQDXPB_VOutPin& pin);
