// The push loop's handling of one stream beyond plain navigation: sub-channels, a full ring,
// the end of the data and its reports, resets, pauses, and damaged recordings, on files made by
// the tests' own builder.
#include <gtest/gtest.h>

#include <memory>

#include "filter/push_stream.h"
#include "playback_builder.h"
#include "playback_fixture.h"

using namespace playback_test;

namespace {

// Follows single streams through the push loop on built recordings whose payloads are known, with
// a consumer in the test thread. A typical test builds a file, holds the loop, adds the file
// through AddFile and then alternates passes and takes until no more frames arrive. Frame numbers
// show what was delivered and in which order, the payload check shows that the bytes are intact,
// and the event log shows what the host was told. Pausing, resuming and resetting are done by
// writing the stream's or the pin's control members directly. The last two tests call the time
// functions alone, without a filter.
std::vector<BuiltFrame> Frames(int n, DWORD dwLen) {
    return std::vector<BuiltFrame>(n, BuiltFrame{dwLen});
}

DWORD AddFile(FilterHolder& f, const std::string& strMedia, QDXPB_ADD add = QDXPB_ADD{}, DWORD ch = 0) {
    // An empty path means the caller only chose options. The five listed here are carried over and
    // the others come from AddRecord, so a field set elsewhere, such as bOutputFormat, is dropped
    // unless the caller fills in the path too.
    if (add.szFilePath[0] == '\0') {
        QDXPB_ADD base = AddRecord(strMedia);
        base.bEndKind = add.bEndKind;
        base.bPlayControl = add.bPlayControl;
        base.bPlayDirection = add.bPlayDirection;
        base.bPlaySpeed = add.bPlaySpeed;
        base.bSubChannel = add.bSubChannel;
        add = base;
    }
    // The record was passed by value, so the write-backs end here; a test that needs them calls
    // Add itself.
    EXPECT_EQ(f->Add(&ch, &add, 0, nullptr), 1);
    return ch;
}

// Looks only at frames that arrived, so it passes on an empty list. The callers compare the frame
// numbers as well to catch missing or repeated ones.
void ExpectPayloads(const BuiltFile& file, const std::vector<TakenFrame>& got) {
    for (const TakenFrame& t : got)
        EXPECT_TRUE(t.bytes == file.payloads.at(t.dwFrameNo - 1)) << "frame " << t.dwFrameNo;
}

TEST(PushStream, OnlyTheChosenSubChannelIsPlayed) {
    std::string dir = WorkDir("subchannel");
    std::vector<BuiltFrame> frames;
    for (int i = 0; i < 24; ++i) frames.push_back({300, static_cast<BYTE>(i % 2 == 0 ? 2 : 3)});
    // Bit n - 1 of the mask stands for sub-channel n, so 0b0110 declares 2 and 3. Odd frames carry
    // 2 and even ones 3, which makes 23 the last record of sub-channel 2.
    BuiltFile file = BuildRecording(dir + "/rec", frames, 0b0110);
    FilterHolder f;
    f->m_pWorker->HoldLoopForTests();
    QDXPB_ADD add = AddRecord(file.strMedia);
    DWORD ch = 0;
    ASSERT_EQ(f->Add(&ch, &add, 0, nullptr), 1);
    EXPECT_EQ(add.bSubChannel, 2) << "the lowest sub-channel of the mask is written back";
    EXPECT_EQ(add.dwLastIndex, 23u) << "the last video record of sub-channel 2";
    std::vector<TakenFrame> got = RunAndDrain(*f, ch);
    std::vector<DWORD> expected;
    for (DWORD n = 1; n <= 23; n += 2) expected.push_back(n);
    EXPECT_EQ(FrameNumbers(got), expected);
    ExpectPayloads(file, got);
    for (const TakenFrame& t : got) EXPECT_EQ(t.meta.bPktOpt5, 2);
}

TEST(PushStream, AFullRingKeepsTheFramePendingAndDeliversItUnchanged) {
    std::string dir = WorkDir("full_ring");
    // 40 frames of 30,000 bytes: more than one read-ahead buffer.
    BuiltFile file = BuildRecording(dir + "/rec", Frames(40, 30000));
    FilterHolder f;
    f->m_pWorker->HoldLoopForTests();
    DWORD ch = AddFile(f, file.strMedia);
    CQDXPB_VOutPin& pin = *f->m_apPlayPin[ch - 1];
    EXPECT_EQ(pin.m_ring.RingSize(), 30u);
    // Nobody takes frames during these passes, so the later ones meet a full ring and must leave
    // the pending frame alone.
    for (int i = 0; i < 60; ++i) ASSERT_EQ(f->m_pWorker->RunOnePass(), -1);
    CCHStream* pStream = f->m_StreamList.StreamOfSlot(ch);
    ASSERT_NE(pStream, nullptr);
    EXPECT_EQ(pStream->bFramePending, 1);
    EXPECT_EQ(pStream->m_Reader.CurrentIndex(), 30u) << "29 frames wait in a ring of 30; the 30th is pending";
    std::vector<TakenFrame> got;
    // Drains without running a pass, so exactly the frames already in the ring come out; the
    // pending one has not been put yet.
    while (TakeOne(pin, f->m_hCloseEvent, &got) == RingTake::kFrame) {
    }
    EXPECT_EQ(FrameNumbers(got), Range(1, 29));
    // The first frame here must be the pending 30th. A loop that read on would skip it, and one
    // that read again would deliver it twice.
    std::vector<TakenFrame> rest = RunAndDrain(*f, ch);
    got.insert(got.end(), rest.begin(), rest.end());
    EXPECT_EQ(FrameNumbers(got), Range(1, 40));
    ExpectPayloads(file, got);
    // Intervals from the packets' stamps: the first frame 0, then 40 ms.
    EXPECT_EQ(got[0].meta.dwMediaTimeInterval, 0u);
    EXPECT_EQ(got[1].meta.dwMediaTimeInterval, 40u);
    EXPECT_EQ(got[1].meta.dwTime - got[1].meta.dwPrevTime, 40u);
}

// bEndKind 1 plays the media file without its index, to the end of its data; the other kinds
// play through the index and idle at the end of the range without a report (the break-file
// report of kind 0 comes from data that ends early, in the damage cases below).
struct EndCase {
    BYTE bEndKind;
    int nCode;  // 0: none
};

class PushEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(PushEnd, TheEndOfTheDataPausesAndReportsOnceByEndKind) {
    const EndCase c = GetParam();
    std::string dir = WorkDir("end_" + std::to_string(c.bEndKind));
    BuiltFile file = BuildRecording(dir + "/rec", Frames(12, 500));
    FilterHolder f;
    f->m_pWorker->HoldLoopForTests();
    QDXPB_ADD add{};
    add.bEndKind = c.bEndKind;
    DWORD ch = AddFile(f, file.strMedia, add);
    std::vector<TakenFrame> got = RunAndDrain(*f, ch);
    EXPECT_EQ(FrameNumbers(got), Range(1, 12));
    std::vector<std::pair<int, int>> expected;
    // Of the three kinds only 1 has a code, so only there one report for this channel is expected.
    if (c.nCode != 0) expected.emplace_back(static_cast<int>(ch), c.nCode);
    EXPECT_EQ(f.Events().Take(), expected);
    CCHStream* pStream = f->m_StreamList.StreamOfSlot(ch);
    ASSERT_NE(pStream, nullptr);
    EXPECT_EQ(pStream->bPlayControl.load(), c.nCode != 0 ? 1 : 0) << "paused at the end of the data";
    // Resuming tries the same place again: the data still ends there.
    pStream->bPlayControl = 0;
    // Nothing may be delivered twice. For kind 1 the stream meets the end again and reports again;
    // for kinds 0 and 2 the control was already 0, so the stream simply goes on idling.
    EXPECT_TRUE(RunAndDrain(*f, ch).empty());
    if (c.nCode != 0) expected.emplace_back(static_cast<int>(ch), c.nCode);
    EXPECT_EQ(f.Events().Take(), expected);
}

INSTANTIATE_TEST_SUITE_P(EndKinds, PushEnd,
                         ::testing::Values(EndCase{0, 0}, EndCase{1, QDXPB_CALL_END_OF_STREAM}, EndCase{2, 0}));

TEST(PushStream, AChannelAddedPausedDeliversNothingUntilItPlays) {
    std::string dir = WorkDir("paused");
    BuiltFile file = BuildRecording(dir + "/rec", Frames(8, 200));
    FilterHolder f;
    f->m_pWorker->HoldLoopForTests();
    QDXPB_ADD add{};
    add.bPlayControl = 1;
    DWORD ch = AddFile(f, file.strMedia, add);
    EXPECT_TRUE(RunAndDrain(*f, ch, 10).empty());
    // Written straight into the stream; the next pass reads it and starts at frame 1, so the pause
    // has cost no frames.
    f->m_StreamList.StreamOfSlot(ch)->bPlayControl = 0;
    EXPECT_EQ(FrameNumbers(RunAndDrain(*f, ch)), Range(1, 8));
}

TEST(PushStream, AResetRepositionsToThePinsIndexWhileThePinIsLocked) {
    std::string dir = WorkDir("reset");
    BuiltFile file = BuildRecording(dir + "/rec", Frames(30, 2000));
    FilterHolder f;
    f->m_pWorker->HoldLoopForTests();
    DWORD ch = AddFile(f, file.strMedia);
    CQDXPB_VOutPin& pin = *f->m_apPlayPin[ch - 1];
    std::vector<TakenFrame> got;
    for (int i = 0; i < 5; ++i) {
        f->m_pWorker->RunOnePass();
        // At most one frame is taken per pass, so the ring may still hold frames from before the
        // reset.
        TakeOne(pin, f->m_hCloseEvent, &got);
    }
    ASSERT_FALSE(got.empty());
    // A controller locks the pin (the consume answers), writes the target and asks for a reset.
    pin.m_ring.m_bLockRequest = 1;
    // This take answers the request by locking the pin and yields a filler, so there is no frame
    // to store.
    EXPECT_EQ(TakeOne(pin, f->m_hCloseEvent, nullptr), RingTake::kFiller);
    EXPECT_EQ(pin.m_ring.IsLocked(), 1);
    pin.m_dwPosIndex = 20;
    // The target index must be in place before the reset is requested, since the worker reads it
    // when it repositions.
    EXPECT_EQ(pin.m_ring.LockAndReset(f->m_hCloseEvent), 1);
    got.clear();
    std::vector<TakenFrame> after = RunAndDrain(*f, ch);
    EXPECT_EQ(pin.m_ring.IsLocked(), 0) << "the producer released the pin after repositioning";
    // Exactly 20 to 30: frames left in the ring from before the reset must not come through.
    EXPECT_EQ(FrameNumbers(after), Range(20, 30));
    ExpectPayloads(file, after);
}

// Damaged files: each case names the damage; the damaged channel ends with its report and
// the channel beside it plays every frame.
struct DamageCase {
    const char* szName;
    int nFrames;
    std::vector<DWORD> expected;  // frames the damaged channel delivers
    BYTE bDirection;
    BYTE bSpeed;
    // Captureless lambdas convert to this plain pointer. It is null where the damage lies in the
    // frame size chosen at build time.
    void (*pfnDamage)(const BuiltFile&);
    DWORD dwBigFrame;      // frame given the largest payload a packet may carry (0: none)
    DWORD dwBigExtra = 0;  // bytes that frame carries beyond the largest, all of them in the file
};

class PushDamage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(PushDamage, TheDamagedChannelEndsAndTheOtherPlaysOn) {
    const DamageCase& c = GetParam();
    std::string dir = WorkDir(std::string("damage_") + c.szName);
    std::vector<BuiltFrame> frames = Frames(c.nFrames, 30000);
    // An oversized frame is built with its whole payload in the file, so its header and data agree
    // and only the size itself is tested.
    if (c.dwBigFrame != 0) frames[c.dwBigFrame - 1].dwPayloadLen = QDX_MAX_PAYLOAD + c.dwBigExtra;
    BuiltFile bad = BuildRecording(dir + "/bad", frames);
    BuiltFile good = BuildRecording(dir + "/good", Frames(40, 30000));
    if (c.pfnDamage != nullptr) c.pfnDamage(bad);
    FilterHolder f;
    f->m_pWorker->HoldLoopForTests();
    QDXPB_ADD add{};
    add.bPlayDirection = c.bDirection;
    add.bPlaySpeed = c.bSpeed;
    DWORD chBad = AddFile(f, bad.strMedia, add);
    // Added second, so it plays beside the damaged stream in the same passes; a loop that stalled
    // on the bad file would show up as frames missing here.
    DWORD chGood = AddFile(f, good.strMedia);
    auto got = RunAndDrainAll(*f, {chBad, chGood});
    EXPECT_EQ(FrameNumbers(got[chBad]), c.expected);
    ExpectPayloads(bad, got[chBad]);
    EXPECT_EQ(FrameNumbers(got[chGood]), Range(1, 40));
    ExpectPayloads(good, got[chGood]);
    // Playing backward down to frame 1 is a normal end of the range and idles without an event.
    // The other cases must give exactly one break-file report, for the damaged channel alone.
    bool bBackwardIdle = c.bDirection == 1 && !c.expected.empty() && c.expected.back() == 1;
    std::vector<std::pair<int, int>> events = f.Events().Take();
    if (bBackwardIdle) {
        EXPECT_TRUE(events.empty());
    } else {
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0], std::make_pair(static_cast<int>(chBad), static_cast<int>(QDXPB_CALL_BREAK_FILE)));
    }
}

