// Add and Stop as the host calls them: write-backs, ring sizes, refusals and their results.
#include <gtest/gtest.h>

#include <filesystem>

#include "filter/push_stream.h"
#include "platform/h264/h264_dec.h"
#include "platform/mpeg4/mpeg4_dec.h"
#include "playback_builder.h"
#include "playback_fixture.h"

using namespace playback_test;

namespace {

// Checks what Add leaves behind when the host asks for playback. Tests that add streams hold the
// worker's loop first and then run passes by hand, so the pins, rings and stream list can be
// examined between steps. Recs builds one set of recordings that the tests share and only read.
// Add writes its answers into the request itself, so each call works on a copy or a fresh record,
// which is then compared with the table, the recording or the listed stream. The publish tests
// also pass data through two globals, because the ring's hook is a plain function pointer.
struct Recordings {
    Recordings() {
        std::string dir = WorkDir("add");
        jpeg = MakeRec(dir + "/jpeg.qdx", VideoKind::kJpeg, 30, 10);
        // Audio records share the numbering with video here, so a record number is not a count of
        // video frames; the tests on this file walk its frames to find record numbers.
        mpeg4Audio = MakeRec(dir + "/mp4a.qdx", VideoKind::kMpeg4, 40, 10, AudioKind::kAdpcm);
        h264 = MakeRec(dir + "/h264.qdx", VideoKind::kH264, 20, 10);
        built = BuildRecording(dir + "/built", std::vector<BuiltFrame>(6, BuiltFrame{100}));
        noIndex = BuildRecording(dir + "/noindex", std::vector<BuiltFrame>(6, BuiltFrame{100}));
        // Deleting the index after the build leaves a sound media file, so a refusal can only come
        // from the missing index.
        std::filesystem::remove(noIndex.strIndex);
    }
    RecordingResult jpeg, mpeg4Audio, h264;
    BuiltFile built, noIndex;
};

const Recordings& Recs() {
    // Built on the first call and kept for the life of the process; a failed recording is
    // therefore reported in whichever test asks first.
    static Recordings r;
    return r;
}

// One row: the request and what Add must leave in it. Refused rows are checked only for the
// result, the channel, the empty list and the locked pin, so their remaining zeros are fillers and
// not expectations.
struct AddCase {
    const char* szName;
    int nFile;  // 0 JPEG, 1 MPEG-4 with ADPCM, 2 built JPEG, 3 without index
    QDXPB_ADD in;
    int nResult;
    // A dwLast of 0 in an accepted row tells the test to work out the last video record from the
    // recording.
    DWORD dwFirst, dwLast;
    BYTE bAudioMode;
    DWORD dwRingSize;  // 0: not checked
    BYTE bDirection;
};

// Fields not named here stay zero and the path is filled in by the test. The four BYTE arguments
// are easy to swap without a compiler error: audio, control, direction, speed.
QDXPB_ADD In(DWORD dwFirst, DWORD dwLast, BYTE bAudio, BYTE bControl, BYTE bDirection, BYTE bSpeed) {
    QDXPB_ADD a{};
    a.dwFirstIndex = dwFirst;
    a.dwLastIndex = dwLast;
    a.bAudioMode = bAudio;
    a.bPlayControl = bControl;
    a.bPlayDirection = bDirection;
    a.bPlaySpeed = bSpeed;
    return a;
}

class AddTable : public ::testing::TestWithParam<AddCase> {};

TEST_P(AddTable, ResultsWriteBacksAndRingSize) {
    const AddCase& c = GetParam();
    const Recordings& r = Recs();
    std::string path = c.nFile == 0   ? r.jpeg.mediaFiles[0]
                       : c.nFile == 1 ? r.mpeg4Audio.mediaFiles[0]
                       : c.nFile == 2 ? r.built.strMedia
                                      : r.noIndex.strMedia;
    FilterHolder f;
    // Held before Add, so that the checks below see the state Add left and not the result of a
    // later pass.
    f->m_pWorker->HoldLoopForTests();
    QDXPB_ADD add = c.in;
    std::snprintf(add.szFilePath, sizeof add.szFilePath, "%s", path.c_str());
    DWORD ch = 0;
    ASSERT_EQ(f->Add(&ch, &add, 0, nullptr), c.nResult);
    // Channel 0 was asked, and the number chosen is written back even when Add refuses; that is
    // why this check comes before the split on the result.
    EXPECT_EQ(ch, 1u);
    if (c.nResult != 1) {
        EXPECT_EQ(f->m_StreamList.dwCount, 0u);
        EXPECT_EQ(f->m_apPlayPin[0]->m_ring.IsLocked(), 1) << "a failed Add leaves the pin locked";
        return;
    }
    EXPECT_EQ(add.dwFirstIndex, c.dwFirst);
    DWORD dwLast = c.dwLast;
    if (dwLast == 0)  // the last video record of the recording
        for (size_t i = 0; i < r.mpeg4Audio.frames.size(); ++i)
            if (r.mpeg4Audio.frames[i].bVideo) dwLast = static_cast<DWORD>(i + 1);
    EXPECT_EQ(add.dwLastIndex, dwLast);
    EXPECT_EQ(add.bAudioMode, c.bAudioMode);
    EXPECT_EQ(add.bPlayDirection, c.bDirection);
    EXPECT_EQ(add.bPlayControl, 0);
    if (c.dwRingSize != 0) {
        EXPECT_EQ(f->m_apPlayPin[0]->m_ring.RingSize(), c.dwRingSize);
    }
    EXPECT_EQ(f->m_apPlayPin[0]->m_ring.IsLocked(), 0) << "the pin is released once the stream is listed";
    CCHStream* pStream = f->m_StreamList.StreamOfSlot(1);
    ASSERT_NE(pStream, nullptr);
    // Compares the whole record, path included, so Add has to store its copy after the last
    // write-back.
    EXPECT_EQ(std::memcmp(&pStream->stAdd, &add, sizeof add), 0) << "the stream holds the written-back record";
    // The condition reads the request and not the written-back record. The row mpeg4_audio_speed_2
    // shows the difference: audio mode 1 is written back, yet the stream's sound is off because
    // the speed is not 0.
    if (c.in.bPlaySpeed != 0 || c.in.bPlayDirection == 1) {
        EXPECT_EQ(pStream->bAudioOn.load(), 0);
    }
}

// The rows pin down the defaults: 255 for control, direction and speed is accepted, with control
// and direction read back as 0; a last index of 999 is cut to 30; audio mode 0 becomes 1 for the
// recording with sound and 2 for the one without. Control 3 marks a stream for removal, so a
// request carrying it is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, AddTable,
    ::testing::Values(AddCase{"jpeg_default", 0, In(0, 0, 0, 0, 0, 0), 1, 1, 30, 2, 30, 0},
                      AddCase{"jpeg_direction_255", 0, In(0, 0, 0, 255, 255, 255), 1, 1, 30, 2, 30, 0},
                      AddCase{"jpeg_range", 0, In(5, 12, 0, 0, 0, 0), 1, 5, 12, 2, 30, 0},
                      AddCase{"jpeg_last_beyond_the_file", 0, In(0, 999, 0, 0, 0, 0), 1, 1, 30, 2, 30, 0},
                      AddCase{"mpeg4_audio_default", 1, In(0, 0, 0, 0, 0, 0), 1, 1, 0, 1, 50, 0},
                      AddCase{"mpeg4_audio_speed_2", 1, In(0, 0, 0, 0, 0, 2), 1, 1, 0, 1, 50, 0},
                      AddCase{"mpeg4_audio_off", 1, In(0, 0, 2, 0, 0, 0), 1, 1, 0, 2, 50, 0},
                      AddCase{"removal_control_refused", 0, In(0, 0, 0, 3, 0, 0), -1, 0, 0, 0, 0, 0},
                      AddCase{"missing_index", 3, In(0, 0, 0, 0, 0, 0), -1, 0, 0, 0, 0, 0}),
    [](const ::testing::TestParamInfo<AddCase>& i) { return std::string(i.param.szName); });

