// The play and stream controls of the playback channels on a filter without a graph: the push
// loop is run pass by pass and the test plays the pins' streaming threads, answering their lock
// requests while a control waits and taking frames as a fill does.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <thread>

#include "platform/test_hooks.h"
#include "playback_fixture.h"
#include "support/log.h"
#include "tests/filter/filter_fixture.h"

using namespace playback_test;

namespace {

struct Recordings {
    std::string dir = WorkDir("controls");
    // Video only: frame numbers are video frame numbers, key frames at 1, 11, 21, ...
    RecordingResult h264 = MakeRec(dir + "/h264.qdx", VideoKind::kH264, 200, 10);
    RecordingResult jpeg = MakeRec(dir + "/jpeg.qdx", VideoKind::kJpeg, 60);
    RecordingResult jpegAudio = MakeRec(dir + "/jpeg_audio.qdx", VideoKind::kJpeg, 60, 10, AudioKind::kAdpcm);
    RecordingResult h264Audio = MakeRec(dir + "/h264_audio.qdx", VideoKind::kH264, 60, 10, AudioKind::kMulaw);
};

const Recordings& Recs() {
    static Recordings r;
    return r;
}

// Runs the control on a host thread while this thread answers the pins' lock requests, as their
// streaming threads would; frames are left in the rings.
template <class F>
int32_t Answering(CQDXPB_SF& f, F&& fnControl) {
    return AnsweringLocks(
        [&f] {
            std::vector<CFrameRing*> v;
            for (CQDXPB_VOutPin* p : f.m_apPlayPin) v.push_back(&p->m_ring);
            if (f.m_pAudioPin != nullptr) v.push_back(&f.m_pAudioPin->m_ring);
            return v;
        },
        std::forward<F>(fnControl));
}

class Controls : public ::testing::Test {
protected:
    void SetUp() override { f->m_pWorker->HoldLoopForTests(); }

    // Adds the recording on channel ch; the push loop is left to the test.
    void AddOn(DWORD ch, const std::string& strPath, BYTE bAudioMode = 2, BYTE bEndKind = 0) {
        QDXPB_ADD add = AddRecord(strPath);
        add.bAudioMode = bAudioMode;
        add.bEndKind = bEndKind;
        DWORD dw = ch;
        ASSERT_EQ(f->Add(&dw, &add, 0, nullptr), 1);
    }
    CCHStream& Stream(DWORD ch) { return *f->m_StreamList.StreamOfSlot(ch); }
    CQDXPB_VOutPin& Pin(DWORD ch) { return *f->m_apPlayPin[ch - 1]; }
    int32_t Play(DWORD ch, BYTE c, BYTE d, BYTE s) {
        return Answering(*f, [&] { return f->QDXPB_PlayControl(static_cast<BYTE>(ch), c, d, s); });
    }
    int32_t Seek(DWORD ch, DWORD dwPercent) {
        return Answering(*f, [&] { return f->QDXPB_ExtraControl(static_cast<BYTE>(ch), 0, dwPercent, 0, 0); });
    }
    int32_t AV(DWORD ch, BYTE bFlags) {
        return Answering(*f, [&] { return f->QDXPB_AVControl(static_cast<BYTE>(ch), bFlags); });
    }
    // Takes up to n frames from the channel's ring while running passes.
    std::vector<DWORD> Take(DWORD ch, size_t n) {
        std::vector<TakenFrame> got;
        for (int i = 0; i < 4000 && got.size() < n; ++i) {
            f->m_pWorker->RunOnePass();
            while (got.size() < n && TakeOne(Pin(ch), f->m_hCloseEvent, &got) == RingTake::kFrame) {
            }
        }
        return FrameNumbers(got);
    }

