// The frame ring of an output pin and its lock handshake: the slots, the write and read
// indices, the free-slot and filled-slot semaphores, the lock request and its acknowledgement,
// the unlock event and the producers' mutex, in one object that each pin holds.
//
// Three kinds of thread meet here:
// - producers (the push loop; later a download's playback-load thread) Put frames, and serve
//   the reset requests of the controllers (ServeResetRequest, then Unlock);
// - the pin's streaming thread Takes frames in its fill, never blocking: it answers a lock
//   request first, then takes a frame only while the pin is unlocked and one waits;
// - controllers (the host's threads) lock the pin (SendLockAndWait, LockAndReset) before the
//   ring is emptied, resized or repositioned.
//
// How the handshake stays sound where the plain protocol races:
// - The streaming thread resets the unlock event before it sets the acknowledgement, so a
//   controller whose wait ended finds the pin locked.
// - A lock request first clears any acknowledgement left from an earlier one, and a request
//   that timed out is withdrawn; if the streaming thread answered in that very moment the pin
//   is locked and the request counts as acknowledged. Lock requests are serialised.
// - The mutex is held by producers for "wait free, fill, release" and by every rebuild and
//   reset, so two producers never take one slot, a reset never runs under a fill, and
//   LockAndReset's test of the lock and its request are one step against a producer's unlock.
// - The semaphores are rebuilt only while the pin is locked: a producer serving a reset checks
//   the lock first.
#pragma once

#include <atomic>
#include <mutex>

#include "filter/frame_slot.h"
#include "platform/kernel.h"
#include "support/log.h"

enum class RingTake {
    kFrame,    // a frame was taken and its slot given back
    kFiller,   // locked, held by the pin's gate, or empty: the fill delivers a filler
    kClosing,  // the close event, seen before the ring was touched (the pin logs its line)
    kFailed,   // the close event while taking, or a failed wait (logged): the fill fails
};
enum class RingPut { kPut, kFull, kClosed, kFailed, kNoMemory };
enum class RingReset {
    kNone,     // no reset asked
    kIgnored,  // asked of an unlocked pin: dropped
    kDone,     // every queued frame dropped; the pin stays locked until the producer unlocks it
    kFailed,   // the semaphores could not be made
};

inline constexpr DWORD kLockWaitMs = 15000;

// The pin's own lines of the handshake.
struct RingTexts {
    const char* szKind;       // "V" or "A", in "... %s_FillBuffer is locked and responded."
    const char* szLockAsked;  // logged when a lock is asked; null for none
    const char* szLockAcked;
    const char* szLockClosing;
    const char* szLockFailed;  // its "#%d" takes the source line
};

class CFrameRing {
public:
    CFrameRing(const CFrameRing&) = delete;
    CFrameRing& operator=(const CFrameRing&) = delete;
    // Frees every slot's buffers, closes the semaphores and both events.
    ~CFrameRing();

    // The events (and, for a ring of fixed size, the semaphores) could be made.
    bool IsConstructed() const;

    // Set-up and teardown, by controllers with the pin locked (or not yet running).
    // n slots in use (at most the capacity); both semaphores made anew, both indices 0. A ring
    // of fixed size keeps its size. 1; 0 when a semaphore could not be made.
    int SetRingSize(DWORD dwSize);
    // Both semaphores closed and zeroed, requests and indices zero, every slot freed and
    // zeroed; a ring of variable size has size 0 until SetRingSize.
    int ClearRing();
    // Drops every queued frame: semaphores made anew at the ring's size, indices 0; slots keep
    // their buffers. 1; 0 when a semaphore could not be made.
    int ResetRingSemaphores();
    // A removed stream's ring: frame buffers freed, semaphores closed, indices 0; the size and
    // the reference frames stay. Only for a locked pin.
    void ReleaseFrames();

    // Lock handshake, by controllers.
    // The request and its bounded wait. 1 acknowledged, or the filter is closing (then the pin
    // is not locked); 0 no acknowledgement within 15,000 ms, or the wait failed.
    int SendLockAndWait(HANDLE hCloseEvent);
    // Locks the pin unless it is locked. true when locked (or the filter is closing).
    bool LockUnlessLocked(HANDLE hCloseEvent);
    // Locks the pin unless it is locked, then asks its producer for a reset. 1; 0 when the lock
    // was not acknowledged.
    int LockAndReset(HANDLE hCloseEvent);
    // 1 locked; 0 not locked, or the test failed.
    int IsLocked() const;
    int Unlock();

