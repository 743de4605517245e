/*
 * Runs a source filter with one scripted pin against a sink inside a filter graph and checks the
 * streaming life cycle. The usual path is Connect, then Run, after which a worker thread calls
 * FillBuffer repeatedly and passes the samples to the sink until the script ends or the graph
 * stops. Tests steer the pin through its public fields, set before the thread starts, and watch it
 * through atomic counters. After each test the fixture demands that no thread and no object is
 * left.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "host/filter_graph.h"
#include "platform/dshow.h"

namespace {

const GUID CLSID_TestSource = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};

// Fills each sample with its number and a 40 ms time span; after m_nFrames samples returns
// m_hrEnd (S_FALSE ends the stream, an error fails it).
class ScriptedPin : public CSourceStream {
public:
    ScriptedPin(HRESULT* phr, CSource* pFilter) : CSourceStream(nullptr, phr, pFilter, L"Scripted") {}
    ~ScriptedPin() override = default;

    HRESULT FillBuffer(IMediaSample* pSample) override {
        // A negative m_nFrames means the stream never ends by itself, which is the default.
        int n = m_nFilled.load();
        if (m_nFrames >= 0 && n >= m_nFrames) return m_hrEnd;
        BYTE* p = nullptr;
        pSample->GetPointer(&p);
        p[0] = static_cast<BYTE>(n);
        pSample->SetActualDataLength(4);
        // Times are in units of 100 ns, so 400000 is 40 ms. Sample 2 runs from 800000 to 1200000,
        // that is from 80 to 120 ms.
        REFERENCE_TIME t0 = n * 400000LL, t1 = t0 + 400000;
        pSample->SetTime(&t0, &t1);
        pSample->SetSyncPoint(n % 2 == 0);
        // Advanced last, so a test that sees a nonzero count knows that the first sample has been
        // completely filled, though not that it was delivered.
        m_nFilled = n + 1;
        return S_OK;
    }
    // Audio is the one type on offer; the refusal test depends on this by using a sink that takes
    // only video.
    HRESULT GetMediaType(CMediaType* pmt) override {
        pmt->SetType(&MEDIATYPE_Audio);
        pmt->SetSubtype(&MEDIASUBTYPE_PCM);
        pmt->SetSampleSize(64);
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override {
        // The 64 bytes leave room for the 4 that FillBuffer reports as its data length.
        pRequest->cBuffers = 2;
        pRequest->cbBuffer = 64;
        ALLOCATOR_PROPERTIES actual{};
        return pAlloc->SetProperties(pRequest, &actual);
    }
    // Counted together with OnThreadDestroy so that a test can check that each thread start was
    // paired with an end.
    HRESULT OnThreadCreate() override {
        ++m_nCreated;
        return S_OK;
    }
    HRESULT OnThreadDestroy() override {
        ++m_nDestroyed;
        return S_OK;
    }

    int m_nFrames = -1;
    HRESULT m_hrEnd = S_FALSE;
    std::atomic<int> m_nFilled{0};
    std::atomic<int> m_nCreated{0};
    std::atomic<int> m_nDestroyed{0};
};

class TestSource : public CSource {
public:
    TestSource() : CSource(L"test source", nullptr, CLSID_TestSource) {
        HRESULT hr = S_OK;
        m_pPin = new ScriptedPin(&hr, this);
    }
    ScriptedPin* m_pPin;
};

class StreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_pSource = new TestSource();
        // The fixture's own reference keeps the source alive when a graph is destroyed, so one
        // test can connect it to several graphs in turn.
        m_pSource->NonDelegatingAddRef();
    }
    void TearDown() override {
        // The graph goes first, since it refers to the source; then the fixture's reference is
        // dropped. Only after both can the counts fall to zero, so a leaked reference or thread
        // shows up here.
        m_graph.reset();
        m_pSource->NonDelegatingRelease();
        EXPECT_EQ(dshow::ThreadCount(), 0);
        EXPECT_EQ(dshow::ObjectCount(), 0);
    }
    // The returned sink is not referenced here, so callers use it only while m_graph is alive.
    CSinkPin* Connect() {
        m_graph = std::make_unique<CFilterGraph>();
        m_graph->AddFilter(m_pSource);
        CSinkPin* pSink = nullptr;
        EXPECT_EQ(m_graph->ConnectToSink(m_pSource->m_pPin, &pSink), S_OK);
        return pSink;
    }
    TestSource* m_pSource = nullptr;
    std::unique_ptr<CFilterGraph> m_graph;
};

TEST_F(StreamTest, EndOfDataDeliversEverySampleThenEndOfStream) {
    struct Case {
        HRESULT hrEnd;
    } cases[] = {{S_FALSE}, {E_FAIL}};
    // A normal end and a failure must look the same to the sink: all five samples, then end of
    // stream.
    for (const auto& c : cases) {
        m_pSource->m_pPin->m_nFrames = 5;
        m_pSource->m_pPin->m_hrEnd = c.hrEnd;
        // The same pin serves both cases. Without the reset the second would start at 5 of 5 and
        // deliver nothing.
        m_pSource->m_pPin->m_nFilled = 0;
        CSinkPin* pSink = Connect();
        ASSERT_EQ(m_graph->Run(false), S_OK);
        for (int i = 0; i < 500 && pSink->EndOfStreamCount() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // Stopping before the samples are read means that the streaming thread can no longer add
        // to them.
        m_graph->Stop();
        // Each later start command (pause, then run) finds the data ended again.
        EXPECT_GE(pSink->EndOfStreamCount(), 1);
        auto samples = pSink->Samples();
        ASSERT_EQ(samples.size(), 5u);
        for (size_t i = 0; i < samples.size(); ++i) {
            EXPECT_EQ(samples[i].lLength, 4);
            EXPECT_EQ(samples[i].abBytes.at(0), i);
            EXPECT_TRUE(samples[i].bHasTime);
            EXPECT_EQ(samples[i].tStart, static_cast<REFERENCE_TIME>(i) * 400000);
            EXPECT_EQ(samples[i].bSyncPoint, i % 2 == 0);
        }
        EXPECT_EQ(m_pSource->m_pPin->m_nCreated.load(), m_pSource->m_pPin->m_nDestroyed.load());
        m_graph.reset();
    }
}

TEST_F(StreamTest, ClockedRunPresentsSamplesAtTheirTimes) {
    m_pSource->m_pPin->m_nFrames = 3;  // 0, 40 and 80 ms
    CSinkPin* pSink = Connect();
    // Taken before Run so that the measured span includes all of the wait. The third sample is due
    // at 80 ms, and the graph is left running, so TearDown also covers destroying it in that
    // state.
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(m_graph->Run(true), S_OK);
    ASSERT_TRUE(pSink->WaitForSamples(3, 5000));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(80));
}

TEST_F(StreamTest, StopReleasesAStreamingThreadBlockedInReceive) {
    CSinkPin* pSink = Connect();
    // The script is endless here, so the thread cannot finish by running out of data; Stop has to
    // free it from the sink.
    pSink->SetBlocking(true);
    ASSERT_EQ(m_graph->Run(false), S_OK);
    while (m_pSource->m_pPin->m_nFilled.load() == 0) std::this_thread::yield();
    EXPECT_EQ(m_graph->Stop(), S_OK);  // would hang if the sink kept the thread
    // A sample whose delivery was interrupted does not count as received.
    EXPECT_EQ(pSink->SampleCount(), 0u);
    EXPECT_FALSE(m_pSource->m_pPin->ThreadExists());
}

TEST_F(StreamTest, ARefusedTypeLeavesBothPinsUnconnected) {
    auto* pSink = new CSinkPin();
    // The test keeps its own reference so that the sink can still be queried after the refused
    // connection.
    pSink->AddRef();
    pSink->SetAcceptConnection([](const CMediaType& mt) { return mt.majortype == MEDIATYPE_Video; });
    m_graph = std::make_unique<CFilterGraph>();
    m_graph->AddFilter(m_pSource);
    EXPECT_EQ(m_graph->ConnectToSink(m_pSource->m_pPin, pSink, nullptr), VFW_E_TYPE_NOT_ACCEPTED);
    EXPECT_FALSE(m_pSource->m_pPin->IsConnected());
    EXPECT_FALSE(pSink->IsConnected());
    // A partial type the pin cannot offer is refused before the sink is asked.
    CMediaType video;
    video.SetType(&MEDIATYPE_Video);
    EXPECT_EQ(m_graph->ConnectToSink(m_pSource->m_pPin, pSink, &video), VFW_E_TYPE_NOT_ACCEPTED);
    pSink->Release();
}

TEST_F(StreamTest, UnconnectedPinsStartNoThreadAndStateChangesNeedStop) {
    ASSERT_EQ(m_pSource->Run(0), S_OK);
    EXPECT_FALSE(m_pSource->m_pPin->ThreadExists());
    CSinkPin* pSink = new CSinkPin();
    pSink->AddRef();
    // The filter is running although it has no thread, and that state alone is enough to refuse a
    // connection.
    EXPECT_EQ(m_pSource->m_pPin->Connect(pSink, nullptr), VFW_E_NOT_STOPPED);
    ASSERT_EQ(m_pSource->Stop(), S_OK);
    pSink->Release();
    // Starts with the opposite value, so State_Stopped can only have come from GetState.
    FILTER_STATE state = State_Running;
    EXPECT_EQ(m_pSource->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Stopped);
}

TEST_F(StreamTest, FilterAnswersOnlyItsInterfaces) {
    struct Case {
        const GUID* piid;
        HRESULT hr;
    } cases[] = {{&IID_IUnknown, S_OK}, {&IID_IBaseFilter, S_OK},   {&IID_IMediaFilter, S_OK},
                 {&IID_IPersist, S_OK}, {&IID_IPin, E_NOINTERFACE}, {&IID_IClassFactory, E_NOINTERFACE}};
    for (const auto& c : cases) {
        // A successful query hands over a reference that must be released, or TearDown would find
        // the object count above zero. IID_IPin is refused because pins are objects of their own.
        IUnknown* p = nullptr;
        EXPECT_EQ(m_pSource->QueryInterface(*c.piid, reinterpret_cast<void**>(&p)), c.hr);
        if (p != nullptr) p->Release();
    }
    EXPECT_EQ(m_pSource->QueryInterface(IID_IBaseFilter, nullptr), E_POINTER);
}

}  // namespace
