/*
 * Calls FillBuffer on the pins directly, on the test's own thread, with samples from an allocator
 * that the fixture owns. No graph is connected and no streaming thread runs, so a test can set a
 * pin's events and request flags itself and see exactly what one fill does with them. The cases
 * cover the fillers of a locked pin, the answer to a lock request, and the failures on closing or
 * on a broken wait. The allocator has a single buffer, so a sample must be released before the
 * next one is fetched.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "platform/test_hooks.h"
#include "tests/filter/filter_fixture.h"

namespace {

// Samples of the pins' sizes, from an allocator of our own.
class PinFillTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_pAlloc = new CMemAllocator(L"test", nullptr, nullptr);
        // A new allocator starts with a count of zero. This takes the fixture's reference, which
        // the Release in TearDown gives back to delete the object.
        m_pAlloc->NonDelegatingAddRef();
        // One buffer of a whole video picture, alignment 1, no prefix. It is also large enough for
        // the audio filler.
        ALLOCATOR_PROPERTIES req{1, CQDXPB_VOutPin::kImageSize, 1, 0}, actual{};
        ASSERT_EQ(m_pAlloc->SetProperties(&req, &actual), S_OK);
        ASSERT_EQ(m_pAlloc->Commit(), S_OK);
    }
    void TearDown() override {
        m_pAlloc->Release();
        EXPECT_EQ(dshow::ThreadCount(), 0);
    }
    // The caller owns the returned reference. With the only buffer still out, GetBuffer would
    // block, since no flag forbids waiting.
    IMediaSample* Sample() {
        IMediaSample* p = nullptr;
        EXPECT_EQ(m_pAlloc->GetBuffer(&p, nullptr, nullptr, 0), S_OK);
        return p;
    }
    CMemAllocator* m_pAlloc = nullptr;
};

TEST_F(PinFillTest, NewPinsStartLockedWithTheirRingState) {
    CreatedFilter f;
    for (CQDXPB_VOutPin* pPin : f.pFilter->m_apPlayPin) {
        EXPECT_EQ(WaitForSingleObject(pPin->m_ring.UnlockEvent(), 0), WAIT_TIMEOUT) << "locked";
        EXPECT_EQ(WaitForSingleObject(pPin->m_ring.LockAckEvent(), 0), WAIT_TIMEOUT);
        EXPECT_EQ(pPin->m_ring.FreeSlotSemaphore(), nullptr) << "no semaphores before the ring is sized";
        EXPECT_EQ(pPin->m_ring.FilledSlotSemaphore(), nullptr);
        EXPECT_EQ(pPin->m_ring.RingSize(), 0u);
        EXPECT_EQ(pPin->m_bOutputFormat, 1);
        EXPECT_EQ(pPin->m_rtStop, 0);
        // Slot 49 is the last one of a video ring of 50, so the slots are reachable and empty
        // before a size is set.
        EXPECT_EQ(pPin->m_ring.Slot(49).pFrameBuf, nullptr);
    }
    CQDXPB_AOutPin* pAudio = f.pFilter->m_pAudioPin;
    EXPECT_EQ(WaitForSingleObject(pAudio->m_ring.UnlockEvent(), 0), WAIT_TIMEOUT);
    // The audio ring has its semaphores from the start: 9 free slots, none filled.
    int nFree = 0;
    while (WaitForSingleObject(pAudio->m_ring.FreeSlotSemaphore(), 0) == WAIT_OBJECT_0) ++nFree;
    // The loop drained the semaphore to count it. Nine is one less than the ring's 10 slots,
    // because one slot stays unused.
    EXPECT_EQ(nFree, 9);
    EXPECT_EQ(WaitForSingleObject(pAudio->m_ring.FilledSlotSemaphore(), 0), WAIT_TIMEOUT);
    // A release that would pass the maximum fails as a whole and adds nothing.
    EXPECT_EQ(ReleaseSemaphore(pAudio->m_ring.FilledSlotSemaphore(), 10, nullptr), FALSE) << "maximum 9";
    EXPECT_EQ(WaitForSingleObject(pAudio->m_hCallbackGuard, 0), WAIT_OBJECT_0) << "created signalled";
}

TEST_F(PinFillTest, LockedVideoPinDeliversFillersThatMoveOn200ms) {
    CreatedFilter f;
    CQDXPB_VOutPin* pPin = f.pFilter->m_apPlayPin[2];
    for (int i = 0; i < 3; ++i) {
        IMediaSample* pSample = Sample();
        ASSERT_EQ(pPin->FillBuffer(pSample), S_OK);
        REFERENCE_TIME t0 = -1, t1 = -1;
        ASSERT_EQ(pSample->GetTime(&t0, &t1), S_OK);
        // Times are in units of 100 ns, so 200 ms are 2,000,000. The third filler (i = 2) runs
        // from 4,000,000 to 6,000,000, and each one starts where the last ended.
        EXPECT_EQ(t0, i * 2000000LL);
        EXPECT_EQ(t1, (i + 1) * 2000000LL);
        EXPECT_EQ(pSample->GetActualDataLength(), 0) << "contents and length stay";
        EXPECT_EQ(pSample->IsSyncPoint(), S_FALSE);
        EXPECT_EQ(pSample->IsDiscontinuity(), S_FALSE);
        pSample->Release();
    }
    EXPECT_EQ(pPin->FillBuffer(nullptr), E_POINTER);
}

TEST_F(PinFillTest, FillAnswersALockRequest) {
    CreatedFilter f;
    for (CSourceStream* pAny : {static_cast<CSourceStream*>(f.pFilter->m_apDownloadPin[0]),
                                static_cast<CSourceStream*>(f.pFilter->m_pAudioPin)}) {
        // Exactly one of the two casts gives a non-null pointer. The choices below use that to
        // pick the ring of the right pin class.
        auto* pVideo = dynamic_cast<CQDXPB_VOutPin*>(pAny);
        auto* pAudio = dynamic_cast<CQDXPB_AOutPin*>(pAny);
        // A reference, so that the store below reaches the pin's own flag and the later check sees
        // the fill clear it.
        std::atomic<BYTE>& bRequest = pVideo != nullptr ? pVideo->m_ring.m_bLockRequest : pAudio->m_ring.m_bLockRequest;
        HANDLE hLock = pVideo != nullptr ? pVideo->m_ring.LockAckEvent() : pAudio->m_ring.LockAckEvent();
        HANDLE hUnlock = pVideo != nullptr ? pVideo->m_ring.UnlockEvent() : pAudio->m_ring.UnlockEvent();
        SetEvent(hUnlock);  // as if a channel had unlocked it
        bRequest = 1;
        LogCapture log;
        IMediaSample* pSample = Sample();
        EXPECT_EQ(pAny->FillBuffer(pSample), S_OK);
        pSample->Release();
        EXPECT_EQ(bRequest, 0);
        EXPECT_EQ(WaitForSingleObject(hLock, 0), WAIT_OBJECT_0) << "acknowledged";
        EXPECT_EQ(WaitForSingleObject(hUnlock, 0), WAIT_TIMEOUT) << "locked now";
        // Download pin 0 logs as CH1 because its channel byte is 1; the audio pin logs as CH0.
        EXPECT_TRUE(log.Contains(pVideo != nullptr ? "QDXPB CH1: V_FillBuffer is locked and responded. \n"
                                                   : "QDXPB CH0: A_FillBuffer is locked and responded. \n"));
    }
}

TEST_F(PinFillTest, AudioFillerIs2048SilentBytesMarkedWithoutTimes) {
    CreatedFilter f;
    IMediaSample* pSample = Sample();
    BYTE* p = nullptr;
    pSample->GetPointer(&p);
    // A pattern that differs from silence, so any byte the fill leaves alone shows up in the loop
    // at the end.
    std::memset(p, 0x5a, static_cast<size_t>(pSample->GetSize()));
    ASSERT_EQ(f.pFilter->m_pAudioPin->FillBuffer(pSample), S_OK);
    // The valid length is 2,048 although the whole buffer is overwritten; at 8,000 bytes a second
    // that is 256 ms of sound.
    EXPECT_EQ(pSample->GetActualDataLength(), 2048);
    REFERENCE_TIME t0, t1;
    EXPECT_EQ(pSample->GetTime(&t0, &t1), VFW_E_SAMPLE_TIME_NOT_SET);
    EXPECT_EQ(pSample->IsSyncPoint(), S_OK);
    EXPECT_EQ(pSample->IsDiscontinuity(), S_OK);
    EXPECT_EQ(pSample->IsPreroll(), S_OK);
    // The announced format is 8-bit unsigned PCM, whose silence is 0x80.
    for (LONG i = 0; i < pSample->GetSize(); ++i) ASSERT_EQ(p[i], 0x80) << "whole buffer silenced, at " << i;
    pSample->Release();
}

TEST_F(PinFillTest, FillsFailOnceTheFilterCloses) {
    CreatedFilter f;
    // Exit comes first, so both fills find the close event signalled and return E_FAIL instead of
    // a filler.
    ASSERT_EQ(f.pControl->Exit(), 1);
    LogCapture log;
    for (CSourceStream* pPin : {static_cast<CSourceStream*>(f.pFilter->m_apPlayPin[15]),
                                static_cast<CSourceStream*>(f.pFilter->m_pAudioPin)}) {
        IMediaSample* pSample = Sample();
        EXPECT_EQ(pPin->FillBuffer(pSample), E_FAIL);
        pSample->Release();
    }
    // Playback pin 15 has channel byte 16, hence CH16.
    EXPECT_TRUE(log.Contains("QDXPB CH16: FillBuffer get m_hCloseEvent, exit. \n"));
    EXPECT_TRUE(log.Contains("QDXPB CH0: A_FillBuffer get m_hCloseEvent, exit. \n"));
}

TEST_F(PinFillTest, AFailedWaitFailsTheFill) {
    CreatedFilter f;
    CQDXPB_VOutPin* pPin = f.pFilter->m_apPlayPin[0];
    // The failure is tied to this pin's unlock event, so the first wait of the fill on that handle
    // reports an error.
    platform::FailNextWait(pPin->m_ring.UnlockEvent());
    LogCapture log;
    IMediaSample* pSample = Sample();
    EXPECT_EQ(pPin->FillBuffer(pSample), E_FAIL);
    pSample->Release();
    // The line must begin with the error mark and contain the message. The text between them is
    // left open, so a changing number there does not break the test.
    bool bLogged = false;
    for (const auto& line : log.Lines())
        bLogged |=
            line.rfind("???#", 0) == 0 && line.find("QDXPB CH1: Wait m_hListenUnLockEvent error.") != std::string::npos;
    EXPECT_TRUE(bLogged);
}

TEST_F(PinFillTest, BufferSizeFollowsTheConnectedType) {
    CreatedFilter f;
    // A separate allocator with no properties set, as DecideBufferSize would be the one to set
    // them.
    CMemAllocator* pAlloc = new CMemAllocator(L"size", nullptr, nullptr);
    pAlloc->NonDelegatingAddRef();
    ALLOCATOR_PROPERTIES req{};
    // Not connected: no format to size from.
    EXPECT_EQ(f.pFilter->m_apPlayPin[0]->DecideBufferSize(pAlloc, &req), E_FAIL);
    EXPECT_EQ(f.pFilter->m_apPlayPin[0]->DecideBufferSize(nullptr, &req), E_POINTER);
    pAlloc->Release();
}

}  // namespace
