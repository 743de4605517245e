// The play controls end to end: recordings made at test time, played through the registered
// module by the example host's play session (real graph, pins and streaming threads), with a
// script of controls applied at points of the delivered samples. Each check looks at the
// sequence of delivered frame numbers and fillers relative to the sample at which a control
// was applied, never at wall-clock times, so a loaded machine gives the same answers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "host/com_host.h"
#include "host/filter_graph.h"
#include "host/sink_pin.h"
#include "include/qdxpb.h"
#include "platform/files.h"
#include "platform/kernel.h"
#include "record/index_reading.h"
#include "tests/integration/integration_support.h"
#include "tools/qdxpb/play_session.h"

namespace {

using qdxpb_tool::AppliedStep;
using qdxpb_tool::PlayResult;
using qdxpb_tool::SequenceItem;

constexpr int kFrames = 120;
constexpr int kGop = 10;

// What the index says about a recording: which records are pictures, which are key frames.
struct IndexModel {
    bool bJpeg = false;
    std::vector<DWORD> adwKind;  // by record number - 1
    DWORD dwFirstVideo = 0, dwLastVideo = 0;

    DWORD Count() const { return static_cast<DWORD>(adwKind.size()); }
    bool IsVideo(DWORD n) const { return n >= 1 && n <= Count() && adwKind[n - 1] < 0x8000; }
    // Every JPEG picture stands alone; the index marks no key frames for JPEG.
    bool IsKey(DWORD n) const { return IsVideo(n) && (bJpeg || adwKind[n - 1] == QDX_KIND_KEY); }
    DWORD NextVideo(DWORD n) const {
        for (DWORD m = n + 1; m <= dwLastVideo; ++m)
            if (IsVideo(m)) return m;
        return 0;
    }
    DWORD PrevVideo(DWORD n) const {
        for (DWORD m = n; m-- > dwFirstVideo;)
            if (IsVideo(m)) return m;
        return 0;
    }
    DWORD KeyAtOrBefore(DWORD n) const {
        for (DWORD m = n; m >= 1; --m)
            if (IsKey(m)) return m;
        return 0;
    }
    DWORD VideoAtOrAfter(DWORD n) const { return IsVideo(n) ? n : NextVideo(n); }
    // The picture that follows picture a at the speed and in the direction given: JPEG steps
    // 1, 5, 10 or 15 records (the pictures among them are shown, sound records are not);
    // inter-coded recordings go from key frame to key frame when fast or backward, forward
    // ending with the last picture.
    DWORD Next(DWORD a, bool bBackward, int nSpeed) const {
        if (bJpeg && nSpeed > 0) {
            const DWORD dwStep = nSpeed == 1 ? 5 : nSpeed == 2 ? 10 : 15;
            for (DWORD n = a;;) {
                if (bBackward) {
                    if (n == 1) return 0;
                    n = n > dwStep + 1 ? n - dwStep : 1;
                } else {
                    if (n >= dwLastVideo) return 0;
                    n = std::min(n + dwStep, dwLastVideo);
                }
                if (IsVideo(n)) return n;
            }
        }
        if (bJpeg || (!bBackward && nSpeed == 0)) return bBackward ? PrevVideo(a) : NextVideo(a);
        if (bBackward) return a > 1 ? KeyAtOrBefore(a - 1) : 0;
        for (DWORD n = a + 1; n <= dwLastVideo; ++n)
            if (IsKey(n) || n == dwLastVideo) return n;
        return 0;
    }
};

struct Recording {
    std::string strName;
    std::string strPath;
    IndexModel index;
    int nFixedFastMs3;  // pace of speed 3 with the sound off: the stream kind's table
};

IndexModel ReadIndex(const std::string& strPath, bool bJpeg) {
    IndexModel m;
    m.bJpeg = bJpeg;
    HANDLE h = nullptr;
    EXPECT_EQ(OpenIndexFile(&h, strPath.c_str()), 1) << strPath;
    for (DWORD n = 1;; ++n) {
        QDX_INDEX_RECORD rec{};
        if (h == nullptr || ReadIndexRecordFull(h, 0, n, &rec) != 1) break;
        m.adwKind.push_back(rec.dwKind);
    }
    if (h != nullptr) CloseHandle(h);
    for (DWORD n = 1; n <= m.Count(); ++n) {
        if (!m.IsVideo(n)) continue;
        if (m.dwFirstVideo == 0) m.dwFirstVideo = n;
        m.dwLastVideo = n;
    }
    return m;
}

// The frame numbers in samples [from, to) of the sequence.
std::vector<DWORD> FramesIn(const PlayResult& r, size_t from, size_t to = SIZE_MAX) {
    std::vector<DWORD> v;
    for (size_t i = from; i < std::min(to, r.sequence.size()); ++i)
        if (r.sequence[i].bFrame) v.push_back(r.sequence[i].dwFrameNo);
    return v;
}
DWORD LastFrameBefore(const PlayResult& r, size_t at) {
    for (size_t i = std::min(at, r.sequence.size()); i-- > 0;)
        if (r.sequence[i].bFrame) return r.sequence[i].dwFrameNo;
    return 0;
}
// The first sample filled wholly after a control that does not lock the pin: one more when the
// control did not return while the sink waited for it.
size_t SurelyAfter(const AppliedStep& a) {
    return a.bInTime ? a.dwFirstAfter : a.dwFirstAfter + 1;
}
std::string Text(const std::vector<DWORD>& v) {
    std::string s;
    for (DWORD n : v) s += std::to_string(n) + " ";
    return s;
}

struct RunSetting {
    bool bRealtime = false;
    int nUntil = 0;
    int nKeepEvery = 0;
    uint32_t dwHoldMs = 2;  // fillers held so a step finds its frame waiting
};

class ControlsPlayTest : public qdx_it::RegisteredModuleTest<::testing::TestWithParam<int>> {
protected:
    static void SetUpTestSuite() {
        qdx_it::RegisteredModuleTest<::testing::TestWithParam<int>>::SetUpTestSuite();
        // A folder of this process's own: each case runs in a process of its own, several at once.
        s_strDir = qdx_it::WorkDir("controls_play", std::to_string(getpid()));
        const std::string& dir = s_strDir;
        struct Made {
            const char* szName;
            VideoKind eVideo;
            AudioKind eAudio;
            int nFast3;
        };
        // Sound with both, so the controls' audio steps take part; JPEG with sound paces speed 3
        // at 88 ms, H.264 with sound (stream kind 8) at 70 ms.
        for (const Made& m : {Made{"jpeg", VideoKind::kJpeg, AudioKind::kPcm8, 88},
                              Made{"h264", VideoKind::kH264, AudioKind::kAdpcm, 70}}) {
            RecordingOptions opt =
                qdx_it::SmallRecording(dir + "/" + m.szName + ".qdx", m.eVideo, m.eAudio, kFrames, 64, 48, kGop);
            opt.dFps = 50;
            RecordingResult res = qdx_it::MakeTestRecording(opt);
            if (res.mediaFiles.empty()) return;
            Recording rec{m.szName, std::filesystem::absolute(res.mediaFiles[0]).string(),
                          ReadIndex(res.mediaFiles[0], m.eVideo == VideoKind::kJpeg), m.nFast3};
            s_aRecordings.push_back(rec);
        }
    }
    static void TearDownTestSuite() {
        s_aRecordings.clear();
        std::error_code ec;
        std::filesystem::remove_all(s_strDir, ec);
        qdx_it::RegisteredModuleTest<::testing::TestWithParam<int>>::TearDownTestSuite();
    }
    void SetUp() override {
        qdx_it::RegisteredModuleTest<::testing::TestWithParam<int>>::SetUp();
        ASSERT_EQ(s_aRecordings.size(), 2u) << "recordings made";
    }
    const Recording& Rec() const { return s_aRecordings[static_cast<size_t>(GetParam())]; }

