// The download channels' controls on a filter without a graph: QDXPB_DL_PlayControl,
// QDXPB_DL_ExtraControl and QDXPB_DL_AVControl with their checks, pin locks and resets, results
// and log lines, and the session's play control behind the first. The test plays the pins'
// streaming threads, answering lock requests while a control waits; a reset a control asked for
// stays visible as the ring's reset request, since no playback-load thread serves it here.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "download/tarn_load_playback.h"
#include "filter/download_session.h"
#include "tests/filter/filter_fixture.h"

namespace {

// The filter's arrays count from zero, so this channel's session and pin sit at k - 1 = 3. The
// filter's controls take 100 + k = 104, while SetChannel and FollowChannel take k itself.
constexpr BYTE k = 4;  // download channel 104

// A session whose play state and recorded count the test sets; it records its play controls.
class FakeSession final : public IDownloadSession {
public:
    int InitSession() override { return 1; }
    int32_t Run(tagQDXPB_DL*, DWORD) override { return 1; }
    int32_t PlayControl(BYTE c, BYTE d, BYTE s) override {
        ++nPlayControls;
        bLast[0] = c, bLast[1] = d, bLast[2] = s;
        // 7 differs from the 0 and 1 the controls use themselves, so a caller that gets it must
        // have received the session's own result.
        return 7;
    }
    int32_t Close() override { return 1; }
    int ResetPlayState() override { return 1; }
    int CreateDWFile() override { return 1; }
    void SetChannel(int) override {}
    DownloadPlayState& PlayState() override { return play; }
    DWORD FramesRecorded() const override { return dwRecorded; }

    DownloadPlayState play;
    DWORD dwRecorded = 0;
    int nPlayControls = 0;
    BYTE bLast[3] = {};
};

// Puts the fake session on channel k of a real filter. A control that locks rings has to run
// through Answering, because it waits until the pins' side grants the lock, and this thread plays
// that side.
class DownloadControls : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(m_filter.pFilter, nullptr);
        f = m_filter.pFilter;
        m_pFake = std::make_shared<FakeSession>();
        f->m_apDownload[k - 1] = m_pFake;
        // Unlocked beforehand, so that a lock or reset found later comes from the control under
        // test.
        for (CFrameRing* r : Rings()) r->Unlock();
        Pin().ResetIndexInfo();
    }
    void TearDown() override {
        // The slots are emptied while the filter still exists: m_filter is a member and is
        // destroyed only after TearDown.
        for (auto& p : f->m_apDownload) p.reset();
    }
    // Lists the rings of the audio pin, the download pins and the playback pins, so a control that
    // locks a pin it should leave alone is answered too and shows up in the checks instead of
    // waiting.
    std::vector<CFrameRing*> Rings() {
        std::vector<CFrameRing*> v{&f->m_pAudioPin->m_ring};
        for (CQDXPB_VOutPin* p : f->m_apDownloadPin) v.push_back(&p->m_ring);
        for (CQDXPB_VOutPin* p : f->m_apPlayPin) v.push_back(&p->m_ring);
        return v;
    }
    CQDXPB_VOutPin& Pin() { return *f->m_apDownloadPin[k - 1]; }
    CQDXPB_AOutPin& Audio() { return *f->m_pAudioPin; }
    // Runs the control on a host thread while this one answers every pin's lock request.
    template <class F>
    int32_t Answering(F&& fnControl) {
        return AnsweringLocks([this] { return Rings(); }, std::forward<F>(fnControl));
    }
    // Whether the ring was asked for a reset (or only locked); the ring is left unlocked and clear.
    static bool ResetAsked(CFrameRing& r) {
        // The request is read before it is cleared, so a second call on the same ring gives false.
        // A ring that was only locked also gives false, and is unlocked all the same.
        const bool b = r.m_bResetRequest.load() == 1;
        r.m_bResetRequest = 0;
        r.Unlock();
        return b;
    }
    static bool LockedThenUnlock(CFrameRing& r) {
        // Leaves m_bResetRequest as it is; a caller that may have caused a reset must clear it
        // separately.
        const bool b = r.IsLocked() == 1;
        r.Unlock();
        return b;
    }
    static bool Logged(LogCapture& log, const std::string& strLine) {
        // Matches a part of a line, so text that the log puts before or after the searched words
        // does not matter.
        for (const std::string& l : log.Lines())
            if (l.find(strLine) != std::string::npos) return true;
        return false;
    }

    CreatedFilter m_filter;
    // Borrowed from m_filter, which owns the filter; valid only as long as m_filter is.
    CQDXPB_SF* f = nullptr;
    std::shared_ptr<FakeSession> m_pFake;
};

