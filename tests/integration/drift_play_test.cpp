// Sound and pictures recorded apart from each other, played through the module loaded by the
// host library: the graph's clock presents the pictures at their sample times, a sink that plays
// sound at 8,000 bytes a second (buffering as a renderer does) paces the audio pin. The audio pin
// nudges the video pin's next interval until the pictures meet the sound. The sound starts with
// the first timed picture, so both cases start as far apart as they were recorded.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/com_host.h"
#include "host/filter_graph.h"
#include "host/sink_pin.h"
#include "include/qdxpb.h"
#include "tests/integration/integration_support.h"
#include "tools/recmaker/recording.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kAudioPinIndex = 32;  // playback pins 1..16, download pins, then the audio pin
constexpr LONG kIntervalMs = 80;       // 12.5 pictures a second
constexpr LONG kNudgeMs = 50;
constexpr LONG kLeadMs = 200;        // the pin's lead for 8-bit PCM
constexpr LONG kBufferMs = kLeadMs;  // sound the renderer holds before it is heard
constexpr int kPictures = 36;
constexpr uint32_t kFirstStamp = 1000;  // the recording maker's first stamp

std::string WorkDir() {
    static const std::string d = qdx_it::WorkDir("drift_play");
    return d;
}

// Opened when the first timed picture is shown: sound and pictures start together, as a player
// starts its renderers, whatever each pin did before.
class CStartGate {
public:
    void Open() {
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_bOpen = true;
        }
        m_cv.notify_all();
    }
    void Wait() {  // bounded, so a play that never shows a picture still ends
        std::unique_lock<std::mutex> g(m_lock);
        m_cv.wait_for(g, std::chrono::seconds(10), [this] { return m_bOpen; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_bOpen = false;
};

// Plays the sound it gets in real time, 8-bit mono at 8,000 Hz: a sample goes through once the
// sound before it, less the buffer, has been heard. Fillers (2,048 silent bytes) are not played.
class CSoundSink : public CSinkPin {
public:
    explicit CSoundSink(CStartGate* pGate) : m_pGate(pGate) {}
    HRESULT Receive(IMediaSample* pSample) override {
        const HRESULT hr = CSinkPin::Receive(pSample);
        if (hr != S_OK) return hr;
        BYTE* pData = nullptr;
        const LONG n = pSample->GetActualDataLength();
        if (pSample->GetPointer(&pData) != S_OK || n <= 0) return hr;
        if (n == 2048 && std::all_of(pData, pData + n, [](BYTE b) { return b == 0x80; })) return hr;
        if (!m_bStarted) m_pGate->Wait();  // only this thread sets it
        Clock::time_point tDue;
        {
            std::lock_guard<std::mutex> g(m_lock);
            if (!m_bStarted) {
                m_bStarted = true;
                m_tFirst = Clock::now();
            }
            tDue = m_tFirst + std::chrono::microseconds(m_llHeardUs - kBufferMs * 1000);
            m_llHeardUs += static_cast<LONGLONG>(n) * 1000000 / 8000;
        }
        std::this_thread::sleep_until(tDue);
        return hr;
    }
    // Sound time being heard at t, in ms after the first sound.
    bool HeardAt(Clock::time_point t, double* pdMs) const {
        std::lock_guard<std::mutex> g(m_lock);
        if (!m_bStarted) return false;
        *pdMs = std::chrono::duration<double, std::milli>(t - m_tFirst).count();
        return true;
    }

private:
    CStartGate* m_pGate;
    mutable std::mutex m_lock;
    bool m_bStarted = false;
    Clock::time_point m_tFirst;
    LONGLONG m_llHeardUs = 0;
};

// Presents pictures at their sample times (the graph's clock) and notes each picture's stamped
// interval and when it was shown. The first picture of a play carries no time, so pictures are
// the samples marked as sync points, numbered from the second recorded picture.
class CPictureSink : public CSinkPin {
public:
    explicit CPictureSink(CStartGate* pGate) : m_pGate(pGate) {}
    struct Shown {
        LONG nIntervalMs;
        Clock::time_point tShown;
    };
    HRESULT Receive(IMediaSample* pSample) override {
        const HRESULT hr = CSinkPin::Receive(pSample);
        REFERENCE_TIME t0 = 0, t1 = 0;
        if (hr != S_OK || pSample->IsSyncPoint() != S_OK || pSample->GetTime(&t0, &t1) != S_OK) return hr;
        std::lock_guard<std::mutex> g(m_lock);
        m_aShown.push_back({static_cast<LONG>((t1 - t0) / 10000), Clock::now()});
        m_pGate->Open();
        return hr;
    }
    std::vector<Shown> ShownPictures() const {
        std::lock_guard<std::mutex> g(m_lock);
        return m_aShown;
    }

private:
    CStartGate* m_pGate;
    mutable std::mutex m_lock;
    std::vector<Shown> m_aShown;
};

struct Picture {
    LONG nIntervalMs;
    double dGapMs;  // sound stamp heard minus picture stamp shown, at the moment it was shown
};

class DriftPlayTest : public qdx_it::RegisteredModuleTest<> {
protected:
    // Records and plays a recording whose sound is stamped nOffsetMs ahead of its pictures.
    void Play(int nOffsetMs, std::vector<Picture>* pPictures);
};

void DriftPlayTest::Play(int nOffsetMs, std::vector<Picture>* pPictures) {
    RecordingOptions opt = qdx_it::SmallRecording(WorkDir() + "/offset" + std::to_string(nOffsetMs) + ".qdx",
                                                  VideoKind::kJpeg, AudioKind::kPcm8, kPictures, 64, 48);
    opt.dFps = 1000.0 / kIntervalMs;
    opt.nAudioOffsetMs = nOffsetMs;
    RecordingResult rec = qdx_it::MakeTestRecording(opt);
    ASSERT_FALSE(rec.mediaFiles.empty());

    IBaseFilter* pFilter = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_QDXPB_SF, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(&pFilter)),
              S_OK);
    IQDXPBControl* pControl = nullptr;
    ASSERT_EQ(pFilter->QueryInterface(IID_IQDXPBControl, reinterpret_cast<void**>(&pControl)), S_OK);
    QDXPB_CALLBACK cb{};
    cb.AudioFlag = 1;
    ASSERT_EQ(pControl->Initial(&cb), 1);
    CStartGate gate;
    auto* pSound = new CSoundSink(&gate);
    auto* pPictureSink = new CPictureSink(&gate);
    pSound->AddRef();
    pPictureSink->AddRef();
    pSound->SetMaxRecorded(16);
    pPictureSink->SetMaxRecorded(16);
    {
        CFilterGraph graph;
        ASSERT_EQ(graph.AddFilter(pFilter), S_OK);
        std::vector<IPin*> apPins = CFilterGraph::OutputPins(pFilter);
        ASSERT_GT(apPins.size(), kAudioPinIndex);
        ASSERT_EQ(graph.ConnectToSink(apPins[0], pPictureSink, nullptr), S_OK);
        ASSERT_EQ(graph.ConnectToSink(apPins[kAudioPinIndex], pSound, nullptr), S_OK);
        for (IPin* p : apPins) p->Release();
        ASSERT_EQ(graph.Run(true), S_OK);

        QDXPB_ADD add{};
        std::snprintf(add.szFilePath, sizeof add.szFilePath, "%s", rec.mediaFiles.at(0).c_str());
        add.bAudioMode = 1;
        DWORD dwChannel = 1;
        ASSERT_EQ(pControl->Add(&dwChannel, &add, 0, nullptr), 1);
        EXPECT_EQ(add.bAudioMode, 1);
        const auto tEnd = Clock::now() + std::chrono::seconds(30);
        while (pPictureSink->ShownPictures().size() < kPictures - 1 && Clock::now() < tEnd)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        pControl->Exit();
        graph.Stop();
    }
    const std::vector<CPictureSink::Shown> shown = pPictureSink->ShownPictures();
    EXPECT_EQ(shown.size(), static_cast<size_t>(kPictures - 1));
    for (size_t k = 0; k < shown.size(); ++k) {
        double dHeard = 0;
        EXPECT_TRUE(pSound->HeardAt(shown[k].tShown, &dHeard));
        const double dSoundStamp = kFirstStamp + nOffsetMs + dHeard;
        const double dPictureStamp = kFirstStamp + static_cast<double>(k + 1) * kIntervalMs;
        pPictures->push_back({shown[k].nIntervalMs, dSoundStamp - dPictureStamp});
    }
    pSound->Release();
    pPictureSink->Release();
    pControl->Release();
    pFilter->Release();
}