TEST(Add, TheMpeg4StartFrameIsTheKeyFrameAtOrBeforeTheOneAsked) {
    const Recordings& r = Recs();
    FilterHolder f;
    f->m_pWorker->HoldLoopForTests();
    QDXPB_ADD add = AddRecord(r.mpeg4Audio.mediaFiles[0]);
    // The file interleaves audio records; the start is asked by record number.
    DWORD dwAsk = 0, dwKeyBefore = 0;
    DWORD dwVideo = 0;
    for (size_t i = 0; i < r.mpeg4Audio.frames.size(); ++i) {
        if (!r.mpeg4Audio.frames[i].bVideo) continue;
        // At this point dwVideo counts the video frames before this one, so 0, 10, 20 fall on key
        // frames of a recording made with nGop 10. For the 15th video frame the last key noted is
        // the 11th.
        if (dwVideo % 10 == 0) dwKeyBefore = static_cast<DWORD>(i + 1);
        if (++dwVideo == 15) {
            dwAsk = static_cast<DWORD>(i + 1);
            // Stopping here keeps dwKeyBefore from moving on to a key frame after the one asked.
            break;
        }
    }
    add.dwFirstIndex = dwAsk;
    DWORD ch = 0;
    ASSERT_EQ(f->Add(&ch, &add, 0, nullptr), 1);
    EXPECT_EQ(add.dwFirstIndex, dwKeyBefore);
    // Guards the test itself: were the asked frame a key frame, the check above would pass without
    // any stepping back.
    EXPECT_LT(dwKeyBefore, dwAsk);
}