    FilterHolder f;
};

struct PlayState {
    BYTE bControl, bDirection, bSpeed;
};

PlayState StateOf(CCHStream& s) {
    return {s.bPlayControl.load(), s.bPlayDirection.load(), s.bPlaySpeed.load()};
}

TEST_F(Controls, PlayControlStoresValuesKeepsThe255sAndRepositionsOnlyWhenTheReadingChanges) {
    struct Case {
        const char* szName;
        PlayState from;
        BYTE c, d, s;
        PlayState to;
        bool bReset;
    } cases[] = {
        {"speed 2 keeping control and direction", {0, 0, 0}, 255, 255, 2, {0, 0, 2}, true},
        {"fast to faster", {0, 0, 1}, 255, 255, 3, {0, 0, 3}, false},
        {"fast back to normal", {0, 0, 3}, 255, 255, 0, {0, 0, 0}, true},
        {"direction change", {0, 0, 0}, 255, 1, 255, {0, 1, 0}, true},
        {"pause", {0, 0, 0}, 1, 255, 255, {1, 0, 0}, false},
        {"step from pause", {1, 1, 2}, 2, 255, 255, {2, 1, 2}, false},
        {"everything kept", {2, 1, 4}, 255, 255, 255, {2, 1, 4}, false},
    };
    AddOn(1, Recs().h264.mediaFiles[0]);
    ASSERT_EQ(Take(1, 5).size(), 5u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szName);
        CCHStream& s = Stream(1);
        CQDXPB_VOutPin& pin = Pin(1);
        s.bPlayControl = c.from.bControl;
        s.bPlayDirection = c.from.bDirection;
        s.bPlaySpeed = c.from.bSpeed;
        pin.m_ring.Unlock();
        pin.m_ring.m_bResetRequest = 0;
        pin.m_bStepTaken = 1;
        ASSERT_EQ(Play(1, c.c, c.d, c.s), 1);
        PlayState now = StateOf(s);
        EXPECT_EQ(now.bControl, c.to.bControl);
        EXPECT_EQ(now.bDirection, c.to.bDirection);
        EXPECT_EQ(now.bSpeed, c.to.bSpeed);
        EXPECT_EQ(pin.m_bControl.load(), c.to.bControl);
        EXPECT_EQ(pin.m_bDirection.load(), c.to.bDirection);
        EXPECT_EQ(pin.m_bSpeed.load(), c.to.bSpeed);
        EXPECT_EQ(pin.m_bStepTaken.load(), c.to.bControl == 2 ? 0 : 1) << "only a step clears the step taken";
        EXPECT_EQ(pin.m_ring.IsLocked(), c.bReset ? 1 : 0);
        EXPECT_EQ(pin.m_ring.m_bResetRequest.load(), c.bReset ? 1 : 0);
    }
}

TEST_F(Controls, BadArgumentsAndChannelsAreRefusedAndChangeNothing) {
    AddOn(1, Recs().h264.mediaFiles[0]);
    ASSERT_EQ(Take(1, 3).size(), 3u);
    const PlayState before = StateOf(Stream(1));
    struct {
        BYTE ch, c, d, s;
    } bad[] = {{1, 9, 0, 0}, {1, 4, 255, 255}, {1, 0, 0, 7},   {1, 255, 2, 255},
               {0, 0, 0, 0}, {17, 0, 0, 0},    {100, 1, 0, 0}, {2, 1, 0, 0} /* no stream */};
    for (const auto& b : bad) {
        SCOPED_TRACE(::testing::Message() << "channel " << int{b.ch} << " control " << int{b.c} << " direction "
                                          << int{b.d} << " speed " << int{b.s});
        EXPECT_EQ(Play(b.ch, b.c, b.d, b.s), 0);
    }
    for (BYTE ch : {0, 17, 100}) {
        EXPECT_EQ(AV(ch, 3), 0);
        EXPECT_EQ(f->QDXPB_ExtraControl(ch, 1, 1, 0, 0), 0);
        EXPECT_EQ(Seek(ch, 50), 0);
    }
    EXPECT_EQ(AV(2, 3), 0) << "no stream";
    EXPECT_EQ(Seek(2, 50), 0) << "no stream";
    const PlayState after = StateOf(Stream(1));
    EXPECT_EQ(after.bControl, before.bControl);
    EXPECT_EQ(after.bDirection, before.bDirection);
    EXPECT_EQ(after.bSpeed, before.bSpeed);
    EXPECT_EQ(Pin(1).m_ring.IsLocked(), 0);
    EXPECT_EQ(Pin(1).m_bDecodeOption1.load(), 0);
}

