/*
 * Drives the recording writer frame by frame and compares the media, index and group files with
 * bytes laid out by hand. A test fills the channel record through Video or Audio and calls Rec;
 * the first frame also writes the media head, and EndRecord later rewrites it with the last stamp
 * and the frame count. The writer keeps its progress in the QDX_RECORD_STATE behind pState, so a
 * fresh recording needs a fresh Channel. A fixed clock makes the creation time comparable. The
 * later tests cover failed writes, the switch to a next file and filler packets.
 */
#include "record/record_writer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "support/log.h"
#include "tests/record/fake_files.h"
#include "tests/record/hex.h"
#include "tests/record/layout_bytes.h"

namespace {

const SYSTEMTIME kCreate = {2026, 12, 0, 27, 15, 4, 5, 0};  // a Sunday
// Replaces the writer's clock, since the creation time is part of the head bytes that are
// compared.
void FixedClock(SYSTEMTIME* pst) {
    *pst = kCreate;
}

// A channel as the writer sees it: the frame record and the writer state it points at.
struct Channel : QDX_RECORD_FRAME {
    // The base is zeroed and pState then points into this same object. A copy would still point at
    // the source's state, so a Channel is held by pointer and not copied.
    Channel() : QDX_RECORD_FRAME{} { pState = &stState; }
    QDX_RECORD_STATE stState{};
};
using RecPtr = std::unique_ptr<Channel>;
RecPtr NewRec() {
    return std::make_unique<Channel>();
}

class RecordWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetRecordClock(FixedClock);
        rec = NewRec();
        // A zeroed state does not record: frames offered with this flag at 0 are accepted but not
        // written.
        rec->stState.bRecording = 1;
        strcpy(rec->szHost, "192.168.1.10");
        strcpy(rec->szUserName, "admin");
        hMedia = files.Open("m.qdx");
        hIndex = files.Open("m.idx");
        hGroup = files.Open("m.grp");
        memset(abVideo, 0x5A, sizeof(abVideo));
        memset(abAudio, 0xA5, sizeof(abAudio));
    }
    // The clock setting is global to the writer and would otherwise carry over into later tests.
    void TearDown() override { SetRecordClock(nullptr); }

    // Sets the video fields alone. The video stamp stays in the record when an audio frame
    // follows, and the head depends on that.
    void Video(DWORD dwLen, DWORD dwStamp, BYTE bType, DWORD dwItva = 40) {
        rec->bFrameStream = 1;
        rec->pImageFrame = abVideo;
        rec->dwImageStrmLen = dwLen;
        rec->dwImageCurrTimeStamp = dwStamp;
        rec->dwImageTimeStampItva = dwItva;
        rec->bFrameType = bType;
    }
    // The image time stamp is left alone on purpose, because the head takes its first stamp from
    // there even when audio comes first.
    void Audio(DWORD dwLen, DWORD dwStamp) {
        rec->bFrameStream = 0;
        rec->pAudioFrame = abAudio;
        rec->dwAudioStrmLen = dwLen;
        rec->dwAudioCurrTimeStamp = dwStamp;
    }
    int Rec() { return Record("m.qdx", hMedia, hIndex, hGroup, rec.get()); }

    // The 80-byte head the writer must produce for these facts.
    Bytes Head(const char* szModel, BYTE bKind, WORD wHeaderLen, DWORD dwFirst, DWORD dwLast, DWORD dwCount,
               DWORD dwFlags, const char* szUser = "admin") {
        Bytes b;
        b.u16(0x4156).u16(wHeaderLen).text(szModel, 4).st(SYSTEMTIME{}).st(kCreate);
        b.u32(dwFirst).u32(dwLast).u32(dwCount).u8(0xC0).u8(0xA8).u8(0x01).u8(0x0A);
        b.u16(32).u8(bKind).u8(1).text(szUser, 16).u32(dwFlags);
        return b;
    }

    FakeFiles files;
    RecPtr rec;
    HANDLE hMedia, hIndex, hGroup;
    BYTE abVideo[200];
    BYTE abAudio[64];
};