TEST(Add, ChannelsOutOfRangeTakenOrAfterExitAreRefused) {
    const Recordings& r = Recs();
    FilterHolder f;
    f->m_pWorker->HoldLoopForTests();
    for (DWORD ch = 1; ch <= 16; ++ch) {
        QDXPB_ADD add = AddRecord(r.built.strMedia);
        DWORD dw = 0;
        ASSERT_EQ(f->Add(&dw, &add, 0, nullptr), 1);
        EXPECT_EQ(dw, ch) << "channel 0 asks for the lowest free one";
    }
    QDXPB_ADD add = AddRecord(r.built.strMedia);
    DWORD dw = 0;
    EXPECT_EQ(f->Add(&dw, &add, 0, nullptr), -1);
    // With sixteen channels taken the search ends at 17, which has no pin; the number is still
    // written back with the refusal.
    EXPECT_EQ(dw, 17u);
    dw = 5;
    EXPECT_EQ(f->Add(&dw, &add, 0, nullptr), -1) << "a channel that still plays";
    // Channel 5 is pin index 4. A refused Add on a playing channel must not lock the pin, or the
    // running stream would stop delivering.
    EXPECT_EQ(f->m_apPlayPin[4]->m_ring.IsLocked(), 0) << "its pin untouched";
    for (DWORD bad : {17u, 101u}) {
        dw = bad;
        EXPECT_EQ(f->Add(&dw, &add, 0, nullptr), -1);
    }
    EXPECT_EQ(f->Stop(0), 0);
    EXPECT_EQ(f->Stop(17), 0);
    // The holder's destructor calls Exit again, so Exit has to bear a second call.
    f->Exit();
    dw = 0;
    // The result is 0 here and not the -1 of the refusals above, so the host can tell a closed
    // filter from a bad request.
    EXPECT_EQ(f->Add(&dw, &add, 0, nullptr), 0) << "nothing opens after Exit";
}

TEST(Add, AStopWithoutAStreamAnswersAtOnce) {
    FilterHolder f;
    EXPECT_EQ(f->Stop(3), 0);
}