TEST_F(Controls, AStreamWithoutItsIndexRefusesBackwardTheFastestSpeedsAndSeeking) {
    AddOn(1, Recs().jpeg.mediaFiles[0], 2, /*bEndKind=*/1);
    ASSERT_FALSE(Stream(1).m_Reader.Indexed());
    struct Lines {
        std::mutex mtx;
        std::vector<std::string> v;
    } lines;
    qdxlog::SetSink(
        [](const char* sz, void* p) {
            auto* pLines = static_cast<Lines*>(p);
            std::lock_guard<std::mutex> lock(pLines->mtx);
            pLines->v.emplace_back(sz);
        },
        &lines);
    EXPECT_EQ(Play(1, 0, 1, 0), 0);
    EXPECT_EQ(Play(1, 0, 0, 3), 0);
    EXPECT_EQ(Play(1, 0, 0, 4), 0);
    EXPECT_EQ(Seek(1, 50), 0);
    qdxlog::SetSink(nullptr, nullptr);
    EXPECT_EQ(std::count(lines.v.begin(), lines.v.end(), "QDXPB CH1: PlayControl, It don't support. \n"), 3);
    const PlayState s = StateOf(Stream(1));
    EXPECT_EQ(s.bDirection, 0);
    EXPECT_EQ(s.bSpeed, 0);
    EXPECT_EQ(Pin(1).m_ring.IsLocked(), 0);
    EXPECT_EQ(Play(1, 0, 0, 2), 1) << "speeds 1 and 2 need no index";
    EXPECT_EQ(Take(1, 3).size(), 3u) << "the stream plays on";
}

TEST_F(Controls, SeekTargetsFollowTheRangeAndNeverOverflow) {
    struct Case {
        DWORD dwFirst, dwPercent, dwTarget;
    } cases[] = {{1, 50, 100},         {1, 0, 1}, {1, 100, 200}, {1, 1, 2}, {1, 150, 200}, {1, 250, 200},
                 {1, 0xFFFFFFFF, 200}, {5, 0, 5}, {5, 2, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "first " << c.dwFirst << ", " << c.dwPercent << " %");
        FilterHolder g;
        g->m_pWorker->HoldLoopForTests();
        QDXPB_ADD add = AddRecord(Recs().jpeg.mediaFiles[0]);
        add.dwFirstIndex = c.dwFirst;
        DWORD ch = 1;
        ASSERT_EQ(g->Add(&ch, &add, 0, nullptr), 1);
        CQDXPB_VOutPin& pin = *g->m_apPlayPin[0];
        pin.m_dwLastIndex = 200;  // as the producer copies it with its frames
        g->m_StreamList.StreamOfSlot(1)->stAdd.dwLastIndex = 200;
        ASSERT_EQ(Answering(*g, [&] { return g->QDXPB_ExtraControl(1, 0, c.dwPercent, 0, 0); }), 1);
        EXPECT_EQ(pin.m_dwPosIndex.load(), c.dwTarget);
        EXPECT_EQ(pin.m_ring.IsLocked(), 1);
        EXPECT_EQ(pin.m_ring.m_bResetRequest.load(), 1);
    }
}

TEST_F(Controls, SeekPlaysOnFromTheKeyFrameAtOrBeforeTheTarget) {
    AddOn(1, Recs().h264.mediaFiles[0]);
    ASSERT_EQ(Take(1, 4), Range(1, 4));
    ASSERT_EQ(Seek(1, 50), 1);
    // Frames queued before the lock were dropped with the ring.
    EXPECT_EQ(Take(1, 12), Range(91, 102));
    ASSERT_EQ(Seek(1, 0), 1);
    EXPECT_EQ(Take(1, 3), Range(1, 3));
    ASSERT_EQ(Seek(1, 100), 1);
    EXPECT_EQ(Take(1, 20), Range(191, 200));
}

