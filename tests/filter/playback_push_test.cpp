// The push loop driven one pass at a time, with a test consumer taking frames from the pins'
// rings the way their fills do: the frames, their order and payloads for every direction and
// speed, the end of the data, resets and removal.
#include <gtest/gtest.h>

#include <algorithm>

#include "filter/push_stream.h"
#include "playback_fixture.h"
#include "record/record_types.h"

using namespace playback_test;

namespace {

// The records the speed table plays, from the start frame, for a recording of nFrames video
// frames with key frames at 1, 1 + nGop, ...
std::vector<DWORD> ExpectedSequence(bool bJpeg, int nDir, int nSpeed, DWORD nFrames, DWORD nGop) {
    std::vector<DWORD> v;
    // Speeds 3 and 4 share the step of 15; speed 0 does not use it.
    const DWORD dwStep = nSpeed == 1 ? 5 : nSpeed == 2 ? 10 : 15;
    // Integer division rounds down to the start of the last group: 50 frames with nGop 10 give 1 +
    // 4 * 10 = 41.
    DWORD dwLastKey = 1 + (nFrames - 1) / nGop * nGop;
    if (nDir == 0) {
        if (nSpeed == 0) {
            for (DWORD n = 1; n <= nFrames; ++n) v.push_back(n);
        } else if (bJpeg) {
            // The start frame itself is not listed and the last step is cut to the end: speed 1
            // over 50 frames gives 6, 11 and so on to 46, then 50.
            for (DWORD n = 1; n < nFrames;) v.push_back(n = std::min(n + dwStep, nFrames));
        } else {
            // MPEG-4 above normal speed shows key frames only, so speeds 1 to 4 give the same
            // list: 11, 21, 31, 41.
            for (DWORD n = 1 + nGop; n <= dwLastKey; n += nGop) v.push_back(n);
        }
    } else if (bJpeg) {
        if (nSpeed == 0) {
            for (DWORD n = nFrames - 1; n >= 1; --n) v.push_back(n);
        } else {
            // The comparison comes before the subtraction because n is unsigned and would wrap.
            // Speed 1 from 50 gives 45, 40 and so on to 5, then 1.
            for (DWORD n = nFrames; n > 1;) v.push_back(n = n > 1 + dwStep ? n - dwStep : 1);
        }
    } else {
        // Backward MPEG-4 plays key frames at every speed, 0 included: 41, 31, 21, 11, 1. If the
        // last frame is itself a key frame, the list starts one group earlier. The exit test
        // precedes the subtraction so that n cannot wrap.
        for (DWORD n = dwLastKey == nFrames ? dwLastKey - nGop : dwLastKey;; n -= nGop) {
            v.push_back(n);
            if (n <= nGop) break;
        }
    }
    return v;
}

struct NavCase {
    VideoKind eVideo;
    int nDir;
    int nSpeed;
};

class PushNavigation : public ::testing::TestWithParam<NavCase> {};

TEST_P(PushNavigation, FramesReachTheConsumerInTheSpeedTablesOrderWithTheirPayloads) {
    const NavCase c = GetParam();
    const bool bJpeg = c.eVideo == VideoKind::kJpeg;
    // The folder name holds kind, direction and speed because WorkDir empties the folder it is
    // given.
    std::string dir =
        WorkDir(std::string(bJpeg ? "jpeg" : "mpeg4") + "_" + std::to_string(c.nDir) + "_" + std::to_string(c.nSpeed));
    RecordingResult rec = MakeRec(dir + "/rec.264", c.eVideo, 50, 10);
    ASSERT_EQ(rec.dwFrames, 50u);
    FilterHolder f;
    f->m_pWorker->HoldLoopForTests();
    QDXPB_ADD add = AddRecord(rec.mediaFiles[0]);
    add.bPlayDirection = static_cast<BYTE>(c.nDir);
    add.bPlaySpeed = static_cast<BYTE>(c.nSpeed);
    DWORD ch = 0;
    ASSERT_EQ(f->Add(&ch, &add, 0, nullptr), 1);
    EXPECT_EQ(ch, 1u);
    // The range written back is 1 to 50 for backward play too; direction does not swap its ends.
    EXPECT_EQ(add.dwFirstIndex, 1u);
    EXPECT_EQ(add.dwLastIndex, 50u);

    std::vector<TakenFrame> got = RunAndDrain(*f, ch);
    EXPECT_EQ(FrameNumbers(got), ExpectedSequence(bJpeg, c.nDir, c.nSpeed, 50, 10));
    for (const TakenFrame& t : got) {
        // These two are assertions because the next line indexes the frames without a bounds
        // check.
        ASSERT_GE(t.dwFrameNo, 1u);
        ASSERT_LE(t.dwFrameNo, rec.frames.size());
        EXPECT_TRUE(t.bytes == rec.frames[t.dwFrameNo - 1].bytes) << "frame " << t.dwFrameNo;
        EXPECT_EQ(t.meta.dwFirstIndex, 1u);
        EXPECT_EQ(t.meta.dwLastIndex, 50u);
    }
    EXPECT_TRUE(f.Events().Take().empty()) << "the end of the range idles without a report";
}

std::vector<NavCase> AllNavCases() {
    std::vector<NavCase> v;
    for (VideoKind k : {VideoKind::kJpeg, VideoKind::kMpeg4})
        for (int d = 0; d < 2; ++d)
            for (int s = 0; s <= 4; ++s) v.push_back({k, d, s});
    return v;
}

INSTANTIATE_TEST_SUITE_P(DirectionsAndSpeeds, PushNavigation, ::testing::ValuesIn(AllNavCases()),
                         [](const ::testing::TestParamInfo<NavCase>& i) {
                             // GoogleTest needs unique names of letters, digits and underscores,
                             // hence the words in place of numbers for kind and direction:
                             // JpegBackwardSpeed3.
                             return std::string(i.param.eVideo == VideoKind::kJpeg ? "Jpeg" : "Mpeg4") +
                                    (i.param.nDir == 0 ? "Forward" : "Backward") + "Speed" +
                                    std::to_string(i.param.nSpeed);
                         });

}  // namespace
