/*
 * Checks the filter as a COM object: the pins and media types a fresh one shows, its reference
 * counting and aggregation, and the answers of its control interface. A test gets a filter through
 * CreatedFilter or straight from the class factory, drives it through pBase and pControl, and
 * compares the outcome with the fields of pFilter. TearDown runs once the test's locals are gone
 * and expects no object and no thread, so a reference left behind fails the test that left it. The
 * log flag and the pin allocation failure outlive a single filter, so they are set back after use.
 */
#include <gtest/gtest.h>

#include <cwchar>

#include "filter/pin_alloc.h"
#include "host/filter_graph.h"
#include "tests/filter/filter_fixture.h"

namespace {

// GoogleTest destroys the locals of a test body before it calls TearDown, so the counts are read
// after each CreatedFilter and each pin list has gone out of scope.
class FilterObjectTest : public ::testing::Test {
protected:
    void TearDown() override {
        // Disarmed here as well, because an ASSERT that leaves a test early would skip that test's
        // own reset and make the next filter creation fail.
        qdxfilter::FailPinAllocation(0);
        // Nothing of the module may outlive its objects.
        EXPECT_EQ(dshow::ObjectCount(), 0);
        EXPECT_EQ(dshow::ThreadCount(), 0);
        EXPECT_EQ(dshow::CanUnloadNow(), S_OK);
    }
};

// The pointers come with a reference each, so every list has to go through ReleaseAll before the
// test ends.
std::vector<IPin*> Pins(IBaseFilter* pBase) {
    return CFilterGraph::OutputPins(pBase);
}

void ReleaseAll(std::vector<IPin*>& apPins) {
    for (IPin* p : apPins) p->Release();
    apPins.clear();
}

// The enumeration order is part of what is tested: 16 playback pins, 16 download pins and one
// audio pin make the 33.
TEST_F(FilterObjectTest, FreshFilterHas33PinsInChannelOrder) {
    CreatedFilter f;
    ASSERT_EQ(f.hr, S_OK);
    auto apPins = Pins(f.pBase);
    ASSERT_EQ(apPins.size(), 33u);
    for (size_t i = 0; i < apPins.size(); ++i) {
        PIN_INFO info{};
        ASSERT_EQ(apPins[i]->QueryPinInfo(&info), S_OK);
        EXPECT_STREQ(info.achName, L"Out");
        EXPECT_EQ(info.dir, PINDIR_OUTPUT);
        // QueryPinInfo hands out the filter with a reference added. Without this release the
        // filter would survive the test and the object count would not return to 0.
        info.pFilter->Release();
        // Playback pins 1..16, download pins 101..116 (channel bytes 1..16), then audio.
        if (i < 16) {
            EXPECT_EQ(apPins[i], static_cast<IPin*>(f.pFilter->m_apPlayPin[i]));
            EXPECT_EQ(f.pFilter->m_apPlayPin[i]->m_bChannel, i + 1);
        } else if (i < 32) {
            EXPECT_EQ(apPins[i], static_cast<IPin*>(f.pFilter->m_apDownloadPin[i - 16]));
            // Download pins restart their channel bytes at 1: i = 16 is download pin 0 with byte
            // 1, and i = 31 is pin 15 with byte 16.
            EXPECT_EQ(f.pFilter->m_apDownloadPin[i - 16]->m_bChannel, i - 15);
        } else {
            EXPECT_EQ(apPins[i], static_cast<IPin*>(f.pFilter->m_pAudioPin));
            // Channel byte 0 is the audio pin's alone; the numbered pins start at 1.
            EXPECT_EQ(f.pFilter->m_pAudioPin->m_bChannel.load(), 0);
        }
    }
    ReleaseAll(apPins);
}

TEST_F(FilterObjectTest, PinsOfferThePartsMediaTypes) {
    CreatedFilter f;
    CMediaType video;
    ASSERT_EQ(f.pFilter->m_apPlayPin[0]->GetMediaType(&video), S_OK);
    EXPECT_EQ(video.majortype, MEDIATYPE_Video);
    EXPECT_EQ(video.subtype, MEDIASUBTYPE_RGB32);
    EXPECT_EQ(video.formattype, FORMAT_VideoInfo);
    EXPECT_TRUE(video.bFixedSizeSamples);
    EXPECT_FALSE(video.bTemporalCompression);
    // One RGB32 picture: 720 x 576 pixels x 4 bytes = 1,658,880 bytes.
    EXPECT_EQ(video.lSampleSize, 1658880u);
    // 88 bytes are a VIDEOINFOHEADER without a colour table, 48 bytes ahead of the 40-byte bitmap
    // header. This is an ASSERT because the cast below reads that much from pbFormat.
    ASSERT_EQ(video.cbFormat, 88u);
    const auto* pvi = reinterpret_cast<const VIDEOINFOHEADER*>(video.pbFormat);
    EXPECT_EQ(pvi->rcSource.right, 720);
    EXPECT_EQ(pvi->rcTarget.bottom, 576);
    EXPECT_EQ(pvi->AvgTimePerFrame, 0);
    EXPECT_EQ(pvi->bmiHeader.biSize, 40u);
    EXPECT_EQ(pvi->bmiHeader.biWidth, 720);
    // A positive height means a bottom-up picture in an RGB bitmap header, so the sign matters as
    // much as the value.
    EXPECT_EQ(pvi->bmiHeader.biHeight, 576);
    EXPECT_EQ(pvi->bmiHeader.biPlanes, 1);
    EXPECT_EQ(pvi->bmiHeader.biBitCount, 32);
    EXPECT_EQ(pvi->bmiHeader.biSizeImage, 1658880u);

    CMediaType audio;
    ASSERT_EQ(f.pFilter->m_pAudioPin->GetMediaType(&audio), S_OK);
    EXPECT_EQ(audio.majortype, MEDIATYPE_Audio);
    EXPECT_EQ(audio.subtype, MEDIASUBTYPE_PCM);
    EXPECT_EQ(audio.formattype, FORMAT_WaveFormatEx);
    EXPECT_EQ(audio.lSampleSize, 8192u);
    // 18 bytes are a bare WAVEFORMATEX with no extra format bytes after it; the cast below relies
    // on this size.
    ASSERT_EQ(audio.cbFormat, 18u);
    const auto* pwfx = reinterpret_cast<const WAVEFORMATEX*>(audio.pbFormat);
    EXPECT_EQ(pwfx->wFormatTag, 1);
    EXPECT_EQ(pwfx->nChannels, 1);
    EXPECT_EQ(pwfx->nSamplesPerSec, 8000u);
    // 8,000 samples a second x 1 byte a block gives 8,000 bytes a second, so the 8,192 bytes of
    // lSampleSize hold a little over one second.
    EXPECT_EQ(pwfx->nAvgBytesPerSec, 8000u);
    EXPECT_EQ(pwfx->nBlockAlign, 1);
    EXPECT_EQ(pwfx->wBitsPerSample, 8);
    // The audio pin carries its type as the current one before any connection is made.
    EXPECT_EQ(f.pFilter->m_pAudioPin->m_mtCurrent, audio);

    EXPECT_EQ(f.pFilter->m_apPlayPin[0]->GetMediaType(nullptr), E_POINTER);
    EXPECT_EQ(f.pFilter->m_pAudioPin->GetMediaType(nullptr), E_POINTER);
    EXPECT_EQ(f.pFilter->m_pAudioPin->Notify(nullptr, 0), E_FAIL);
    EXPECT_EQ(f.pFilter->m_apDownloadPin[3]->Notify(nullptr, 0), E_FAIL);
}

TEST_F(FilterObjectTest, ControlInterfaceQueriesAddAReferenceOthersAreRefused) {
    CreatedFilter f;
    // AddRef returns the new count, so one less is the count before the call; the Release that
    // follows restores it.
    ULONG cBefore = f.pControl->AddRef() - 1;
    f.pControl->Release();
    IQDXPBControl* pSecond = nullptr;
    ASSERT_EQ(f.pBase->QueryInterface(IID_IQDXPBControl, reinterpret_cast<void**>(&pSecond)), S_OK);
    EXPECT_EQ(pSecond, f.pControl);
    // One of the two is the reference the query added, the other is this AddRef itself.
    EXPECT_EQ(f.pControl->AddRef(), cBefore + 2);
    f.pControl->Release();
    pSecond->Release();

    const GUID IID_Other = {0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    for (const GUID* piid : {&IID_Other, &IID_IPin, &IID_IClassFactory, &IID_IMemInputPin}) {
        // Starting from a non-null value shows that a refused query writes null to the output,
        // instead of leaving it untouched.
        void* p = reinterpret_cast<void*>(1);
        EXPECT_EQ(f.pControl->QueryInterface(*piid, &p), E_NOINTERFACE);
        EXPECT_EQ(p, nullptr);
    }
    EXPECT_EQ(f.pControl->QueryInterface(IID_IQDXPBControl, nullptr), E_POINTER);
    CLSID clsid{};
    EXPECT_EQ(f.pBase->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_QDXPB_SF);
}

// An outer object that aggregates the filter: it keeps the inner unknown and counts the calls
// that the control interface delegates to it.
class Outer : public IUnknown {
public:
    // Only IUnknown is answered here, so that the aggregate has a single identity; any other
    // interface is asked of the inner unknown. The counter goes up in both cases.
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        ++m_nQueries;
        if (riid == IID_IUnknown) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        return m_pInner->QueryInterface(riid, ppv);
    }
    // The object lives on the test's stack, so Release only counts and does not delete at zero.
    ULONG AddRef() override { return ++m_cRef; }
    ULONG Release() override { return --m_cRef; }
    IUnknown* m_pInner = nullptr;
    ULONG m_cRef = 1;
    int m_nQueries = 0;
};

TEST_F(FilterObjectTest, FactoryAggregatesOnlyThroughIUnknown) {
    IClassFactory* pFactory = FilterFactory();
    ASSERT_NE(pFactory, nullptr);
    Outer outer;
    void* p = reinterpret_cast<void*>(1);
    // With an outer object only IUnknown may be asked for, since the outer needs the inner's own
    // unknown to control its lifetime. Any other interface is refused and the output is set to
    // null.
    EXPECT_EQ(pFactory->CreateInstance(&outer, IID_IQDXPBControl, &p), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(pFactory->CreateInstance(&outer, IID_IBaseFilter, &p), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(pFactory->CreateInstance(nullptr, IID_IBaseFilter, nullptr), E_POINTER);

    ASSERT_EQ(pFactory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.m_pInner)), S_OK);
    IQDXPBControl* pControl = nullptr;
    ASSERT_EQ(outer.m_pInner->QueryInterface(IID_IQDXPBControl, reinterpret_cast<void**>(&pControl)), S_OK);
    // The interface's IUnknown members go to the outer object.
    ULONG cOuter = outer.m_cRef;
    // The count on the outer object moves although the call is made on the control interface.
    pControl->AddRef();
    EXPECT_EQ(outer.m_cRef, cOuter + 1);
    IUnknown* pViaControl = nullptr;
    pControl->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&pViaControl));
    EXPECT_EQ(pViaControl, &outer);
    // Just the query made through pControl is counted. The earlier one went directly to the inner
    // unknown, which answered without asking the outer.
    EXPECT_EQ(outer.m_nQueries, 1);
    pViaControl->Release();
    pControl->Release();
    // The first release above matches the explicit AddRef; this one gives back the reference from
    // the query that produced pControl.
    pControl->Release();
    outer.m_pInner->Release();  // the inner unknown's own reference: the filter goes
    pFactory->Release();
}