TEST_F(Controls, PausedSeekAndBackToTheFirstFrameShowOneFrameAndWait) {
    AddOn(1, Recs().jpeg.mediaFiles[0]);
    ASSERT_EQ(Take(1, 10).size(), 10u);
    ASSERT_EQ(Play(1, 1, 255, 255), 1);
    ASSERT_EQ(Seek(1, 50), 1);
    CCHStream& s = Stream(1);
    CQDXPB_VOutPin& pin = Pin(1);
    EXPECT_EQ(s.bPlayControl.load(), 2) << "a paused seek steps";
    EXPECT_EQ(pin.m_bControl.load(), 2);
    EXPECT_EQ(pin.m_bStepTaken.load(), 0);
    EXPECT_EQ(Take(1, 1), std::vector<DWORD>{30});

    // Back to the first frame: a pause at the first index, shown once; the removal mark never
    // appears on the stream, even while the control waits for its locks.
    std::atomic<bool> bWatch{true};
    std::atomic<int> nSeenRemove{0};
    std::thread watcher([&] {
        while (bWatch) nSeenRemove += s.bPlayControl.load() == 3 ? 1 : 0;
    });
    ASSERT_EQ(Play(1, 0, 0, 0), 1);
    Take(1, 5);
    ASSERT_EQ(Play(1, 3, 255, 255), 1);
    bWatch = false;
    watcher.join();
    EXPECT_EQ(nSeenRemove.load(), 0);
    EXPECT_EQ(s.bPlayControl.load(), 2);
    EXPECT_EQ(pin.m_bControl.load(), 2);
    EXPECT_EQ(pin.m_bStepTaken.load(), 0);
    EXPECT_EQ(pin.m_dwPosIndex.load(), 1u);
    EXPECT_EQ(Take(1, 1), std::vector<DWORD>{1});
    EXPECT_EQ(f->m_StreamList.dwCount, 1u) << "the stream stays";
}

// A paused seek shows the frame at the target once: the pin must not be released before that
// frame is in its ring, or its step is spent on a filler. Here the target record is a sound
// record, so the picture after it is read in a later pass than the reset.
TEST_F(Controls, APausedSeekReleasesThePinOnlyWithTheFrameAtTheTargetQueued) {
    const RecordingResult& rec = Recs().jpegAudio;
    AddOn(1, rec.mediaFiles[0], 2);
    CCHStream& s = Stream(1);
    CQDXPB_VOutPin& pin = Pin(1);
    const DWORD dwLast = s.stAdd.dwLastIndex;
    DWORD dwPercent = 0;
    for (DWORD p = 3; p < 100 && dwPercent == 0; ++p)
        if (!rec.frames.at(uint64_t{dwLast} * p / 100 - 1).bVideo) dwPercent = p;
    ASSERT_NE(dwPercent, 0u) << "a percent that lands on a sound record";
    ASSERT_EQ(Take(1, 3).size(), 3u);
    ASSERT_EQ(Play(1, 1, 255, 255), 1);
    ASSERT_EQ(Seek(1, dwPercent), 1);
    int nPasses = 0;
    while (pin.m_ring.IsLocked() == 1 && nPasses < 100) {
        f->m_pWorker->RunOnePass();
        ++nPasses;
    }
    ASSERT_EQ(pin.m_ring.IsLocked(), 0);
    EXPECT_GE(nPasses, 2) << "the sound record took a pass of its own";
    std::vector<TakenFrame> got;
    ASSERT_EQ(TakeOne(pin, f->m_hCloseEvent, &got), RingTake::kFrame) << "the picture waits when the pin is released";
    EXPECT_TRUE(rec.frames.at(got[0].dwFrameNo - 1).bVideo);
    EXPECT_GT(got[0].dwFrameNo, uint64_t{dwLast} * dwPercent / 100);
}

