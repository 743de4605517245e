// The frame ring on its own, as the producers, the controllers and the pins' fills call it: no
// filter and no pin, a close event of the test's own.
#include "filter/frame_ring.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "platform/test_hooks.h"

namespace {

constexpr RingTexts kTexts = {
    "V", "QDXPB CH%d: Send lock and wait V_FillBuffer. \n", "QDXPB CH%d: V_FillBuffer is locked and responded ok. \n",
    "QDXPB CH%d: QDXPB_Stop() get m_hCloseEvent. \n", "???#%d QDXPB CH%d: Wait m_hListenLockEvent error. \n"};

// A ring of the video pins' capacity (variable size) or of the audio pin's (fixed at 10).
struct TestRing {
    explicit TestRing(bool bFixed) : pRing(bFixed ? static_cast<CFrameRing*>(&audio) : &video) {}
    ~TestRing() { CloseHandle(hClose); }
    CFrameRing* operator->() { return pRing; }
    CFrameRing& operator*() { return *pRing; }

    std::atomic<BYTE> bChannel{1};
    CFrameRingOf<50> video{false, kTexts, bChannel};
    CFrameRingOf<10> audio{true, kTexts, bChannel};
    CFrameRing* pRing;
    HANDLE hClose = CreateEvent(nullptr, TRUE, FALSE, nullptr);
};

// Puts a frame whose bytes are its number.
RingPut PutNumbered(CFrameRing& ring, HANDLE hClose, DWORD n) {
    return ring.Put(hClose, [n](QDX_FRAME_SLOT& slot) {
        slot.dwFrameNo = n;
        return CopyFrameIntoSlot(slot, reinterpret_cast<const BYTE*>(&n), sizeof n);
    });
}

// One take with no gate of a pin's own; the frame numbers taken go to *pOut.
RingTake TakeOne(CFrameRing& ring, HANDLE hClose, std::vector<DWORD>* pOut = nullptr) {
    BYTE bChannel = 1;
    return ring.Take(
        hClose, bChannel, [] { return true; },
        [pOut](QDX_FRAME_SLOT& slot) {
            DWORD v = 0;
            std::memcpy(&v, slot.pFrameBuf, sizeof v);
            EXPECT_EQ(v, slot.dwFrameNo) << "the bytes put travel with the slot";
            if (pOut != nullptr) pOut->push_back(slot.dwFrameNo);
        });
}

struct RingCase {
    bool bFixed;
    DWORD dwSize;
};

class Ring : public ::testing::TestWithParam<RingCase> {};

TEST_P(Ring, HoldsSizeLessOneFramesWrapsAndResets) {
    const RingCase c = GetParam();
    TestRing r(c.bFixed);
    if (!c.bFixed) {
        ASSERT_EQ(r->SetRingSize(c.dwSize), 1);
    }
    ASSERT_EQ(r->RingSize(), c.dwSize);
    r->Unlock();
    DWORD n = 1;
    while (PutNumbered(*r, r.hClose, n) == RingPut::kPut) ++n;
    EXPECT_EQ(n - 1, c.dwSize - 1) << "at most size - 1 frames wait";
    EXPECT_EQ(PutNumbered(*r, r.hClose, n), RingPut::kFull) << "the next frame stays pending";
    // Indices wrap: three rounds of the ring, every frame in order.
    std::vector<DWORD> got;
    DWORD dwNext = n;
    for (DWORD i = 0; i < 3 * c.dwSize; ++i) {
        ASSERT_EQ(TakeOne(*r, r.hClose, &got), RingTake::kFrame);
        ASSERT_EQ(PutNumbered(*r, r.hClose, dwNext++), RingPut::kPut);
        EXPECT_LT(r->WriteIndex(), c.dwSize);
        EXPECT_LT(r->ReadIndex(), c.dwSize);
    }
    for (DWORD i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], i + 1);
    // A reset drops the queued frames: the next take is a filler, the next frame lands in slot 0.
    EXPECT_EQ(r->ResetRingSemaphores(), 1);
    EXPECT_EQ(TakeOne(*r, r.hClose), RingTake::kFiller);
    EXPECT_EQ(PutNumbered(*r, r.hClose, 999), RingPut::kPut);
    EXPECT_EQ(r->Slot(0).dwFrameNo, 999u);
    EXPECT_EQ(r->WriteIndex(), 1u);
    got.clear();
    EXPECT_EQ(TakeOne(*r, r.hClose, &got), RingTake::kFrame);
    EXPECT_EQ(got.at(0), 999u);
}

INSTANTIATE_TEST_SUITE_P(Sizes, Ring, ::testing::Values(RingCase{false, 30}, RingCase{false, 50}, RingCase{true, 10}));

