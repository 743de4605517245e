// The read-ahead refills and the reference-frame fetch of local playback, over in-memory files
// that record every read's offset: where each read starts, what a failed read leaves behind.
#include <gtest/gtest.h>

#include <memory>

#include "fake_files.h"
#include "record/packet_header.h"
#include "record/record_codec.h"
#include "record/recording_reader.h"

// A reader with its buffers and offsets open to these tests, which set and look at them.
struct RecordingReaderInternals {
    std::unique_ptr<CRecordingReader> p = std::make_unique<CRecordingReader>();
    CRecordingReader& r = *p;
    HANDLE& hMediaFile() { return r.hMediaFile; }
    HANDLE& hIndexFile() { return r.hIndexFile; }
    DWORD& dwDataStart() { return r.dwDataStart; }
    DWORD& dwReadAheadLen() { return r.dwReadAheadLen; }
    DWORD& dwReadPos() { return r.dwReadPos; }
    DWORD& dwReadAheadOffset() { return r.dwReadAheadOffset; }
    DWORD& bReadFailed() { return r.bReadFailed; }
    OVERLAPPED& stOverlapped() { return r.stOverlapped; }
    BYTE* baReadAhead() { return r.baReadAhead; }
    BYTE*& pRefFrame() { return r.pRefFrame; }
    DWORD& dwRefFrameLen() { return r.dwRefFrameLen; }
    BYTE& MP4RefFlag() { return r.MP4RefFlag; }
};

