/*
 * Plays both ends of the audio ring for a test: frames go in through the ring's own Put, and
 * samples come out pre-filled, so bytes a fill leaves untouched still show the pattern.
 */
#include "tests/filter/apin_ring_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

bool QueueAudioFrame(CQDXPB_AOutPin* pPin, const AudioFrame& frame) {
    return pPin->m_ring.Put(pPin->m_pOwner->CloseEvent(), [&](QDX_FRAME_SLOT& stSlot) {
        if (!CopyFrameIntoSlot(stSlot, frame.abData.data(), static_cast<DWORD>(frame.abData.size()))) return false;
        stSlot.bStreamType = frame.bCodec;
        stSlot.dwTime = frame.dwTime;
        stSlot.bDownloadMark = frame.bDownloadMark;
        stSlot.dwFrameNo = frame.dwFrameNo;
        stSlot.dwFirstIndex = frame.dwFirstIndex;
        stSlot.dwLastIndex = frame.dwLastIndex;
        std::snprintf(stSlot.szFilePath, sizeof stSlot.szFilePath, "%s", frame.strPath.c_str());
        return true;
    }) == RingPut::kPut;
}

SampleSource::SampleSource(LONG cbBuffer, LONG cBuffers) {
    m_pAlloc = new CMemAllocator(L"audio test", nullptr, nullptr);
    // This reference is the one the destructor releases.
    m_pAlloc->NonDelegatingAddRef();
    // The fields run count, size, alignment, prefix, the reverse of the constructor's
    // size-then-count; alignment 1 asks for no rounding.
    ALLOCATOR_PROPERTIES req{cBuffers, cbBuffer, 1, 0}, actual{};
    EXPECT_EQ(m_pAlloc->SetProperties(&req, &actual), S_OK);
    EXPECT_EQ(m_pAlloc->Commit(), S_OK);
}

SampleSource::~SampleSource() {
    m_pAlloc->Release();
}

IMediaSample* SampleSource::Get() {
    IMediaSample* p = nullptr;
    // With no flags this blocks while all buffers are out: with the default two, a third Get waits
    // until a sample is released. The caller owns the returned reference.
    EXPECT_EQ(m_pAlloc->GetBuffer(&p, nullptr, nullptr, 0), S_OK);
    if (p != nullptr) {
        BYTE* pb = nullptr;
        p->GetPointer(&pb);
        std::memset(pb, bFill, static_cast<size_t>(p->GetSize()));
    }
    return p;
}

std::vector<BYTE> SampleBytes(IMediaSample* pSample) {
    BYTE* pb = nullptr;
    pSample->GetPointer(&pb);
    return std::vector<BYTE>(pb, pb + pSample->GetActualDataLength());
}
