// A video pin of a created filter with its ring set up by hand, samples of the pin's size, and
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
    bool bGuardHeld;            // the audio pin's callback guard was taken during the callback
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
            f.picture.assign(pInfo->pPicture, pInfo->pPicture + static_cast<size_t>(pInfo->dwWidth) * pInfo->dwHeight * r->nPixelBytes);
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
        m_rec.hGuard = m_filter.pFilter->m_pAudioPin != nullptr ? m_filter.pFilter->m_pAudioPin->m_hCallbackGuard : nullptr;
        SizeRing(30);
        SetEvent(m_pPin->m_hListenUnLockEvent);
    }
    void TearDown() override {
        m_filter.Reset();
        m_pAlloc->Release();
        Recorder::Current() = nullptr;
    }
    void SizeRing(DWORD n) {
        m_pPin->m_dwRingSize = n;
        m_pPin->m_hFreeSlotSema = CreateSemaphore(nullptr, static_cast<LONG>(n - 1), static_cast<LONG>(n - 1), nullptr);
        m_pPin->hPullStreamSema = CreateSemaphore(nullptr, 0, static_cast<LONG>(n - 1), nullptr);
        m_pPin->m_dwWriteIdx = m_pPin->m_dwReadIdx = 0;
    }
    // A slot as a producer fills it, for a frame of `data` behind `wPriv` header bytes.
    QDX_FRAME_SLOT& Push(const std::vector<BYTE>& data = {}, WORD wPriv = 0) {
        EXPECT_EQ(WaitForSingleObject(m_pPin->m_hFreeSlotSema, 0), WAIT_OBJECT_0) << "ring full";
        QDX_FRAME_SLOT& s = m_pPin->m_aSlots[m_pPin->m_dwWriteIdx];
        ClearFrameSlot(s);
        s.dwFrameLen = static_cast<DWORD>(data.size()) + wPriv;
        s.pFrameBuf = static_cast<BYTE*>(std::calloc(s.dwFrameLen + 1024, 1));
        if (!data.empty()) std::memcpy(s.pFrameBuf + wPriv, data.data(), data.size());
        s.wPrivHeaderLen = wPriv;
        s.bStreamType = 0;  // no decoding unless a test says which codec
        s.dwMediaTimeInterval = 40;
        s.dwFrameNo = ++m_dwNextFrameNo;
        s.dwFirstIndex = 0;
        s.dwLastIndex = 1000;
        s.stCallback = {1, &Recorder::OnFrame, &Recorder::OnEvent, 0xBEEF};
        m_pPin->m_dwEndFrameNo = 1000;
        m_pPin->m_dwEndKeyFrameNo = 1000;
        m_pPin->m_dwWriteIdx = (m_pPin->m_dwWriteIdx + 1) % m_pPin->m_dwRingSize;
        m_pending.push_back(&s);
        return s;
    }
    // Makes the pushed slots visible to the pin.
    void Publish() {
        for (size_t i = 0; i < m_pending.size(); ++i) ReleaseSemaphore(m_pPin->hPullStreamSema, 1, nullptr);
        m_pending.clear();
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
        while (WaitForSingleObject(m_pPin->m_hFreeSlotSema, 0) == WAIT_OBJECT_0) ++n;
        if (n > 0) ReleaseSemaphore(m_pPin->m_hFreeSlotSema, n, nullptr);
        return n;
    }

    CreatedFilter m_filter;
    CQDXPB_VOutPin* m_pPin = nullptr;
    CMemAllocator* m_pAlloc = nullptr;
    Recorder m_rec;
    DWORD m_dwNextFrameNo = 0;
    std::vector<QDX_FRAME_SLOT*> m_pending;
};

}  // namespace vpintest
