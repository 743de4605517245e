// Recordings of every codec made by the recording maker, damaged in chosen ways, repaired, then
// checked by the independent checker and played through the filter: the frames that come out
// are the recorded ones, less those the damage destroyed.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "record/repair_run.h"
#include "tests/filter/playback_fixture.h"
#include "tests/record/repair_fixture.h"

namespace {

using namespace playback_test;
using namespace repair_test;

enum class Damage { kGarbage40, kGarbageLong, kGarbage10, kOverwritten, kIndexDeleted, kCountsZeroed };

struct RecCase {
    const char* szName;
    VideoKind eVideo;
    AudioKind eAudio;
    Damage eDamage;
    bool bFamily1 = false;  // MPEG-4 of DeviceFamily 1: program-stream pictures behind the device head
};

// The packet of the recording that the damage hits (a later video frame, not a key frame).
constexpr size_t kHit = 13;

int RunChecker(const std::string& strMedia, bool bStrict) {
    std::string cmd = "python3 '" + std::string(QDX_SOURCE_DIR) + "/tests/record/qdx_check.py' '" + strMedia + "'" +
                      (bStrict ? " --strict" : "") + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return -1;
    char sz[512];
    std::string out;
    while (fgets(sz, sizeof(sz), p) != nullptr) out += sz;
    int rc = pclose(p);
    if (rc != 0) ADD_FAILURE() << out;
    return rc;
}

// The payload of the packet at nAt, from the flag word's field widths.
std::vector<BYTE> PayloadAt(const std::vector<BYTE>& file, size_t nAt) {
    static const unsigned kWidths[14] = {4, 4, 2, 2, 4, 1, 1, 1, 4, 8, 1, 1, 1, 4};
    uint32_t dwFlags = Le32(file, nAt);
    size_t nLen = 4 + 6;
    for (int b = 0; b < 14; ++b)
        if (dwFlags >> b & 1) nLen += kWidths[b];
    size_t nPayload = Le32(file, nAt + 8);
    return std::vector<BYTE>(file.begin() + nAt + nLen + 2, file.begin() + nAt + nLen + 2 + nPayload);
}

class RepairedRecording : public ::testing::TestWithParam<RecCase> {};

TEST_P(RepairedRecording, PassesTheCheckerAndPlaysTheUndamagedFrames) {
    const RecCase c = GetParam();
    std::string strDir = WorkDir(std::string("repair_") + c.szName);
    RecordingResult rec = MakeRec(strDir + "/rec.qdx", c.eVideo, 30, 10, c.eAudio, c.bFamily1);
    ASSERT_EQ(rec.mediaFiles.size(), 1u);
    const std::string strMedia = rec.mediaFiles[0];
    const std::string strIndex = rec.indexFiles[0];
    const std::vector<IndexRec> original = ReadIndex(strIndex);
    ASSERT_EQ(original.size(), rec.frames.size());
    std::vector<BYTE> file = ReadBytes(strMedia);

    // Which recorded pictures should play afterwards, and with what bytes: the payloads as the
    // writer stored them (behind the device head where the family writes one).
    std::vector<std::vector<BYTE>> expected;
    for (size_t i = 0; i < rec.frames.size(); ++i)
        if (rec.frames[i].bVideo) expected.push_back(PayloadAt(file, original[i].dwOffset));
    size_t nHitVideo = 0;  // the video frame number (0-based) of packet kHit
    for (size_t i = 0; i < kHit; ++i) nHitVideo += rec.frames[i].bVideo ? 1 : 0;
    const bool bHitsPictures = rec.frames[kHit].bVideo && rec.frames[kHit - 1].bVideo;
    const size_t nAt = original[kHit].dwOffset;
    bool bStrict = false;
    size_t nPacketsAfter = original.size();
    if (c.eDamage == Damage::kGarbage10 || c.eDamage == Damage::kOverwritten) {
        ASSERT_TRUE(bHitsPictures) << "the damaged packet and the one before are pictures";
    }
    switch (c.eDamage) {
        case Damage::kGarbage40: file.insert(file.begin() + nAt, 40, 0x11); break;
        case Damage::kGarbageLong: file.insert(file.begin() + nAt, 300000, 0x11); break;
        case Damage::kGarbage10:
            file.insert(file.begin() + nAt, 10, 0x11);
            expected[nHitVideo - 1].insert(expected[nHitVideo - 1].end(), 10, 0);  // joined to the packet before
            break;
        case Damage::kOverwritten:
            for (size_t i = 4; i < 10; ++i) file[nAt + i] ^= 0x5A;
            expected.erase(expected.begin() + nHitVideo);
            --nPacketsAfter;
            break;
        case Damage::kIndexDeleted:
            std::filesystem::remove(strIndex);
            bStrict = true;
            break;
        case Damage::kCountsZeroed:
            std::fill(file.begin() + 44, file.begin() + 52, 0);
            bStrict = true;
            break;
    }
    WriteBytes(strMedia, file);
    // Damage that moves packets leaves a lone media file: the repair rebuilds its index, and a
    // download's group file is not its business.
    if (!bStrict) std::filesystem::remove(rec.strGroupFile);

    ASSERT_EQ(RepairHere(1, strMedia), 1);
    EXPECT_EQ(RunChecker(strMedia, bStrict), 0);
    std::vector<IndexRec> repaired = ReadIndex(strIndex);
    ASSERT_EQ(repaired.size(), nPacketsAfter);
    if (bStrict) {
        // The same file, so the same index as the writer's (times aside: the writer takes them
        // from the device clock of each frame).
        for (size_t i = 0; i < original.size(); ++i) {
            EXPECT_EQ(repaired[i].dwFrameNo, original[i].dwFrameNo) << i;
            EXPECT_EQ(repaired[i].dwOffset, original[i].dwOffset) << i;
            EXPECT_EQ(repaired[i].dwKind, original[i].dwKind) << i;
        }
        std::vector<BYTE> after = ReadBytes(strMedia);
        std::vector<BYTE> was = file;
        if (c.eDamage == Damage::kCountsZeroed) {
            EXPECT_EQ(Le32(after, 48), original.size());
            EXPECT_NE(Le32(after, 44), 0u) << "dwLastTimeStamp restored";
        } else {
            EXPECT_EQ(after, was) << "an intact file stays byte for byte";
        }
    }

    // A repaired file is intact: repairing it again changes nothing.
    const std::vector<BYTE> once = ReadBytes(strMedia), onceIndex = ReadBytes(strIndex);
    ASSERT_EQ(RepairHere(1, strMedia), 1);
    EXPECT_TRUE(ReadBytes(strMedia) == once);
    EXPECT_TRUE(ReadBytes(strIndex) == onceIndex);

    FilterHolder f;
    f->m_pWorker->HoldLoopForTests();
    QDXPB_ADD add = AddRecord(strMedia);
    DWORD ch = 0;
    ASSERT_EQ(f->Add(&ch, &add, 0, nullptr), 1);
    std::vector<TakenFrame> got = RunAndDrain(*f, ch);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i].bytes == expected[i]) << "picture " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, RepairedRecording,
    ::testing::Values(RecCase{"jpeg_garbage40", VideoKind::kJpeg, AudioKind::kNone, Damage::kGarbage40},
                      RecCase{"mpeg4_garbage40", VideoKind::kMpeg4, AudioKind::kNone, Damage::kGarbage40},
                      RecCase{"h264_garbage40", VideoKind::kH264, AudioKind::kNone, Damage::kGarbage40},
                      RecCase{"jpeg_garbage_long", VideoKind::kJpeg, AudioKind::kNone, Damage::kGarbageLong},
                      RecCase{"h264_adpcm_garbage_long", VideoKind::kH264, AudioKind::kAdpcm, Damage::kGarbageLong},
                      RecCase{"jpeg_garbage10", VideoKind::kJpeg, AudioKind::kNone, Damage::kGarbage10},
                      RecCase{"h264_garbage10", VideoKind::kH264, AudioKind::kNone, Damage::kGarbage10},
                      RecCase{"jpeg_overwritten", VideoKind::kJpeg, AudioKind::kNone, Damage::kOverwritten},
                      RecCase{"mpeg4_overwritten", VideoKind::kMpeg4, AudioKind::kNone, Damage::kOverwritten},
                      RecCase{"h264_overwritten", VideoKind::kH264, AudioKind::kNone, Damage::kOverwritten},
                      RecCase{"jpeg_index_deleted", VideoKind::kJpeg, AudioKind::kNone, Damage::kIndexDeleted},
                      RecCase{"mpeg4_adpcm_index_deleted", VideoKind::kMpeg4, AudioKind::kAdpcm, Damage::kIndexDeleted},
                      RecCase{"h264_mulaw_counts_zeroed", VideoKind::kH264, AudioKind::kMulaw, Damage::kCountsZeroed},
                      RecCase{"mpeg4_counts_zeroed", VideoKind::kMpeg4, AudioKind::kNone, Damage::kCountsZeroed},
                      RecCase{"family1_garbage40", VideoKind::kMpeg4, AudioKind::kNone, Damage::kGarbage40, true},
                      RecCase{"family1_overwritten", VideoKind::kMpeg4, AudioKind::kNone, Damage::kOverwritten, true},
                      RecCase{"family1_g726_index_deleted", VideoKind::kMpeg4, AudioKind::kG726, Damage::kIndexDeleted,
                              true}),
    [](const ::testing::TestParamInfo<RecCase>& i) { return std::string(i.param.szName); });

}  // namespace