TEST_F(DownloadControls, EveryControlRefusesChannelsOutsideTheDownloadRangeAndWithoutASession) {
    // The valid numbers are 101 to 116, so 100 and 117 are the nearest misses; 4 and 16 are
    // channel numbers without the 100 added.
    for (DWORD ch : {0u, 4u, 16u, 17u, 100u, 117u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(ch);
        EXPECT_EQ(f->QDXPB_DL_PlayControl(ch, 0, 0, 0), 0);
        EXPECT_EQ(f->QDXPB_DL_ExtraControl(ch, 0, 50, 0), 0);
        EXPECT_EQ(f->QDXPB_DL_AVControl(ch, 3, 0, 0), 0);
    }
    // Channel 105 has no session: the play and seek controls answer 0, the audio-video one 1.
    LogCapture log;
    EXPECT_EQ(f->QDXPB_DL_PlayControl(105, 0, 0, 0), 0);
    EXPECT_EQ(f->QDXPB_DL_ExtraControl(105, 0, 50, 0), 0);
    EXPECT_TRUE(Logged(log, "QDXPB, QDXPB_DL_ExtraControl in. \n"));
    // The "in" line is written before the session is looked up and the "out" line only after a
    // seek was carried out, so a lone "in" marks a refused call.
    EXPECT_FALSE(Logged(log, "QDXPB, QDXPB_DL_ExtraControl out. \n"));
    EXPECT_EQ(f->QDXPB_DL_AVControl(105, 3, 0, 0), 1);
    EXPECT_EQ(m_pFake->nPlayControls, 0);
}

TEST_F(DownloadControls, PlayControlPassesItsBytesToTheSessionAndItsResultBack) {
    EXPECT_EQ(f->QDXPB_DL_PlayControl(100 + k, 2, 1, 255), 7);
    // Two pointers cannot be taken as BYTE values, so the left braces select the iterator
    // constructor and copy the three recorded bytes.
    EXPECT_EQ((std::vector<BYTE>{m_pFake->bLast, m_pFake->bLast + 3}), (std::vector<BYTE>{2, 1, 255}));
    // A value wider than a byte would reach the session as another one: refused, with a line.
    LogCapture log;
    // Cut to a byte, 0x100 would be 0 and arrive as control 0. The count staying at 1 shows that
    // the session was not called.
    EXPECT_EQ(f->QDXPB_DL_PlayControl(100 + k, 0x100, 0, 0), 0);
    EXPECT_EQ(m_pFake->nPlayControls, 1);
    EXPECT_TRUE(Logged(log, "PL PlayControl, error, control=256"));
}

TEST_F(DownloadControls, SeekTargetsAreHeldToWhatIsRecordedAndComputedWithoutOverflow) {
    // The target is last index * percent / 100, held between 1 and the last index: 200 * 50 / 100
    // = 100, while 0 percent gives 0 and is raised to 1. 0xFFFFFFF0 * 50 does not fit in 32 bits,
    // so the product has to be wider for the result 0x7FFFFFF8. With no frame at the pin yet, the
    // recorded count replaces the last index: 300 * 50 / 100 = 150.
    struct Case {
        const char* szName;
        DWORD dwPinLast;  // the pin's last index (0xFFFFFFFF: no frame reached it yet)
        DWORD dwRecorded;
        DWORD dwValue;
        DWORD dwTarget;
    } cases[] = {
        {"half", 200, 300, 50, 100},
        {"zero is the first", 200, 300, 0, 1},
        {"one percent", 200, 300, 1, 2},
        {"all", 200, 300, 100, 200},
        {"above 100 is held to the last", 200, 300, 150, 200},
        {"a huge percent does not wrap", 200, 300, 0xFFFFFFFF, 200},
        {"a huge range does not wrap", 0xFFFFFFF0, 300, 50, 0x7FFFFFF8},
        {"before the first frame: what is recorded", 0xFFFFFFFF, 300, 50, 150},
        {"before anything is recorded: the first", 0xFFFFFFFF, 0, 50, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szName);
        Pin().m_dwLastIndex = c.dwPinLast;
        m_pFake->dwRecorded = c.dwRecorded;
        // The end mark and the replay request are set beforehand, so the checks below prove that
        // the seek clears both. Left set, they would still describe the end of a playback the seek
        // has just moved away from.
        Pin().m_bPlayEndSent = 1;
        m_pFake->play.m_bReplay = 1;
        LogCapture log;
        EXPECT_EQ(Answering([&] { return f->QDXPB_DL_ExtraControl(100 + k, 0, c.dwValue, 0); }), 1);
        EXPECT_EQ(Pin().m_dwPosIndex.load(), c.dwTarget);
        // Besides checking, this unlocks the ring and clears its request for the next case.
        EXPECT_TRUE(ResetAsked(Pin().m_ring));
        EXPECT_EQ(Pin().m_bPlayEndSent.load(), 0);
        EXPECT_EQ(m_pFake->play.m_bReplay.load(), 0);
        EXPECT_TRUE(Logged(log, "QDXPB, QDXPB_DL_ExtraControl in. \n"));
        EXPECT_TRUE(Logged(log, "QDXPB, QDXPB_DL_ExtraControl out. \n"));
    }
}

TEST_F(DownloadControls, SeekResetsTheSoundOnlyWhenItPlaysAndTurnsAPauseIntoAStep) {
    // Control 0 plays, 1 pauses and 2 steps. A seek leaves 0 and 2 as they are but turns 1 into 2,
    // so that a paused channel shows the frame at its new place. The sound is reset only if it is
    // on and the audio pin follows this download.
    struct Case {
        const char* szName;
        BYTE bControl, bAudioOn;
        bool bFollowsDownload;
        BYTE bControlAfter;
        bool bAudioReset;
    } cases[] = {
        {"playing with sound", 0, 1, true, 0, true},
        {"sound on, but the pin follows playback channel 4", 0, 1, false, 0, false},
        {"paused without sound", 1, 0, true, 2, false},
        {"stepping", 2, 0, true, 2, false},
    };
    m_pFake->dwRecorded = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szName);
        m_pFake->play.m_bPlayControl = c.bControl;
        m_pFake->play.m_bAudioOn = c.bAudioOn;
        // With false the audio pin follows playback channel 4, which has the same number k; only
        // the flag tells the two apart.
        Audio().FollowChannel(k, c.bFollowsDownload);
        // Marks a step as already done. The seek must clear this in the stepping cases, or the new
        // step would count as taken.
        Pin().m_bStepTaken = 1;
        EXPECT_EQ(Answering([&] { return f->QDXPB_DL_ExtraControl(100 + k, 0, 50, 0); }), 1);
        EXPECT_TRUE(ResetAsked(Pin().m_ring));
        EXPECT_EQ(ResetAsked(Audio().m_ring), c.bAudioReset);
        EXPECT_EQ(m_pFake->play.m_bPlayControl.load(), c.bControlAfter);
        if (c.bControlAfter == 2) {
            EXPECT_EQ(Pin().m_bControl.load(), 2);
            EXPECT_EQ(Pin().m_bStepTaken.load(), 0);
        }
    }
    // The decoder options take the value's low byte, with no lock.
    for (DWORD dwCommand : {1u, 2u, 3u}) EXPECT_EQ(f->QDXPB_DL_ExtraControl(100 + k, dwCommand, 0x1FF, 0), 1);
    // 0x1FF is cut to 0xFF. The calls above ran without Answering, so nothing would have granted a
    // lock had they asked for one.
    EXPECT_EQ(Pin().m_bDecodeOption1.load(), 0xFF);
    EXPECT_EQ(Pin().m_bDecodeOption3.load(), 0xFF);
    EXPECT_EQ(Pin().m_ring.IsLocked(), 0);
}

