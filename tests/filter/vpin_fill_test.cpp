// The video pin's fill: pacing, pause and step, fillers, waits, the descriptor and the play ends,
// on hand-filled slots of a codec the pin does not decode.
#include "tests/filter/vpin_fixture.h"

#include "platform/test_hooks.h"

namespace vpintest {
namespace {

// REFERENCE_TIME counts units of 100 ns, so a millisecond is 10000 of them and a 40 ms frame lasts
// 400000.
constexpr REFERENCE_TIME kMs = 10000;

TEST_F(VideoPinTest, IntervalBecomesTheSampleDurationByDriftAudioKindAndSpeed) {
    // Drift comes first: 30 - 50 is below zero and gives 0, and (640 + 20) / 2 gives 330. The
    // long-gap rule is no plain upper limit, since 2000 stays 2000 while 5000 becomes 1000. The
    // index flag counts by kind: at speed 2 it takes kind 0 from 100 to 88, yet kind 4 has it set
    // and gets 150.
    struct Case {
        DWORD dwInterval;
        LONG nDrift;
        BYTE bAudioOn, bKind, bSpeed, bIndexed;
        DWORD dwExpectMs;
    } cases[] = {
        {5000, 0, 1, 0, 0, 0, 1000},                            // long gaps shown for a second
        {2000, 0, 1, 0, 0, 0, 2000}, {30, -50, 1, 0, 0, 0, 0},  // a negative sum is 0
        {40, 50, 1, 0, 3, 0, 90},                               // with audio the speed does not pace
        {600, 0, 0, 7, 3, 0, 70},    {600, 0, 0, 1, 1, 0, 300},  {600, 0, 0, 8, 4, 0, 10},
        {600, 0, 0, 4, 2, 1, 150},   {600, 0, 0, 0, 1, 1, 88},   {600, 0, 0, 0, 1, 0, 300},
        {600, 0, 0, 0, 2, 0, 100},   {601, 0, 0, 3, 2, 0, 100},  // unsigned division
        {600, 0, 0, 0, 2, 1, 88},    {600, 0, 0, 0, 3, 0, 88},   {40, 0, 0, 2, 4, 0, 44},
        {40, 0, 0, 2, 5, 0, 40},                                  // speeds past 4 keep the interval
        {40, -10, 0, 0, 0, 0, 30},   {640, 20, 0, 0, 1, 0, 330},  // the drift is added before the speed halves
    };
    // The rows share one pin, so their times form a single line that starts at 0. A row of
    // duration 0 stops where it starts and leaves the next start unmoved.
    REFERENCE_TIME tPrevStop = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dwInterval << " drift " << c.nDrift << " kind " << int(c.bKind)
                                        << " speed " << int(c.bSpeed));
        // The drift is set again for each row because the fill uses it up and leaves 0 behind.
        m_pPin->m_nDrift = c.nDrift;
        m_pPin->m_bAudioOn = c.bAudioOn;
        m_pPin->m_bSpeed = c.bSpeed;
        m_pPin->m_bIndexed = c.bIndexed;
        QDX_FRAME_SLOT& s = Push();
        s.dwMediaTimeInterval = c.dwInterval;
        s.bStreamKind = c.bKind;
        Filled f = Fill();
        ASSERT_EQ(f.hr, S_OK);
        ASSERT_TRUE(f.bTimes);
        EXPECT_EQ(f.tStart, tPrevStop) << "times never go back or jump";
        EXPECT_EQ(f.tStop - f.tStart, c.dwExpectMs * kMs);
        EXPECT_EQ(m_pPin->m_nDrift, 0) << "the correction is used once";
        tPrevStop = f.tStop;
    }
    // A filler would also have passed as a stamped sample, so the number of callbacks confirms
    // that the durations belong to real frames.
    EXPECT_EQ(m_rec.frames.size(), std::size(cases)) << "every frame taken once";
}