TEST(Add, AudioFramesGoToTheAudioRingAndVideoToTheChannelsRing) {
    const Recordings& r = Recs();
    FilterHolder f;
    f->m_pWorker->HoldLoopForTests();
    QDXPB_ADD add = AddRecord(r.mpeg4Audio.mediaFiles[0]);
    // AddRecord asks for mode 2, which plays without sound, so mode 1 has to be set before the
    // audio ring is used.
    add.bAudioMode = 1;
    DWORD ch = 2;
    ASSERT_EQ(f->Add(&ch, &add, 0, nullptr), 1);
    CQDXPB_AOutPin& audio = *f->m_pAudioPin;
    EXPECT_EQ(audio.m_bChannel.load(), 2);
    EXPECT_EQ(audio.m_ring.IsLocked(), 0);
    std::vector<TakenFrame> video, sound;
    // A fixed number of passes with both rings emptied after each one; RunAndDrain would not do,
    // since it takes frames from the video rings only.
    for (int i = 0; i < 3000; ++i) {
        f->m_pWorker->RunOnePass();
        while (TakeOne(*f->m_apPlayPin[1], f->m_hCloseEvent, &video) == RingTake::kFrame) {
        }
        while (TakeOne(audio, f->m_hCloseEvent, &sound) == RingTake::kFrame) {
        }
    }
    EXPECT_EQ(video.size(), r.mpeg4Audio.dwVideoFrames);
    EXPECT_EQ(sound.size(), r.mpeg4Audio.dwAudioFrames);
    for (const TakenFrame& t : sound) {
        // Sound frames carry record numbers of the file, counted from 1 over audio and video
        // together, so frame n is entry n - 1 of the recording.
        EXPECT_FALSE(r.mpeg4Audio.frames.at(t.dwFrameNo - 1).bVideo);
        EXPECT_TRUE(t.bytes == r.mpeg4Audio.frames.at(t.dwFrameNo - 1).bytes);
        EXPECT_EQ(t.meta.bDownloadMark, 0);
    }
    for (const TakenFrame& t : video) EXPECT_TRUE(r.mpeg4Audio.frames.at(t.dwFrameNo - 1).bVideo);
}

// What a streaming thread woken by the first publish of a pass would find on the video pin.
struct PinSnapshot {
    bool bTaken = false;
    BYTE bOutputFormat = 0, bAudioOn = 0;
    DWORD dwLastIndex = 0, dwEndFrameNo = 0, dwEndKeyFrameNo = 0;
};
// Points at a pin owned by the test's filter, so it must be cleared before that filter goes.
CQDXPB_VOutPin* g_pWatchedPin = nullptr;
PinSnapshot g_stAtPublish;

// Runs inside the ring's publish. The ring argument is ignored: the first publish after the reset
// takes the snapshot and later ones return at once, so values written to the pin too late cannot
// repair it.
void SnapshotAtPublish(const CFrameRing*) {
    if (g_stAtPublish.bTaken || g_pWatchedPin == nullptr) return;
    const CQDXPB_VOutPin& pin = *g_pWatchedPin;
    g_stAtPublish = {true,
                     pin.m_bOutputFormat.load(),
                     pin.m_bAudioOn.load(),
                     pin.m_dwLastIndex.load(),
                     pin.m_dwEndFrameNo.load(),
                     pin.m_dwEndKeyFrameNo.load()};
}

struct PublishCase {
    const char* szName;
    int nFile;  // 0 JPEG, 1 MPEG-4 with ADPCM
    BYTE bOutputFormat;
    BYTE bAudioMode;
};

class PublishOrder : public ::testing::TestWithParam<PublishCase> {};