TEST_F(DriftPlayTest, PicturesShortenOrLengthenUntilTheyMeetTheSound) {
    struct Row {
        const char* szName;
        int nOffsetMs;
        LONG nNudgedMs;
    };
    const Row rows[] = {
        {"sound ahead", 400, kIntervalMs - kNudgeMs},
        {"sound behind", -400, kIntervalMs + kNudgeMs},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.szName);
        std::vector<Picture> pictures;
        Play(row.nOffsetMs, &pictures);
        ASSERT_EQ(pictures.size(), static_cast<size_t>(kPictures - 1));
        std::string strSeen;  // interval/gap of each picture, for the failure message
        for (const Picture& p : pictures)
            strSeen += std::to_string(p.nIntervalMs) + "/" + std::to_string(std::lround(p.dGapMs)) + " ";
        SCOPED_TRACE(strSeen);
        // They start as recorded: the first sound with the first timed picture, one interval
        // after the first recorded one.
        const double dFirstGap = pictures.front().dGapMs;
        EXPECT_NEAR(dFirstGap, row.nOffsetMs - kIntervalMs, 40.0);
        // Every picture keeps its recorded interval or is nudged by 50 ms towards the sound,
        // never away from it.
        int nNudged = 0;
        size_t nLastNudged = 0;
        for (size_t k = 0; k < pictures.size(); ++k) {
            const LONG n = pictures[k].nIntervalMs;
            EXPECT_TRUE(n == kIntervalMs || n == row.nNudgedMs) << "picture " << k << ": " << n << " ms";
            if (n == row.nNudgedMs) {
                ++nNudged;
                nLastNudged = k;
            }
        }
        // Each nudge closes 50 ms of the gap, until they meet; from then on the pictures keep
        // the recorded interval and stay with the sound.
        const double dLastGap = pictures.back().dGapMs;
        EXPECT_NEAR(nNudged * kNudgeMs, std::abs(dFirstGap - dLastGap), kNudgeMs);
        EXPECT_LE(nLastNudged + 8, pictures.size()) << "the pictures meet the sound before the end";
        for (size_t k = nLastNudged + 1; k < pictures.size(); ++k)
            EXPECT_LT(std::abs(pictures[k].dGapMs), kIntervalMs) << "picture " << k;
    }
}

}  // namespace