// Only a flag of 0 drops the audio pin, from 33 pins to 32. The value 2 is there to show that any
// non-zero flag is not compared with 1.
TEST_F(FilterObjectTest, InitialRemovesTheAudioPinOnlyWhenAskedAndFree) {
    struct Case {
        uintptr_t uAudioFlag;
        size_t nPins;
    } cases[] = {{0, 32}, {1, 33}, {2, 33}};
    for (const auto& c : cases) {
        CreatedFilter f;
        QDXPB_CALLBACK cb{c.uAudioFlag, nullptr, nullptr, 0x5eed};
        EXPECT_EQ(f.pControl->Initial(&cb), 1);
        // The callback structure is copied or kept in the filter even when no function pointers
        // are given; the user value is the trace of it.
        EXPECT_EQ(f.pFilter->m_stDefaultCallback.UserValue, 0x5eedu);
        auto apPins = Pins(f.pBase);
        EXPECT_EQ(apPins.size(), c.nPins);
        EXPECT_EQ(f.pFilter->m_pAudioPin == nullptr, c.nPins == 32);
        ReleaseAll(apPins);
        EXPECT_EQ(f.pControl->Exit(), 1);
    }
    CreatedFilter f;
    // A null structure is answered with 0 and changes nothing, so the audio pin stays.
    EXPECT_EQ(f.pControl->Initial(nullptr), 0);
    auto apPins = Pins(f.pBase);
    EXPECT_EQ(apPins.size(), 33u) << "nothing stored";
    ReleaseAll(apPins);
}