    // Plays the recording with the script and checks that every step was applied.
    PlayResult Play(const std::vector<std::string>& script, RunSetting set = RunSetting()) const {
        qdxpb_tool::PlayOptions opt;
        opt.strRecording = Rec().strPath;
        opt.strAudioWav = s_strDir + "/" + Rec().strName + "_" + std::to_string(++s_nRun) + ".wav";
        opt.bRealtime = set.bRealtime;
        opt.nUntil = set.nUntil;
        opt.nKeepEvery = set.nKeepEvery;
        opt.dwFillerHoldMs = set.dwHoldMs;
        opt.dwTimeoutMs = 60000;
        for (const std::string& s : script) {
            qdxpb_tool::PlayStep step;
            std::string strError;
            EXPECT_TRUE(qdxpb_tool::ParsePlayStep(s, &step, &strError)) << strError;
            opt.steps.push_back(step);
        }
        PlayResult r;
        EXPECT_EQ(qdxpb_tool::PlayRecording(opt, &r), 0) << r.strError;
        EXPECT_EQ(r.applied.size(), script.size()) << "every step applied";
        return r;
    }
    static std::vector<Recording> s_aRecordings;
    static std::string s_strDir;
    static int s_nRun;
};
std::vector<Recording> ControlsPlayTest::s_aRecordings;
std::string ControlsPlayTest::s_strDir;
int ControlsPlayTest::s_nRun = 0;

// In order from picture a: each the one after the one before at normal forward speed.
void ExpectInOrder(const IndexModel& m, const std::vector<DWORD>& v, bool bBackward = false, int nSpeed = 0) {
    for (size_t i = 1; i < v.size(); ++i)
        ASSERT_EQ(v[i], m.Next(v[i - 1], bBackward, nSpeed)) << "after " << v[i - 1] << " in " << Text(v);
}

TEST_P(ControlsPlayTest, PauseGivesFillersAndPlayResumesWithTheNextFrame) {
    const IndexModel& m = Rec().index;
    PlayResult r = Play({"20:pause", "40:play"});
    ASSERT_EQ(r.applied.size(), 2u);
    const AppliedStep& pause = r.applied[0];
    const AppliedStep& play = r.applied[1];
    EXPECT_EQ(pause.nResult, 1);
    EXPECT_EQ(play.nResult, 1);
    EXPECT_EQ(FramesIn(r, SurelyAfter(pause), play.dwAtSample + 1), std::vector<DWORD>{}) << "paused";
    EXPECT_GE(play.dwAtSample - pause.dwAtSample, 20u) << "the held clock counted the fillers";
    const DWORD dwLast = LastFrameBefore(r, SurelyAfter(pause));
    const std::vector<DWORD> after = FramesIn(r, play.dwFirstAfter);
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.front(), m.NextVideo(dwLast)) << "resumed with the frame after " << dwLast;
    ExpectInOrder(m, after);
    EXPECT_EQ(after.back(), m.dwLastVideo);
}

