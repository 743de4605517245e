/*
 * Checks media types and the sample allocator of the DirectShow layer. The media type tests build
 * types with VideoType and look at copying, equality and partial matching, where the separately
 * allocated format block matters most. The allocator tests share a fixture that commits a pool of
 * two 100-byte buffers; they follow samples out of the pool and back, and block a thread on the
 * empty pool. A last test pins the byte layout of the format records.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "platform/dshow.h"

namespace {

// Two results with different widths agree in major type, subtype and format type and differ only
// inside the format block, which lets the tests single out how that block is treated.
CMediaType VideoType(LONG lWidth) {
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Video);
    mt.SetSubtype(&MEDIASUBTYPE_RGB32);
    mt.SetFormatType(&FORMAT_VideoInfo);
    auto* pvi = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    pvi->bmiHeader.biWidth = lWidth;
    return mt;
}

TEST(MediaTypeTest, CopiesOwnTheirFormatBlock) {
    CMediaType a = VideoType(720);
    CMediaType b = a;
    // The blocks have different addresses yet the types compare equal, so equality looks at the
    // block's contents. Changing the width in b must therefore break equality and leave a alone.
    ASSERT_NE(a.pbFormat, b.pbFormat);
    EXPECT_TRUE(a == b);
    reinterpret_cast<VIDEOINFOHEADER*>(b.pbFormat)->bmiHeader.biWidth = 704;
    EXPECT_FALSE(a == b);
    // The result is a separate allocation with its own format block; DeleteMediaType gives back
    // both.
    AM_MEDIA_TYPE* pTask = CreateMediaType(&a);
    ASSERT_NE(pTask, nullptr);
    EXPECT_EQ(pTask->cbFormat, sizeof(VIDEOINFOHEADER));
    EXPECT_NE(pTask->pbFormat, a.pbFormat);
    DeleteMediaType(pTask);
}

TEST(MediaTypeTest, PartialTypesMatchByTheirSetFields) {
    const CMediaType video = VideoType(720);
    CMediaType any;
    CMediaType videoOnly;
    videoOnly.SetType(&MEDIATYPE_Video);
    CMediaType audioOnly;
    audioOnly.SetType(&MEDIATYPE_Audio);
    CMediaType otherFormat = VideoType(704);
    struct Case {
        const CMediaType* pPartial;
        bool bMatches;
    } cases[] = {{&any, true}, {&videoOnly, true}, {&audioOnly, false}, {&otherFormat, false}, {&video, true}};
    // The partial type is the object and the full type the argument. Fields left unset match
    // anything, so the empty type matches, while a width of 704 against 720 fails because a set
    // format type brings the format block into the comparison.
    for (const auto& c : cases) EXPECT_EQ(c.pPartial->MatchesPartial(&video), c.bMatches);
}

TEST(MediaTypeTest, BitmapSubtypeFollowsTheHeader) {
    BITMAPINFOHEADER bih{};
    bih.biCompression = BI_RGB;
    bih.biBitCount = 32;
    EXPECT_EQ(GetBitmapSubtype(&bih), MEDIASUBTYPE_RGB32);
    bih.biBitCount = 24;
    EXPECT_EQ(GetBitmapSubtype(&bih), MEDIASUBTYPE_RGB24);
    // The bit count is still 24 here, so the result shows that the compression field is taken into
    // account and not just the depth.
    bih.biCompression = 3;
    EXPECT_EQ(GetBitmapSubtype(&bih), GUID_NULL);
}

class AllocatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_pAlloc = new CMemAllocator(L"test", nullptr, nullptr);
        // Takes the fixture's own reference, which TearDown drops with Release.
        m_pAlloc->NonDelegatingAddRef();
        // Two buffers of 100 bytes, alignment 1, no prefix. The tests below depend on both
        // numbers: a third GetBuffer must wait, and a data length of 101 must be refused.
        ALLOCATOR_PROPERTIES req{2, 100, 1, 0}, actual{};
        ASSERT_EQ(m_pAlloc->SetProperties(&req, &actual), S_OK);
        ASSERT_EQ(actual.cbBuffer, 100);
        ASSERT_EQ(m_pAlloc->Commit(), S_OK);
    }
    void TearDown() override { m_pAlloc->Release(); }
    CMemAllocator* m_pAlloc = nullptr;
};

TEST_F(AllocatorTest, SampleTimesFlagsAndTypeAreResetOnReturn) {
    IMediaSample* pSample = nullptr;
    ASSERT_EQ(m_pAlloc->GetBuffer(&pSample, nullptr, nullptr, 0), S_OK);
    REFERENCE_TIME tStart = 0, tEnd = 0;
    EXPECT_EQ(pSample->GetTime(&tStart, &tEnd), VFW_E_SAMPLE_TIME_NOT_SET);
    REFERENCE_TIME t1 = 10, t2 = 20;
    pSample->SetTime(&t1, &t2);
    ASSERT_EQ(pSample->GetTime(&tStart, &tEnd), S_OK);
    EXPECT_EQ(tStart, 10);
    EXPECT_EQ(tEnd, 20);
    pSample->SetTime(nullptr, nullptr);  // "no time"
    EXPECT_EQ(pSample->GetTime(&tStart, &tEnd), VFW_E_SAMPLE_TIME_NOT_SET);
    EXPECT_EQ(pSample->SetActualDataLength(101), VFW_E_BUFFER_OVERFLOW);
    EXPECT_EQ(pSample->SetActualDataLength(100), S_OK);
    pSample->SetSyncPoint(TRUE);
    pSample->SetPreroll(TRUE);
    pSample->SetDiscontinuity(TRUE);
    CMediaType mt = VideoType(352);
    ASSERT_EQ(pSample->SetMediaType(&mt), S_OK);
    reinterpret_cast<VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader.biWidth = 1;  // the sample keeps a copy
    AM_MEDIA_TYPE* pAttached = nullptr;
    // Hands out a copy that the caller owns, hence the DeleteMediaType below.
    ASSERT_EQ(pSample->GetMediaType(&pAttached), S_OK);
    EXPECT_EQ(reinterpret_cast<VIDEOINFOHEADER*>(pAttached->pbFormat)->bmiHeader.biWidth, 352);
    DeleteMediaType(pAttached);
    pSample->Release();

    // Both buffers lent out at once, then the first comes back clean.
    IMediaSample* pA = nullptr;
    IMediaSample* pB = nullptr;
    // The pool may hand out either buffer first. Holding both guarantees that the one marked up
    // above is among those checked.
    ASSERT_EQ(m_pAlloc->GetBuffer(&pA, nullptr, nullptr, 0), S_OK);
    ASSERT_EQ(m_pAlloc->GetBuffer(&pB, nullptr, nullptr, 0), S_OK);
    for (IMediaSample* p : {pA, pB}) {
        EXPECT_EQ(p->GetActualDataLength(), 0);
        EXPECT_EQ(p->IsSyncPoint(), S_FALSE);
        EXPECT_EQ(p->IsPreroll(), S_FALSE);
        EXPECT_EQ(p->IsDiscontinuity(), S_FALSE);
        EXPECT_EQ(p->GetMediaType(&pAttached), S_FALSE);
    }
    pA->Release();
    pB->Release();
}

TEST_F(AllocatorTest, GetBufferWaitsForAFreeSampleAndDecommitWakesIt) {
    IMediaSample* pA = nullptr;
    IMediaSample* pB = nullptr;
    ASSERT_EQ(m_pAlloc->GetBuffer(&pA, nullptr, nullptr, 0), S_OK);
    ASSERT_EQ(m_pAlloc->GetBuffer(&pB, nullptr, nullptr, 0), S_OK);
    // S_FALSE stands for "GetBuffer has not returned yet". The value is atomic because this thread
    // reads it while the other may be writing.
    std::atomic<HRESULT> hrThird{S_FALSE};
    std::thread waiter([&] {
        IMediaSample* pC = nullptr;
        hrThird = m_pAlloc->GetBuffer(&pC, nullptr, nullptr, 0);
        if (pC != nullptr) pC->Release();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(hrThird.load(), S_FALSE);  // still waiting
    pA->Release();
    waiter.join();
    EXPECT_EQ(hrThird.load(), S_OK);

    std::thread blocked([&] {
        IMediaSample* pC = nullptr;
        IMediaSample* pD = nullptr;
        // pB is still held, so pC takes the only free buffer and the request for pD has to wait.
        // If Decommit wins the race, pC stays null, which is why it is tested before Release.
        m_pAlloc->GetBuffer(&pC, nullptr, nullptr, 0);
        hrThird = m_pAlloc->GetBuffer(&pD, nullptr, nullptr, 0);
        if (pC != nullptr) pC->Release();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    m_pAlloc->Decommit();
    blocked.join();
    EXPECT_EQ(hrThird.load(), VFW_E_NOT_COMMITTED);
    // A sample may outlive the decommit; it is returned only now.
    pB->Release();
}

TEST(FormatRecordsTest, KeepTheirSizes) {
    EXPECT_EQ(sizeof(VIDEOINFOHEADER), 88u);
    EXPECT_EQ(sizeof(BITMAPINFOHEADER), 40u);
    // The last field is two bytes at offset 16, giving 18. Natural four-byte alignment would pad
    // the record to 20 and break the layout shared with other modules.
    EXPECT_EQ(sizeof(WAVEFORMATEX), 18u);
    EXPECT_EQ(offsetof(WAVEFORMATEX, nSamplesPerSec), 4u);
    EXPECT_EQ(offsetof(WAVEFORMATEX, cbSize), 16u);
}

}  // namespace
