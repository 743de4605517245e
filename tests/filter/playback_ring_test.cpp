// The video pin's own ring operation (ClearRing with its control members), and the stream
// list's slots and links. The ring itself is tested alone in frame_ring_test.cpp.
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
    return pin.m_ring.Put(hClose, [n](QDX_FRAME_SLOT& slot) {
        slot.dwFrameNo = n;
        return CopyFrameIntoSlot(slot, reinterpret_cast<const BYTE*>(&n), sizeof n);
    });
}

TEST(RingOps, ThePinsClearRingAlsoZeroesItsControlMembers) {
    platform::ScopedWaitScale scale(1, 100);  // the unanswered lock below times out in 150 ms
    FilterHolder f;
    CQDXPB_VOutPin& pin = *f->m_apPlayPin[0];
    ASSERT_EQ(pin.m_ring.SetRingSize(30), 1);
    // The pin starts out locked, so it is released by hand before a frame is put.
    pin.m_ring.Unlock();
    ASSERT_EQ(PutNumbered(pin, f->m_hCloseEvent, 7), RingPut::kPut);
    // Values other than zero, so that the checks after ClearRing can tell a cleared member from
    // one never touched.
    pin.m_bOutputFormat = 3;
    pin.m_dwPosIndex = 12;
    // The result 0 is the time-out: without a consumer nobody answers the lock request. ClearRing
    // must then work on a ring whose lock was never confirmed, and no request may be left
    // afterwards.
    ASSERT_EQ(pin.m_ring.SendLockAndWait(f->m_hCloseEvent), 0) << "nobody consumes here";
    EXPECT_EQ(pin.ClearRing(), 1);
    EXPECT_EQ(pin.m_ring.FreeSlotSemaphore(), nullptr);
    EXPECT_EQ(pin.m_ring.FilledSlotSemaphore(), nullptr);
    EXPECT_EQ(pin.m_ring.RingSize(), 0u);
    EXPECT_EQ(pin.m_bOutputFormat, 0);
    EXPECT_EQ(pin.m_dwPosIndex.load(), 0u);
    EXPECT_EQ(pin.m_ring.m_bLockRequest.load(), 0);
    QDX_FRAME_SLOT zero{};
    // Goes over the whole capacity and not just the 30 slots in use, and compares raw bytes, so
    // the buffer pointers must be null again as well.
    for (DWORD i = 0; i < pin.m_ring.Capacity(); ++i)
        EXPECT_EQ(std::memcmp(&pin.m_ring.Slot(i), &zero, sizeof zero), 0);
    EXPECT_EQ(PutNumbered(pin, f->m_hCloseEvent, 8), RingPut::kFailed) << "SetRingSize must come first";
}

// --- Stream list ---------------------------------------------------------------------------

CCHStream* NewStream(DWORD dwChannel) {
    // The caller owns the stream until InsertStream accepts it. After a refusal it is still the
    // caller's to delete, as the tests below do.
    CCHStream* p = new (std::nothrow) CCHStream;
    p->dwChannel = dwChannel;
    return p;
}

// Returns the channels from head to tail and checks on the way that each neighbour points back, so
// a wrong back link fails here even when the order is right.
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
    // Inserted as 3, 1, 2 but walked as 3, 2, 1: a new stream goes in directly behind the head,
    // and the first one stays head.
    EXPECT_EQ(Walk(list), (std::vector<DWORD>{3, 2, 1}));
    EXPECT_EQ(list.pHead->pPrev, nullptr);
    CCHStream* pTaken = NewStream(2);
    EXPECT_EQ(list.InsertStream(pTaken), 0) << "a taken slot";
    delete pTaken;
    EXPECT_EQ(list.dwCount, 3u);
    CCHStream* pAny = NewStream(0);
    ASSERT_EQ(list.InsertStream(pAny), 1);
    EXPECT_EQ(pAny->dwChannel, 4u) << "the lowest free slot, written back";
    // Refused numbers must come back unchanged; 257 is the first above the highest slot.
    for (DWORD v : {0xFFFFFFFFu, 257u}) {
        DWORD dw = v;
        EXPECT_EQ(list.FindFreeSlot(&dw), 0);
        EXPECT_EQ(dw, v);
    }
    DWORD dw = 0;
    // Finding a slot does not reserve it: 5 is only reported, and the list still holds four
    // streams.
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
    // Slot 1 was valid but has just been emptied, while 0 and 257 lie outside the range; the
    // answer is 0 in each case.
    for (DWORD s : {0u, 1u, 257u}) EXPECT_EQ(list.RemoveStream(s), 0) << "slot " << s;
    EXPECT_EQ(list.RemoveAllStreams(), 1);
    EXPECT_EQ(list.dwCount, 0u);
    // Clearing a list that is already empty still counts as success.
    EXPECT_EQ(list.RemoveAllStreams(), 1);
}

TEST(StreamList, TheTwoHundredAndFiftySeventhStreamIsRefused) {
    CCHStreamList list;
    for (DWORD s = 1; s <= 256; ++s) ASSERT_EQ(list.InsertStream(NewStream(s)), 1);
    // Channel 0 leaves the choice to the list, so this refusal comes from the lack of a free slot
    // and not from a bad number.
    CCHStream* p = NewStream(0);
    EXPECT_EQ(list.InsertStream(p), 0);
    delete p;
    DWORD dw = 0;
    EXPECT_EQ(list.FindFreeSlot(&dw), 0);
}

}  // namespace