TEST_F(FilterObjectTest, InitialKeepsAnAudioPinThatIsConnected) {
    CreatedFilter f;
    {
        // The inner scope destroys the graph before Exit is called on the filter.
        CFilterGraph graph;
        graph.AddFilter(f.pBase);
        ASSERT_EQ(graph.ConnectToSink(f.pFilter->m_pAudioPin), S_OK);
        // Flag 0 asks for the removal, but a connected pin is kept. Initial still reports success,
        // and the log line is the only sign of the difference.
        QDXPB_CALLBACK cb{0, nullptr, nullptr, 0};
        LogCapture log;
        EXPECT_EQ(f.pControl->Initial(&cb), 1);
        EXPECT_NE(f.pFilter->m_pAudioPin, nullptr);
        bool bLogged = false;
        for (const auto& line : log.Lines()) bLogged |= line.find("audio pin in use, kept") != std::string::npos;
        EXPECT_TRUE(bLogged);
    }
    f.pControl->Exit();
}

TEST_F(FilterObjectTest, SmallOperationsAnswerAsSpecified) {
    CreatedFilter f;
    LogCapture log;
    EXPECT_EQ(f.pControl->GetFrame(3, 1, 2), 1);
    EXPECT_EQ(f.pControl->PostProcess(4, 9), 1);
    EXPECT_TRUE(log.Contains("QDXPB CH3: GetFrame. \n"));
    EXPECT_TRUE(log.Contains("QDXPB CH4: PostProcess. \n"));
    EXPECT_EQ(f.pControl->Reserved9(1, 2), 1);
    EXPECT_EQ(f.pControl->Reserved16(3, 4), 1);
    EXPECT_EQ(f.pControl->Reserved17(1, 2, 3, 4), 0);

    EXPECT_EQ(f.pControl->SetLogFlag(0), 1);
    EXPECT_EQ(g_bLogEnable, 0);
    // Comparing the number of lines catches any output at all, not just the GetFrame text.
    size_t nBefore = log.Lines().size();
    f.pControl->GetFrame(5, 0, 0);
    EXPECT_EQ(log.Lines().size(), nBefore) << "logging off formats nothing";
    EXPECT_EQ(f.pControl->SetLogFlag(2), 1);
    EXPECT_EQ(g_bLogEnable, 2);
    f.pControl->GetFrame(6, 0, 0);
    EXPECT_TRUE(log.Contains("QDXPB CH6: GetFrame. \n"));
    // The flag is a global that outlives this filter. Left at 0, it would silence the log lines
    // that later tests look for.
    f.pControl->SetLogFlag(1);
}