TEST_P(ControlsPlayTest, StepShowsExactlyOneFrameThenFillers) {
    const IndexModel& m = Rec().index;
    // Behind a clock, as a renderer takes them: a step finds its frame waiting in the ring.
    RunSetting set;
    set.bRealtime = true;
    set.nUntil = 40;
    set.dwHoldMs = 0;
    PlayResult r = Play({"10:pause", "12:step", "15:step", "18:play"}, set);
    ASSERT_EQ(r.applied.size(), 4u);
    for (const AppliedStep& a : r.applied) EXPECT_EQ(a.nResult, 1) << a.step.strText;
    const DWORD dwPaused = LastFrameBefore(r, SurelyAfter(r.applied[0]));
    EXPECT_EQ(FramesIn(r, SurelyAfter(r.applied[0]), r.applied[1].dwAtSample + 1), std::vector<DWORD>{});
    const std::vector<DWORD> first = FramesIn(r, r.applied[1].dwFirstAfter, r.applied[2].dwAtSample + 1);
    const std::vector<DWORD> second = FramesIn(r, r.applied[2].dwFirstAfter, r.applied[3].dwAtSample + 1);
    EXPECT_EQ(first, std::vector<DWORD>{m.NextVideo(dwPaused)}) << "one frame per step";
    ASSERT_EQ(second.size(), 1u) << Text(second);
    EXPECT_EQ(second[0], m.NextVideo(m.NextVideo(dwPaused)));
    const std::vector<DWORD> after = FramesIn(r, r.applied[3].dwFirstAfter);
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.front(), m.NextVideo(second[0]));
}