// b must be at least 1: n is unsigned, so a countdown to 0 would wrap and never end.
std::vector<DWORD> Down(DWORD a, DWORD b) {
    std::vector<DWORD> v;
    for (DWORD n = a; n >= b; --n) v.push_back(n);
    return v;
}

// The expected lists stop just before the damage. A length of 0x22FFF is 143,359 bytes, while
// frames 7 to 10 hold about 120,000, so frame 7 runs past the file and 1 to 6 are delivered. With
// speed 1 the step is 5, so play visits 6 and 11 and then meets the bad offset of record 16.
// Backward play of 40 frames starts at 39, which puts a largest payload first in the last case.
INSTANTIATE_TEST_SUITE_P(
    Damage, PushDamage,
    ::testing::Values(
        DamageCase{"payload_7fffffff", 10, Range(1, 4), 0, 0,
                   [](const BuiltFile& f) { SetPayloadLen(f, 5, 0x7FFFFFFF); }, 0},
        DamageCase{"payload_past_buffer", 10, Range(1, 6), 0, 0,
                   [](const BuiltFile& f) { SetPayloadLen(f, 7, 0x22FFF); }, 0},
        DamageCase{"payload_one_above_the_largest", 10, Range(1, 4), 0, 0, nullptr, 5, 1},
        DamageCase{"truncated_last_payload", 10, Range(1, 9), 0, 0,
                   [](const BuiltFile& f) {
                       std::vector<BYTE> v = GetBytes(f.strMedia);
                       // Only the tail of frame 10's payload is lost; its header and index record
                       // remain and still promise the full length.
                       v.resize(v.size() - 100);
                       PutBytes(f.strMedia, v);
                   },
                   0},
        DamageCase{
            "index_past_the_end", 30, {6, 11}, 0, 1, [](const BuiltFile& f) { SetIndexOffset(f, 16, 0x7FFFFF00); }, 0},
        DamageCase{"largest_key_frame_backward", 40, Down(39, 1), 1, 0, nullptr, 38},
        DamageCase{"largest_last_frame_backward", 40, Down(39, 1), 1, 0, nullptr, 39}),
    [](const ::testing::TestParamInfo<DamageCase>& i) { return std::string(i.param.szName); });

}  // namespace

