/*
 * Feeds byte files built in memory to the recording readers and checks their results, the file
 * position they leave and the reads they issue. FakeFiles keeps files by name and logs reads as
 * offset and length, which lets a test tell a cache hit from a reload. Heads and packets are read
 * twice from the same bytes, once by file position and once by OVERLAPPED offset, and both ways
 * must agree. The later tests build on this: scans over 36-byte index records, the index cache,
 * opening an index checked against its media file, and the segment list.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "record/header_reading.h"
#include "record/index_reading.h"
#include "record/segment_list.h"
#include "tests/record/fake_files.h"
#include "tests/record/hex.h"
#include "tests/record/layout_bytes.h"

namespace {

std::vector<BYTE> Payload(size_t n, BYTE b = 0x11) {
    return std::vector<BYTE>(n, b);
}

// --- Head ---------------------------------------------------------------------------------

struct HeadCase {
    const char* szName;
    Bytes file;
    int nSync;          // LoadMainHeader
    int nOvp;           // LoadMainHeader_OVP
    DWORD dwDataStart;  // Offset after success
};

// Other tests pick rows by position: row 0, row 3 (the 512-byte title) and the last row. Add new
// rows between row 3 and the last one, or change those tests too. Where a load succeeds, the data
// starts at wHeaderLen + 2, with 0 counting as 80.
std::vector<HeadCase> HeadCases() {
    std::vector<HeadCase> v;
    v.push_back({"writer head, no title", MainHead(88, 1, 0x2).u32(0xFFFFFFFF).u32(0).u16(0xFFFF), 1, 1, 90});
    v.push_back({"wHeaderLen 0 is 80", MainHead(0, 1, 0).u16(0xFFFF), 1, 1, 82});
    v.push_back({"wHeaderLen 0 with flags: items not read", MainHead(0, 1, 0x2).u16(0xFFFF), 1, 1, 82});
    // 80 head bytes, 8 for the wrap item, 2 for the title length and 512 of text make wHeaderLen
    // 602. The end mark follows, so packets start at 604.
    v.push_back({"title of 512", MainHead(90 + 512, 1, 0xA).u32(1).u32(0).u16(512).raw(Payload(512, 'a')).u16(0xFFFF),
                 1, 1, 604});
    // One byte over the longest title gives -1, the same result as a file that ends too soon,
    // while a contradictory layout gives -2.
    v.push_back({"title of 513", MainHead(90 + 513, 1, 0xA).u32(1).u32(0).u16(513).raw(Payload(513, 'a')).u16(0xFFFF),
                 -1, -1, 0});
    v.push_back({"end mark wrong", MainHead(88, 1, 0x2).u32(1).u32(0).u16(0xFFFE), -2, -2, 0});
    v.push_back({"file under 80 bytes", Bytes().raw(MainHead(88, 1, 2).v.data(), 79), -1, -1, 0});
    v.push_back({"short inside the options", Bytes().raw(MainHead(88, 1, 2).v).u32(1), -1, -1, 0});
    v.push_back({"end mark missing", MainHead(88, 1, 0x2).u32(1).u32(0), -1, -1, 0});
    v.push_back({"wHeaderLen inside the head", MainHead(40, 1, 0).u16(0xFFFF), -2, -2, 0});
    // The wrap item needs bytes 80 to 87, but a wHeaderLen of 84 ends the header in the middle of
    // it.
    v.push_back({"items longer than wHeaderLen", MainHead(84, 1, 0x2).u32(1).u32(0).u16(0xFFFF), -2, -2, 0});
    // The 4 bytes between the last item at 88 and wHeaderLen at 92 are skipped, and the end mark
    // is looked for at 92.
    v.push_back({"wHeaderLen beyond the items", MainHead(92, 1, 0x2).u32(1).u32(0).u32(0).u16(0xFFFF), 1, 1, 94});
    v.push_back({"bits 5-31 carry no item", MainHead(88, 1, 0x80000002).u32(1).u32(0).u16(0xFFFF), 1, 1, 90});
    v.push_back(
        {"every item",
         MainHead(80 + 8 + 4 + 5 + 4, 1, 0x1F).u32(7).u32(9).u32(5).u16(3).text("abc", 3).u32(90061001).u16(0xFFFF), 1,
         1, 103});
    return v;
}

TEST(LoadMainHeader, ResultTableInFileAndOverlapped) {
    for (const HeadCase& c : HeadCases()) {
        SCOPED_TRACE(c.szName);
        FakeFiles files;
        files.File("m") = c.file.v;
        HANDLE h = files.Open("m");
        QDX_MAIN_HEADER head = {};
        QDX_MAIN_OPTIONS opt;
        EXPECT_EQ(LoadMainHeader(h, &head, &opt), c.nSync);
        OVERLAPPED ov = {};
        // A stale offset shows that the overlapped reader starts at byte 0 by itself and does not
        // continue from the caller's value.
        ov.Offset = 1234;
        // A second options record keeps results of the first load from hiding an item that the
        // overlapped reader fails to fill.
        QDX_MAIN_OPTIONS opt2;
        EXPECT_EQ(LoadMainHeader_OVP(h, &ov, &head, &opt2), c.nOvp);
        if (c.nOvp == 1) {
            EXPECT_EQ(ov.Offset, c.dwDataStart);
            EXPECT_EQ(files.Position(h), c.dwDataStart) << "the file position is on the first packet";
        }
    }
}

TEST(LoadMainHeader, FillsOptionsAndTerminatesTheTitle) {
    FakeFiles files;
    files.File("m") = HeadCases()[3].file.v;  // 512-byte title
    HANDLE h = files.Open("m");
    QDX_MAIN_HEADER head = {};
    QDX_MAIN_OPTIONS opt;
    ASSERT_EQ(LoadMainHeader(h, &head, &opt), 1);
    EXPECT_EQ(opt.wTitleLen, 512);
    // The length 512 counts no NUL, so strlen can give 512 only if the loader puts a terminator at
    // index 512. szTitle therefore needs at least 513 bytes.
    EXPECT_EQ(strlen(opt.szTitle), 512u);
    EXPECT_EQ(opt.dwTimeStampWrap, 1u);

    // The open handle sees the new contents. It has already been read through a 604-byte head,
    // beyond the end of this 103-byte file, so the load must go back to the start by itself.
    files.File("m") = HeadCases().back().file.v;
    QDX_MAIN_OPTIONS all;
    ASSERT_EQ(LoadMainHeader(h, &head, &all), 1);
    EXPECT_EQ(all.bOption0, 1);
    EXPECT_EQ(all.dwTimeStampWrap, 7u);
    EXPECT_EQ(all.dwTimeStampWrapHigh, 9u);
    EXPECT_EQ(all.dwSubChannelMask, 5u);
    EXPECT_STREQ(all.szTitle, "abc");
    // 90,061,001 ms = 1 day 1 h 1 min 1 s 1 ms.
    EXPECT_EQ(all.stDuration.wDay, 1);
    EXPECT_EQ(all.stDuration.wHour, 1);
    EXPECT_EQ(all.stDuration.wMinute, 1);
    EXPECT_EQ(all.stDuration.wSecond, 1);
    EXPECT_EQ(all.stDuration.wMilliseconds, 1);
    // stDuration holds a length of time in date-style fields: wDay is a number of whole days, and
    // the year stays 0.
    EXPECT_EQ(all.stDuration.wYear, 0);
}

// 0 is kept for a first read that fails at once. A read that starts but whose wait fails gives -1,
// like a file that is too short.
TEST(LoadMainHeader_OVP, FirstReadFailureGivesZeroAndIsLogged) {
    FakeFiles files;
    files.File("m") = HeadCases()[0].file.v;
    HANDLE h = files.Open("m");
    QDX_MAIN_HEADER head = {};
    QDX_MAIN_OPTIONS opt;
    OVERLAPPED ov = {};
    files.FailOverlapped(0, 30);
    EXPECT_EQ(LoadMainHeader_OVP(h, &ov, &head, &opt), 0);
    files.FailOverlapped(-1, 0);
    EXPECT_EQ(LoadMainHeader_OVP(h, &ov, &head, &opt), -1) << "a failed wait";
}

// --- Packet headers from a file ---------------------------------------------------------

TEST(LoadStreamPacketHeader, AcceptanceTableInFileAndOverlapped) {
    const DWORD kStart = 90;
    struct Case {
        const char* szName;
        Bytes packet;
        int nSync, nOvp;
    };
    Bytes good = VideoPacket(1, Payload(100));
    Bytes badSum = good;
    // In this 34-byte packet header the checksum takes bytes 30 and 31 and the end mark bytes 32
    // and 33. Changing one byte of either must be enough for a refusal.
    badSum.v[30] += 1;
    Bytes badMark = good;
    badMark.v[33] = 0;
    Bytes shortLast = VideoPacket(1, Payload(10));  // 44 bytes: under the 104-byte window
    Bytes cut = Bytes().raw(good.v.data(), 20);     // the header itself is cut short
    std::vector<Case> cases = {
        {"good", good, 1, 1},
        {"checksum off by one", badSum, 0, 0},
        {"end mark wrong", badMark, 0, 0},
        {"short last packet", shortLast, 1, 1},
        {"header cut by the end of the file", cut, -1, -1},
        {"at the end of the file", Bytes(), -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szName);
        FakeFiles files;
        // Zeros stand where the head would be, as the packet readers never look at it.
        files.File("m") = Bytes().zeros(kStart).raw(c.packet.v).v;
        HANDLE h = files.Open("m");
        files.reads.clear();
        RecordSeek(h, kStart, FILE_BEGIN);
        QDX_PACKET_INFO info;
        DWORD dwLen = 0;
        EXPECT_EQ(LoadStreamPacketHeader(h, &info, &dwLen), c.nSync);
        // After a success the position is on the payload, at 90 + 34 = 124. After any failure it
        // is back at 90, although the window read had moved it.
        EXPECT_EQ(files.Position(h), c.nSync == 1 ? kStart + 34 : kStart) << "position after the call";
        ASSERT_FALSE(files.reads.empty());
        EXPECT_EQ(files.reads[0].second, 104u) << "one window read";
        OVERLAPPED ov = {};
        ov.Offset = kStart;
        EXPECT_EQ(LoadStreamPacketHeader_OVP(h, &ov, &info, &dwLen), c.nOvp);
        EXPECT_EQ(ov.Offset, c.nOvp == 1 ? kStart + 34 : kStart);
        if (c.nOvp == 1) {
            // dwLen leaves out the 2-byte end mark, so the payload starts at dwLen + 2.
            EXPECT_EQ(dwLen, 32u);
        }
    }
}

// The head reader gives 0 for this same fault, so callers can't treat the two results alike.
TEST(LoadStreamPacketHeader_OVP, ImmediateFailureGivesMinusOne) {
    FakeFiles files;
    files.File("m") = VideoPacket(1, Payload(100)).v;
    HANDLE h = files.Open("m");
    OVERLAPPED ov = {};
    QDX_PACKET_INFO info;
    DWORD dwLen;
    files.FailOverlapped(0, 30);
    EXPECT_EQ(LoadStreamPacketHeader_OVP(h, &ov, &info, &dwLen), -1);
    EXPECT_EQ(ov.Offset, 0u);
}

// --- Index scans ------------------------------------------------------------------------

class IndexScan : public ::testing::Test {
protected:
    void SetUp() override {
        // 1 key(sub 0), 2 inter, 3 key(sub 2), 4 inter, 5 key(sub 0), 6 inter
        DWORD kinds[] = {0x1001, 0x1002, 0x1001, 0x1002, 0x1001, 0x1002};
        BYTE subs[] = {0, 0, 2, 0, 0, 0};
        Bytes b;
        // Record n points at media offset 900 + 100 * n, so an expected offset names its record:
        // 1400 is record 5.
        for (int i = 0; i < 6; ++i) b.raw(IndexRecord(0, i + 1, 1000 + i * 100, kinds[i], subs[i]).v);
        files.File("i") = b.v;
        h = files.Open("i");
    }
    FakeFiles files;
    HANDLE h;
};

// Both scans test the start record itself first. Going forward from 2 on sub-channel 0 passes key
// frame 3, which belongs to sub-channel 2, and stops at 5. A backward scan that finds nothing
// counts below 0 and leaves 0xFFFFFFFF in the number, while a failed forward scan leaves the
// number as it was.
TEST_F(IndexScan, BackwardAndForwardTable) {
    struct Case {
        bool bForward;
        DWORD dwStart;
        BYTE bSub;
        int nResult;
        DWORD dwRecordNo;
        DWORD dwOffset;
    } cases[] = {
        {false, 6, 0, 1, 5, 1400}, {false, 4, 0, 1, 1, 1000},  // sub-channel 0 skips the key frame of sub-channel 2
        {false, 4, 2, 1, 3, 1200}, {false, 2, 2, 0, 0xFFFFFFFF, 0}, {false, 1, 0, 1, 1, 1000}, {true, 2, 0, 1, 5, 1400},
        {true, 1, 2, 1, 3, 1200},  {true, 6, 0, 0, 6, 0},  // the end of the index: short read, number unchanged
        {true, 9, 0, 0, 9, 0},                             // a start beyond the end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.bForward ? "forward " : "backward ") << c.dwStart << " sub "
                                        << int(c.bSub));
        // The number goes in as the start and comes back as the record found. The offset starts at
        // 0 so that a miss can be seen to leave it alone.
        DWORD n = c.dwStart, off = 0;
        int r = c.bForward ? FindKeyFrameForward(h, &n, c.bSub, &off) : FindKeyFrameBackward(h, &n, c.bSub, &off);
        EXPECT_EQ(r, c.nResult);
        EXPECT_EQ(n, c.dwRecordNo);
        EXPECT_EQ(off, c.dwOffset);
    }
}

// The scan reads number 2, then 1, then 0, and gives up when the number wraps. Number 0 lands on
// the same bytes as number 1, hence three reads for two records.
TEST_F(IndexScan, BackwardFromRecordOneReadsItTwice) {
    DWORD n = 2, off = 0;
    files.reads.clear();
    EXPECT_EQ(FindKeyFrameBackward(h, &n, 2, &off), 0);
    ASSERT_EQ(files.reads.size(), 3u);
    EXPECT_EQ(files.reads[1].first, 0u);
    EXPECT_EQ(files.reads[2].first, 0u) << "number 0 reads record 1 again";
}

// Record n is read at base + (n - 1) * 36. The file is 216 bytes long, so number 7 at base 0 and
// number 6 at base 36 both land on its end and give 0.
TEST_F(IndexScan, ReadIndexRecordAtABase) {
    DWORD seg = 9, off = 0;
    EXPECT_EQ(ReadIndexRecord(h, 0, &seg, 3, &off), 1);
    EXPECT_EQ(off, 1200u);
    EXPECT_EQ(seg, 0u);
    EXPECT_EQ(ReadIndexRecord(h, 0, &seg, 0, &off), 1) << "0 reads at the offset itself";
    EXPECT_EQ(off, 1000u);
    EXPECT_EQ(ReadIndexRecord(h, 0, &seg, 7, &off), 0);
    EXPECT_EQ(ReadIndexRecord(h, 36, &seg, 6, &off), 0) << "a base moves every record";
}

// --- Index cache ------------------------------------------------------------------------

struct StreamFields {
    HANDLE hIndexFile;
    BYTE baIndexCache[QDX_INDEX_CACHE_SIZE];
    DWORD dwIndexCacheLen = 0;
    DWORD dwIndexCachePos = 0;
    DWORD dwIndexCacheOffset = 0;
    DWORD dwChannel = 3;
};

class IndexCache : public ::testing::Test {
protected:
    void SetUp() override {
        Bytes b;
        for (DWORD n = 1; n <= 15000; ++n) b.raw(IndexRecord(0, n, n * 10, 0x1002).v);
        files.File("i") = b.v;  // 540,000 bytes
        // Allocated on the heap because the cache array alone holds at least 512,000 bytes.
        s = std::make_unique<StreamFields>();
        s->hIndexFile = files.Open("i");
    }
    // The record number is a little-endian DWORD at byte 4 of an index record, so this tells which
    // record the cache position really points at.
    DWORD RecordAtPos() const {
        const BYTE* p = s->baIndexCache + s->dwIndexCachePos + 4;
        return p[0] | (p[1] << 8) | (p[2] << 16) | (p[3] << 24);
    }
    // The loaders take the wanted record from the file position, so each load is preceded by a
    // seek.
    void At(DWORD dwRecord) { RecordSeek(s->hIndexFile, static_cast<LONG>((dwRecord - 1) * 36), FILE_BEGIN); }
    FakeFiles files;
    std::unique_ptr<StreamFields> s;
};

TEST_F(IndexCache, ForwardHitsMissesAndTheLastWholeRecord) {
    At(1);
    ASSERT_EQ(LoadMTBuff(s.get()), 1);
    EXPECT_EQ(s->dwIndexCacheLen, 512000u);
    // 512,000 / 36 = 14,222 whole records; record 14,222 ends at 511,992.
    files.reads.clear();
    At(14222);
    ASSERT_EQ(LoadMTBuff(s.get()), 1);
    EXPECT_TRUE(files.reads.empty()) << "the last whole record is a hit";
    EXPECT_EQ(RecordAtPos(), 14222u);
    // Record 14,223 starts at 511,992, so just 8 of its 36 bytes are cached. A partly cached
    // record must count as a miss, and the new window starts at that record.
    At(14223);  // cut short in the cache
    ASSERT_EQ(LoadMTBuff(s.get()), 1);
    ASSERT_EQ(files.reads.size(), 1u);
    EXPECT_EQ(files.reads[0].first, 14222u * 36);
    EXPECT_EQ(RecordAtPos(), 14223u);
    EXPECT_EQ(s->dwIndexCacheLen, 540000u - 14222u * 36);
    files.reads.clear();
    RecordSeek(s->hIndexFile, static_cast<LONG>(s->dwIndexCacheOffset + s->dwIndexCacheLen), FILE_BEGIN);
    EXPECT_EQ(LoadMTBuff(s.get()), 0) << "at the end of the index nothing is loaded";
    EXPECT_EQ(files.reads.size(), 1u) << "the offset just past the cache reloads";
}

// Scanning backward needs the earlier records, so the window is laid to end with the wanted one.
// Record 15,000 starts at 539,964; going back 511,964 (512,000 - 36) gives 28,000. That is no
// multiple of 36, so the cache may begin in the middle of a record and must be walked from
// dwIndexCachePos.
TEST_F(IndexCache, BackwardWindowEndsWithTheWantedRecord) {
    At(15000);
    files.reads.clear();
    ASSERT_EQ(LoadMTBuffBackward(s.get()), 1);
    ASSERT_EQ(files.reads.size(), 1u);
    EXPECT_EQ(files.reads[0].first, 14999u * 36 - 511964);
    EXPECT_EQ(s->dwIndexCachePos + 36, s->dwIndexCacheLen);
    EXPECT_EQ(RecordAtPos(), 15000u);
    // Near the start the window begins at 0.
    s->dwIndexCacheLen = 0;
    At(100);
    files.reads.clear();
    ASSERT_EQ(LoadMTBuffBackward(s.get()), 1);
    // Record 100 starts at 3,564, less than 511,964, and an unsigned subtraction would wrap to a
    // huge offset.
    EXPECT_EQ(files.reads[0].first, 0u);
    EXPECT_EQ(RecordAtPos(), 100u);
}

TEST_F(IndexCache, APartialRecordIsNotALoad) {
    // Three whole records and 20 bytes of a fourth: the read returns data, but not a usable
    // record.
    files.File("i").resize(36 * 3 + 20);
    At(4);
    EXPECT_EQ(LoadMTBuff(s.get()), 0);
}

// --- Consistency check and playback-load opening ------------------------------------------

std::vector<BYTE> OneFrameMedia(DWORD dwIndexCount) {
    return MainHead(88, dwIndexCount, 2).u32(0xFFFFFFFF).u32(0).u16(0xFFFF).raw(VideoPacket(1, Payload(70)).v).v;
}

// The index is accepted when its last record carries the frame count from the media head. A
// different number gives 0, a missing or unreadable media head -1, and an index that can't be used
// -2.
TEST(OpenIndexFile, ResultTable) {
    struct Case {
        const char* szName;
        const char* szPath;
        std::vector<BYTE> media;
        bool bIndex;
        DWORD dwLastFrameNo;
        int nResult;
    } cases[] = {
        {"consistent", "d/cam.qdx", OneFrameMedia(1), true, 1, 1},
        {"last record with the wrong number", "d/cam.qdx", OneFrameMedia(1), true, 2, 0},
        {"index count 0", "d/cam.qdx", OneFrameMedia(0), true, 1, -2},
        {"no index file", "d/cam.qdx", OneFrameMedia(1), false, 1, -2},
        {"bad head", "d/cam.qdx", Bytes().raw(OneFrameMedia(1).data(), 60).v, true, 1, -1},
        {"end mark missing", "d/cam.qdx", MainHead(88, 1, 2).u32(0).u32(0).u16(0).v, true, 1, -2},
        {"no media file", "d/none.qdx", {}, false, 1, -1},
        {"no '.' in the name", "d.x/cam", OneFrameMedia(1), true, 1, -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szName);
        FakeFiles files;
        if (!c.media.empty()) files.File(c.szPath) = c.media;
        if (c.bIndex) {
            files.File("d/cam.idx") = IndexRecord(0, c.dwLastFrameNo, 90, 0).v;
            files.File("d.x/cam.idx") = IndexRecord(0, 1, 90, 0).v;
            files.File("d.idx") = IndexRecord(0, 1, 90, 0).v;  // must never be taken for d.x/cam
        }
        HANDLE hIndex = nullptr;
        EXPECT_EQ(OpenIndexFile(&hIndex, c.szPath), c.nResult);
        if (c.nResult == 1) {
            ASSERT_NE(hIndex, nullptr);
            EXPECT_EQ(files.Position(hIndex), 0u);
        }
        // An index handle that is handed out accounts for one open without a close. Any other
        // difference is a leaked handle.
        EXPECT_EQ(files.nCloses + (hIndex ? 1 : 0), files.nOpens) << "the media file is closed again";
        EXPECT_EQ(files.nWriteOpens, 0) << "a read-only recording can be checked";
    }
}

// Segment 0 takes the group file's base name and segment n adds _n. The result is 1 for a newly
// opened file, 0 for one already open and -1 for a failed open. Segments stay open while others
// are selected.
TEST(CreatePLFile, NamesOpensAndLeavesAnOpenFileAlone) {
    FakeFiles files;
    files.File("dl/rec.qdx") = OneFrameMedia(1);
    files.File("dl/rec_1.qdx") = OneFrameMedia(1);
    QDX_SEGMENT_LIST list;
    EXPECT_EQ(CreatePLFile(&list, "dl/rec.grp"), 1);
    ASSERT_NE(list.pCurr, nullptr);
    EXPECT_STREQ(list.pCurr->szMediaName, "dl/rec.qdx");
    EXPECT_EQ(list.dwCount, 1u);
    RecordSeek(list.pCurr->hMediaFile, 90, FILE_BEGIN);
    EXPECT_EQ(CreatePLFile(&list, "dl/rec.grp"), 0) << "already open";
    EXPECT_EQ(files.Position(list.pCurr->hMediaFile), 90u) << "position left alone";
    list.dwWantedNo = 1;
    EXPECT_EQ(CreatePLFile(&list, "dl/rec.grp"), 1);
    EXPECT_STREQ(list.pCurr->szMediaName, "dl/rec_1.qdx");
    EXPECT_STREQ(list.pCurr->szIndexName, "dl/rec_1.idx");
    EXPECT_EQ(list.dwCount, 2u);
    list.dwWantedNo = 2;
    EXPECT_EQ(CreatePLFile(&list, "dl/rec.grp"), -1) << "media file 2 does not exist";
    // A failed open still makes segment 2 the current one, with a null handle, so callers must
    // check the result before they read.
    EXPECT_EQ(list.pCurr->hMediaFile, nullptr);
    list.dwWantedNo = 0;
    EXPECT_EQ(CreatePLFile(&list, "dl/rec.grp"), 0);
    EXPECT_EQ(list.pCurr->dwSegmentNo, 0u);
    FreeSegmentList(&list);
    // Two closes match the two media files that were opened. Segment 2 never got a handle.
    EXPECT_EQ(files.nCloses, 2);
    EXPECT_EQ(list.pHead, nullptr);
}

// --- Frame start search -----------------------------------------------------------------

TEST(FindStartCode, Vectors) {
    struct Case {
        int nFamily;
        const char* szHex;
        int nResult;
    } cases[] = {
        {6, "01 02 03 04", -3},
        {6, "11 22 33 44 55 00 00 01 B6 00", 5},
        {6, "FF D8 FF E0", 0},
        {6, "AA BB 00 00 01 B2", 2},
        {6, "00 00 01 BA 00", -1},
        {5, "00 00 01 E3", 0},
        {5, "00 00 01 BA", -1},
        {5, "12 00 00 01 C0", 1},
        {6, "", -1},
    };
    for (const Case& c : cases) {
        std::vector<BYTE> b = Hex(c.szHex);
        // data() of an empty vector may be null, so a length of 0 has to be settled before any
        // byte is read.
        EXPECT_EQ(FindStartCode(c.nFamily, b.data(), static_cast<int>(b.size())), c.nResult) << c.szHex;
    }
}

}  // namespace