TEST_P(ControlsPlayTest, FirstGoesBackToTheFirstFrameShownOnce) {
    const IndexModel& m = Rec().index;
    RunSetting set;
    set.bRealtime = true;
    set.dwHoldMs = 0;
    PlayResult r = Play({"30:first"}, set);
    ASSERT_EQ(r.applied.size(), 1u);
    EXPECT_EQ(r.applied[0].nResult, 1);
    EXPECT_EQ(FramesIn(r, r.applied[0].dwFirstAfter), std::vector<DWORD>{m.dwFirstVideo}) << "paused there";
}

TEST_P(ControlsPlayTest, SeekContinuesFromTheKeyFrameAtOrBeforeTheTarget) {
    const IndexModel& m = Rec().index;
    // percent asked, percent the target is computed from (above 100 is held at 100)
    const std::pair<uint32_t, uint32_t> rows[] = {{0, 0}, {1, 1}, {37, 37}, {50, 50}, {99, 99}, {100, 100}, {250, 100}};
    for (const auto& [dwAsked, dwPercent] : rows) {
        SCOPED_TRACE("seek=" + std::to_string(dwAsked));
        PlayResult r = Play({"30:seek=" + std::to_string(dwAsked)});
        ASSERT_EQ(r.applied.size(), 1u);
        EXPECT_EQ(r.applied[0].nResult, 1);
        DWORD dwTarget = static_cast<DWORD>(uint64_t{m.dwLastVideo} * dwPercent / 100);
        if (dwTarget != m.dwLastVideo && dwTarget < 2) dwTarget = 1;
        dwTarget = std::clamp(dwTarget, m.dwFirstVideo, m.dwLastVideo);
        // A JPEG reset reads from the target record on, so a sound record there is passed over.
        const DWORD dwExpected = m.bJpeg ? m.VideoAtOrAfter(dwTarget) : m.KeyAtOrBefore(dwTarget);
        // The seek takes effect once the push loop serves the reset, which may come before the
        // host's thread is back from the control on a loaded machine: its first frame may then
        // stand among the samples delivered while the control ran.
        const AppliedStep& a = r.applied[0];
        const std::vector<DWORD> during = FramesIn(r, a.dwAtSample + 1, a.dwFirstAfter);
        std::vector<DWORD> after = FramesIn(r, a.dwFirstAfter);
        if (const auto it = std::find(during.begin(), during.end(), dwExpected); it != during.end())
            after.insert(after.begin(), it, during.end());
        ASSERT_FALSE(after.empty());
        EXPECT_EQ(after.front(), dwExpected) << "target " << dwTarget;
        ExpectInOrder(m, after);
        EXPECT_EQ(after.back(), m.dwLastVideo);
    }
}

TEST_P(ControlsPlayTest, SpeedsStepAsTheNavigationTableInBothDirections) {
    const IndexModel& m = Rec().index;
    for (bool bBackward : {false, true}) {
        for (int nSpeed = 0; nSpeed <= 4; ++nSpeed) {
            SCOPED_TRACE(std::string(bBackward ? "backward" : "forward") + " speed " + std::to_string(nSpeed));
            std::vector<std::string> script;
            if (bBackward) {
                script = {"10:seek=90", "10:backward"};
                if (nSpeed != 0) script.push_back("10:speed=" + std::to_string(nSpeed));
            } else {
                script = {"10:speed=" + std::to_string(nSpeed)};
            }
            PlayResult r = Play(script);
            ASSERT_EQ(r.applied.size(), script.size());
            for (const AppliedStep& a : r.applied) EXPECT_EQ(a.nResult, 1) << a.step.strText;
            const std::vector<DWORD> after = FramesIn(r, r.applied.back().dwFirstAfter);
            ASSERT_GE(after.size(), 3u) << Text(after);
            ExpectInOrder(m, after, bBackward, nSpeed);
            // Played to the end of the range in that direction; fast forward play of an
            // inter-coded recording ends at its last key frame.
            const DWORD dwEnd = bBackward                  ? m.dwFirstVideo
                                : (nSpeed > 0 && !m.bJpeg) ? m.KeyAtOrBefore(m.dwLastVideo)
                                                           : m.dwLastVideo;
            EXPECT_EQ(after.back(), dwEnd) << Text(after);
        }
    }
}

