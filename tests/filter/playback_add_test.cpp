// Add and Stop as the host calls them: write-backs, ring sizes, refusals and their results.
#include <gtest/gtest.h>

#include <filesystem>

#include "filter/push_stream.h"
#include "playback_builder.h"
#include "playback_fixture.h"

using namespace playback_test;

namespace {

struct Recordings {
    Recordings() {
        std::string dir = WorkDir("add");
        jpeg = MakeRec(dir + "/jpeg.qdx", VideoKind::kJpeg, 30, 10);
        mpeg4Audio = MakeRec(dir + "/mp4a.qdx", VideoKind::kMpeg4, 40, 10, AudioKind::kAdpcm);
        built = BuildRecording(dir + "/built", std::vector<BuiltFrame>(6, BuiltFrame{100}));
        noIndex = BuildRecording(dir + "/noindex", std::vector<BuiltFrame>(6, BuiltFrame{100}));
        std::filesystem::remove(noIndex.strIndex);
    }
    RecordingResult jpeg, mpeg4Audio;
    BuiltFile built, noIndex;
};

const Recordings& Recs() {
    static Recordings r;
    return r;
}

struct AddCase {
    const char* szName;
    int nFile;  // 0 JPEG, 1 MPEG-4 with ADPCM, 2 built JPEG, 3 without index
    QDXPB_ADD in;
    int nResult;
    DWORD dwFirst, dwLast;
    BYTE bAudioMode;
    DWORD dwRingSize;  // 0: not checked
    BYTE bDirection;
};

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
    f->m_pWorker->HoldLoopForTests();
    QDXPB_ADD add = c.in;
    std::snprintf(add.szFilePath, sizeof add.szFilePath, "%s", path.c_str());
    DWORD ch = 0;
    ASSERT_EQ(f->Add(&ch, &add, 0, nullptr), c.nResult);
    EXPECT_EQ(ch, 1u);
    if (c.nResult != 1) {
        EXPECT_EQ(f->m_StreamList.dwCount, 0u);
        EXPECT_EQ(IsLocked(*f->m_apPlayPin[0]), 1) << "a failed Add leaves the pin locked";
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
    if (c.dwRingSize != 0) EXPECT_EQ(f->m_apPlayPin[0]->m_dwRingSize, c.dwRingSize);
    EXPECT_EQ(IsLocked(*f->m_apPlayPin[0]), 0) << "the pin is released once the stream is listed";
    CCHStream* pStream = f->m_StreamList.StreamOfSlot(1);
    ASSERT_NE(pStream, nullptr);
    EXPECT_EQ(std::memcmp(&pStream->stAdd, &add, sizeof add), 0) << "the stream holds the written-back record";
    if (c.in.bPlaySpeed != 0 || c.in.bPlayDirection == 1) EXPECT_EQ(pStream->bAudioOn.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AddTable,
    ::testing::Values(
        AddCase{"jpeg_default", 0, In(0, 0, 0, 0, 0, 0), 1, 1, 30, 2, 30, 0},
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
        if (dwVideo % 10 == 0) dwKeyBefore = static_cast<DWORD>(i + 1);
        if (++dwVideo == 15) {
            dwAsk = static_cast<DWORD>(i + 1);
            break;
        }
    }
    add.dwFirstIndex = dwAsk;
    DWORD ch = 0;
    ASSERT_EQ(f->Add(&ch, &add, 0, nullptr), 1);
    EXPECT_EQ(add.dwFirstIndex, dwKeyBefore);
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
    EXPECT_EQ(dw, 17u);
    dw = 5;
    EXPECT_EQ(f->Add(&dw, &add, 0, nullptr), -1) << "a channel that still plays";
    EXPECT_EQ(IsLocked(*f->m_apPlayPin[4]), 0) << "its pin untouched";
    for (DWORD bad : {17u, 101u}) {
        dw = bad;
        EXPECT_EQ(f->Add(&dw, &add, 0, nullptr), -1);
    }
    EXPECT_EQ(f->Stop(0), 0);
    EXPECT_EQ(f->Stop(17), 0);
    f->Exit();
    dw = 0;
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
    add.bAudioMode = 1;
    DWORD ch = 2;
    ASSERT_EQ(f->Add(&ch, &add, 0, nullptr), 1);
    CQDXPB_AOutPin& audio = *f->m_pAudioPin;
    EXPECT_EQ(audio.m_bChannel, 2);
    EXPECT_EQ(IsLocked(audio), 0);
    std::vector<TakenFrame> video, sound;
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
        EXPECT_FALSE(r.mpeg4Audio.frames.at(t.dwFrameNo - 1).bVideo);
        EXPECT_TRUE(t.bytes == r.mpeg4Audio.frames.at(t.dwFrameNo - 1).bytes);
        EXPECT_EQ(t.meta.bDownloadMark, 0);
    }
    for (const TakenFrame& t : video) EXPECT_TRUE(r.mpeg4Audio.frames.at(t.dwFrameNo - 1).bVideo);
}

}  // namespace
