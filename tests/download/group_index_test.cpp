// The group file as the playback-load thread reads it: the head's check, and the searches for a
// place to start over its index records, from bytes put together from the file layout.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "download/group_index.h"
#include "tests/common/log_capture.h"
#include "tests/record/fake_files.h"
#include "tests/record/layout_bytes.h"

namespace {

constexpr DWORD kKey = 0x1001, kInter = 0x1002, kJpeg = 0, kSound = 0x8002;

Bytes Head(const char* szText, DWORD dwLen) {
    return Bytes().u32(7).u32(1).u32(dwLen).text(szText, std::string(szText).size());
}

TEST(GroupHead, OnlyTheWritersTextWithVerifyAllOnesIsAccepted) {
    struct Case {
        const char* szName;
        Bytes file;
        int nResult;
        DWORD dwBase;
    } cases[] = {
        {"the writer's head", Head("Version=QDX.0.0.0.2,Verify=0xffffffff", 37), 1, 49},
        {"upper-case digits", Head("Version=QDX.0.0.0.2,Verify=0xFFFFFFFF", 37), 1, 49},
        {"a shorter version", Head("Version=QDX.1,Verify=0xffffffff", 31), 1, 43},
        {"Verify 0xfffffffe", Head("Version=QDX.0.0.0.2,Verify=0xfffffffe", 37), 0, 49},
        {"no Verify", Head("Version=QDX.0.0.0.2", 19), 0, 31},
        {"no version before the comma", Head(",Verify=0xffffffff", 18), 0, 30},
        {"the text cut short", Head("Version=QDX.0.0.0.2,Verify=0xff", 37), 0, 49},
        {"counts cut short", Bytes().u32(7).u32(1), 0, 49},
        {"an empty text", Head("", 0), 0, 49},
        {"a text longer than a head's", Head("Version=QDX.0.0.0.2.9,Verify=0xffffffff", 39), 0, 49},
        {"a length no writer gives", Head("Version=QDX.0.0.0.2,Verify=0xffffffff", 0xFFFFFFFF), 0, 49},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szName);
        FakeFiles files;
        files.File("g.grp") = c.file.v;
        HANDLE h = files.Open("g.grp", true);
        LogCapture log;
        QDX_GRP_HEAD stHead;
        EXPECT_EQ(LoadGRPHead1(h, &stHead), c.nResult);
        EXPECT_EQ(GroupIndexBase(stHead), c.dwBase);
        bool bLogged = false;
        for (const std::string& line : log.Lines())
            bLogged = bLogged || line.find("QDXPB PL: LoadGRPHead1() error. \n") != std::string::npos;
        EXPECT_EQ(bLogged, c.nResult == 0);
        // Nothing beyond the head's own 37 bytes of text is ever asked for.
        for (const auto& r : files.reads) EXPECT_LE(r.second, 37u);
    }
}

// A group file: the writer's head, then one record per kind, record n at offset 49 + (n-1)*36.
class GroupSearch : public ::testing::Test {
protected:
    HANDLE Group(const std::vector<DWORD>& kinds) {
        Bytes b = Head("Version=QDX.0.0.0.2,Verify=0xffffffff", 37);
        for (size_t i = 0; i < kinds.size(); ++i)
            b.raw(IndexRecord(static_cast<DWORD>(i / 4), static_cast<DWORD>(i + 1), 1000 + static_cast<DWORD>(i),
                              kinds[i])
                      .v);
        m_files.File("g.grp") = b.v;
        return m_files.Open("g.grp", true);
    }
    FakeFiles m_files;
};