TEST_P(ControlsPlayTest, AudioOffStopsTheSoundAndFastFramesFollowTheSpeedTable) {
    PlayResult r = Play({"30:audio=off", "50:speed=3"});
    ASSERT_EQ(r.applied.size(), 2u);
    EXPECT_EQ(r.applied[0].nResult, 1);
    EXPECT_EQ(r.applied[1].nResult, 1);
    EXPECT_GT(r.applied[0].dwSoundBytes, 0u) << "sound played before";
    EXPECT_EQ(r.dwSoundBytes, r.applied[0].dwSoundBytes) << "no sound after audio off, only fillers";
    int nTimed = 0;
    for (size_t i = r.applied[1].dwFirstAfter; i < r.sequence.size(); ++i) {
        const SequenceItem& s = r.sequence[i];
        if (!s.bFrame || !s.bHasTime) continue;
        ++nTimed;
        EXPECT_EQ(s.tEnd - s.tStart, Rec().nFixedFastMs3 * 10000) << "frame " << s.dwFrameNo;
    }
    EXPECT_GE(nTimed, 3);
}

TEST_P(ControlsPlayTest, VideoOffStillDeliversFramesWithoutPictures) {
    const IndexModel& m = Rec().index;
    PlayResult r = Play({"20:video=off", "40:video=on"});
    ASSERT_EQ(r.applied.size(), 2u);
    EXPECT_EQ(r.applied[0].nResult, 1);
    EXPECT_EQ(r.applied[1].nResult, 1);
    std::vector<DWORD> off;
    for (size_t i = r.applied[0].dwFirstAfter; i <= r.applied[1].dwAtSample; ++i) {
        const SequenceItem& s = r.sequence.at(i);
        if (!s.bFrame) continue;
        off.push_back(s.dwFrameNo);
        EXPECT_FALSE(s.bPicture) << "frame " << s.dwFrameNo;
    }
    EXPECT_GE(off.size(), 15u);
    ExpectInOrder(m, off);
    // Back on: pictures again, for H.264 from the next key frame (a new decoder starts there).
    int nPictures = 0;
    for (size_t i = r.applied[1].dwFirstAfter; i < r.sequence.size(); ++i) nPictures += r.sequence[i].bPicture;
    EXPECT_GT(nPictures, 20);
}

TEST_P(ControlsPlayTest, ReplayAfterThePlayEndStartsAtTheFirstFrame) {
    const IndexModel& m = Rec().index;
    // At the last frame the pin has reported the end: play again, forward, replays the range.
    PlayResult r = Play({std::to_string(kFrames) + ":play"});
    ASSERT_EQ(r.applied.size(), 1u);
    EXPECT_EQ(r.applied[0].nResult, 1);
    EXPECT_EQ(LastFrameBefore(r, r.applied[0].dwAtSample + 1), m.dwLastVideo);
    const std::vector<DWORD> after = FramesIn(r, r.applied[0].dwFirstAfter);
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.front(), m.dwFirstVideo);
    ExpectInOrder(m, after);
    EXPECT_EQ(after.size(), static_cast<size_t>(kFrames));
    int nEnds = 0;
    for (const qdxpb_tool::PlayEvent& e : r.events) nEnds += e.nCode == QDXPB_CALL_PLAY_FORWARD_END;
    EXPECT_EQ(nEnds, 2);
}

TEST_P(ControlsPlayTest, RefusedValuesChangeNothing) {
    const IndexModel& m = Rec().index;
    PlayResult r = Play({"20:speed=7", "25:option1=1", "30:option2=1", "35:option1=0", "35:option2=0"});
    ASSERT_EQ(r.applied.size(), 5u);
    EXPECT_EQ(r.applied[0].nResult, 0) << "speed 7 refused";
    for (size_t i = 1; i < r.applied.size(); ++i) EXPECT_EQ(r.applied[i].nResult, 1) << r.applied[i].step.strText;
    const std::vector<DWORD> all = FramesIn(r, 0);
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.front(), m.dwFirstVideo);
    ExpectInOrder(m, all);
    EXPECT_EQ(all.back(), m.dwLastVideo);
}