namespace {

// Frame times and wall clocks (the tests run with TZ=UTC).
TEST(PushTimes, FamilyFiveStampsAndTheirPayloadTimes) {
    // Starts as true so that the first call is seen to set it to false.
    bool bStore = true;
    EXPECT_EQ(FrameTimeOf(QDX_FILE_FAMILY_5, 20, 9000, nullptr, 0, &bStore), 100u) << "90 kHz stamps of old heads";
    EXPECT_FALSE(bStore);
    // A stamp of 0 is taken from the payload's PES time: 900,000 / 90 = 10,000 ms.
    std::vector<BYTE> pes(48, 0);
    pes[2] = 1;
    // Together with the two zero bytes before them, these form an MPEG start code with a video
    // stream id; the 0x80 in byte 7 says that a presentation time follows.
    pes[3] = 0xE0;
    pes[6] = 0x80;
    pes[7] = 0x80;
    const uint64_t t = 900000;
    // The 33-bit time is spread over five bytes with marker bits set in the first, third and
    // fifth. For 900,000 they are 21, 00, 37, 77 and 41 in hex.
    pes[9] = static_cast<BYTE>(0x21 | (((t >> 30) & 7) << 1));
    pes[10] = static_cast<BYTE>(t >> 22);
    pes[11] = static_cast<BYTE>((((t >> 15) & 0x7F) << 1) | 1);
    pes[12] = static_cast<BYTE>(t >> 7);
    pes[13] = static_cast<BYTE>(((t & 0x7F) << 1) | 1);
    EXPECT_EQ(FrameTimeOf(QDX_FILE_FAMILY_5, 23, 0, pes.data(), static_cast<DWORD>(pes.size()), &bStore), 10000u);
    EXPECT_TRUE(bStore) << "stored back for versions 23 and above";
    EXPECT_EQ(FrameTimeOf(QDX_FILE_FAMILY_5, 20, 0, pes.data(), static_cast<DWORD>(pes.size()), &bStore), 10000u);
    EXPECT_FALSE(bStore);
    // The same version and stamp as in the first call, but family 6 already counts milliseconds,
    // so 9000 is not divided by 90.
    EXPECT_EQ(FrameTimeOf(QDX_FILE_FAMILY_6, 20, 9000, nullptr, 0, &bStore), 9000u);
    EXPECT_FALSE(bStore);
}

TEST(PushTimes, WallClocksAddTheElapsedSecondsToTheHeadsLocalTime) {
    SYSTEMTIME base{};
    base.wYear = 2024;
    base.wMonth = 2;
    base.wDay = 28;
    base.wHour = 23;
    base.wMinute = 59;
    base.wSecond = 30;
    SYSTEMTIME st{};
    // 45,999 ms count as 45 whole seconds and the rest is dropped: 23:59:30 becomes 00:00:15 on
    // the next day, which is 29 February because 2024 is a leap year.
    ASSERT_TRUE(WallClockAfter(base, 45999, &st));
    EXPECT_EQ(st.wYear, 2024);
    EXPECT_EQ(st.wMonth, 2);
    EXPECT_EQ(st.wDay, 29);
    // Thursday, counting from Sunday as 0. The base leaves this field at 0, so it must be worked
    // out from the date and not copied.
    EXPECT_EQ(st.wDayOfWeek, 4);
    EXPECT_EQ(st.wHour, 0);
    EXPECT_EQ(st.wMinute, 0);
    EXPECT_EQ(st.wSecond, 15);
    EXPECT_EQ(st.wMilliseconds, 0);
    SYSTEMTIME none{};
    // With an all-zero base the 61 seconds are added to the start of 1970, which gives minute 1
    // and second 1.
    ASSERT_TRUE(WallClockAfter(none, 61000, &st)) << "a year below 1900 counts from the calendar's origin";
    EXPECT_EQ(st.wYear, 1970);
    EXPECT_EQ(st.wMinute, 1);
    EXPECT_EQ(st.wSecond, 1);
}

}  // namespace