    // Producer side.
    // One frame: waits 0 ms for the close event or a free slot; on a free slot fnFill(slot)
    // fills the slot at the write index (false: no memory for the frame, the slot goes back as
    // free and the frame stays pending), the index moves on and the filled-slot semaphore
    // publishes the slot, its release ordering the slot's bytes before the consumer's wait.
    template <class TFill>
    RingPut Put(HANDLE hCloseEvent, TFill&& fnFill);
    // At the start of the producer's pass for the pin.
    RingReset ServeResetRequest();
    // Releases the pin after a reset, unless a controller asked for another reset meanwhile
    // (served in the next pass, with the pin still locked).
    void UnlockUnlessResetAsked();

    // Consumer side, the streaming thread's fill. Answers a lock request; then, with the pin
    // unlocked and fnGate() true, takes the next frame: fnUse(slot) runs while the slot
    // belongs to the streaming thread, which gives it back before this returns, so no slot is
    // held across a blocking deliver. Failure lines name rChannel as it is when written.
    template <class TChannel, class TGate, class TUse>
    RingTake Take(HANDLE hCloseEvent, const TChannel& rChannel, TGate&& fnGate, TUse&& fnUse);
    // The answer to a pending lock request: unlock event reset, then the acknowledgement.
    void AnswerLockRequest();

    // What the pins and tests look at.
    DWORD Capacity() const { return m_dwCapacity; }
    DWORD RingSize() const { return m_dwRingSize; }
    DWORD WriteIndex() const { return m_dwWriteIdx; }
    DWORD ReadIndex() const { return m_dwReadIdx; }
    QDX_FRAME_SLOT& Slot(DWORD dwIndex) { return m_pSlots[dwIndex % m_dwCapacity]; }
    HANDLE FreeSlotSemaphore() const { return m_hFreeSlotSema; }
    HANDLE FilledSlotSemaphore() const { return hPullStreamSema; }
    HANDLE LockAckEvent() const { return m_hListenLockEvent; }
    HANDLE UnlockEvent() const { return m_hListenUnLockEvent; }

    // Tests only: called, when set, the moment a producer has published a slot (the mutex still
    // held), and the moment the streaming thread has set a lock acknowledgement.
    static inline void (*s_pfnSlotPublished)(const CFrameRing* pRing) = nullptr;
    static inline void (*s_pfnLockAnswered)(const CFrameRing* pRing) = nullptr;

    // The handshake's two request bytes, each written by one side and read by the other.
    std::atomic<BYTE> m_bLockRequest{0};   // set by a controller, cleared by the answer
    std::atomic<BYTE> m_bResetRequest{0};  // set by LockAndReset, cleared by the producer

protected:
    // pSlots: the owner's dwCapacity slots, zeroed, living as long as the ring. A ring of fixed
    // size uses them all and makes its semaphores now; otherwise SetRingSize makes them.
    // rbChannel names the channel in the lock lines.
    CFrameRing(QDX_FRAME_SLOT* pSlots, DWORD dwCapacity, bool bFixedSize, const RingTexts& texts,
               const std::atomic<BYTE>& rbChannel);

private:
    bool CreateSemaphores(DWORD dwSize);
    void CloseSemaphores();
    int LogChannel() const { return static_cast<int>(m_rbChannel.load()); }

    QDX_FRAME_SLOT* const m_pSlots;
    const DWORD m_dwCapacity;
    const bool m_bFixedSize;
    const RingTexts m_texts;
    const std::atomic<BYTE>& m_rbChannel;
    DWORD m_dwRingSize = 0;
    DWORD m_dwWriteIdx = 0;                 // next slot the producer fills
    DWORD m_dwReadIdx = 0;                  // next slot the streaming thread takes
    HANDLE m_hFreeSlotSema = nullptr;       // counts free slots, at most size - 1
    HANDLE hPullStreamSema = nullptr;       // counts filled slots, at most size - 1
    HANDLE m_hListenLockEvent = nullptr;    // auto reset: the streaming thread saw a lock request
    HANDLE m_hListenUnLockEvent = nullptr;  // manual reset: signalled = the ring may be consumed
    // Producers hold it for "wait free, fill, release" and for every rebuild or reset.
    std::mutex m_mtxRing;
    // Serialises lock requests: two controllers waiting on one acknowledgement would leave one
    // of them to time out on a pin that is locked.
    std::mutex m_mtxLockWait;
};