TEST(RingOps, ClearRingLeavesNoSemaphoresAndZeroSlotsAndAFixedRingItsSize) {
    for (bool bFixed : {false, true}) {
        SCOPED_TRACE(bFixed ? "fixed" : "variable");
        TestRing r(bFixed);
        if (!bFixed) {
            ASSERT_EQ(r->SetRingSize(30), 1);
        }
        r->Unlock();
        ASSERT_EQ(PutNumbered(*r, r.hClose, 7), RingPut::kPut);
        r->m_bLockRequest = 1;
        r->m_bResetRequest = 1;
        EXPECT_EQ(r->ClearRing(), 1);
        EXPECT_EQ(r->FreeSlotSemaphore(), nullptr);
        EXPECT_EQ(r->FilledSlotSemaphore(), nullptr);
        EXPECT_EQ(r->RingSize(), bFixed ? 10u : 0u);
        EXPECT_EQ(r->m_bLockRequest.load(), 0);
        EXPECT_EQ(r->m_bResetRequest.load(), 0);
        QDX_FRAME_SLOT zero{};
        for (DWORD i = 0; i < r->Capacity(); ++i) EXPECT_EQ(std::memcmp(&r->Slot(i), &zero, sizeof zero), 0);
        EXPECT_EQ(PutNumbered(*r, r.hClose, 8), RingPut::kFailed) << "the semaphores must be made first";
        EXPECT_EQ(r->ResetRingSemaphores(), bFixed ? 1 : 0) << "a fixed ring remakes them at its size";
    }
}

TEST(RingOps, EveryFrameIsFollowedByOneThousandAndTwentyFourZeroBytes) {
    for (DWORD dwLen : {0u, 1u, 5000u}) {
        QDX_FRAME_SLOT slot{};
        std::vector<BYTE> frame(dwLen, 0xAB);
        ASSERT_TRUE(CopyFrameIntoSlot(slot, frame.data(), dwLen));
        ASSERT_NE(slot.pFrameBuf, nullptr);
        EXPECT_EQ(slot.dwFrameLen, dwLen);
        for (DWORD i = 0; i < dwLen; ++i) ASSERT_EQ(slot.pFrameBuf[i], 0xAB);
        for (DWORD i = dwLen; i < dwLen + 1024; ++i) ASSERT_EQ(slot.pFrameBuf[i], 0) << i;
        ClearFrameSlot(slot);
    }
    QDX_FRAME_SLOT slot{};
    EXPECT_FALSE(CopyFrameIntoSlot(slot, nullptr, 0xFFFFFF00u)) << "the size would wrap";
    EXPECT_EQ(slot.pFrameBuf, nullptr);
}

TEST(RingOps, AFrameWithoutMemoryGivesItsSlotBackAndStaysPending) {
    TestRing r(false);
    ASSERT_EQ(r->SetRingSize(30), 1);
    r->Unlock();
    EXPECT_EQ(r->Put(r.hClose, [](QDX_FRAME_SLOT&) { return false; }), RingPut::kNoMemory);
    EXPECT_EQ(r->WriteIndex(), 0u);
    EXPECT_EQ(TakeOne(*r, r.hClose), RingTake::kFiller) << "nothing was published";
    DWORD n = 1;
    while (PutNumbered(*r, r.hClose, n) == RingPut::kPut) ++n;
    EXPECT_EQ(n - 1, 29u) << "the slot went back as free";
}

TEST(Handshake, LockAndResetOfALockedPinOnlySetsTheRequest) {
    TestRing r(false);
    EXPECT_EQ(r->IsLocked(), 1) << "a new ring is locked";
    EXPECT_EQ(r->LockAndReset(r.hClose), 1);
    EXPECT_EQ(r->m_bResetRequest.load(), 1);
    EXPECT_EQ(r->m_bLockRequest.load(), 0);
}