TEST_F(FilterObjectTest, OperationsNotYetBuiltReturnTheirFailure) {
    CreatedFilter f;
    DWORD dwChannel = 1;
    QDXPB_ADD add{};
    tagQDXPB_DL dl{};
    // The calls run while the array is being filled, top to bottom on one filter; the loop
    // afterwards only compares the stored results. Add reports failure as -1, where the others use
    // 0.
    struct Case {
        const char* szName;
        int32_t nResult;
        int32_t nExpected;
    } cases[] = {
        {"Add", f.pControl->Add(&dwChannel, &add, 0, nullptr), -1},
        {"Stop", f.pControl->Stop(1), 0},
        {"QDXPB_PlayControl", f.pControl->QDXPB_PlayControl(1, 0, 0, 0), 0},
        {"QDXPB_AVControl", f.pControl->QDXPB_AVControl(1, 3), 0},
        {"Repair without a path", f.pControl->Repair(1, nullptr, 0, 0), 0},
        {"QDXPB_Repair_Stop without a job", f.pControl->QDXPB_Repair_Stop(0), 0},
        {"QDXPB_ExtraControl", f.pControl->QDXPB_ExtraControl(1, 0, 50, 0, 0), 0},
        {"QDXPB_DL_Add", f.pControl->QDXPB_DL_Add(&dwChannel, &dl, sizeof dl, 0), 0},
        {"QDXPB_DL_PlayControl", f.pControl->QDXPB_DL_PlayControl(101, 0, 0, 0), 0},
        {"QDXPB_DL_Stop", f.pControl->QDXPB_DL_Stop(101), 0},
        {"QDXPB_DL_ExtraControl", f.pControl->QDXPB_DL_ExtraControl(101, 0, 0, 0), 0},
        // A download channel without a download has nothing to switch: 1.
        {"QDXPB_DL_AVControl", f.pControl->QDXPB_DL_AVControl(101, 3, 0, 0), 1},
    };
    for (const auto& c : cases) EXPECT_EQ(c.nResult, c.nExpected) << c.szName;
    EXPECT_EQ(add.dwFirstIndex, 0u) << "no write-back pretends an opened channel";
}