// A control asks for the reset before it writes the rest of the play state (the seek's step on a
// paused channel): the push loop leaves the stream alone while a control holds it, so nothing of
// the change reaches the pin before the control has returned.
TEST_F(Controls, ThePushLoopWaitsForAControlThatHoldsTheStream) {
    AddOn(1, Recs().jpeg.mediaFiles[0]);
    ASSERT_EQ(Take(1, 10).size(), 10u);
    ASSERT_EQ(Play(1, 1, 255, 255), 1);
    CCHStream& s = Stream(1);
    CQDXPB_VOutPin& pin = Pin(1);
    // As SeekStream stands between its LockAndReset and its step: the pin locked, the reset
    // asked, the stream held.
    ++s.nControlRefs;
    pin.m_dwPosIndex = 20;
    ASSERT_EQ(Answering(*f, [&] { return pin.m_ring.LockAndReset(f->m_hCloseEvent); }), 1);
    s.bPlayControl = 2;
    for (int i = 0; i < 5; ++i) f->m_pWorker->RunOnePass();
    EXPECT_EQ(pin.m_ring.m_bResetRequest.load(), 1) << "not served while the control holds the stream";
    EXPECT_EQ(pin.m_ring.IsLocked(), 1);
    pin.m_bStepTaken = 0;
    pin.m_bControl = 2;
    --s.nControlRefs;
    EXPECT_EQ(Take(1, 1), std::vector<DWORD>{20}) << "served once the control let go";
}

TEST_F(Controls, TheSameControlAfterTheEndReplaysAnyOtherClearsTheEnd) {
    AddOn(1, Recs().jpeg.mediaFiles[0]);
    CCHStream& s = Stream(1);
    CQDXPB_VOutPin& pin = Pin(1);
    pin.m_bPlayEndSent = 1;
    ASSERT_EQ(Play(1, 0, 0, 0), 1);
    EXPECT_EQ(s.bReplay.load(), 1);
    EXPECT_EQ(pin.m_bPlayEndSent.load(), 1);
    ASSERT_EQ(Play(1, 0, 1, 0), 1);
    EXPECT_EQ(s.bReplay.load(), 0);
    EXPECT_EQ(pin.m_bPlayEndSent.load(), 0);
}

TEST_F(Controls, SoundStopsWhileFastAndComesBackAtNormalSpeed) {
    AddOn(1, Recs().jpegAudio.mediaFiles[0], 1);
    CCHStream& s = Stream(1);
    CQDXPB_AOutPin& audio = *f->m_pAudioPin;
    ASSERT_EQ(s.bAudioOn.load(), 1);
    ASSERT_EQ(audio.m_ring.IsLocked(), 0);
    ASSERT_EQ(Play(1, 255, 255, 2), 1);
    EXPECT_EQ(s.bAudioOn.load(), 0);
    EXPECT_EQ(audio.m_ring.IsLocked(), 1);
    ASSERT_EQ(Play(1, 0, 0, 0), 1);
    EXPECT_EQ(s.bAudioOn.load(), 1);
    EXPECT_EQ(audio.m_ring.m_bResetRequest.load(), 1) << "the audio ring is flushed and released by the push loop";
    Take(1, 3);
    EXPECT_EQ(audio.m_ring.IsLocked(), 0);
}

TEST_F(Controls, AudioAndVideoSwitchesFollowTheStreamKind) {
    AddOn(1, Recs().jpeg.mediaFiles[0]);
    EXPECT_EQ(AV(1, 1), 0) << "no sound in a pictures-only recording";
    EXPECT_EQ(AV(1, 3), 0);
    ASSERT_EQ(AV(1, 2), 1);
    EXPECT_EQ(Pin(1).m_bVideoOff.load(), 0);
    EXPECT_EQ(Stream(1).bAudioOn.load(), 0);
    ASSERT_EQ(AV(1, 0), 1);
    EXPECT_EQ(Pin(1).m_bVideoOff.load(), 1);
}