// The packets take 34 + 100, 29 + 60 and 34 + 50 bytes after a 90-byte head, so the media file
// ends at 397. The head's first stamp is that of the first video frame, and its last stamp and
// count reach their final values in EndRecord.
TEST_F(RecordWriterTest, OneDownloadOfThreeFramesEqualsTheLayout) {
    rec->nDeviceFamily = 2;
    rec->bStreamMode = 1;
    rec->bStreamFormat = 0;
    rec->bAudioCodec = 9;
    rec->wFrameWidth = 704;
    rec->wFrameHeight = 480;
    Video(100, 1000, 1);
    ASSERT_EQ(Rec(), 1);
    Audio(60, 1010);
    ASSERT_EQ(Rec(), 1);
    Video(50, 1040, 2);
    ASSERT_EQ(Rec(), 1);
    rec->dwTimeStampWrap = 0;
    ASSERT_EQ(EndRecord(hMedia, hGroup, rec.get()), 1);

    Bytes media = Head("HX04", 4, 88, 1000, 1040, 3, 0x2);
    media.u32(0).u32(0).u16(0xFFFF);  // wrap item (0 after finishing) and the end mark
    ASSERT_EQ(media.v.size(), 90u);
    // Video packet: codec byte 1 (family 2 MPEG-4), dwDateTime 0.
    Bytes v1;
    v1.u32(0xE000059F).u32(1).u32(100).u16(704).u16(480).u32(1000).u8(1).u32(0).u8(10).u16(0x4156).u16(32);
    // The checksum is the 16-bit sum of all header bytes before it. The length field next to it,
    // 32 for video, counts the checksum but not the end mark.
    WORD w = 0;
    for (BYTE x : v1.v) w = static_cast<WORD>(w + x);
    v1.u16(w).u16(0xFFFF).raw(abVideo, 100);
    Bytes a2;
    // An audio header has no picture size, which makes it 5 bytes shorter with the extra
    // differences included: 27 bytes and the end mark, against 32 for video.
    a2.u32(0xE0000193).u32(2).u32(60).u32(1010).u8(9).u32(0).u16(0x4156).u16(27);
    w = 0;
    for (BYTE x : a2.v) w = static_cast<WORD>(w + x);
    a2.u16(w).u16(0xFFFF).raw(abAudio, 60);
    Bytes v3;
    v3.u32(0xE000059F).u32(3).u32(50).u16(704).u16(480).u32(1040).u8(1).u32(0).u8(10).u16(0x4156).u16(32);
    w = 0;
    for (BYTE x : v3.v) w = static_cast<WORD>(w + x);
    v3.u16(w).u16(0xFFFF).raw(abVideo, 50);
    media.raw(v1.v).raw(a2.v).raw(v3.v);
    EXPECT_EQ(files.File("m.qdx"), media.v);

    Bytes index;
    index.u32(0).u32(1).u32(90).u32(0x1001).st(SYSTEMTIME{}).u32(0);
    // Offsets add up whole packets: 90 + 134 = 224 for the audio packet, then 224 + 89 = 313 for
    // the second video packet.
    index.u32(0).u32(2).u32(90 + 134).u32(0x8004).st(SYSTEMTIME{}).u32(0);
    index.u32(0).u32(3).u32(90 + 134 + 89).u32(0x1002).st(SYSTEMTIME{}).u32(0);
    EXPECT_EQ(files.File("m.idx"), index.v);

    Bytes group;
    // The group head holds the record count, the number of media files, and a 37-byte text after
    // its length. That is 49 bytes, followed here by the same records as in the index file.
    group.u32(3).u32(1).u32(37).text("Version=QDX.0.0.0.2,Verify=0xffffffff", 37).raw(index.v);
    EXPECT_EQ(files.File("m.grp"), group.v);
    EXPECT_EQ(rec->stState.dwFileBytes, media.v.size());
}