TEST_F(FilterObjectTest, ExitEndsTheWorkerAndIsIdempotent) {
    CreatedFilter f;
    EXPECT_EQ(dshow::ThreadCount(), 1) << "only the worker runs before a channel is added";
    LogCapture log;
    EXPECT_EQ(f.pControl->Exit(), 1);
    EXPECT_TRUE(log.Contains("QDXPB: Exit. \n"));
    EXPECT_EQ(dshow::ThreadCount(), 0);
    // A timeout of 0 only polls the event: Exit must have signalled it by the time it returns.
    EXPECT_EQ(WaitForSingleObject(f.pFilter->m_hCloseEvent, 0), WAIT_OBJECT_0);
    EXPECT_EQ(f.pControl->Exit(), 1);
}

TEST_F(FilterObjectTest, APinAllocationFailureHandsOutNoFilter) {
    // Allocation k is pin k: playback 1..16, download 17..32, audio 33.
    for (int k = 1; k <= 33; ++k) {
        // Failing at k leaves k - 1 pins already built that must be undone. With k = 20 those are
        // 16 playback and 3 download pins.
        qdxfilter::FailPinAllocation(k);
        IClassFactory* pFactory = FilterFactory();
        void* p = reinterpret_cast<void*>(1);
        EXPECT_EQ(pFactory->CreateInstance(nullptr, IID_IBaseFilter, &p), E_OUTOFMEMORY) << k;
        EXPECT_EQ(p, nullptr);
        pFactory->Release();
        // Checked inside the loop, so that a leftover is reported with the pin number that caused
        // it.
        EXPECT_EQ(dshow::ObjectCount(), 0) << k;
        EXPECT_EQ(dshow::ThreadCount(), 0) << k;
    }
    // Once disarmed, creation must work again, which shows that the 33 failed attempts left no
    // lasting state.
    qdxfilter::FailPinAllocation(0);
    CreatedFilter f;
    EXPECT_EQ(f.hr, S_OK);
}

// Exit is not called, so releasing the filter has to end its worker by itself. Even rounds also
// have the push loop running, odd ones an idle worker; TearDown then counts the threads.
TEST_F(FilterObjectTest, ReleaseWithoutExitLeavesNoThread) {
    for (int i = 0; i < 20; ++i) {
        CreatedFilter f;
        ASSERT_EQ(f.hr, S_OK);
        if (i % 2 == 0) f.pFilter->m_pWorker->CallWorker(WORKER_CMD_RUN);  // the loop running too
    }
}

}  // namespace