// The N slots of a ring, a base of their own so that they are made before the ring and
// outlive its destructor, which frees their buffers.
template <DWORD N>
struct FrameSlotStore {
    QDX_FRAME_SLOT m_aSlots[N] = {};
};

// A ring with its N slots inside.
template <DWORD N>
class CFrameRingOf : private FrameSlotStore<N>, public CFrameRing {
public:
    CFrameRingOf(bool bFixedSize, const RingTexts& texts, const std::atomic<BYTE>& rbChannel)
        : CFrameRing(FrameSlotStore<N>::m_aSlots, N, bFixedSize, texts, rbChannel) {}
};

// Puts the frame's bytes into the slot: a new zeroed block of dwLen + 1,024 bytes (the slot
// owns it and frees it before its next frame). false when the block cannot be had.
bool CopyFrameIntoSlot(QDX_FRAME_SLOT& stSlot, const BYTE* pFrame, DWORD dwLen);

template <class TFill>
RingPut CFrameRing::Put(HANDLE hCloseEvent, TFill&& fnFill) {
    std::lock_guard<std::mutex> lock(m_mtxRing);
    HANDLE ahWait[2] = {hCloseEvent, m_hFreeSlotSema};
    DWORD dwWait = WaitForMultipleObjects(2, ahWait, FALSE, 0);
    if (dwWait == WAIT_OBJECT_0) return RingPut::kClosed;
    if (dwWait == WAIT_TIMEOUT) return RingPut::kFull;
    if (dwWait != WAIT_OBJECT_0 + 1) return RingPut::kFailed;  // no semaphores: the ring is not set up
    QDX_FRAME_SLOT& stSlot = m_pSlots[m_dwWriteIdx % m_dwRingSize];
    if (!fnFill(stSlot)) {
        ReleaseSemaphore(m_hFreeSlotSema, 1, nullptr);
        return RingPut::kNoMemory;
    }
    m_dwWriteIdx = (m_dwWriteIdx + 1) % m_dwRingSize;
    ReleaseSemaphore(hPullStreamSema, 1, nullptr);
    if (s_pfnSlotPublished != nullptr) s_pfnSlotPublished(this);
    return RingPut::kPut;
}

template <class TChannel, class TGate, class TUse>
RingTake CFrameRing::Take(HANDLE hCloseEvent, const TChannel& rChannel, TGate&& fnGate, TUse&& fnUse) {
    AnswerLockRequest();
    HANDLE ahUnlock[2] = {hCloseEvent, m_hListenUnLockEvent};
    DWORD dwWait = WaitForMultipleObjects(2, ahUnlock, FALSE, 0);
    if (dwWait == WAIT_OBJECT_0) return RingTake::kClosing;
    if (dwWait == WAIT_TIMEOUT) return RingTake::kFiller;
    if (dwWait != WAIT_OBJECT_0 + 1) {
        WriteLog("???#%d QDXPB CH%d: Wait m_hListenUnLockEvent error. \n", __LINE__, static_cast<int>(rChannel));
        return RingTake::kFailed;
    }
    if (!fnGate()) return RingTake::kFiller;
    HANDLE ahPull[2] = {hCloseEvent, hPullStreamSema};
    dwWait = WaitForMultipleObjects(2, ahPull, FALSE, 0);
    if (dwWait == WAIT_OBJECT_0) return RingTake::kFailed;
    if (dwWait == WAIT_TIMEOUT) return RingTake::kFiller;
    if (dwWait != WAIT_OBJECT_0 + 1) {
        WriteLog("???#%d QDXPB CH%d: Wait hPullStreamSema error. \n", __LINE__, static_cast<int>(rChannel));
        return RingTake::kFailed;
    }
    // The slot at the read index is the streaming thread's until the free-slot semaphore gives
    // it back.
    fnUse(m_pSlots[m_dwReadIdx % m_dwRingSize]);
    m_dwReadIdx = (m_dwReadIdx + 1) % m_dwRingSize;
    ReleaseSemaphore(m_hFreeSlotSema, 1, nullptr);
    return RingTake::kFrame;
}