TEST_F(DownloadControls, AudioAndVideoSwitchesLockOnlyThePinsOfThisDownload) {
    // Bit 0 of the flags switches the sound and bit 1 the picture: 3 is both on, 2 is picture
    // only, 0 is both off. The audio state keeps the host's wish, 1 for on and 2 for off, apart
    // from whether sound plays now. That is why switching on after the end gives state 1 while
    // m_bAudioOn stays 0 until the replay.
    struct Case {
        const char* szName;
        BYTE bFlags;
        BYTE bAudioOn, bPlayEndSent;
        BYTE bFollowChannel;  // what the audio pin follows before: 0 nothing
        bool bFollowsDownload;
        // After:
        BYTE bAudioOnAfter, bAudioStateAfter, bStreamModeAfter;
        bool bVideoReset, bAudioReset, bAudioLocked;
        const char* szLine;
    } cases[] = {
        {"audio on resets both rings", 3, 0, 0, 0, false, 1, 1, 1, true, true, false, "audio on"},
        {"audio on when it is on: no reset", 3, 1, 0, k, true, 1, 1, 1, false, false, false, "audio on"},
        {"audio on after the end: the replay switches it on", 3, 0, 1, k, true, 0, 1, 1, false, false, false,
         "audio on"},
        {"audio off locks the pin of this download", 2, 1, 0, k, true, 0, 2, 0, false, false, true, "audio off"},
        {"audio off leaves playback channel 4's sound alone", 2, 1, 0, k, false, 0, 2, 0, false, false, false,
         "audio off"},
        {"audio off with nothing followed and no sound: nothing", 2, 0, 0, 0, false, 0, 0, 0, false, false, false,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szName);
        DownloadPlayState& ps = m_pFake->play;
        ps.m_bAudioOn = c.bAudioOn;
        // The session is shared by all cases, so what the previous one left behind is cleared
        // here.
        ps.m_bAudioState = 0;
        ps.m_bStreamMode = 0;
        Pin().m_bPlayEndSent = c.bPlayEndSent;
        Audio().FollowChannel(c.bFollowChannel, c.bFollowsDownload);
        LogCapture log;
        EXPECT_EQ(Answering([&] { return f->QDXPB_DL_AVControl(100 + k, c.bFlags, 0, 0); }), 1);
        EXPECT_EQ(ps.m_bAudioOn.load(), c.bAudioOnAfter);
        EXPECT_EQ(ps.m_bAudioState.load(), c.bAudioStateAfter);
        EXPECT_EQ(ps.m_bStreamMode.load(), c.bStreamModeAfter);
        if (c.bFlags & 1) {
            EXPECT_TRUE(Audio().Follows(k, true));
        }
        // Read without clearing, because ResetAsked would also unlock the ring and the lock check
        // below would then find nothing.
        const bool bAudioReset = Audio().m_ring.m_bResetRequest.load() == 1;
        EXPECT_EQ(ResetAsked(Pin().m_ring), c.bVideoReset);
        EXPECT_EQ(bAudioReset, c.bAudioReset);
        // A reset leaves the ring locked too, so a lock is expected after a reset as well as after
        // a plain audio off.
        EXPECT_EQ(LockedThenUnlock(Audio().m_ring), c.bAudioReset || c.bAudioLocked);
        // LockedThenUnlock leaves the request standing, so it is cleared by hand before the next
        // case.
        Audio().m_ring.m_bResetRequest = 0;
        // A null line means that the control must write no audio line at all, neither on nor off.
        if (c.szLine != nullptr)
            EXPECT_TRUE(Logged(log, std::string("QDXPB: QDXPB_DL_AVControl, ") + c.szLine));
        else
            EXPECT_FALSE(Logged(log, "QDXPB: QDXPB_DL_AVControl, audio"));
        EXPECT_TRUE(Logged(log, "QDXPB: QDXPB_DL_AVControl, video on. \n"));
        EXPECT_EQ(Pin().m_bVideoOff.load(), 0);
    }
    LogCapture log;
    // The last case left the audio pin following nothing and the sound off, so there is no ring to
    // lock and the call can run without Answering.
    EXPECT_EQ(f->QDXPB_DL_AVControl(100 + k, 0, 0, 0), 1);
    EXPECT_EQ(Pin().m_bVideoOff.load(), 1);
    EXPECT_TRUE(Logged(log, "QDXPB: QDXPB_DL_AVControl, video off. \n"));
}