TEST_F(VideoPinTest, AFrameIsMarkedAndItsSlotFreedWhileIntervalZeroIsLeftUnmarked) {
    QDX_FRAME_SLOT& a = Push();
    a.wWidth = 704;
    a.wHeight = 576;
    a.dwTime = 123456;
    a.dwLastIndex = 900;
    QDX_FRAME_SLOT& b = Push();
    b.dwMediaTimeInterval = 0;
    QDX_FRAME_SLOT& c = Push();
    c.dwMediaTimeInterval = 100;
    c.wWidth = 352;
    c.wHeight = 288;
    // Taken after the three puts, so the count already leaves out their slots and one fill must
    // raise it by exactly one.
    const LONG nFree = FreeSlots();

    Filled f = Fill();
    EXPECT_EQ(f.hr, S_OK);
    EXPECT_TRUE(f.bTimes);
    EXPECT_EQ(f.tStart, 0);
    EXPECT_EQ(f.tStop, 40 * kMs);
    EXPECT_EQ(f.lLength, 704 * 576 * 3) << "3 bytes a pixel of the producer's size";
    EXPECT_TRUE(f.bSync);
    EXPECT_TRUE(f.bDiscontinuity);
    EXPECT_EQ(m_pPin->m_dwCurTime, 123456u);
    // The position is the slot's frame number, 1 for the first Push of a test, and the last index
    // is copied from the slot in the same fill.
    EXPECT_EQ(m_pPin->m_dwPosIndex, 1u);
    EXPECT_EQ(m_pPin->m_dwLastIndex, 900u);
    EXPECT_EQ(FreeSlots(), nFree + 1);

    // The zero-interval frame is still taken and shown, as the count of three at the end confirms.
    // Its sample gets no times, length or flags, so the 7 from Fill survives.
    f = Fill();
    EXPECT_EQ(f.hr, S_OK);
    EXPECT_FALSE(f.bTimes);
    EXPECT_EQ(f.lLength, 7) << "length left alone";
    EXPECT_FALSE(f.bSync);
    EXPECT_FALSE(f.bDiscontinuity);

    f = Fill();
    // The unstamped frame did not move the clock: the first one ended at 40 ms, and 40 + 100 gives
    // the stop at 140.
    EXPECT_EQ(f.tStart, 40 * kMs) << "starts where the last stamped frame stopped";
    EXPECT_EQ(f.tStop, 140 * kMs);
    EXPECT_EQ(f.lLength, 352 * 288 * 3);
    EXPECT_EQ(m_rec.frames.size(), 3u);
}

TEST_F(VideoPinTest, ReadIndexWrapsAtTheRingSize) {
    // Twenty frames fit the ring without blocking Push. The second round uses slots 20 to 29 and
    // then 0 to 9, so the wrap happens in the middle of a batch, where a mistake would break the
    // order of the numbers.
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 20; ++i) Push();
        for (int i = 0; i < 20; ++i) ASSERT_TRUE(Fill().bSync);
    }
    ASSERT_EQ(m_rec.frames.size(), 60u);
    for (size_t i = 0; i < m_rec.frames.size(); ++i) EXPECT_EQ(m_rec.frames[i].stInfo.dwFrameNo, i + 1) << "in order";
    EXPECT_EQ(m_pPin->m_ring.ReadIndex(), 0u) << "60 frames through 30 slots";
    // An empty ring of 30 slots offers 29, so one slot stays out of the free count.
    EXPECT_EQ(FreeSlots(), 29);
}