TEST_P(PublishOrder, ThePinHoldsTheStreamsValuesWhenItsFirstFrameBecomesTakeable) {
    const PublishCase& c = GetParam();
    const Recordings& r = Recs();
    FilterHolder f;
    f->m_pWorker->HoldLoopForTests();
    QDXPB_ADD add = AddRecord(c.nFile == 0 ? r.jpeg.mediaFiles[0] : r.mpeg4Audio.mediaFiles[0]);
    add.bOutputFormat = c.bOutputFormat;
    add.bAudioMode = c.bAudioMode;
    DWORD ch = 3;
    ASSERT_EQ(f->Add(&ch, &add, 0, nullptr), 1);
    CQDXPB_VOutPin& pin = *f->m_apPlayPin[2];
    const CCHStream& stream = *f->m_StreamList.StreamOfSlot(3);
    // Values no stream would give, so a publish ahead of the writes shows.
    pin.m_bOutputFormat = 0xEE;
    pin.m_bAudioOn = 0xEE;
    pin.m_dwLastIndex = pin.m_dwEndFrameNo = pin.m_dwEndKeyFrameNo = 0xDEADBEEF;
    g_pWatchedPin = &pin;
    // The snapshot outlives a case, and a bTaken left over from the previous one would keep this
    // case from taking its own.
    g_stAtPublish = {};
    CFrameRing::s_pfnSlotPublished = &SnapshotAtPublish;
    EXPECT_EQ(f->m_pWorker->RunOnePass(), -1);
    // The hook and the pointer are cleared before the assertions, because a failing ASSERT returns
    // from the test and would leave the hook set for the next one.
    CFrameRing::s_pfnSlotPublished = nullptr;
    g_pWatchedPin = nullptr;
    ASSERT_TRUE(g_stAtPublish.bTaken) << "one pass publishes the first frame";
    EXPECT_EQ(g_stAtPublish.bOutputFormat, c.bOutputFormat);
    EXPECT_EQ(g_stAtPublish.bAudioOn, stream.bAudioOn.load());
    EXPECT_EQ(g_stAtPublish.dwLastIndex, stream.stAdd.dwLastIndex);
    EXPECT_EQ(g_stAtPublish.dwEndFrameNo, stream.m_Reader.LastVideoFrameNo());
    EXPECT_EQ(g_stAtPublish.dwEndKeyFrameNo, stream.m_Reader.LastKeyFrameNo());
    // Without this, two zeros from a reader that found no last frame would count as a match.
    EXPECT_NE(g_stAtPublish.dwEndFrameNo, 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, PublishOrder,
                         ::testing::Values(PublishCase{"jpeg_rgb24", 0, 0, 2}, PublishCase{"jpeg_rgb32", 0, 1, 2},
                                           PublishCase{"mpeg4_audio_on_rgb24", 1, 0, 1},
                                           PublishCase{"mpeg4_audio_off_rgb32", 1, 1, 2}),
                         [](const ::testing::TestParamInfo<PublishCase>& i) { return std::string(i.param.szName); });

TEST(Remove, TheChannelsDecodersGoWithTheStreamAndANewCodecPlaysAfter) {
    const Recordings& r = Recs();
    FilterHolder f;
    f->m_pWorker->HoldLoopForTests();
    CQDXPB_VOutPin& pin = *f->m_apPlayPin[0];
    QDXPB_ADD add = AddRecord(r.mpeg4Audio.mediaFiles[0]);
    add.bAudioMode = 2;
    DWORD ch = 1;
    ASSERT_EQ(f->Add(&ch, &add, 0, nullptr), 1);
    EXPECT_FALSE(RunAndDrain(*f, 1).empty());
    // The decoders the pin's fills made for the stream.
    ASSERT_EQ(CMPEG4Ipp5Dec::Create(&pin.m_hMpeg4Decoder), 1);
    ASSERT_EQ(CH264Ipp5Dec::Create(&pin.m_hH264Decoder), 1);
    // Both handles must be set here, or finding them null after the removal would prove nothing.
    ASSERT_NE(pin.m_hMpeg4Decoder, nullptr);
    ASSERT_NE(pin.m_hH264Decoder, nullptr);
    // As Stop leaves it: the pin locked (its streaming thread on fillers), the stream marked.
    ResetEvent(pin.m_ring.UnlockEvent());
    f->m_StreamList.StreamOfSlot(1)->bPlayControl = 3;
    // The removal happens in the worker's pass: control 3 is only a mark, and this one pass
    // unlists the stream and frees the pin's decoders.
    EXPECT_EQ(f->m_pWorker->RunOnePass(), -1);
    EXPECT_EQ(f->m_StreamList.StreamOfSlot(1), nullptr);
    EXPECT_EQ(pin.m_hMpeg4Decoder, nullptr);
    EXPECT_EQ(pin.m_hH264Decoder, nullptr);
    EXPECT_EQ(pin.m_pJpegDecoder, nullptr);

    QDXPB_ADD again = AddRecord(r.h264.mediaFiles[0]);
    ch = 1;
    ASSERT_EQ(f->Add(&ch, &again, 0, nullptr), 1);
    std::vector<TakenFrame> got = RunAndDrain(*f, 1);
    // The same channel now plays H.264 from record 1 to 20, so nothing of the MPEG-4 stream may
    // remain in the ring or in the numbering.
    EXPECT_EQ(FrameNumbers(got), Range(1, static_cast<DWORD>(r.h264.frames.size())));
    for (const TakenFrame& t : got) EXPECT_TRUE(t.bytes == r.h264.frames.at(t.dwFrameNo - 1).bytes);
}

}  // namespace
