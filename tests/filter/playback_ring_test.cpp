// Ring operations and the lock handshake, called directly as the producers, the controllers and
// the pins' fills call them; and the stream list's slots and links.
#include <gtest/gtest.h>

#include <cstring>

#include "filter/stream_list.h"
#include "platform/test_hooks.h"
#include "playback_fixture.h"

using namespace playback_test;

namespace {

// Puts a frame whose bytes are its number.
template <class TPin>
RingPut PutNumbered(TPin& pin, HANDLE hClose, DWORD n) {
    return PutRingFrame(pin, hClose, [n](QDX_FRAME_SLOT& slot) {
        slot.dwFrameNo = n;
        return CopyFrameIntoSlot(slot, reinterpret_cast<const BYTE*>(&n), sizeof n);
    });
}

struct RingCase {
    bool bAudio;
    DWORD dwSize;
};

class Ring : public ::testing::TestWithParam<RingCase> {};

template <class TPin>
void CheckRing(TPin& pin, HANDLE hClose, DWORD dwSize) {
    Unlock(pin);
    DWORD n = 1;
    while (PutNumbered(pin, hClose, n) == RingPut::kPut) ++n;
    EXPECT_EQ(n - 1, dwSize - 1) << "at most size - 1 frames wait";
    EXPECT_EQ(PutNumbered(pin, hClose, n), RingPut::kFull) << "the next frame stays pending";
    // Indices wrap: three rounds of the ring, every frame in order.
    std::vector<TakenFrame> got;
    DWORD dwNext = n;
    for (DWORD i = 0; i < 3 * dwSize; ++i) {
        ASSERT_EQ(TakeOne(pin, hClose, &got), RingTake::kFrame);
        ASSERT_EQ(PutNumbered(pin, hClose, dwNext++), RingPut::kPut);
        EXPECT_LT(pin.m_dwWriteIdx, dwSize);
        EXPECT_LT(pin.m_dwReadIdx, dwSize);
    }
    for (DWORD i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].dwFrameNo, i + 1);
        DWORD v = 0;
        std::memcpy(&v, got[i].bytes.data(), 4);
        EXPECT_EQ(v, i + 1);
    }
    // A reset drops the queued frames: the next take is a filler, the next frame lands in slot 0.
    EXPECT_EQ(ResetRingSemaphores(pin), 1);
    EXPECT_EQ(TakeOne(pin, hClose, nullptr), RingTake::kFiller);
    EXPECT_EQ(PutNumbered(pin, hClose, 999), RingPut::kPut);
    EXPECT_EQ(pin.m_aSlots[0].dwFrameNo, 999u);
    EXPECT_EQ(pin.m_dwWriteIdx, 1u);
    got.clear();
    EXPECT_EQ(TakeOne(pin, hClose, &got), RingTake::kFrame);
    EXPECT_EQ(got.at(0).dwFrameNo, 999u);
}