TEST_F(VideoPinTest, FillersWhileLockedPausedSteppedOrStarved) {
    struct Case {
        const char* szWhat;
        BYTE bControl, bStepTaken;
        bool bLocked, bFrameWaits, bTakesFrame;
    } cases[] = {
        {"empty ring", 0, 0, false, false, false}, {"locked", 0, 0, true, true, false},
        {"paused", 1, 0, false, true, false},      {"step spent", 2, 1, false, true, false},
        {"step", 2, 0, false, true, true},         {"step on an empty ring", 2, 0, false, false, false},
        {"playing", 0, 0, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szWhat);
        m_pPin->m_bControl = c.bControl;
        m_pPin->m_bStepTaken = c.bStepTaken;
        // Only the event is reset, with no lock request made, so this row covers a ring that is
        // already locked.
        if (c.bLocked) ResetEvent(m_pPin->m_ring.UnlockEvent());
        size_t nFrames = m_rec.frames.size();
        if (c.bFrameWaits) {
            Push().dwMediaTimeInterval = 40;
        }
        // Fillers move the clock as well, so the expected start is read from the pin instead of
        // being summed up from the frames.
        REFERENCE_TIME tBefore = m_pPin->m_rtStop;
        Filled f = Fill();
        EXPECT_EQ(f.hr, S_OK);
        EXPECT_TRUE(f.bTimes);
        EXPECT_EQ(f.tStart, tBefore);
        EXPECT_EQ(f.tStop - f.tStart, c.bTakesFrame ? 40 * kMs : 200 * kMs);
        // Push states no width or height, so a taken frame sets the length to 0 x 0 x 3 = 0, while
        // a filler leaves the preset 7. The two outcomes cannot be mistaken for each other.
        EXPECT_EQ(f.lLength, c.bTakesFrame ? 0 : 7) << "fillers leave contents and length";
        EXPECT_EQ(f.bSync, c.bTakesFrame);
        EXPECT_EQ(m_rec.frames.size(), nFrames + (c.bTakesFrame ? 1 : 0));
        // The step counts as spent even in the row with an empty ring, where the fill found no
        // frame and gave a filler.
        if (c.bControl == 2) {
            EXPECT_EQ(m_pPin->m_bStepTaken, 1);
        }
        // Leave the ring empty and the pin unlocked for the next case.
        SetEvent(m_pPin->m_ring.UnlockEvent());
        // Rows that left their frame waiting are drained in normal play. Otherwise the next row
        // would find an old frame, and the empty-ring row would not be empty.
        m_pPin->m_bControl = 0;
        while (!c.bTakesFrame && c.bFrameWaits && m_rec.frames.size() == nFrames) Fill();
    }
    // After a step the next fills are fillers until the next step command.
    m_pPin->m_bControl = 2;
    m_pPin->m_bStepTaken = 0;
    // Three frames wait, so the two fillers after the first step come from the spent flag and not
    // from an empty ring. Clearing the flag then releases exactly one more.
    for (int i = 0; i < 3; ++i) Push();
    EXPECT_TRUE(Fill().bSync);
    EXPECT_FALSE(Fill().bSync);
    EXPECT_FALSE(Fill().bSync);
    m_pPin->m_bStepTaken = 0;
    EXPECT_TRUE(Fill().bSync);
}

TEST_F(VideoPinTest, WaitsFailOnCloseAndOnARingWithoutSemaphores) {
    // After a removal tore the ring down its semaphores are gone: the wait fails, the fill fails.
    m_pPin->m_ring.ReleaseFrames();
    {
        LogCapture log;
        EXPECT_EQ(Fill().hr, E_FAIL);
        bool bLogged = false;
        // Both conditions must hold on the same line: rfind from position 0 tests for the prefix,
        // and find looks for the message anywhere in the line.
        for (const auto& line : log.Lines())
            bLogged |= line.rfind("???#", 0) == 0 &&
                       line.find("QDXPB CH1: Wait hPullStreamSema error. \n") != std::string::npos;
        EXPECT_TRUE(bLogged);
    }
    // Sizing the ring again brings its semaphores back, so the failure below is due to the close
    // event and not to the torn-down ring.
    SizeRing(30);
    Push();
    SetEvent(m_filter.pFilter->m_hCloseEvent);
    // The frame and the close event are both ready when the fill starts. E_FAIL with no recorded
    // callback shows that the frame was not consumed.
    EXPECT_EQ(Fill().hr, E_FAIL) << "close wins over a waiting frame";
    EXPECT_TRUE(m_rec.frames.empty());
    // A null sample has its own result, apart from the E_FAIL of a failed wait.
    EXPECT_EQ(m_pPin->FillBuffer(nullptr), E_POINTER);
}

TEST_F(VideoPinTest, LockRequestIsAnsweredAndTheRingLeftAlone) {
    Push();
    // This is the requesting side of the lock: the flag asks, and the pin answers at its next fill
    // by signalling the acknowledge event and giving a filler.
    m_pPin->m_ring.m_bLockRequest = 1;
    Filled f = Fill();
    EXPECT_EQ(f.tStop - f.tStart, 200 * kMs);
    // The zero timeout works because the fill ran on this thread, so the answer must already be
    // there.
    EXPECT_EQ(WaitForSingleObject(m_pPin->m_ring.LockAckEvent(), 0), WAIT_OBJECT_0);
    EXPECT_TRUE(m_rec.frames.empty());
    // The test does not clear the request itself. That the next fill takes the frame shows that
    // the answered request does not hold up the pin again.
    SetEvent(m_pPin->m_ring.UnlockEvent());
    EXPECT_TRUE(Fill().bSync);
    EXPECT_EQ(m_rec.frames.size(), 1u);
}