INSTANTIATE_TEST_SUITE_P(Recordings, ControlsPlayTest, ::testing::Values(0, 1),
                         [](const auto& info) { return std::string(info.param == 0 ? "jpeg" : "h264"); });

// Option 3 turns the JPEG path's 3-byte picture by 180 degrees.
TEST_F(ControlsPlayTest, Option3TurnsThePicturesBy180Degrees) {
    // Not a parameterised case: the JPEG recording only.
    const Recording& rec = s_aRecordings[0];
    auto play = [&](const std::vector<std::string>& script) {
        qdxpb_tool::PlayOptions opt;
        opt.strRecording = rec.strPath;
        opt.nKeepEvery = 1;
        opt.dwFillerHoldMs = 2;
        for (const std::string& s : script) {
            qdxpb_tool::PlayStep step;
            std::string strError;
            EXPECT_TRUE(qdxpb_tool::ParsePlayStep(s, &step, &strError)) << strError;
            opt.steps.push_back(step);
        }
        PlayResult r;
        EXPECT_EQ(qdxpb_tool::PlayRecording(opt, &r), 0) << r.strError;
        return r;
    };
    PlayResult plain = play({});
    std::map<DWORD, const qdxpb_tool::RgbPicture*> before;
    for (const qdxpb_tool::PlayedFrame& f : plain.frames)
        if (f.bPicture) before[f.stInfo.dwFrameNo] = &f.picture;
    ASSERT_EQ(before.size(), static_cast<size_t>(kFrames));
    PlayResult r = play({"20:option3=1"});
    ASSERT_EQ(r.applied.size(), 1u);
    EXPECT_EQ(r.applied[0].nResult, 1);
    const size_t nFramesBefore = FramesIn(r, 0, r.applied[0].dwFirstAfter).size();
    ASSERT_EQ(r.frames.size(), static_cast<size_t>(kFrames));
    int nChecked = 0;
    for (size_t k = 0; k < r.frames.size(); ++k) {
        const qdxpb_tool::PlayedFrame& f = r.frames[k];
        ASSERT_TRUE(f.bPicture);
        const std::vector<uint8_t>& ref = before.at(f.stInfo.dwFrameNo)->rgb;
        ASSERT_EQ(f.picture.rgb.size(), ref.size());
        const size_t nPixels = ref.size() / 3;
        long long llTurned = 0, llSame = 0;
        for (size_t p = 0; p < nPixels; ++p)
            for (int c = 0; c < 3; ++c) {
                llTurned += std::abs(f.picture.rgb[p * 3 + c] - ref[(nPixels - 1 - p) * 3 + c]);
                llSame += std::abs(f.picture.rgb[p * 3 + c] - ref[p * 3 + c]);
            }
        const double dTurned = static_cast<double>(llTurned) / ref.size();
        const double dSame = static_cast<double>(llSame) / ref.size();
        if (k < nFramesBefore) {
            EXPECT_LT(dSame, 0.5) << "frame " << f.stInfo.dwFrameNo << " before the option";
        } else {
            EXPECT_LT(dTurned, 0.5) << "frame " << f.stInfo.dwFrameNo << " turned";
            EXPECT_GT(dSame, 4.0) << "frame " << f.stInfo.dwFrameNo << " differs from the upright one";
            ++nChecked;
        }
    }
    EXPECT_GE(nChecked, 50);
}