namespace {

using Reader = RecordingReaderInternals;
std::unique_ptr<Reader> NewStream() {
    return std::make_unique<Reader>();
}

struct ReadAhead : ::testing::Test {
    void SetUp() override {
        std::vector<BYTE>& media = files.File("media");
        media.resize(3000000);
        // Within a 2,048-byte stretch 256 neighbouring bytes all differ, and i >> 11 shifts the
        // pattern from stretch to stretch, so a refill a few bytes off shows a different first
        // byte.
        for (size_t i = 0; i < media.size(); ++i) media[i] = static_cast<BYTE>(i * 31 + (i >> 11));
        s = NewStream();
        s->hMediaFile() = files.Open("media", true);
        s->dwDataStart() = 82;
    }
    FakeFiles files;
    std::unique_ptr<Reader> s;
};

// The first load starts at offset 0, so the parse position is dwReadAheadOffset + dwReadPos = 0 +
// size - 40. The second refill reads the 40 unparsed bytes again from the file, now at the start
// of the buffer.
TEST_F(ReadAhead, AForwardRefillStartsAtTheParsePosition) {
    ASSERT_EQ(s->r.QueueForwardBuffByReader(), 1);
    EXPECT_EQ(s->dwReadAheadLen(), QDX_READ_AHEAD_SIZE);
    s->dwReadPos() = QDX_READ_AHEAD_SIZE - 40;  // 40 bytes not parsed yet
    files.reads.clear();
    ASSERT_EQ(s->r.QueueForwardBuffByReader(), 1);
    ASSERT_EQ(files.reads.size(), 1u);
    EXPECT_EQ(files.reads[0].first, QDX_READ_AHEAD_SIZE - 40);
    EXPECT_EQ(s->dwReadAheadOffset(), QDX_READ_AHEAD_SIZE - 40);
    EXPECT_EQ(s->dwReadPos(), 0u);
    EXPECT_EQ(s->baReadAhead()[0], files.File("media")[QDX_READ_AHEAD_SIZE - 40]);
}

TEST_F(ReadAhead, AReadThatDidNotCompleteMovesNothingAndIsRetriedFromTheSameOffset) {
    ASSERT_EQ(s->r.QueueForwardBuffByReader(), 1);
    s->dwReadPos() = QDX_READ_AHEAD_SIZE - 40;
    const DWORD dwOffset = s->stOverlapped().Offset;
    // The failure serves one read: the next call succeeds with nothing reset in between. It
    // returns -2, the other kind below returns 0. If the position moved on a failure, the retry
    // would skip the 40 unparsed bytes.
    files.FailOverlapped(-1, 0);
    EXPECT_EQ(s->r.QueueForwardBuffByReader(), -2);
    EXPECT_EQ(s->bReadFailed(), 1u);
    EXPECT_EQ(s->stOverlapped().Offset, dwOffset);
    EXPECT_EQ(s->dwReadPos(), QDX_READ_AHEAD_SIZE - 40);
    files.reads.clear();
    ASSERT_EQ(s->r.QueueForwardBuffByReader(), 1);
    ASSERT_EQ(files.reads.size(), 1u);
    EXPECT_EQ(files.reads[0].first, QDX_READ_AHEAD_SIZE - 40);
    files.FailOverlapped(0, 5);
    EXPECT_EQ(s->r.QueueForwardBuffByReader(), 0) << "an immediate error";
}

TEST_F(ReadAhead, BackwardRefillsKeepTheWindowBeforeTheTarget) {
    // The refill takes its target from stOverlapped.Offset and starts QDX_BACKWARD_KEEP bytes
    // before it. For 500000 that subtraction would fall below zero, so the read starts at
    // dwDataStart, 82. A target equal to the distance gives exactly 0.
    struct Case {
        DWORD dwTarget;
        DWORD dwReadAt;
    } cases[] = {{2000000, 2000000 - QDX_BACKWARD_KEEP}, {500000, 82}, {QDX_BACKWARD_KEEP, 0}};
    for (const Case& c : cases) {
        files.reads.clear();
        s->stOverlapped().Offset = c.dwTarget;
        ASSERT_EQ(s->r.QueueBackwardBuffByReader(), 1);
        ASSERT_EQ(files.reads.size(), 1u);
        EXPECT_EQ(files.reads[0].first, c.dwReadAt) << c.dwTarget;
        EXPECT_EQ(s->dwReadAheadOffset(), c.dwReadAt);
    }
    // The part from the target on holds a packet of the largest payload with its header.
    EXPECT_GE(QDX_READ_AHEAD_SIZE - QDX_BACKWARD_KEEP, QDX_MAX_PAYLOAD + QDX_PACKET_HEADER_MAX + 2);
}

TEST_F(ReadAhead, APositionBeyondTheLoadedBytesRefillsFromExactlyThere) {
    ASSERT_EQ(s->r.QueueForwardBuffByReader(), 1);
    // The argument is an offset in the file, not a step: after 1000, the next call reads at the
    // buffer size + 77, with nothing added for the 1000.
    ASSERT_EQ(s->r.PositionForward(1000), 1);
    EXPECT_EQ(s->dwReadPos(), 1000u);
    files.reads.clear();
    ASSERT_EQ(s->r.PositionForward(QDX_READ_AHEAD_SIZE + 77), 1);
    ASSERT_EQ(files.reads.size(), 1u);
    EXPECT_EQ(files.reads[0].first, QDX_READ_AHEAD_SIZE + 77);
    EXPECT_EQ(s->dwReadPos(), 0u);
    // At the end of the file a refill reads nothing: the end of play.
    EXPECT_EQ(s->r.PositionForward(3000000), 0);
}

// A media file of packets whose index kinds are chosen, for the reference-frame fetch.
struct RefFrame : ::testing::Test {
    // Packet i gets frame number i + 1 and 100 + i payload bytes, so a fetched length names its
    // frame: 102 is frame 3. dwBadFrameNoAt counts from 1; 0 spoils no record. Call it once per
    // fixture: media starts afresh, but index is appended to.
    void Build(const std::vector<DWORD>& kinds, DWORD dwBadFrameNoAt = 0) {
        std::vector<BYTE>& media = files.File("media");
        std::vector<BYTE>& index = files.File("index");
        media.assign(82, 0);
        for (size_t i = 0; i < kinds.size(); ++i) {
            QDX_PACKET_INFO info;
            info.dwFlags = QDX_PKT_FLAGS_VIDEO;
            info.dwFrameNo = static_cast<DWORD>(i + 1);
            info.dwPayloadLen = 100 + static_cast<DWORD>(i);
            info.bStreamType = QDX_VIDEO_MPEG4_FAMILY1;
            info.wMagic = QDX_PACKET_MAGIC;
            info.wHeaderLen = static_cast<WORD>(PacketHeaderLength(info.dwFlags));
            BYTE abHeader[128];
            DWORD n = BuildStreamPacketHeader(&info, abHeader, sizeof abHeader);
            QDX_INDEX_RECORD rec{};
            rec.dwFrameNo = i + 1 == dwBadFrameNoAt ? 77 : static_cast<DWORD>(i + 1);
            // Taken before the packet is appended, so it is the packet's own start; the first is
            // 82.
            rec.dwOffset = static_cast<DWORD>(media.size());
            // The kind goes into the index record alone; packets of both kinds are built alike, so
            // the fetch can tell them apart just by the record.
            rec.dwKind = kinds[i];
            media.insert(media.end(), abHeader, abHeader + n);
            for (DWORD b = 0; b < info.dwPayloadLen; ++b) media.push_back(static_cast<BYTE>(i * 10 + b));
            BYTE abRec[QDX_INDEX_RECORD_SIZE];
            PutIndexRecord(rec, abRec);
            index.insert(index.end(), abRec, abRec + sizeof abRec);
        }
        s = NewStream();
        s->hMediaFile() = files.Open("media", true);
        s->hIndexFile() = files.Open("index", true);
        // A marker value: the fetch reads elsewhere in the file and must leave this offset to the
        // read-ahead.
        s->stOverlapped().Offset = 12345;
    }
    FakeFiles files;
    std::unique_ptr<Reader> s;
};

TEST_F(RefFrame, FetchesTheNearestEarlierKeyFrameOnlyForAPredictedFrameWithoutOne) {
    Build({QDX_KIND_KEY, QDX_KIND_INTER, QDX_KIND_KEY, QDX_KIND_INTER, QDX_KIND_INTER});
    // Frame 3 is a key frame and needs no reference. Frame 5 goes back past 4 to frame 3, length
    // 102. With the flag already 2 the same frame fetches nothing and the flag drops to 0. Flag 1
    // does not stop frame 2 from fetching frame 1.
    struct Case {
        DWORD dwCurrent;
        BYTE bFlagBefore;
        BYTE bFlagAfter;
        DWORD dwRefLen;  // 0: none fetched
    } cases[] = {{3, 0, 0, 0}, {5, 0, 2, 102}, {5, 2, 0, 0}, {2, 1, 2, 100}, {0, 2, 0, 0}};
    for (const Case& c : cases) {
        s->r.SetCurrentIndex(c.dwCurrent);
        s->MP4RefFlag() = c.bFlagBefore;
        ASSERT_EQ(s->r.GetMP4RefFrame(), 1);
        EXPECT_EQ(s->MP4RefFlag(), c.dwRefLen != 0 ? 2 : c.bFlagAfter) << c.dwCurrent;
        EXPECT_EQ(s->dwRefFrameLen(), c.dwRefLen);
        EXPECT_EQ(s->stOverlapped().Offset, 12345u) << "the read offset never moves";
        if (c.dwRefLen != 0) {
            ASSERT_NE(s->pRefFrame(), nullptr);
            // The length gives back the packet's i: 102 means i = 2, whose second payload byte is
            // 2 * 10 + 1 = 21.
            EXPECT_EQ(s->pRefFrame()[1], static_cast<BYTE>((c.dwRefLen - 100) * 10 + 1));
            // The buffer must run at least 1,024 zeroed bytes past the payload.
            for (DWORD i = c.dwRefLen; i < c.dwRefLen + 1024; ++i) ASSERT_EQ(s->pRefFrame()[i], 0);
            // The reader still holds the freed pointer when the next case starts, so
            // GetMP4RefFrame has to reset it without freeing it again.
            std::free(s->pRefFrame());  // a ring slot would own it
        } else {
            EXPECT_EQ(s->pRefFrame(), nullptr);
        }
    }
}

TEST_F(RefFrame, AnIndexOfAnotherFileGivesNoReference) {
    // Record 2 names frame 77. The way back from frame 3 meets it before the key frame's record,
    // so the search gives up, which is no error: the call still returns 1.
    Build({QDX_KIND_KEY, QDX_KIND_INTER, QDX_KIND_INTER}, 2);
    s->r.SetCurrentIndex(3);
    ASSERT_EQ(s->r.GetMP4RefFrame(), 1);
    EXPECT_EQ(s->MP4RefFlag(), 0);
    EXPECT_EQ(s->pRefFrame(), nullptr);
}

TEST_F(RefFrame, AKeyFrameWithADamagedLengthIsNotFetched) {
    Build({QDX_KIND_KEY, QDX_KIND_INTER});
    // Frame 1's header claims 0x7FFFFFFF payload bytes.
    std::vector<BYTE>& media = files.File("media");
    QDX_PACKET_INFO info;
    DWORD dwHeaderLen = 0;
    ASSERT_EQ(ParseStreamPacketHeader(media.data() + 82, static_cast<DWORD>(media.size() - 82), &info, &dwHeaderLen),
              1);
    // The header is parsed and rebuilt so that the length is the one field changed. Unlike the
    // mismatched index this returns 0: the key frame was found but could not be fetched.
    info.dwPayloadLen = 0x7FFFFFFF;
    BuildStreamPacketHeader(&info, media.data() + 82, dwHeaderLen + 2);
    s->r.SetCurrentIndex(2);
    EXPECT_EQ(s->r.GetMP4RefFrame(), 0);
    EXPECT_EQ(s->pRefFrame(), nullptr);
    EXPECT_EQ(s->stOverlapped().Offset, 12345u);
}

}  // namespace