TEST_F(VideoPinTest, DescriptorCarriesTheSlotsNumbersTimesAndTexts) {
    QDX_FRAME_SLOT& s = Push();
    std::memset(s.szFilePath, 'p', 259);            // the longest path, NUL at the last byte
    std::memset(s.szTitle, 't', sizeof s.szTitle);  // no NUL at all: the copy ends it
    s.dwFrameNo = 77;
    s.bDownloadPercent = 12;
    s.bPlayPercent = 34;
    s.bNonNtsc = 1;
    s.bFullWidth = 1;
    s.bPktOpt5 = 3;
    s.bPktOpt11 = 9;
    s.wWidth = 16;
    s.wHeight = 8;
    // The fields run year, month, weekday, day, hour, minute, second, millisecond, so this is 2
    // days, 3 hours, 4 minutes and 5 seconds.
    s.stDuration = {0, 0, 0, 2, 3, 4, 5, 0};
    s.bDeviceClockValid = 1;
    s.stDeviceClock = {2024, 5, 0, 6, 7, 8, 9, 10};
    s.bCreateClockValid = 0;
    s.stCreateClock = {2023, 1, 0, 1, 1, 1, 1, 1};  // not valid: not copied
    // The first slot stays readable after this second put, as nothing has been taken yet, so its
    // clocks can be copied from it below.
    QDX_FRAME_SLOT& t = Push();
    t.bDeviceClockValid = 2;  // only 1 counts
    t.stDeviceClock = s.stDeviceClock;
    t.bCreateClockValid = 1;
    t.stCreateClock = s.stCreateClock;
    Fill();
    Fill();
    ASSERT_EQ(m_rec.frames.size(), 2u);
    // The references are taken after both fills, because adding the second frame may move the
    // vector's storage and leave an earlier reference dangling.
    const FrameSeen& a = m_rec.frames[0];
    EXPECT_EQ(a.nChannel, 1);
    EXPECT_EQ(a.UserValue, 0xBEEFu);
    EXPECT_TRUE(a.bGuardHeld) << "inside the audio pin's callback guard";
    // A wait that succeeds takes the guard, so it has to be signalled again or the next callback
    // would find it taken.
    EXPECT_EQ(WaitForSingleObject(m_rec.hGuard, 0), WAIT_OBJECT_0) << "and left afterwards";
    SetEvent(m_rec.hGuard);
    EXPECT_EQ(a.stInfo.dwFrameNo, 77u);
    EXPECT_NE(a.stInfo.pPicture, nullptr) << "an undecoded codec still shows the buffer";
    EXPECT_EQ(a.stInfo.dwWidth, 16u);
    EXPECT_EQ(a.stInfo.dwHeight, 8u);
    EXPECT_EQ(a.stInfo.bDownloadPercent, 12);
    EXPECT_EQ(a.stInfo.bPlayPercent, 34);
    EXPECT_EQ(a.stInfo.bNonNtsc, 1);
    EXPECT_EQ(a.stInfo.bFullWidth, 1);
    EXPECT_EQ(a.stInfo.bPktOpt5, 3);
    EXPECT_EQ(a.stInfo.bPktOpt11, 9);
    EXPECT_EQ(a.stInfo.stDuration.wDay, 2);
    EXPECT_EQ(a.stInfo.stDuration.wSecond, 5);
    EXPECT_EQ(a.stInfo.bDeviceClockValid, 1);
    EXPECT_EQ(a.stInfo.stDeviceClock.wYear, 2024);
    EXPECT_EQ(a.stInfo.stDeviceClock.wMilliseconds, 10);
    EXPECT_EQ(a.stInfo.stCreateClock.wYear, 0) << "zero unless valid";
    EXPECT_EQ(std::string(a.stInfo.szFilePath), std::string(259, 'p'));
    // The title fills its whole array, so the copy gives up the last place for the NUL and 511
    // characters remain.
    EXPECT_EQ(std::string(a.stInfo.szTitle), std::string(511, 't'));
    const FrameSeen& b = m_rec.frames[1];
    // The flag is passed on as stored, 2, while the clock beside it stays zero. A host has to
    // compare the flag with 1 before it reads the clock.
    EXPECT_EQ(b.stInfo.bDeviceClockValid, 2);
    EXPECT_EQ(b.stInfo.stDeviceClock.wYear, 0);
    EXPECT_EQ(b.stInfo.stCreateClock.wYear, 2023);
}