TEST_F(GroupSearch, ForwardFindsTheFirstPlaceUpToTheLastIndexAndNeverShowsAFrameAgain) {
    const std::vector<DWORD> kinds = {kKey, kJpeg, kSound, kInter, kKey, kInter, kSound, kInter};
    struct Case {
        DWORD dwStart, dwLast;
        GroupPlaces ePlaces;
        int nResult;
        DWORD dwIndex;  // after the search
    } cases[] = {
        {1, 8, GroupPlaces::kKeyFrames, 1, 1},
        {2, 8, GroupPlaces::kKeyFrames, 1, 5},
        {0, 8, GroupPlaces::kKeyFrames, 1, 1},  // record 0 reads as record 1
        {6, 8, GroupPlaces::kKeyFrames, 0, 6},  // none ahead: unchanged, the caller waits
        {2, 4, GroupPlaces::kKeyFrames, 0, 2},  // the key frame lies past the last index
        {9, 8, GroupPlaces::kKeyFrames, 0, 9},  // a start above the last index
        {2, 8, GroupPlaces::kEveryPicture, 1, 2},
        {3, 8, GroupPlaces::kEveryPicture, 1, 5},  // sound and predicted pictures are no place
        {3, 8, GroupPlaces::kEveryRecord, 1, 3},
        {7, 20, GroupPlaces::kKeyFrames, -1, 7},  // the records end before the last index
    };
    HANDLE h = Group(kinds);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dwStart << ".." << c.dwLast);
        DWORD dwSeg = 77, dwIndex = c.dwStart, dwOffset = 77;
        EXPECT_EQ(FindGroupKeyFrameForward(h, c.dwLast, 49, c.ePlaces, &dwSeg, &dwIndex, &dwOffset), c.nResult);
        EXPECT_EQ(dwIndex, c.dwIndex);
        if (c.nResult == 1) {
            EXPECT_EQ(dwOffset, 1000 + dwIndex - 1);
            EXPECT_EQ(dwSeg, (dwIndex - 1) / 4);
        } else {
            EXPECT_EQ(dwOffset, 77u);
        }
    }
}

TEST_F(GroupSearch, BackwardFindsThePlaceAtOrBeforeItsStartWithoutWrapping) {
    const std::vector<DWORD> kinds = {kKey, kInter, kInter, kKey, kInter, kSound, kJpeg};
    struct Case {
        DWORD dwStart;
        GroupPlaces ePlaces;
        int nResult;
        DWORD dwIndex;
    } cases[] = {
        {6, GroupPlaces::kKeyFrames, 1, 4},
        {4, GroupPlaces::kKeyFrames, 1, 4},
        {3, GroupPlaces::kKeyFrames, 1, 1},
        {0, GroupPlaces::kKeyFrames, 0, 0},
        {7, GroupPlaces::kEveryPicture, 1, 7},
        {6, GroupPlaces::kEveryPicture, 1, 4},
        {8, GroupPlaces::kKeyFrames, -1, 8},  // beyond the records: a short read
        // Offsets in 64 bits: 49 + (n - 1) x 36 of these would land inside the file in 32.
        {0xFFFFFFFF, GroupPlaces::kKeyFrames, -1, 0xFFFFFFFF},
        {0x71C71C73, GroupPlaces::kKeyFrames, -1, 0x71C71C73},
    };
    HANDLE h = Group(kinds);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dwStart);
        m_files.reads.clear();
        DWORD dwSeg = 0, dwIndex = c.dwStart, dwOffset = 0;
        EXPECT_EQ(FindGroupKeyFrameBackward(h, 49, c.ePlaces, &dwSeg, &dwIndex, &dwOffset), c.nResult);
        EXPECT_EQ(dwIndex, c.dwIndex);
        // A start whose record lies beyond any file position is refused before anything is read.
        if (c.dwStart > 8) {
            EXPECT_TRUE(m_files.reads.empty());
        }
    }
}

TEST_F(GroupSearch, ARecordIsReadAtItsOffsetOrNotAtAll) {
    HANDLE h = Group({kKey, kInter, kInter});
    DWORD dwSeg = 0, dwOffset = 0;
    EXPECT_EQ(ReadGroupIndexRecord(h, 49, 3, &dwSeg, &dwOffset), 1);
    EXPECT_EQ(dwOffset, 1002u);
    for (DWORD n : {0u, 4u, 0x71C71C73u, 0xFFFFFFFFu})
        EXPECT_EQ(ReadGroupIndexRecord(h, 49, n, &dwSeg, &dwOffset), 0) << n;
}

}  // namespace