TEST_F(DownloadControls, AudioOnForADownloadTakesTheAudioPinFromAPlaybackChannel) {
    // The audio pin plays one channel's sound: the playback channels play on without theirs.
    Audio().FollowChannel(2, false);
    EXPECT_EQ(Answering([&] { return f->QDXPB_DL_AVControl(100 + k, 1, 0, 0); }), 1);
    EXPECT_TRUE(Audio().Follows(k, true));
    // The number is the same, but following download k does not count as following playback
    // channel k.
    EXPECT_FALSE(Audio().Follows(k, false));
    // The results are not checked here; the calls only leave both rings unlocked and clear.
    ResetAsked(Pin().m_ring);
    ResetAsked(Audio().m_ring);
}

// The session's own play control, on a session that never ran (ApplyPlayControl skips the
// reader check PlayControl makes first), installed on the channel so control 3's seek reaches it.
class SessionPlayControl : public DownloadControls {
protected:
    void SetUp() override {
        // The base puts the fake on the channel first; the last line here replaces it, so the
        // filter no longer reaches m_pFake.
        DownloadControls::SetUp();
        m_pSession = std::make_shared<CTarnLoadPlayback>(f);
        ASSERT_EQ(m_pSession->InitSession(), 1);
        // Has to match the slot used below, since the session finds its pin and its channel's seek
        // by this number.
        m_pSession->SetChannel(k);
        f->m_apDownload[k - 1] = m_pSession;
    }
    DownloadPlayState& Play() { return m_pSession->PlayState(); }
    // A second owner beside the filter's slot. As a member of the derived class it is destroyed
    // before m_filter, so the filter it was made with outlives it.
    std::shared_ptr<CTarnLoadPlayback> m_pSession;
};