TEST_F(VideoPinTest, WithoutAnAudioPinTheCallbackRunsUnguarded) {
    QDXPB_CALLBACK stNoAudio{0, nullptr, &Recorder::OnEvent, 1};
    ASSERT_EQ(m_filter.pControl->Initial(&stNoAudio), 1);
    ASSERT_EQ(m_filter.pFilter->m_pAudioPin, nullptr);
    // The recorder still holds the guard handle of the audio pin that Initial removed. Cleared, it
    // keeps OnFrame from waiting on that handle.
    m_rec.hGuard = nullptr;
    Push();
    EXPECT_TRUE(Fill().bSync);
    EXPECT_EQ(m_rec.frames.size(), 1u);
}

TEST_F(VideoPinTest, ForwardEndIsReportedOnceAndRewindEndAtTheFirstIndex) {
    // Frame 10 meets last index 10 and frame 11 lies past it, so both qualify for the end report.
    // Only the sent flag set by the first keeps the count at one.
    QDX_FRAME_SLOT& a = Push();
    std::strcpy(a.szFilePath, "/rec/a.264");
    a.dwFrameNo = 10;
    a.dwLastIndex = 10;
    QDX_FRAME_SLOT& b = Push();
    b.dwFrameNo = 11;
    b.dwLastIndex = 10;
    Fill();
    Fill();
    ASSERT_EQ(m_rec.events.size(), 1u) << "held by the sent flag";
    EXPECT_EQ(m_rec.events[0].nChannel, 1);
    EXPECT_EQ(m_rec.events[0].nCode, QDXPB_CALL_PLAY_FORWARD_END);
    EXPECT_EQ(m_rec.events[0].strText, "File.Path=/rec/a.264\n");
    // The event carries the value of the filter's default callback, whereas frames carry the
    // 0xBEEF of their slot, so the two reports take their user value from different places.
    EXPECT_EQ(m_rec.events[0].UserValue, 0xD00Du);
    // The callback had already received its descriptor when this end was found, so the frame does
    // not show 100 percent.
    EXPECT_EQ(m_rec.frames[0].stInfo.bPlayPercent, 0) << "the last index is reported after the callback";
    EXPECT_EQ(m_pPin->m_bPlayEndSent, 1);

    // Backward: every frame at or before the first index reports, flag or not.
    m_pPin->m_bDirection = 1;
    // The flag is still 1 from the forward end, and frames 5 and 5 both equal the first index. Two
    // more events bring the total to three.
    for (int i = 0; i < 2; ++i) {
        QDX_FRAME_SLOT& r = Push();
        r.dwFrameNo = 5;
        r.dwFirstIndex = 5;
        std::strcpy(r.szFilePath, "/rec/b.264");
    }
    Fill();
    Fill();
    ASSERT_EQ(m_rec.events.size(), 3u);
    EXPECT_EQ(m_rec.events[1].nCode, QDXPB_CALL_PLAY_REWIND_END);
    EXPECT_EQ(m_rec.events[2].strText, "File.Path=/rec/b.264\n");
}