TEST_P(Ring, HoldsSizeLessOneFramesWrapsAndResets) {
    const RingCase c = GetParam();
    FilterHolder f;
    if (c.bAudio) {
        ASSERT_NE(f->m_pAudioPin, nullptr);
        CheckRing(*f->m_pAudioPin, f->m_hCloseEvent, c.dwSize);
    } else {
        CQDXPB_VOutPin& pin = *f->m_apPlayPin[0];
        ASSERT_EQ(SetRingSize(pin, c.dwSize), 1);
        CheckRing(pin, f->m_hCloseEvent, c.dwSize);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, Ring, ::testing::Values(RingCase{false, 30}, RingCase{false, 50}, RingCase{true, 10}));

TEST(RingOps, ClearRingLeavesNoSemaphoresNoSizeAndZeroSlots) {
    platform::ScopedWaitScale scale(1, 100);  // the unanswered lock below times out in 150 ms
    FilterHolder f;
    CQDXPB_VOutPin& pin = *f->m_apPlayPin[0];
    ASSERT_EQ(SetRingSize(pin, 30), 1);
    Unlock(pin);
    ASSERT_EQ(PutNumbered(pin, f->m_hCloseEvent, 7), RingPut::kPut);
    pin.m_bOutputFormat = 3;
    pin.m_dwPosIndex = 12;
    ASSERT_EQ(SendLockAndWait(pin, f->m_hCloseEvent), 0) << "nobody consumes here";
    EXPECT_EQ(ClearRing(pin), 1);
    EXPECT_EQ(pin.m_hFreeSlotSema, nullptr);
    EXPECT_EQ(pin.hPullStreamSema, nullptr);
    EXPECT_EQ(pin.m_dwRingSize, 0u);
    EXPECT_EQ(pin.m_bOutputFormat, 0);
    EXPECT_EQ(pin.m_dwPosIndex.load(), 0u);
    EXPECT_EQ(pin.m_bLockRequest.load(), 0);
    QDX_FRAME_SLOT zero{};
    for (const QDX_FRAME_SLOT& slot : pin.m_aSlots) EXPECT_EQ(std::memcmp(&slot, &zero, sizeof zero), 0);
    EXPECT_EQ(PutNumbered(pin, f->m_hCloseEvent, 8), RingPut::kFailed) << "SetRingSize must come first";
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

TEST(Handshake, LockAndResetOfALockedPinOnlySetsTheRequest) {
    FilterHolder f;
    CQDXPB_VOutPin& pin = *f->m_apPlayPin[0];
    EXPECT_EQ(IsLocked(pin), 1) << "a new pin is locked";
    EXPECT_EQ(LockAndReset(pin, f->m_hCloseEvent), 1);
    EXPECT_EQ(pin.m_bResetRequest.load(), 1);
    EXPECT_EQ(pin.m_bLockRequest.load(), 0);
}

TEST(Handshake, ATimedOutRequestLeavesNoAcknowledgementBehind) {
    platform::ScopedWaitScale scale(1, 1000);
    FilterHolder f;
    CQDXPB_VOutPin& pin = *f->m_apPlayPin[0];
    ASSERT_EQ(SetRingSize(pin, 30), 1);
    Unlock(pin);
    EXPECT_EQ(SendLockAndWait(pin, f->m_hCloseEvent), 0) << "no fill runs";
    EXPECT_EQ(pin.m_bLockRequest.load(), 0) << "the request is withdrawn";
    // The late fill no longer answers, the pin stays unlocked and consumes.
    ASSERT_EQ(PutNumbered(pin, f->m_hCloseEvent, 1), RingPut::kPut);
    EXPECT_EQ(TakeOne(pin, f->m_hCloseEvent, nullptr), RingTake::kFrame);
    EXPECT_EQ(IsLocked(pin), 0);
    // An acknowledgement left signalled does not answer a later request.
    SetEvent(pin.m_hListenLockEvent);
    EXPECT_EQ(SendLockAndWait(pin, f->m_hCloseEvent), 0);
    // A fill after a pending request answers it exactly once and leaves the pin locked.
    pin.m_bLockRequest = 1;
    EXPECT_EQ(TakeOne(pin, f->m_hCloseEvent, nullptr), RingTake::kFiller);
    EXPECT_EQ(IsLocked(pin), 1);
    EXPECT_EQ(WaitForSingleObject(pin.m_hListenLockEvent, 0), WAIT_OBJECT_0);
    EXPECT_EQ(TakeOne(pin, f->m_hCloseEvent, nullptr), RingTake::kFiller);
    EXPECT_EQ(WaitForSingleObject(pin.m_hListenLockEvent, 0), WAIT_TIMEOUT);
}

TEST(Handshake, ClosingAnswersALockAndAFailedTestCountsAsUnlocked) {
    FilterHolder f;
    CQDXPB_AOutPin& pin = *f->m_pAudioPin;
    HANDLE hClose = CreateEvent(nullptr, TRUE, TRUE, nullptr);
    Unlock(pin);
    EXPECT_EQ(SendLockAndWait(pin, hClose), 1) << "closing: no acknowledgement needed";
    EXPECT_EQ(IsLocked(pin), 0) << "and the pin is not locked by it";
    EXPECT_EQ(TakeOne(pin, hClose, nullptr), RingTake::kFailed) << "a fill fails once closing";
    CloseHandle(hClose);
    ResetEvent(pin.m_hListenUnLockEvent);
    platform::FailNextWait(pin.m_hListenUnLockEvent);
    EXPECT_EQ(IsLocked(pin), 0);
    EXPECT_EQ(IsLocked(pin), 1);
}

// --- Stream list ---------------------------------------------------------------------------

CCHStream* NewStream(DWORD dwChannel) {
    CCHStream* p = new (std::nothrow) CCHStream;
    p->dwChannel = dwChannel;
    return p;
}

std::vector<DWORD> Walk(const CCHStreamList& list) {
    std::vector<DWORD> v;
    for (const CCHStream* p = list.pHead; p != nullptr; p = p->pNext) {
        if (p->pNext != nullptr) {
            EXPECT_EQ(p->pNext->pPrev, p);
        }
        v.push_back(p->dwChannel);
    }
    return v;
}

TEST(StreamList, SlotsAndLinks) {
    CCHStreamList list;
    ASSERT_EQ(list.InsertStream(NewStream(3)), 1);
    ASSERT_EQ(list.InsertStream(NewStream(1)), 1);
    ASSERT_EQ(list.InsertStream(NewStream(2)), 1);
    EXPECT_EQ(Walk(list), (std::vector<DWORD>{3, 2, 1}));
    EXPECT_EQ(list.pHead->pPrev, nullptr);
    CCHStream* pTaken = NewStream(2);
    EXPECT_EQ(list.InsertStream(pTaken), 0) << "a taken slot";
    delete pTaken;
    EXPECT_EQ(list.dwCount, 3u);
    CCHStream* pAny = NewStream(0);
    ASSERT_EQ(list.InsertStream(pAny), 1);
    EXPECT_EQ(pAny->dwChannel, 4u) << "the lowest free slot, written back";
    for (DWORD v : {0xFFFFFFFFu, 257u}) {
        DWORD dw = v;
        EXPECT_EQ(list.FindFreeSlot(&dw), 0);
        EXPECT_EQ(dw, v);
    }
    DWORD dw = 0;
    EXPECT_EQ(list.FindFreeSlot(&dw), 1);
    EXPECT_EQ(dw, 5u);
    // Walk 3, 4, 2, 1: remove a middle one, the head, the tail.
    EXPECT_EQ(list.RemoveStream(2), 1);
    EXPECT_EQ(Walk(list), (std::vector<DWORD>{3, 4, 1}));
    EXPECT_EQ(list.RemoveStream(3), 1);
    EXPECT_EQ(Walk(list), (std::vector<DWORD>{4, 1}));
    EXPECT_EQ(list.pHead->pPrev, nullptr);
    EXPECT_EQ(list.RemoveStream(1), 1);
    EXPECT_EQ(Walk(list), (std::vector<DWORD>{4}));
    for (DWORD s : {0u, 1u, 257u}) EXPECT_EQ(list.RemoveStream(s), 0) << "slot " << s;
    EXPECT_EQ(list.RemoveAllStreams(), 1);
    EXPECT_EQ(list.dwCount, 0u);
    EXPECT_EQ(list.RemoveAllStreams(), 1);
}

TEST(StreamList, TheTwoHundredAndFiftySeventhStreamIsRefused) {
    CCHStreamList list;
    for (DWORD s = 1; s <= 256; ++s) ASSERT_EQ(list.InsertStream(NewStream(s)), 1);
    CCHStream* p = NewStream(0);
    EXPECT_EQ(list.InsertStream(p), 0);
    delete p;
    DWORD dw = 0;
    EXPECT_EQ(list.FindFreeSlot(&dw), 0);
}

}  // namespace