TEST_F(SessionPlayControl, StoresTheValuesAndResetsWhenTheReadingChanges) {
    struct State {
        BYTE c, d, s;
    };
    // 255 keeps a value. A new direction resets the video ring, and so does a change between speed
    // 0 and a fast one, but 1 to 3 stays fast and does not. After the end has been sent, the same
    // play asks for a replay and keeps the end mark, while a different one clears the mark without
    // a reset. Sound stops at fast speed and returns at speed 0 only if the host's state is 1 and
    // the audio pin follows this download.
    struct Case {
        const char* szName;
        State from;
        BYTE bEndSent, bAudioOn, bAudioState;
        bool bFollows;
        BYTE c, d, s;
        // After:
        State to;
        BYTE bReplay, bEndSentAfter, bAudioOnAfter;
        bool bVideoReset, bAudioReset;
    } cases[] = {
        {"255 keeps everything", {1, 1, 2}, 0, 0, 0, true, 255, 255, 255, {1, 1, 2}, 0, 0, 0, false, false},
        {"direction change resets", {0, 0, 0}, 0, 0, 0, true, 255, 1, 255, {0, 1, 0}, 0, 0, 0, true, false},
        {"normal to fast resets", {0, 0, 0}, 0, 0, 0, true, 255, 255, 2, {0, 0, 2}, 0, 0, 0, true, false},
        {"fast to faster does not", {0, 0, 1}, 0, 0, 0, true, 255, 255, 3, {0, 0, 3}, 0, 0, 0, false, false},
        {"pause keeps the place", {0, 0, 0}, 0, 0, 0, true, 1, 255, 255, {1, 0, 0}, 0, 0, 0, false, false},
        {"the same play after the end replays", {0, 0, 0}, 1, 0, 0, true, 0, 0, 0, {0, 0, 0}, 1, 1, 0, false, false},
        {"another play after the end clears it", {0, 0, 0}, 1, 0, 0, true, 0, 1, 0, {0, 1, 0}, 0, 0, 0, false, false},
        {"sound stops while fast", {0, 0, 0}, 0, 1, 1, true, 0, 0, 2, {0, 0, 2}, 0, 0, 0, true, false},
        {"sound comes back at normal play", {0, 0, 2}, 0, 0, 1, true, 0, 0, 0, {0, 0, 0}, 0, 0, 1, true, true},
        {"... unless the host switched it off", {0, 0, 2}, 0, 0, 2, true, 0, 0, 0, {0, 0, 0}, 0, 0, 0, true, false},
        {"... or the pin follows playback channel 4",
         {0, 0, 2},
         0,
         0,
         1,
         false,
         0,
         0,
         0,
         {0, 0, 0},
         0,
         0,
         0,
         true,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szName);
        // One session serves all rows, so every value a row depends on is set again here.
        Play().m_bPlayControl = c.from.c;
        Play().m_bPlayDirection = c.from.d;
        Play().m_bPlaySpeed = c.from.s;
        Play().m_bReplay = 0;
        Play().m_bAudioOn = c.bAudioOn;
        Play().m_bAudioState = c.bAudioState;
        Pin().m_bPlayEndSent = c.bEndSent;
        Audio().FollowChannel(k, c.bFollows);
        LogCapture log;
        EXPECT_EQ(Answering([&] { return m_pSession->ApplyPlayControl(c.c, c.d, c.s); }), 1);
        EXPECT_EQ(Play().m_bPlayControl.load(), c.to.c);
        EXPECT_EQ(Play().m_bPlayDirection.load(), c.to.d);
        EXPECT_EQ(Play().m_bPlaySpeed.load(), c.to.s);
        // The pin holds its own copy of the three values, which must agree with the play state
        // after each control.
        EXPECT_EQ(Pin().m_bControl.load(), c.to.c);
        EXPECT_EQ(Pin().m_bDirection.load(), c.to.d);
        EXPECT_EQ(Pin().m_bSpeed.load(), c.to.s);
        EXPECT_EQ(Play().m_bReplay.load(), c.bReplay);
        EXPECT_EQ(Pin().m_bPlayEndSent.load(), c.bEndSentAfter);
        EXPECT_EQ(Play().m_bAudioOn.load(), c.bAudioOnAfter);
        EXPECT_EQ(ResetAsked(Pin().m_ring), c.bVideoReset);
        EXPECT_EQ(ResetAsked(Audio().m_ring), c.bAudioReset);
        char sz[96];
        // The line shows the values in force afterwards, not the request: a 255 is printed as the
        // value it kept. The bytes are promoted to int, as %d needs.
        std::snprintf(sz, sizeof sz, "QDXPB PL: m_bPlayControl=%d, m_bPlayDirection=%d, m_bPlaySpeed=%d. ", c.to.c,
                      c.to.d, c.to.s);
        EXPECT_TRUE(Logged(log, sz));
    }
}

