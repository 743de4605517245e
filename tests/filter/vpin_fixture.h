// A video pin of a created filter with its ring sized and unlocked, samples of the pin's size, and
// recorders for the host's two callbacks.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/filter/filter_fixture.h"

namespace vpintest {

struct FrameSeen {
    int nChannel;
    QDXPB_FRAME_INFO stInfo;
    std::vector<BYTE> picture;  // a copy of what pPicture showed, empty without one
    uintptr_t UserValue;
    bool bGuardHeld;  // the audio pin's callback guard was taken during the callback
};
struct EventSeen {
    int nChannel;
    int nCode;
    std::string strText;
    uintptr_t UserValue;
};

struct Recorder {
    std::vector<FrameSeen> frames;
    std::vector<EventSeen> events;
    HANDLE hGuard = nullptr;  // the audio pin's guard, to see whether the callback runs inside it
    size_t nPixelBytes = 3;   // bytes a pixel of the pictures copied
    static Recorder*& Current() {
        static Recorder* p = nullptr;
        return p;
    }
    static void OnFrame(int32_t nChannel, QDXPB_FRAME_INFO* pInfo, uintptr_t UserValue) {
        Recorder* r = Current();
        FrameSeen f{nChannel, *pInfo, {}, UserValue, false};
        if (pInfo->pPicture != nullptr)
            f.picture.assign(pInfo->pPicture,
                             pInfo->pPicture + static_cast<size_t>(pInfo->dwWidth) * pInfo->dwHeight * r->nPixelBytes);
        if (r->hGuard != nullptr) {
            // Taken by the pin: a zero wait finds it unsignalled.
            f.bGuardHeld = WaitForSingleObject(r->hGuard, 0) == WAIT_TIMEOUT;
            if (!f.bGuardHeld) SetEvent(r->hGuard);
        }
        r->frames.push_back(std::move(f));
    }
    static void OnEvent(int32_t nChannel, int32_t nCode, const char* szText, uintptr_t UserValue) {
        Current()->events.push_back({nChannel, nCode, szText != nullptr ? szText : "", UserValue});
    }
};

// One playback pin, unlocked, with a ring of `nRing` slots as the ring set-up leaves it.
class VideoPinTest : public ::testing::Test {
protected:
    void SetUp() override {
        Recorder::Current() = &m_rec;
        m_pAlloc = new CMemAllocator(L"test", nullptr, nullptr);
        m_pAlloc->NonDelegatingAddRef();
        ALLOCATOR_PROPERTIES req{2, CQDXPB_VOutPin::kImageSize, 1, 0}, actual{};
        ASSERT_EQ(m_pAlloc->SetProperties(&req, &actual), S_OK);
        ASSERT_EQ(m_pAlloc->Commit(), S_OK);
        ASSERT_NE(m_filter.pFilter, nullptr);
        m_pPin = m_filter.pFilter->m_apPlayPin[0];
        m_filter.pFilter->m_stDefaultCallback = {1, nullptr, &Recorder::OnEvent, 0xD00D};
        m_rec.hGuard =
            m_filter.pFilter->m_pAudioPin != nullptr ? m_filter.pFilter->m_pAudioPin->m_hCallbackGuard : nullptr;
        SizeRing(30);
        m_pPin->m_ring.Unlock();
    }
    void TearDown() override {
        m_filter.Reset();
        m_pAlloc->Release();
        Recorder::Current() = nullptr;
    }
    void SizeRing(DWORD n) { ASSERT_EQ(m_pPin->m_ring.SetRingSize(n), 1); }
    // A slot as a producer puts it, for a frame of `data` behind `wPriv` header bytes. Tests
    // change it further before the next fill; they run the pin on this thread only.
    QDX_FRAME_SLOT& Push(const std::vector<BYTE>& data = {}, WORD wPriv = 0) {
        QDX_FRAME_SLOT* pSlot = nullptr;
        const RingPut ePut = m_pPin->m_ring.Put(m_filter.pFilter->m_hCloseEvent, [&](QDX_FRAME_SLOT& s) {
            ClearFrameSlot(s);
            std::vector<BYTE> frame(wPriv, 0);
            frame.insert(frame.end(), data.begin(), data.end());
            if (!CopyFrameIntoSlot(s, frame.data(), static_cast<DWORD>(frame.size()))) return false;
            s.wPrivHeaderLen = wPriv;
            s.bStreamType = 0;  // no decoding unless a test says which codec
            s.dwMediaTimeInterval = 40;
            s.dwFrameNo = ++m_dwNextFrameNo;
            s.dwFirstIndex = 0;
            s.dwLastIndex = 1000;
            s.stCallback = {1, &Recorder::OnFrame, &Recorder::OnEvent, 0xBEEF};
            m_pPin->m_dwEndFrameNo = 1000;
            m_pPin->m_dwEndKeyFrameNo = 1000;
            pSlot = &s;
            return true;
        });
        EXPECT_EQ(ePut, RingPut::kPut) << "ring full";
        return pSlot != nullptr ? *pSlot : m_spare;
    }
    struct Filled {
        HRESULT hr;
        bool bTimes;
        REFERENCE_TIME tStart, tStop;
        LONG lLength;
        bool bSync, bDiscontinuity;
    };
    // One fill into a fresh sample whose length is preset to 7 (to show it is left alone).
    Filled Fill() {
        IMediaSample* p = nullptr;
        EXPECT_EQ(m_pAlloc->GetBuffer(&p, nullptr, nullptr, 0), S_OK);
        p->SetActualDataLength(7);
        Filled f{};
        f.hr = m_pPin->FillBuffer(p);
        f.bTimes = p->GetTime(&f.tStart, &f.tStop) == S_OK;
        f.lLength = p->GetActualDataLength();
        f.bSync = p->IsSyncPoint() == S_OK;
        f.bDiscontinuity = p->IsDiscontinuity() == S_OK;
        p->Release();
        return f;
    }
    LONG FreeSlots() {
        LONG n = 0;
        while (WaitForSingleObject(m_pPin->m_ring.FreeSlotSemaphore(), 0) == WAIT_OBJECT_0) ++n;
        if (n > 0) ReleaseSemaphore(m_pPin->m_ring.FreeSlotSemaphore(), n, nullptr);
        return n;
    }

    CreatedFilter m_filter;
    CQDXPB_VOutPin* m_pPin = nullptr;
    CMemAllocator* m_pAlloc = nullptr;
    Recorder m_rec;
    DWORD m_dwNextFrameNo = 0;
    QDX_FRAME_SLOT m_spare{};  // what Push gives when the ring is full
};

}  // namespace vpintest