// One row per channel-record state; each checks the head and first packet it leads to.
TEST_F(RecordWriterTest, HeadAndFirstPacketTable) {
    struct Case {
        const char* szName;
        int nDeviceFamily;
        BYTE bStreamMode, bStreamFormat;
        const char* szTitle;
        const char* szUser;
        DWORD dwFrameOption;
        bool bAudioFirst;
        // expected
        const char* szModel;
        BYTE bKind;
        BYTE bCodec;
        DWORD dwWrap;
        DWORD dwPacketHeaderLen;
        const char* szUserOut;
    } cases[] = {
        {"family 1 MPEG-4", 1, 0, 0, "", "admin", 0, false, "PSR", 2, 4, 47721858, 32, "admin"},
        {"family 1 MPEG-4 + audio", 1, 1, 0, "", "admin", 0, false, "PSR", 5, 4, 47721858, 32, "admin"},
        {"family 2 MPEG-4", 2, 0, 0, "", "admin", 0, false, "HX04", 1, 1, 0xFFFFFFFF, 32, "admin"},
        {"family 3 MPEG-4 + audio", 3, 1, 0, "", "admin", 0, false, "NV16", 4, 1, 0xFFFFFFFF, 32, "admin"},
        {"other family JPEG", 0, 0, 1, "", "admin", 0, false, "GEN", 0, 2, 0xFFFFFFFF, 32, "admin"},
        {"JPEG + audio", 4, 1, 1, "", "admin", 0, false, "GEN", 3, 2, 0xFFFFFFFF, 32, "admin"},
        {"H.264", 0, 0, 2, "", "admin", 0, false, "GEN", 7, 8, 0xFFFFFFFF, 32, "admin"},
        {"H.264 + audio", 0, 1, 2, "", "admin", 0, false, "GEN", 8, 8, 0xFFFFFFFF, 32, "admin"},
        {"audio only", 0, 2, 1, "", "admin", 0, true, "GEN", 6, 7, 0xFFFFFFFF, 27, "admin"},
        {"unknown mode", 0, 3, 1, "", "admin", 0, false, "GEN", 0, 2, 0xFFFFFFFF, 32, "admin"},
        {"frame option", 0, 0, 1, "", "admin", 1, false, "GEN", 0, 2, 0xFFFFFFFF, 33, "admin"},
        {"16-character user cut to 15", 0, 0, 1, "", "abcdefghijklmnop", 0, false, "GEN", 0, 2, 0xFFFFFFFF, 32,
         "abcdefghijklmno"},
        {"15-byte title", 2, 0, 0, "CH1.Title=Door\n", "admin", 0, false, "HX04", 1, 1, 0xFFFFFFFF, 32, "admin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szName);
        FakeFiles fresh;
        hMedia = fresh.Open("m.qdx");
        hIndex = fresh.Open("m.idx");
        // Without a group handle the writer skips the group file and must still succeed.
        hGroup = 0;
        rec = NewRec();
        rec->stState.bRecording = 1;
        strcpy(rec->szHost, "192.168.1.10");
        strcpy(rec->szUserName, c.szUser);
        strcpy(rec->szChannelTitle, c.szTitle);
        rec->nDeviceFamily = c.nDeviceFamily;
        rec->bStreamMode = c.bStreamMode;
        rec->bStreamFormat = c.bStreamFormat;
        rec->bAudioCodec = 7;
        rec->dwFrameOption = c.dwFrameOption;
        rec->wFrameWidth = 352;
        rec->wFrameHeight = 288;
        // The audio-first row sends stamp 520, yet its head must carry 500, the stamp of the last
        // video frame.
        rec->dwImageCurrTimeStamp = 500;  // the last video stamp seen
        if (c.bAudioFirst)
            Audio(40, 520);
        else
            Video(80, 500, 1);
        ASSERT_EQ(Rec(), 1);

        const size_t nTitle = strlen(c.szTitle);
        // 80 head bytes and the 8-byte wrap item make 88. A title adds a 2-byte length and its
        // text, so 15 characters give 105 and the first packet starts at 107.
        const WORD wHeaderLen = static_cast<WORD>(nTitle ? 90 + nTitle : 88);
        Bytes head = Head(c.szModel, c.bKind, wHeaderLen, 500, 0, 0, nTitle ? 0xA : 0x2, c.szUserOut);
        head.u32(c.dwWrap).u32(0);
        if (nTitle) head.u16(static_cast<unsigned>(nTitle)).text(c.szTitle, nTitle);
        head.u16(0xFFFF);
        const std::vector<BYTE>& got = fresh.File("m.qdx");
        ASSERT_GE(got.size(), head.v.size());
        EXPECT_EQ(std::vector<BYTE>(got.begin(), got.begin() + head.v.size()), head.v);
        // The first packet starts right after the end mark and index record 1 points at it.
        const size_t p = head.v.size();
        // The codec byte is at 20 in a video packet, after the picture size, and at 16 in an audio
        // packet.
        EXPECT_EQ(got[p + 16 + (c.bAudioFirst ? 0 : 4)], c.bCodec) << "codec byte";
        // The length field sits 4 bytes before the end of the header, at 28 for video and 23 for
        // audio. With the frame option the header grows to 33 bytes and the field moves to 29, so
        // the extra byte comes before it.
        const size_t hl = got[p + c.dwPacketHeaderLen - 4] | (got[p + c.dwPacketHeaderLen - 3] << 8);
        EXPECT_EQ(hl, c.dwPacketHeaderLen);
        EXPECT_EQ(got[p + hl], 0xFF);
        EXPECT_EQ(got[p + hl + 1], 0xFF);
        const std::vector<BYTE>& idx = fresh.File("m.idx");
        ASSERT_EQ(idx.size(), 36u);
        // Two bytes of the DWORD offset are enough here, as the first packet starts at 90 or 107.
        EXPECT_EQ(idx[8] | (idx[9] << 8), static_cast<int>(p));
        if (nTitle == 15) {
            EXPECT_EQ(p, 107u);
        }
        if (nTitle == 0) {
            EXPECT_EQ(p, 90u);
        }
    }
}

TEST_F(RecordWriterTest, ValidDeviceTimeGoesIntoHeadPacketAndIndex) {
    rec->bStreamFormat = 1;
    rec->bDateTimeValid = 1;
    // One second into 1970. The packet counts seconds from the start of 1900, and 70 years make
    // 2,208,988,800, so the expected value ends in 801.
    rec->stFrameTime = {1970, 1, 0, 1, 0, 0, 1, 0};
    rec->wFrameWidth = 352;
    Video(80, 10, 0);
    ASSERT_EQ(Rec(), 1);
    const std::vector<BYTE>& m = files.File("m.qdx");
    EXPECT_EQ(Bytes().st(rec->stFrameTime).v, std::vector<BYTE>(m.begin() + 8, m.begin() + 24));
    // dwDateTime at packet offset 21: 2,208,988,801 s.
    EXPECT_EQ(std::vector<BYTE>(m.begin() + 90 + 21, m.begin() + 90 + 25), Hex("81 7E AA 83"));
    const std::vector<BYTE>& i = files.File("m.idx");
    EXPECT_EQ(Bytes().st(rec->stFrameTime).v, std::vector<BYTE>(i.begin() + 16, i.begin() + 32));
}

TEST_F(RecordWriterTest, TitleFillingItsFieldIsCutTo511Bytes) {
    // A title that fills the record's 512 bytes with no NUL: the head carries 511 of them.
    memset(rec->szChannelTitle, 'a', sizeof(rec->szChannelTitle));
    rec->bStreamFormat = 1;
    Video(80, 10, 0);
    ASSERT_EQ(Rec(), 1);
    const std::vector<BYTE>& m = files.File("m.qdx");
    // wHeaderLen is 80 + 8 + 2 + 511 = 601, and the end mark checked below takes bytes 601 and
    // 602.
    EXPECT_EQ(m[2] | (m[3] << 8), 90 + 511);
    EXPECT_EQ(m[88] | (m[89] << 8), 511);
    EXPECT_EQ(m[90 + 511], 0xFF);
    EXPECT_EQ(m[90 + 512], 0xFF);
}

TEST_F(RecordWriterTest, WidthZeroIsLoggedAndWritten) {
    std::string log;
    qdxlog::SetSink([](const char* s, void* p) { *static_cast<std::string*>(p) += s; }, &log);
    rec->bStreamFormat = 1;
    Video(80, 10, 0);
    // EXPECT rather than ASSERT, so a failure still reaches the next line. The sink holds a
    // pointer to the local log string and must be removed before that goes out of scope.
    EXPECT_EQ(Rec(), 1);
    qdxlog::SetSink(nullptr, nullptr);
    EXPECT_NE(log.find("QDX: Record error, wVideoWidth=0."), std::string::npos);
    EXPECT_EQ(files.File("m.qdx").size(), 90u + 34 + 80);
}

// The same frame type means different things by codec: type 3 is a predicted frame for codecs 1
// and 4 but a key frame for codec 8. Codecs 3, 6, 7 and 9 are audio, each with its own kind. Codec
// 2 and unlisted pairs give 0, so key frame scans pass over them.
TEST_F(RecordWriterTest, FrameKindsByCodecAndFrameType) {
    struct Case {
        BYTE bCodec, bType;
        DWORD dwKind;
    } cases[] = {
        {1, 1, 0x1001}, {1, 2, 0x1002}, {1, 3, 0x1002}, {4, 1, 0x1001}, {4, 3, 0x1002}, {4, 0, 0},
        {8, 1, 0x1001}, {8, 3, 0x1001}, {8, 2, 0x1002}, {8, 4, 0},      {2, 1, 0},      {3, 0, 0x8000},
        {6, 0, 0x8001}, {7, 0, 0x8002}, {9, 0, 0x8004}, {5, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IndexKindOfFrame(c.bCodec, c.bType), c.dwKind) << int(c.bCodec) << "/" << int(c.bType);
}

TEST_F(RecordWriterTest, NoMediaHandleGivesZero) {
    Video(80, 10, 1);
    EXPECT_EQ(Record("x", nullptr, hIndex, hGroup, rec.get()), 0);
    EXPECT_EQ(EndRecord(nullptr, hGroup, rec.get()), 0);
}

TEST_F(RecordWriterTest, AFailedOrShortWriteGivesZero) {
    // Writes of the first frame: head, option block, packet header, payload, index, group
    // head, group record. Each one failing in turn, and coming short, must be reported.
    for (int n = 1; n <= 7; ++n) {
        // 0 makes the write fail outright, while 1 makes it come short, which the writer must
        // notice from the byte count.
        for (DWORD nShort : {0u, 1u}) {
            SCOPED_TRACE(testing::Message() << "write " << n << " short " << nShort);
            FakeFiles fresh;
            hMedia = fresh.Open("m.qdx");
            hIndex = fresh.Open("m.idx");
            hGroup = fresh.Open("m.grp");
            // A new record for each round, as the state of the failed one may already say that the
            // head is written.
            rec = NewRec();
            rec->stState.bRecording = 1;
            rec->bStreamFormat = 1;
            Video(80, 10, 0);
            fresh.FailWrite(n, nShort);
            EXPECT_EQ(Rec(), 0);
        }
    }
    FakeFiles fresh;
    hMedia = fresh.Open("m.qdx");
    rec = NewRec();
    rec->stState.bRecording = 1;
    Video(80, 10, 0);
    ASSERT_EQ(Record("m", hMedia, 0, 0, rec.get()), 1);
    // The count starts at this call, so 1 means the next write, not the first write to the file.
    fresh.FailWrite(1);
    EXPECT_EQ(EndRecord(hMedia, 0, rec.get()), 0) << "the head rewrite failed";
}

// Shows which counters restart at a switch. Frame counts and index record numbers start again at 1
// for the new media file, while the group file keeps a running number and gains a segment.
TEST_F(RecordWriterTest, FileSwitchKeepsGroupConsistentAndStartsOnAKeyFrame) {
    rec->bStreamFormat = 2;
    rec->wFrameWidth = 352;
    rec->wFrameHeight = 288;
    // Type 3 with H.264 is a key frame, so a file may start with it; type 2 is predicted.
    Video(80, 1000, 3);
    ASSERT_EQ(Rec(), 1);
    Video(60, 1040, 2);
    ASSERT_EQ(Rec(), 1);
    auto groupCounts = [&] {
        // The low words of the group head's first two DWORDs: records, then media files.
        const std::vector<BYTE>& g = files.File("m.grp");
        return std::make_pair(g[0] | (g[1] << 8), g[4] | (g[5] << 8));
    };
    EXPECT_EQ(groupCounts(), std::make_pair(0, 1)) << "the head counts stay until a finish or switch";

    // The switch as the download thread makes it: finish without the group file, create
    // the next files, move on, then offer the triggering (predicted) frame.
    Video(60, 1080, 2);
    // A zero group handle makes EndRecord finish the media file alone. The group head is left to
    // NextRecordFile, which sets both of its counts.
    ASSERT_EQ(EndRecord(hMedia, 0, rec.get()), 1);
    HANDLE hMedia1 = files.Open("m_1.qdx");
    HANDLE hIndex1 = files.Open("m_1.idx");
    // NextRecordFile rewrites the head at the front of the group file. It must put the position
    // back, or the next group record would overwrite earlier bytes.
    DWORD dwGroupPos = files.Position(hGroup);
    ASSERT_EQ(NextRecordFile(hGroup, &rec->stState), 1);
    EXPECT_EQ(files.Position(hGroup), dwGroupPos) << "the group file's position is kept";
    EXPECT_EQ(groupCounts(), std::make_pair(2, 2));
    // The result is 1 although nothing is written: a skipped frame is no error, and callers can't
    // take 1 as proof that bytes reached the file.
    EXPECT_EQ(Record("m_1.qdx", hMedia1, hIndex1, hGroup, rec.get()), 1);
    EXPECT_TRUE(files.File("m_1.qdx").empty()) << "nothing is written before the next key frame";
    // The reader finds a key frame and allows recording again.
    rec->stState.bRecording = 1;
    Video(70, 1120, 3);
    ASSERT_EQ(Record("m_1.qdx", hMedia1, hIndex1, hGroup, rec.get()), 1);
    Video(30, 1160, 2);
    ASSERT_EQ(Record("m_1.qdx", hMedia1, hIndex1, hGroup, rec.get()), 1);
    ASSERT_EQ(EndRecord(hMedia1, hGroup, rec.get()), 1);
    EXPECT_EQ(groupCounts(), std::make_pair(4, 2));

    const std::vector<BYTE>& m0 = files.File("m.qdx");
    EXPECT_EQ(m0[48], 2) << "media file 0 holds 2 frames";
    const std::vector<BYTE>& m1 = files.File("m_1.qdx");
    EXPECT_EQ(m1[48], 2);
    EXPECT_EQ(m1[40] | (m1[41] << 8), 1120) << "first stamp of media file 1";
    const std::vector<BYTE>& i1 = files.File("m_1.idx");
    ASSERT_EQ(i1.size(), 72u);
    EXPECT_EQ(i1[0], 1) << "segment 1";
    EXPECT_EQ(i1[4], 1) << "the index file of media file 1 counts from 1";
    EXPECT_EQ(i1[12] | (i1[13] << 8), 0x1001);
    const std::vector<BYTE>& g = files.File("m.grp");
    ASSERT_EQ(g.size(), 49u + 4 * 36);
    for (int k = 1; k <= 4; ++k) {
        const BYTE* r = g.data() + 49 + (k - 1) * 36;
        EXPECT_EQ(r[4], k) << "group record " << k << " carries the running number";
        EXPECT_EQ(r[0], k <= 2 ? 0 : 1);
        if (k > 2) {
            // From byte 8 on, offset, kind and time match the segment's own index. Group records 3
            // and 4 pair with index records 1 and 2 and differ from them in the number alone.
            EXPECT_EQ(memcmp(r + 8, i1.data() + (k - 3) * 36 + 8, 28), 0);
        }
    }
}

// Bytes 44 to 51 hold the last stamp and the frame count. Zeros there mark a recording that never
// reached EndRecord, and a reader can't rely on them.
TEST_F(RecordWriterTest, UnfinishedDownloadLeavesCountAndLastStampZero) {
    rec->bStreamFormat = 1;
    Video(80, 1000, 0);
    ASSERT_EQ(Rec(), 1);
    const std::vector<BYTE>& m = files.File("m.qdx");
    EXPECT_EQ(Hex("00 00 00 00 00 00 00 00"), std::vector<BYTE>(m.begin() + 44, m.begin() + 52));
}

// The head is written with the first frame, so EndRecord has nothing to rewrite here. It must
// succeed without creating a head for an empty file.
TEST_F(RecordWriterTest, EndRecordOnAFileWithoutFramesWritesNoHead) {
    ASSERT_EQ(EndRecord(hMedia, hGroup, rec.get()), 1);
    EXPECT_TRUE(files.File("m.qdx").empty());
}

// A filler is a 16-byte header followed by zeros up to the requested size, so 16 is the smallest
// it can be. The length field holds the size less 16: 40 gives 24, or 0x18. The checksum rises by
// the same 24, from 0x187 to 0x19F.
TEST(FillerPacket, MatchesTheLayoutAndRefusesTooSmall) {
    FakeFiles files;
    HANDLE h = files.Open("f");
    ASSERT_EQ(WriteFillerPacket(h, 16), 1);
    ASSERT_EQ(WriteFillerPacket(h, 40), 1);
    std::vector<BYTE> want = Hex("02 00 00 E0 00 00 00 00 41 56 0E 00 87 01 FF FF");
    std::vector<BYTE> want40 = Hex("02 00 00 E0 18 00 00 00 41 56 0E 00 9F 01 FF FF");
    want40.resize(40, 0);
    want.insert(want.end(), want40.begin(), want40.end());
    EXPECT_EQ(files.File("f"), want);
    EXPECT_EQ(WriteFillerPacket(h, 15), 0);
    // The header is the first write and the zero bytes the second, so this fault hits after the
    // header has already gone out.
    files.FailWrite(2);
    EXPECT_EQ(WriteFillerPacket(h, 40), 0) << "the zero bytes could not be written";
}

}  // namespace