TEST_F(SessionPlayControl, BackToTheFirstFrameIsASeekToZeroThatShowsOneFrame) {
    Play().m_bPlayControl = 0;
    Pin().m_bStepTaken = 1;
    // With 80 as the last index, a seek to 0 percent gives 80 * 0 / 100 = 0, which is raised to
    // frame 1.
    Pin().m_dwLastIndex = 80;
    LogCapture log;
    EXPECT_EQ(Answering([&] { return m_pSession->ApplyPlayControl(3, 255, 255); }), 1);
    // Never 3 (remove, to a pin) in the play state: paused, then a step at the first frame.
    EXPECT_EQ(Play().m_bPlayControl.load(), 2);
    EXPECT_EQ(Pin().m_bControl.load(), 2);
    EXPECT_EQ(Pin().m_bStepTaken.load(), 0);
    EXPECT_EQ(Pin().m_dwPosIndex.load(), 1u);
    EXPECT_TRUE(ResetAsked(Pin().m_ring));
    // Only the filter's seek control writes this line, so control 3 went through the filter and
    // the channel's slot.
    EXPECT_TRUE(Logged(log, "QDXPB, QDXPB_DL_ExtraControl out. \n"));
}

TEST_F(SessionPlayControl, ASpeedBeyondTheTablesOrWithoutAReaderIsRefused) {
    LogCapture log;
    // Refused before anything is stored or locked: the speed stays 0, and the call returns
    // although nobody answers locks.
    EXPECT_EQ(m_pSession->ApplyPlayControl(0, 0, 5), 0);
    EXPECT_EQ(Play().m_bPlaySpeed.load(), 0);
    EXPECT_TRUE(Logged(log, "PL PlayControl, error, speed=5. \n"));
    // Goes through the filter to PlayControl, whose reader check fails. Had control 1 been
    // applied, the play state would now read paused.
    EXPECT_EQ(f->QDXPB_DL_PlayControl(100 + k, 1, 0, 0), 0);  // the session never ran
    EXPECT_EQ(Play().m_bPlayControl.load(), 0);
}

}  // namespace