TEST(Handshake, ATimedOutRequestLeavesNoAcknowledgementBehind) {
    platform::ScopedWaitScale scale(1, 1000);
    TestRing r(false);
    ASSERT_EQ(r->SetRingSize(30), 1);
    r->Unlock();
    EXPECT_EQ(r->SendLockAndWait(r.hClose), 0) << "no fill runs";
    EXPECT_EQ(r->m_bLockRequest.load(), 0) << "the request is withdrawn";
    // The late fill no longer answers, the pin stays unlocked and consumes.
    ASSERT_EQ(PutNumbered(*r, r.hClose, 1), RingPut::kPut);
    EXPECT_EQ(TakeOne(*r, r.hClose), RingTake::kFrame);
    EXPECT_EQ(r->IsLocked(), 0);
    // An acknowledgement left signalled does not answer a later request.
    SetEvent(r->LockAckEvent());
    EXPECT_EQ(r->SendLockAndWait(r.hClose), 0);
    // A fill after a pending request answers it exactly once and leaves the pin locked.
    r->m_bLockRequest = 1;
    EXPECT_EQ(TakeOne(*r, r.hClose), RingTake::kFiller);
    EXPECT_EQ(r->IsLocked(), 1);
    EXPECT_EQ(WaitForSingleObject(r->LockAckEvent(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(TakeOne(*r, r.hClose), RingTake::kFiller);
    EXPECT_EQ(WaitForSingleObject(r->LockAckEvent(), 0), WAIT_TIMEOUT);
}

TEST(Handshake, ClosingAnswersALockAndAFailedTestCountsAsUnlocked) {
    TestRing r(true);
    SetEvent(r.hClose);
    r->Unlock();
    EXPECT_EQ(r->SendLockAndWait(r.hClose), 1) << "closing: no acknowledgement needed";
    EXPECT_EQ(r->IsLocked(), 0) << "and the pin is not locked by it";
    EXPECT_EQ(TakeOne(*r, r.hClose), RingTake::kClosing) << "a fill ends once closing";
    ResetEvent(r->UnlockEvent());
    platform::FailNextWait(r->UnlockEvent());
    EXPECT_EQ(r->IsLocked(), 0);
    EXPECT_EQ(r->IsLocked(), 1);
}

// The moment the acknowledgement is set, what a controller woken by it would find.
const CFrameRing* g_pWatched = nullptr;
int g_nLockedAtAnswer = -1;
void SeeLockAtAnswer(const CFrameRing* pRing) {
    if (pRing == g_pWatched) g_nLockedAtAnswer = pRing->IsLocked();
}

TEST(Handshake, TheAcknowledgementComesOnlyOnceThePinIsLocked) {
    // A controller whose wait ends may rebuild the ring at once: the streaming thread must be
    // off the ring by then, so the unlock event is reset before the acknowledgement is set.
    TestRing r(false);
    ASSERT_EQ(r->SetRingSize(30), 1);
    r->Unlock();
    ASSERT_EQ(PutNumbered(*r, r.hClose, 1), RingPut::kPut);
    g_pWatched = &*r;
    g_nLockedAtAnswer = -1;
    CFrameRing::s_pfnLockAnswered = &SeeLockAtAnswer;
    r->m_bLockRequest = 1;
    EXPECT_EQ(TakeOne(*r, r.hClose), RingTake::kFiller) << "the answering fill leaves the ring alone";
    CFrameRing::s_pfnLockAnswered = nullptr;
    g_pWatched = nullptr;
    EXPECT_EQ(g_nLockedAtAnswer, 1);
    EXPECT_EQ(WaitForSingleObject(r->LockAckEvent(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(r->FilledSlotSemaphore(), 0), WAIT_OBJECT_0) << "the frame still waits";
}

TEST(Handshake, AControllerLocksAgainstAStreamingThreadAndAProducerServesItsReset) {
    // The three sides on their own threads: the controller's LockAndReset returns with the pin
    // locked and the reset asked; the producer serves it, which empties the ring, and unlocks.
    TestRing r(false);
    ASSERT_EQ(r->SetRingSize(30), 1);
    r->Unlock();
    for (DWORD n = 1; n <= 5; ++n) ASSERT_EQ(PutNumbered(*r, r.hClose, n), RingPut::kPut);
    std::atomic<bool> bStop{false};
    std::atomic<int> nFrames{0};
    std::thread consumer([&] {
        while (!bStop) {
            BYTE bChannel = 1;
            // Takes one frame, then answers and sends fillers.
            r->Take(
                r.hClose, bChannel, [&] { return nFrames == 0; }, [&](QDX_FRAME_SLOT&) { ++nFrames; });
            std::this_thread::yield();
        }
    });
    EXPECT_EQ(r->LockAndReset(r.hClose), 1);
    EXPECT_EQ(r->IsLocked(), 1);
    EXPECT_EQ(r->m_bResetRequest.load(), 1);
    EXPECT_EQ(r->ServeResetRequest(), RingReset::kDone);
    EXPECT_EQ(r->ServeResetRequest(), RingReset::kNone) << "served once";
    EXPECT_EQ(WaitForSingleObject(r->FilledSlotSemaphore(), 0), WAIT_TIMEOUT) << "the queued frames are gone";
    r->UnlockUnlessResetAsked();
    EXPECT_EQ(r->IsLocked(), 0);
    bStop = true;
    consumer.join();
    // A reset asked of an unlocked pin is dropped, and the ring kept.
    ASSERT_EQ(PutNumbered(*r, r.hClose, 6), RingPut::kPut);
    r->m_bResetRequest = 1;
    EXPECT_EQ(r->ServeResetRequest(), RingReset::kIgnored);
    EXPECT_EQ(r->m_bResetRequest.load(), 0);
    EXPECT_EQ(WaitForSingleObject(r->FilledSlotSemaphore(), 0), WAIT_OBJECT_0);
}

TEST(Handshake, AnUnlockAfterAResetWaitsWhenAnotherResetWasAsked) {
    TestRing r(false);
    ASSERT_EQ(r->SetRingSize(30), 1);
    r->m_bResetRequest = 1;
    r->UnlockUnlessResetAsked();
    EXPECT_EQ(r->IsLocked(), 1) << "the next pass serves that reset, the pin still locked";
    r->m_bResetRequest = 0;
    r->UnlockUnlessResetAsked();
    EXPECT_EQ(r->IsLocked(), 0);
}

}  // namespace