TEST_F(Controls, AudioOffLocksTheAudioPinAndAudioOnFlushesBothRings) {
    AddOn(1, Recs().h264Audio.mediaFiles[0], 1);
    CCHStream& s = Stream(1);
    CQDXPB_AOutPin& audio = *f->m_pAudioPin;
    Take(1, 5);
    ASSERT_EQ(AV(1, 2), 1);
    EXPECT_EQ(s.bAudioOn.load(), 0);
    EXPECT_EQ(s.stAdd.bAudioMode, 2);
    EXPECT_EQ(audio.m_ring.IsLocked(), 1);
    EXPECT_EQ(Pin(1).m_ring.IsLocked(), 0) << "the pictures play on";
    // Back on normal play the sound stays off: the host switched it off.
    ASSERT_EQ(Play(1, 255, 255, 1), 1);
    ASSERT_EQ(Play(1, 255, 255, 0), 1);
    EXPECT_EQ(s.bAudioOn.load(), 0);

    ASSERT_EQ(AV(1, 3), 1);
    EXPECT_EQ(s.bAudioOn.load(), 1);
    EXPECT_EQ(s.stAdd.bAudioMode, 1);
    EXPECT_EQ(Pin(1).m_ring.m_bResetRequest.load(), 1);
    EXPECT_EQ(audio.m_ring.m_bResetRequest.load(), 1);
    Take(1, 3);
    EXPECT_EQ(audio.m_ring.IsLocked(), 0);
    EXPECT_EQ(Pin(1).m_ring.IsLocked(), 0);
}

TEST_F(Controls, AudioOnAfterTheEndWaitsForTheReplay) {
    AddOn(1, Recs().h264Audio.mediaFiles[0], 2);
    CCHStream& s = Stream(1);
    CQDXPB_AOutPin& audio = *f->m_pAudioPin;
    Pin(1).m_bPlayEndSent = 1;
    ASSERT_EQ(AV(1, 3), 1);
    EXPECT_EQ(s.stAdd.bAudioMode, 1);
    EXPECT_EQ(s.bAudioOn.load(), 0) << "nothing flows until the host plays again";
    EXPECT_EQ(Pin(1).m_ring.IsLocked(), 0);
    ASSERT_EQ(Play(1, 0, 0, 0), 1);
    EXPECT_EQ(s.bReplay.load(), 1);
    EXPECT_EQ(s.bAudioOn.load(), 1);
    EXPECT_EQ(audio.m_ring.m_bResetRequest.load(), 1);
}

TEST_F(Controls, TheAudioPinFollowsTheChannelThatAskedLast) {
    AddOn(1, Recs().jpegAudio.mediaFiles[0], 1);
    AddOn(2, Recs().h264Audio.mediaFiles[0], 2);
    CQDXPB_AOutPin& audio = *f->m_pAudioPin;
    ASSERT_EQ(audio.m_bChannel.load(), 1);
    ASSERT_EQ(AV(2, 3), 1);
    EXPECT_EQ(audio.m_bChannel.load(), 2);
    EXPECT_EQ(Stream(2).bAudioOn.load(), 1);
    EXPECT_EQ(Stream(1).bAudioOn.load(), 0) << "one channel's sound at a time";
    // Channel 1 going fast and back does not take the sound back.
    ASSERT_EQ(Play(1, 255, 255, 1), 1);
    ASSERT_EQ(Play(1, 255, 255, 0), 1);
    EXPECT_EQ(Stream(1).bAudioOn.load(), 0);
    EXPECT_EQ(audio.m_bChannel.load(), 2);
}