TEST_F(VideoPinTest, EndTableByKindSpeedAndDownload) {
    // A last index of 1000 is out of reach of the frame numbers, which leaves the decision to the
    // end frame or end key frame. Frame 40 against 50 and 40 ends kind 2 at speed 1, but not kind
    // 0. An end frame of 0 means unknown, otherwise frame 5 would count as past it.
    struct Case {
        const char* szWhat;
        BYTE bKind, bSpeed, bControl, bDownload, bSentBefore;
        DWORD dwFrameNo, dwLastIndex, dwEndFrame, dwEndKey;
        int nExpectEvents;
        int nChannel;
    } cases[] = {
        {"end frame reached", 0, 0, 0, 0, 0, 50, 1000, 50, 40, 1, 1},
        {"before the end", 0, 0, 0, 0, 0, 49, 1000, 50, 40, 0, 1},
        {"fast play ends at the last key frame", 2, 1, 0, 0, 0, 40, 1000, 50, 40, 1, 1},
        {"paused step ends at the last key frame", 7, 0, 2, 0, 0, 40, 1000, 50, 40, 1, 1},
        {"kind 0 fast uses the end frame", 0, 1, 0, 0, 0, 40, 1000, 50, 40, 0, 1},
        {"kinds 3/4/5/8 report at the take even when sent", 8, 0, 0, 0, 1, 60, 60, 1000, 1000, 1, 1},
        {"kind 3 reports at the take, once", 3, 0, 0, 0, 0, 60, 60, 1000, 1000, 1, 1},
        {"download frames report 100 above", 0, 0, 0, 1, 0, 60, 60, 1000, 1000, 1, 101},
        {"download frames skip the end-frame test", 0, 0, 0, 1, 0, 60, 1000, 50, 40, 0, 101},
        {"no end frame known yet", 0, 0, 0, 0, 0, 5, 1000, 0, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szWhat);
        m_rec.events.clear();
        m_rec.frames.clear();
        // The flag outlives a report, so it is set for each row; the kind 8 row starts with it
        // raised to show that this kind reports regardless.
        m_pPin->m_bPlayEndSent = c.bSentBefore;
        m_pPin->m_bSpeed = c.bSpeed;
        m_pPin->m_bControl = c.bControl;
        // The row with control 2 needs an unspent step, or its fill would give a filler and no
        // frame would be recorded.
        m_pPin->m_bStepTaken = 0;
        QDX_FRAME_SLOT& s = Push();
        s.bStreamKind = c.bKind;
        s.bDownloadMark = c.bDownload;
        s.dwFrameNo = c.dwFrameNo;
        s.dwLastIndex = c.dwLastIndex;
        // These must come after Push, which sets both end numbers to 1000 when it fills the slot.
        m_pPin->m_dwEndFrameNo = c.dwEndFrame;
        m_pPin->m_dwEndKeyFrameNo = c.dwEndKey;
        Fill();
        ASSERT_EQ(m_rec.frames.size(), 1u);
        // The channel is 1 for normal play and 1 + 100 = 101 for a download frame, in the frame
        // callback and in the event alike.
        EXPECT_EQ(m_rec.frames[0].nChannel, c.nChannel);
        ASSERT_EQ(static_cast<int>(m_rec.events.size()), c.nExpectEvents);
        for (const EventSeen& e : m_rec.events) {
            EXPECT_EQ(e.nChannel, c.nChannel);
            EXPECT_EQ(e.nCode, QDXPB_CALL_PLAY_FORWARD_END);
        }
        // Only the end tests before the callback mark the frame; a download frame of kind 0
        // reports after it.
        if (c.nExpectEvents > 0 && c.bDownload == 0) {
            EXPECT_EQ(m_rec.frames[0].stInfo.bPlayPercent, 100);
        }
    }
}

TEST_F(VideoPinTest, VideoOffTakesAndStampsButShowsNoPicture) {
    m_pPin->m_bVideoOff = 1;
    // The codecs the other tests see decoded are joined by 0, whose buffer is shown undecoded when
    // video is on, so the switch has to suppress that picture too.
    for (BYTE bCodec : {BYTE(2), BYTE(1), BYTE(8), BYTE(0)}) {
        QDX_FRAME_SLOT& s = Push(std::vector<BYTE>(64, 0xAB));
        s.bStreamType = bCodec;
        s.wWidth = 352;
        s.wHeight = 288;
    }
    for (int i = 0; i < 4; ++i) {
        Filled f = Fill();
        // Pacing is unaffected: the frames keep the 40 ms that Push gives them, and the ring keeps
        // emptying.
        EXPECT_EQ(f.tStop - f.tStart, 40 * kMs);
    }
    ASSERT_EQ(m_rec.frames.size(), 4u);
    for (const FrameSeen& f : m_rec.frames) {
        EXPECT_EQ(f.stInfo.pPicture, nullptr);
        // The slot states 352 x 288, yet the size is reported as zero along with the missing
        // picture, so a host does not get dimensions without pixels.
        EXPECT_EQ(f.stInfo.dwWidth, 0u);
        EXPECT_EQ(f.stInfo.dwHeight, 0u);
    }
    EXPECT_EQ(m_pPin->m_pJpegDecoder, nullptr) << "nothing decoded";
}

}  // namespace
}  // namespace vpintest