// Two host threads drive controls at once, on one channel and on two, while both play: each
// call answers within its bounded wait and the channels stop cleanly.
TEST_F(ControlsPlayTest, ControlsFromTwoHostThreadsAnswerWithinTheirBound) {
    // 15 s lock waits become 3 s; the module reads the scale when it is loaded.
    setenv("QDX_WAIT_SCALE", "1/5", 1);
    constexpr auto kBound = std::chrono::milliseconds(3000 + 2000);
    IBaseFilter* pFilter = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_QDXPB_SF, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(&pFilter)),
              S_OK);
    unsetenv("QDX_WAIT_SCALE");
    IQDXPBControl* pControl = nullptr;
    ASSERT_EQ(pFilter->QueryInterface(IID_IQDXPBControl, reinterpret_cast<void**>(&pControl)), S_OK);
    QDXPB_CALLBACK cb{1, nullptr, nullptr, 0};
    ASSERT_EQ(pControl->Initial(&cb), 1);
    std::atomic<long long> llSlowestMs{0};
    std::atomic<int> nAccepted{0};
    {
        CFilterGraph graph;
        ASSERT_EQ(graph.AddFilter(pFilter), S_OK);
        std::vector<IPin*> apPins = CFilterGraph::OutputPins(pFilter);
        ASSERT_GT(apPins.size(), 32u);
        CSinkPin* apSinks[3] = {};
        ASSERT_EQ(graph.ConnectToSink(apPins[0], &apSinks[0]), S_OK);
        ASSERT_EQ(graph.ConnectToSink(apPins[1], &apSinks[1]), S_OK);
        ASSERT_EQ(graph.ConnectToSink(apPins[32], &apSinks[2]), S_OK);
        for (CSinkPin* p : apSinks) p->SetMaxRecorded(0);
        for (IPin* p : apPins) p->Release();
        ASSERT_EQ(graph.Run(false), S_OK);
        for (DWORD ch = 1; ch <= 2; ++ch) {
            QDXPB_ADD add{};
            std::snprintf(add.szFilePath, sizeof add.szFilePath, "%s", s_aRecordings[ch - 1].strPath.c_str());
            add.bAudioMode = 1;
            DWORD dw = ch;
            ASSERT_EQ(pControl->Add(&dw, &add, 0, nullptr), 1) << ch;
        }
        auto drive = [&](std::vector<BYTE> channels, int nSeed) {
            for (int i = 0; i < 48; ++i) {
                const BYTE ch = channels[static_cast<size_t>(i) % channels.size()];
                const auto t0 = std::chrono::steady_clock::now();
                int32_t nResult = 0;
                switch ((i + nSeed) % 8) {
                    case 0: nResult = pControl->QDXPB_PlayControl(ch, 1, 255, 255); break;
                    case 1: nResult = pControl->QDXPB_PlayControl(ch, 0, 255, 2); break;
                    case 2: nResult = pControl->QDXPB_ExtraControl(ch, 0, static_cast<DWORD>(i * 4), 0, 0); break;
                    case 3: nResult = pControl->QDXPB_PlayControl(ch, 255, 1, 0); break;
                    case 4: nResult = pControl->QDXPB_AVControl(ch, 2); break;
                    case 5: nResult = pControl->QDXPB_PlayControl(ch, 2, 0, 255); break;
                    case 6: nResult = pControl->QDXPB_AVControl(ch, 3); break;
                    default: nResult = pControl->QDXPB_PlayControl(ch, 0, 0, 0); break;
                }
                nAccepted += nResult == 1;
                const long long ms =
                    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
                        .count();
                long long prev = llSlowestMs.load();
                while (ms > prev && !llSlowestMs.compare_exchange_weak(prev, ms)) {
                }
            }
        };
        // The same channel from both threads, then one channel each.
        for (const auto& [a, b] : {std::pair<std::vector<BYTE>, std::vector<BYTE>>{{1}, {1}},
                                   std::pair<std::vector<BYTE>, std::vector<BYTE>>{{1}, {2}},
                                   std::pair<std::vector<BYTE>, std::vector<BYTE>>{{1, 2}, {2, 1}}}) {
            std::thread t1(drive, a, 0);
            std::thread t2(drive, b, 3);
            t1.join();
            t2.join();
        }
        EXPECT_LE(llSlowestMs.load(), std::chrono::duration_cast<std::chrono::milliseconds>(kBound).count());
        EXPECT_GT(nAccepted.load(), 24) << "the controls acted, not only refused";
        // Both still play.
        for (BYTE ch = 1; ch <= 2; ++ch) EXPECT_EQ(pControl->QDXPB_PlayControl(ch, 0, 0, 0), 1) << int(ch);
        const size_t nBefore = apSinks[0]->SampleCount();
        EXPECT_TRUE(apSinks[0]->WaitForSamples(nBefore + 10, 3000));
        EXPECT_EQ(pControl->Stop(1), 1);
        EXPECT_EQ(pControl->Stop(2), 1);
        EXPECT_EQ(pControl->Exit(), 1);
        graph.Stop();
    }
    pControl->Release();
    pFilter->Release();
}

}  // namespace