TEST_F(Controls, DecoderOptionsTakeTheValuesLowByte) {
    for (DWORD dwCommand : {1u, 2u, 3u}) EXPECT_EQ(f->QDXPB_ExtraControl(4, dwCommand, 0x101, 0, 0), 1);
    EXPECT_EQ(f->QDXPB_ExtraControl(4, 9, 1, 0, 0), 1) << "other commands do nothing";
    CQDXPB_VOutPin& pin = Pin(4);
    EXPECT_EQ(pin.m_bDecodeOption1.load(), 1);
    EXPECT_EQ(pin.m_bDecodeOption2.load(), 1);
    EXPECT_EQ(pin.m_bDecodeOption3.load(), 1);
    EXPECT_EQ(f->QDXPB_ExtraControl(4, 3, 0x200, 0, 0), 1);
    EXPECT_EQ(pin.m_bDecodeOption3.load(), 0);
}

TEST_F(Controls, AControlThatGetsNoAnswerFailsWithinItsBound) {
    platform::ScopedWaitScale scale(1, 100);  // 15 s become 150 ms
    AddOn(1, Recs().h264.mediaFiles[0]);
    Take(1, 2);
    // Nobody answers the lock request: the seek gives up and says so.
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(f->QDXPB_ExtraControl(1, 0, 50, 0, 0), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    EXPECT_EQ(Pin(1).m_ring.IsLocked(), 0);
}

// Host threads driving controls on one channel and on two while the push loop and the pins'
// consumers run freely: every call answers, nothing deadlocks, and the channels stop cleanly.
TEST(ControlsThreads, ControlsFromTwoHostThreadsWhileTheChannelsPlay) {
    platform::ScopedWaitScale scale(1, 5);
    const Recordings& r = Recs();
    FilterHolder f;
    std::atomic<bool> bQuit{false};
    std::vector<std::thread> consumers;
    for (CQDXPB_VOutPin* p : {f->m_apPlayPin[0], f->m_apPlayPin[1]})
        consumers.emplace_back([&, p] {
            while (!bQuit) {
                TakeOne(*p, f->m_hCloseEvent, nullptr);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    consumers.emplace_back([&] {
        while (!bQuit) {
            TakeOne(*f->m_pAudioPin, f->m_hCloseEvent, nullptr);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    for (DWORD ch : {1u, 2u}) {
        QDXPB_ADD add = AddRecord(ch == 1 ? r.jpegAudio.mediaFiles[0] : r.h264Audio.mediaFiles[0]);
        add.bAudioMode = 1;
        add.bEndKind = 2;  // no end event: the channels idle at the end
        DWORD dw = ch;
        ASSERT_EQ(f->Add(&dw, &add, 0, nullptr), 1);
    }
    std::atomic<int> nSlow{0};
    auto host = [&](unsigned seed, std::vector<BYTE> channels) {
        std::mt19937 rng(seed);
        for (int i = 0; i < 200; ++i) {
            const BYTE ch = channels[rng() % channels.size()];
            auto t0 = std::chrono::steady_clock::now();
            switch (rng() % 5) {
                case 0: f->QDXPB_PlayControl(ch, static_cast<BYTE>(rng() % 4), 255, 255); break;
                case 1: f->QDXPB_PlayControl(ch, 0, static_cast<BYTE>(rng() % 2), static_cast<BYTE>(rng() % 5)); break;
                case 2: f->QDXPB_ExtraControl(ch, 0, rng() % 101, 0, 0); break;
                case 3: f->QDXPB_AVControl(ch, static_cast<BYTE>(rng() % 4)); break;
                default: f->QDXPB_PlayControl(ch, 0, 0, 0); break;
            }
            // A call may time out once (3 s here) when its pin cannot answer, never hang.
            if (std::chrono::steady_clock::now() - t0 > std::chrono::seconds(7)) ++nSlow;
        }
    };
    std::thread a(host, 1u, std::vector<BYTE>{1});
    std::thread b(host, 2u, std::vector<BYTE>{1});
    std::thread c(host, 3u, std::vector<BYTE>{1, 2});
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(nSlow.load(), 0);
    EXPECT_EQ(f->QDXPB_PlayControl(1, 0, 0, 0), 1);
    EXPECT_EQ(f->Stop(1), 1);
    EXPECT_EQ(f->Stop(2), 1);
    bQuit = true;
    for (std::thread& t : consumers) t.join();
}

}  // namespace
