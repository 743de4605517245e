// The repair run on the calling thread, over small media files built byte by byte: renumbering,
// the three gap mends, the scan's block edges, index kinds and times, the head rewrite, the
// progress texts and every failure.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "platform/files.h"
#include "record/repair_run.h"
#include "tests/common/log_capture.h"
#include "tests/record/repair_fixture.h"

namespace {

using namespace repair_test;

constexpr BYTE kChannel = 7;
constexpr size_t kHead = 82;    // head and end mark
constexpr size_t kVideo = 134;  // VideoPacket with a 100-byte payload

// What one run left behind, read back from disk after it ended. In these tests nResult is 1 for a
// repaired file, 0 for an error and -2 for a head without its end mark.
struct Outcome {
    int nResult = 0;
    std::string strPath;
    std::vector<BYTE> media;
    std::vector<IndexRec> index;
    bool bIndexExists = false;
    std::vector<Notice> notices;
    std::vector<int> percents;
};

// Cuts at the last dot of the whole path, so the file name needs an extension: for a dotless name
// in a folder with a dot it would cut inside the folder's name.
std::string IndexPathOf(const std::string& strMedia) {
    return strMedia.substr(0, strMedia.rfind('.')) + ".idx";
}

Outcome RunOn(const std::string& strName, const std::vector<BYTE>& file) {
    Outcome o;
    o.strPath = WorkPath(strName + ".qdx");
    WriteBytes(o.strPath, file);
    // Several tests run many cases under one name. An index left by the case before would make
    // bIndexExists true for a run that wrote none.
    std::filesystem::remove(IndexPathOf(o.strPath));
    NoticeSink sink;
    o.nResult = RepairHere(kChannel, o.strPath, &sink);
    o.media = ReadBytes(o.strPath);
    o.bIndexExists = std::filesystem::exists(IndexPathOf(o.strPath));
    if (o.bIndexExists) o.index = ReadIndex(IndexPathOf(o.strPath));
    o.notices = sink.Notices();
    o.percents = sink.Percents();
    return o;
}

// Codec 2 is JPEG here, whose index kind is 0. The packet is 34 bytes longer than its payload, so
// the default one is kVideo long and packets laid end to end start at 82, 216, 350.
Bytes Video(DWORD dwFrameNo, DWORD dwStamp = 0, size_t nPayload = 100) {
    return VideoPacket(dwFrameNo, JpegPayload(nPayload), 2, dwStamp);
}

// Record n of the index names frame n at the offset given, in order.
void ExpectIndex(const Outcome& o, const std::vector<uint32_t>& offsets) {
    // A failed ASSERT leaves this helper only, and the calling test goes on. It keeps the loop
    // from reading past a short index.
    ASSERT_EQ(o.index.size(), offsets.size());
    for (size_t i = 0; i < offsets.size(); ++i) {
        EXPECT_EQ(o.index[i].dwFrameNo, i + 1) << i;
        EXPECT_EQ(o.index[i].dwOffset, offsets[i]) << i;
        EXPECT_EQ(o.index[i].dwSegmentNo, 0u) << i;
        // The number is checked in the packet as well as in the record: a repair that renumbered
        // just one of them would leave index and media disagreeing.
        EXPECT_EQ(FrameNoAt(o.media, offsets[i]), i + 1) << "packet " << i;
        EXPECT_TRUE(ChecksumHolds(o.media, offsets[i])) << "packet " << i;
    }
    EXPECT_EQ(Le32(o.media, 48), offsets.size()) << "dwIndexCount";
}

std::vector<BYTE> Cat(std::initializer_list<std::vector<BYTE>> parts) {
    std::vector<BYTE> v;
    for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
}

TEST(RepairEdges, RenumbersIntactPacketsFromOneWithChecksumsRecomputed) {
    std::vector<BYTE> file = Cat({Head().v, Video(5, 1000).v, Video(6, 2000).v, Video(7, 3000).v});
    Outcome o = RunOn("renumber", file);
    EXPECT_EQ(o.nResult, 1);
    ExpectIndex(o, {82, 216, 350});
    EXPECT_EQ(Le32(o.media, 44), 3000u) << "dwLastTimeStamp";
    // Only the frame numbers and checksums changed.
    ASSERT_EQ(o.media.size(), file.size());
    for (size_t i = 0; i < file.size(); ++i) {
        // Below kHead the unsigned subtraction wraps and r means nothing, so the next line tests i
        // >= kHead first. Within a packet, bytes 4 to 7 hold the frame number and bytes 30 and 31
        // the checksum.
        size_t r = (i - kHead) % kVideo;
        bool bMayChange = i >= kHead && ((r >= 4 && r < 8) || r == 30 || r == 31);
        if (!bMayChange && i >= 48 && i < 52) bMayChange = true;  // dwIndexCount
        if (!bMayChange && i >= 44 && i < 48) bMayChange = true;  // dwLastTimeStamp
        if (!bMayChange) {
            ASSERT_EQ(o.media[i], file[i]) << "byte " << i;
        }
    }
    ASSERT_EQ(o.notices.size(), 3u);
    // Progress is told at the end of each packet, rounded down: the first ends at 216 of 484
    // bytes, 21600 / 484 = 44. The second gives 72, and the third ends the file with 100.
    std::string strExpected = "Status=normal\nFile.Path=" + o.strPath + "\nRepair.Percent=44\n";
    EXPECT_EQ(o.notices[0].strText, strExpected);
    EXPECT_EQ(o.notices[0].nChannel, kChannel);
    EXPECT_EQ(o.notices[0].nCode, 6) << "the host's repair notification";
    EXPECT_EQ(o.percents, (std::vector<int>{216 * 100 / 484, 350 * 100 / 484, 100}));
}

// A filler is 16 bytes plus its payload, so 40 bytes of damage fit one with 24 payload bytes. It
// gets no index record and uses up no frame number: the packet behind it, at 256, becomes frame 2.
TEST(RepairEdges, FortyGarbageBytesBecomeAFortyByteFiller) {
    Outcome o = RunOn("garbage40", Cat({Head().v, Video(1).v, Garbage(40), Video(2).v, Video(3).v}));
    EXPECT_EQ(o.nResult, 1);
    std::vector<BYTE> filler(o.media.begin() + 216, o.media.begin() + 256);
    EXPECT_EQ(filler, Filler(40).v);
    ExpectIndex(o, {82, 256, 390});
}

// The readers refuse a payload above 0x23000 bytes: a long stretch takes several fillers.
TEST(RepairEdges, LongGarbageStretchBecomesFillersTheReadersAccept) {
    // The largest filler is 0x23000 + 16 = 143376 bytes. One byte more, or 15 more (143391),
    // leaves a rest too short for a filler of its own, so the stretch has to be divided
    // differently. With 16 more (143392) the rest just holds an empty filler, and 300000 needs
    // three.
    for (size_t nGap : {143376u, 143377u, 143391u, 143392u, 300000u}) {
        SCOPED_TRACE(nGap);
        Outcome o = RunOn("garbage_long", Cat({Head().v, Video(1).v, Garbage(nGap), Video(2).v}));
        EXPECT_EQ(o.nResult, 1);
        ExpectIndex(o, {82, static_cast<uint32_t>(216 + nGap)});
        size_t nAt = 216;
        // Walks from filler to filler by their own lengths. The asserts stop it at the first bad
        // one, before a wrong length can lead it astray.
        while (nAt < 216 + nGap) {
            ASSERT_EQ(Le32(o.media, nAt), 0xE0000002u) << nAt;
            ASSERT_EQ(Le16(o.media, nAt + 8), 0x5641u) << nAt;
            ASSERT_TRUE(ChecksumHolds(o.media, nAt)) << nAt;
            uint32_t dwPayload = Le32(o.media, nAt + 4);
            EXPECT_LE(dwPayload, 0x23000u) << nAt;
            nAt += 16 + dwPayload;
        }
        EXPECT_EQ(nAt, 216 + nGap) << "the fillers cover the stretch exactly";
    }
}

// Ten bytes cannot hold a 16-byte filler, so the packet in front grows from 100 to 110 payload
// bytes. ExpectIndex then also proves that its checksum was computed again for the new length.
TEST(RepairEdges, TenGarbageBytesAreZeroedIntoThePacketBefore) {
    Outcome o = RunOn("garbage10", Cat({Head().v, Video(1).v, Garbage(10), Video(2).v, Video(3).v}));
    EXPECT_EQ(o.nResult, 1);
    EXPECT_EQ(Le32(o.media, 82 + 8), 110u) << "the previous payload takes the gap";
    for (size_t i = 216; i < 226; ++i) EXPECT_EQ(o.media[i], 0) << i;
    ExpectIndex(o, {82, 226, 360});
}

TEST(RepairEdges, GapIsNotJoinedToAPacketItWouldMakeTooLong) {
    // Five bytes under the limit: joining the ten would make 0x23005, which the readers refuse.
    // The bytes are zeroed but belong to no packet, and the index leads past them.
    const size_t nBig = 0x23000 - 5;
    Outcome o = RunOn("garbage10big", Cat({Head().v, Video(1, 0, nBig).v, Garbage(10), Video(2).v}));
    EXPECT_EQ(o.nResult, 1);
    EXPECT_EQ(Le32(o.media, 82 + 8), nBig) << "the big packet stays readable";
    const size_t nGapAt = 82 + 34 + nBig;
    for (size_t i = nGapAt; i < nGapAt + 10; ++i) EXPECT_EQ(o.media[i], 0) << i;
    ExpectIndex(o, {82, static_cast<uint32_t>(nGapAt + 10)});
}

// With no packet in front to join and too little room for a filler, the gap takes the first packet
// with it: one filler of 10 + 134 = 144 bytes, from 82 to 226. That picture is given up, and the
// second packet becomes frame 1.
TEST(RepairEdges, TenGarbageBytesBeforeTheFirstPacketCoverItWithAFiller) {
    Outcome o = RunOn("garbage10first", Cat({Head().v, Garbage(10), Video(1).v, Video(2).v, Video(3).v}));
    EXPECT_EQ(o.nResult, 1);
    std::vector<BYTE> filler(o.media.begin() + 82, o.media.begin() + 82 + 10 + kVideo);
    EXPECT_EQ(filler, Filler(10 + kVideo).v);
    ExpectIndex(o, {226, 360});
}

TEST(RepairEdges, FileEndingInAFillerCountsItsLastMediaPacket) {
    Outcome o = RunOn("endfiller", Cat({Head().v, Video(1).v, Video(2).v, Filler(40).v}));
    EXPECT_EQ(o.nResult, 1);
    ExpectIndex(o, {82, 216});
    // The last picture ends at 350 of 390 bytes, 89 percent, so the closing 100 must come from
    // reaching the end of the file.
    EXPECT_EQ(o.percents.back(), 100);
    EXPECT_FALSE(
        std::any_of(o.notices.begin(), o.notices.end(), [](const Notice& n) { return n.strText == "Status=error\n"; }));
}

TEST(RepairEdges, NoPacketAtAllGivesCountZeroAndAnError) {
    const std::vector<BYTE> packet = Video(1).v;
    struct Case {
        const char* szName;
        std::vector<BYTE> file;
    } cases[] = {
        {"head_only", Head().v},
        {"head_and_garbage", Cat({Head().v, Garbage(3000)})},
        {"head_and_a_cut_header", Cat({Head().v, std::vector<BYTE>(packet.begin(), packet.begin() + 20)})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szName);
        std::vector<BYTE> file = c.file;
        // Without it a count that was zero from the start would pass even if the repair wrote
        // nothing.
        file[48] = 9;  // a stale count
        Outcome o = RunOn(std::string("nopacket_") + c.szName, file);
        EXPECT_EQ(Le32(o.media, 48), 0u);
        EXPECT_TRUE(o.bIndexExists);
        EXPECT_TRUE(o.index.empty());
        // A single notice: no progress is told before the error. The index file is created all the
        // same, and stays empty.
        ASSERT_EQ(o.notices.size(), 1u);
        EXPECT_EQ(o.notices[0].strText, "Status=error\n");
    }
}

// A last packet shorter than the readers' 104-byte window is a whole frame: the file readers
// read it, so the repair numbers and indexes it rather than dropping the frame.
TEST(RepairEdges, SixtyByteLastPacketIsNumberedAndIndexed) {
    // The sound packet is 29 bytes longer than its 31-byte payload. Its frame number 9 becomes 3,
    // and codec 6 gives it the kind 0x8001.
    Bytes audio = AudioPacket(9, std::vector<BYTE>(31, 0x7F), 6, 500);
    ASSERT_EQ(audio.v.size(), 60u);
    Outcome o = RunOn("short_last", Cat({Head().v, Video(1).v, Video(2).v, audio.v}));
    EXPECT_EQ(o.nResult, 1);
    ExpectIndex(o, {82, 216, 350});
    EXPECT_EQ(o.index[2].dwKind, 0x8001u);
}

TEST(RepairEdges, PacketCutOffByTheEndIsLeftWithoutARecord) {
    std::vector<BYTE> cut = Video(3).v;
    // The header is whole, but the payload runs 30 bytes past the end of the file. The run still
    // counts as a success, since the frames before it are intact.
    cut.resize(cut.size() - 30);
    Outcome o = RunOn("cut_last", Cat({Head().v, Video(1).v, Video(2).v, cut}));
    EXPECT_EQ(o.nResult, 1);
    ExpectIndex(o, {82, 216});
    EXPECT_EQ(o.percents.back(), 100) << "the end is reported";
}

// The result is rounded down and held at 100 when the position lies past the length. In the last
// two cases position * 100 no longer fits 32 bits, so the product needs the wider type.
TEST(RepairEdges, PercentOfTheFile) {
    struct Case {
        unsigned long long qwPos, qwLen;
        int nPercent;
    } cases[] = {
        {1234567, 10000000, 12},
        {0, 100, 0},
        {99, 100, 99},
        {100, 100, 100},
        {150, 100, 100},
        {3000000000ull, 4000000000ull, 75},
        {4294967295ull, 4294967295ull, 100},
    };
    for (const Case& c : cases) EXPECT_EQ(RepairPercent(c.qwPos, c.qwLen), c.nPercent) << c.qwPos << "/" << c.qwLen;
}

TEST(RepairEdges, EveryStartCodeOfABlockIsTried) {
    // A false start code (no header tail in front of it) ahead of a good packet in one block.
    std::vector<BYTE> garbage = Garbage(60);
    // The false code lies at 226, ahead of the real packet at 276. A scan that gave up on the
    // block after its first hit would miss the packet and lose a good frame.
    garbage[10] = 0;
    garbage[11] = 0;
    garbage[12] = 1;
    garbage[13] = 0xB6;
    Outcome o = RunOn("false_code", Cat({Head().v, Video(1).v, garbage, Video(2).v, Video(3).v}));
    EXPECT_EQ(o.nResult, 1);
    ExpectIndex(o, {82, 276, 410});
    // Bytes right behind a false code that would complete a start code only with zeros in front
    // of them (00 01 B6) hide nothing either.
    const BYTE abTricky[] = {0, 0, 1, 0xB6, 0, 1, 0xB6};
    std::copy(std::begin(abTricky), std::end(abTricky), garbage.begin() + 10);
    o = RunOn("false_code2", Cat({Head().v, Video(1).v, garbage, Video(2).v, Video(3).v}));
    ExpectIndex(o, {82, 276, 410});
}

TEST(RepairEdges, StartCodesAtTheEdgesOfScanBlocksAreFound) {
    // The scan reads 1,024 bytes from where the damage starts (216); these gaps put the next
    // payload's start code just before, at and just after the start of the second block.
    for (size_t nGap : {986u, 988u, 989u, 990u, 991u, 2014u}) {
        // The payload starts 34 bytes into its packet, so counted from 216 these gaps put it at
        // 1020, 1022, 1023, 1024, 1025 and 2048. At 1022 and 1023 a start code is split between
        // two reads, and a search within single blocks would miss it.
        SCOPED_TRACE(nGap);
        Outcome o = RunOn("block_edge", Cat({Head().v, Video(1).v, Garbage(nGap), Video(2).v}));
        EXPECT_EQ(o.nResult, 1);
        ExpectIndex(o, {82, static_cast<uint32_t>(216 + nGap)});
        std::vector<BYTE> filler(o.media.begin() + 216, o.media.begin() + 216 + nGap);
        EXPECT_EQ(filler, Filler(static_cast<DWORD>(nGap)).v);
    }
}

TEST(RepairEdges, IndexKindFromThePayload) {
    // The two bits after 00 00 01 B6 give the picture type: 0x00 is an I-VOP, 0x40 a P-VOP.
    const std::vector<BYTE> vopI = {0, 0, 1, 0xB6, 0x00, 0x55}, vopP = {0, 0, 1, 0xB6, 0x40, 0x55};
    // The low five bits of the byte behind each start code are the NAL type: 0x67 is 7, a
    // parameter set, and 0x65 is 5, an IDR slice. In pSlice 0x41 is 1, a slice of a predicted
    // picture.
    const std::vector<BYTE> idr = {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x65, 0x88, 0x80};
    const std::vector<BYTE> pSlice = {0, 0, 0, 1, 0x41, 0x98, 0x00};
    // Byte 20 tells the prefix length: 'S' with the top bit set means 104 bytes, another value 32.
    // n is the number of prefix bytes really written, so a case can end its payload inside the
    // prefix; it must be above 20.
    auto withPrefix = [](size_t n, bool bLong, const std::vector<BYTE>& tail) {
        std::vector<BYTE> v(n, 0x22);
        v[0] = 0;
        v[1] = 0;
        v[2] = 1;
        v[3] = 0xE0;
        v[20] = bLong ? ('S' | 0x80) : 'x';
        v.insert(v.end(), tail.begin(), tail.end());
        return v;
    };
    // Kinds 0x1001 and 0x1002 are key and predicted pictures, and the 0x8000 range is sound,
    // chosen by the codec alone. A picture whose type cannot be read gets 0, as does JPEG, and the
    // run carries on.
    struct Case {
        const char* szName;
        const char* szModel;
        BYTE bCodec;
        std::vector<BYTE> payload;
        DWORD dwKind;
    } cases[] = {
        {"MPEG-4 I-VOP", "GEN", 1, vopI, 0x1001},
        {"MPEG-4 P-VOP", "GEN", 4, vopP, 0x1002},
        {"MPEG-4 without a VOP", "GEN", 1, {0, 0, 1, 0xB0, 1, 2, 3}, 0},
        {"H.264 SPS and IDR", "GEN", 8, idr, 0x1001},
        {"H.264 P slice", "GEN", 8, pSlice, 0x1002},
        {"H.264 without a start code", "GEN", 8, {1, 2, 3, 4, 5}, 0},
        {"JPEG", "GEN", 2, JpegPayload(20), 0},
        {"ADPCM", "GEN", 3, Garbage(20), 0x8000},
        {"mu-law", "GEN", 6, Garbage(20), 0x8001},
        {"PCM", "GEN", 7, Garbage(20), 0x8002},
        {"G.726", "GEN", 9, Garbage(20), 0x8004},
        {"unknown codec", "GEN", 5, vopI, 0},
        {"family 5, 32-byte prefix", "PSR", 1, withPrefix(32, false, vopI), 0x1001},
        {"family 5, 104-byte prefix", "PSR", 1, withPrefix(104, true, vopP), 0x1002},
        {"family 5, H.264 behind the prefix", "PSR", 8, withPrefix(32, false, idr), 0x1001},
        {"family 5, payload inside its prefix", "PSR", 1, withPrefix(30, false, {}), 0},
        {"family 5, long prefix past a short payload", "PSR", 1, withPrefix(60, true, {}), 0},
        {"the second family-5 model has no prefix here", "PSX", 1, vopI, 0x1001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szName);
        Outcome o = RunOn("kind", Cat({Head(c.szModel).v, VideoPacket(1, c.payload, c.bCodec).v}));
        ASSERT_EQ(o.index.size(), 1u);
        EXPECT_EQ(o.index[0].dwKind, c.dwKind);
    }
}

TEST(RepairEdges, IndexTimesFollowTheStampsFromTheHeadsDeviceTime) {
    // The third field of SYSTEMTIME is the day of the week, so this is Monday, 6 May 2024,
    // 10:20:30.
    SYSTEMTIME st = {2024, 5, 1, 6, 10, 20, 30, 0};
    auto atStamps = [&](DWORD dwWrapItem, std::initializer_list<DWORD> stamps) {
        Bytes head = Head("GEN", 2);
        Bytes t;
        t.st(st);
        std::copy(t.v.begin(), t.v.end(), head.v.begin() + 8);
        // The wrap value goes in as four little-endian bytes at 80, the place the end mark has in
        // a head without items.
        for (int i = 0; i < 4; ++i) head.v[80 + i] = static_cast<BYTE>(dwWrapItem >> (8 * i));
        std::vector<BYTE> file = head.v;
        DWORD n = 1;
        for (DWORD dwStamp : stamps) {
            // The third packet is sound, so in the first two cases the step back from 7000 to 6500
            // falls between picture and sound.
            Bytes p = n % 3 == 0 ? AudioPacket(n, Garbage(40), 3, dwStamp) : Video(n, dwStamp);
            file.insert(file.end(), p.v.begin(), p.v.end());
            ++n;
        }
        return RunOn("times", file);
    };
    // Seconds since midnight, without the date; the base time must stay far enough from midnight
    // for the differences to hold.
    auto seconds = [](const IndexRec& r) { return r.st.wHour * 3600 + r.st.wMinute * 60 + r.st.wSecond; };
    const int nBase = 10 * 3600 + 20 * 60 + 30;
    // Elapsed time counts from the first stamp, in whole seconds: 6500 - 5000 gives 1. Across a
    // wrap the part up to the wrap value is added: 47721858 - 47700000 = 21858, plus 2000 is
    // 23858, so 23 seconds. A small step back is no wrap, even with a wrap value in the head.
    struct Case {
        const char* szName;
        DWORD dwWrap;
        std::vector<DWORD> stamps;
        std::vector<int> elapsed;
    } cases[] = {
        // Sound a little behind the picture before it is not a wrap.
        {"forward with a small step back", 0, {5000, 7000, 6500, 9500}, {0, 2, 1, 4}},
        {"small step back with a wrap value", 0xFFFFFFFF, {5000, 7000, 6500, 9500}, {0, 2, 1, 4}},
        {"stamps starting again", 47721858, {47700000, 47720000, 2000, 5000}, {0, 20, 23, 26}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szName);
        Outcome o = atStamps(c.dwWrap, {c.stamps[0], c.stamps[1], c.stamps[2], c.stamps[3]});
        ASSERT_EQ(o.index.size(), 4u);
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(o.index[i].st.wYear, 2024);
            EXPECT_EQ(o.index[i].st.wDay, 6);
            EXPECT_EQ(o.index[i].st.wMilliseconds, 0);
            EXPECT_EQ(seconds(o.index[i]) - nBase, c.elapsed[i]) << i;
        }
        // The stamp of the last packet, not the largest one: in the wrapping case it is 5000,
        // although 47720000 came earlier.
        EXPECT_EQ(Le32(o.media, 44), c.stamps[3]) << "dwLastTimeStamp";
    }
    // Without a device time in the head the records keep a zero time.
    Outcome o = RunOn("times_none", Cat({Head().v, Video(1, 1000).v, Video(2, 5000).v}));
    ASSERT_EQ(o.index.size(), 2u);
    EXPECT_EQ(o.index[1].st.wYear, 0);
}

TEST(RepairEdges, SubChannelMaskIsWrittenOverItsItem) {
    Bytes head = Head("GEN", 2 | 4);
    ASSERT_EQ(head.v.size(), 94u);
    Outcome o = RunOn("mask", Cat({head.v, SubChannelPacket(1, JpegPayload(50), 1).v,
                                   SubChannelPacket(2, JpegPayload(50), 3).v, Video(3).v}));
    EXPECT_EQ(o.nResult, 1);
    // Sub-channel n sets bit n - 1: 1 and 3 give 1 + 4 = 5. The plain packet has sub-channel 0 and
    // adds no bit.
    EXPECT_EQ(Le32(o.media, 88), 0x5u);
    EXPECT_EQ(Le32(o.media, 80), 0xFFFFFFFFu) << "the wrap item is left alone";
    EXPECT_EQ(Le16(o.media, 92), 0xFFFFu);
    ASSERT_EQ(o.index.size(), 3u);
    EXPECT_EQ(o.index[0].bSubChannel, 1);
    EXPECT_EQ(o.index[1].bSubChannel, 3);
    EXPECT_EQ(o.index[2].bSubChannel, 0);
}

TEST(RepairEdges, HeadWithoutItsEndMarkIsLeftUntouched) {
    // Frame number 4 makes the comparison count: a repair that went ahead would have changed it to
    // 1.
    std::vector<BYTE> file = Cat({Head().v, Video(4).v});
    file[80] = 0x12;
    Outcome o = RunOn("no_end_mark", file);
    EXPECT_EQ(o.nResult, -2);
    EXPECT_EQ(o.media, file);
    EXPECT_FALSE(o.bIndexExists);
    EXPECT_TRUE(o.notices.empty());
}

TEST(RepairEdges, PayloadAboveTheLimitIsAnError) {
    // One byte above the limit. The packet is not treated as damage and covered with fillers; the
    // run stops there, with the first packet's record already written.
    Outcome o = RunOn("too_big", Cat({Head().v, Video(1).v, Video(2, 0, 0x23001).v}));
    EXPECT_EQ(o.nResult, 0);
    ASSERT_FALSE(o.notices.empty());
    EXPECT_EQ(o.notices.back().strText, "Status=error\n");
    ASSERT_EQ(o.index.size(), 1u) << "what was written stays";
}

TEST(RepairEdges, FailuresAreReportedAndLogged) {
    LogCapture log;
    NoticeSink sink;
    EXPECT_EQ(RepairHere(1, WorkPath("does_not_exist.qdx"), &sink), 0);
    EXPECT_TRUE(sink.SawError());

    // The index path is taken by a folder: it can be neither deleted nor created.
    std::string strMedia = WorkPath("index_blocked.qdx");
    WriteBytes(strMedia, Cat({Head().v, Video(1).v}));
    // The media file itself is good, so the error can come only from the index.
    std::filesystem::create_directories(IndexPathOf(strMedia));
    NoticeSink sink2;
    EXPECT_EQ(RepairHere(1, strMedia, &sink2), 0);
    EXPECT_TRUE(sink2.SawError());
    bool bLogged = false;
    for (const std::string& s : log.Lines())
        bLogged |= s.rfind("???#", 0) == 0 && s.find("QDXRP: error=") != std::string::npos;
    EXPECT_TRUE(bLogged);
    // With the folder gone the index could be created again, which leaves the read fault as the
    // one cause of the next failure.
    std::filesystem::remove_all(IndexPathOf(strMedia));

    // A read of the head that fails.
    NoticeSink sink3;
    platform::InjectReadFault(nullptr, platform::ReadFault::kFail);
    EXPECT_EQ(RepairHere(1, strMedia, &sink3), 0);
    // Cleared before the checks, so that the fault does not reach the tests that run after this
    // one.
    platform::ClearReadFaults();
    EXPECT_TRUE(sink3.SawError());
}

TEST(RepairEdges, FileTooLongForItsIndexIsRefused) {
    std::string strPath = WorkPath("long_file.qdx");
    WriteBytes(strPath, Cat({Head().v, Video(1).v}));
    // Index records hold 32-bit offsets, and this length is past the last one they can name.
    std::filesystem::resize_file(strPath, 0x100000000ull + 10);  // sparse: costs no disk
    NoticeSink sink;
    EXPECT_EQ(RepairHere(1, strPath, &sink), 0);
    EXPECT_TRUE(sink.SawError());
    std::filesystem::remove(strPath);
}

TEST(RepairEdges, PathsOfTwoHundredSixtyCharactersAreRefused) {
    std::string strBase = WorkPath("");
    // 259 characters and the closing zero just fill a MAX_PATH buffer of 260. The work folder's
    // path must be no longer than 255, or the unsigned subtraction wraps.
    std::string strPath = strBase + std::string(259 - strBase.size() - 4, 'p') + ".qdx";
    ASSERT_EQ(strPath.size(), 259u);
    NoticeSink sink;
    EXPECT_EQ(RepairHere(1, strPath, &sink), 0) << "runs, and finds no file";
    EXPECT_TRUE(sink.SawError());
    NoticeSink sink2;
    EXPECT_EQ(RepairHere(1, strPath + "x", &sink2), 0);
    // Both runs return 0, so the notices tell them apart: the shorter path reaches the file and
    // reports an error, the longer one is turned away in silence.
    EXPECT_TRUE(sink2.Notices().empty()) << "refused before anything ran";
    QDX_REPAIR_RUN run;
    EXPECT_EQ(SetRepairTarget(run, 1, nullptr), 0) << "no path";
}

TEST(RepairEdges, IndexNameOfAMediaFile) {
    // Only a dot behind the last separator, slash or backslash, starts an extension: in rec.d/cam
    // the dot belongs to the folder, so .idx is appended. Of several dots in the name the last one
    // counts.
    struct Case {
        const char* szMedia;
        const char* szIndex;
    } cases[] = {
        {"rec/cam.qdx", "rec/cam.idx"},
        {"rec/cam.v1.qdx", "rec/cam.v1.idx"},
        {"rec.d/cam", "rec.d/cam.idx"},
        {"C:\\rec.d\\cam", "C:\\rec.d\\cam.idx"},
        {"cam", "cam.idx"},
    };
    for (const Case& c : cases) {
        char sz[MAX_PATH];
        ASSERT_TRUE(RepairIndexFileName(c.szMedia, sz, sizeof(sz))) << c.szMedia;
        EXPECT_STREQ(sz, c.szIndex);
    }
    char szSmall[8];
    // The length of the result decides, not that of the input: camera.idx needs 11 bytes with its
    // closing zero, and cam.qdx.idx needs 12.
    EXPECT_FALSE(RepairIndexFileName("camera", szSmall, sizeof(szSmall)));
    EXPECT_FALSE(RepairIndexFileName("cam.qdx.long", szSmall, sizeof(szSmall)));

    // A dotless media file is repaired with its index beside it.
    std::string strPath = WorkPath("dotless");
    WriteBytes(strPath, Cat({Head().v, Video(3).v}));
    EXPECT_EQ(RepairHere(1, strPath), 1);
    // The index name is put together by hand, because IndexPathOf could cut at a dot in the work
    // folder's path.
    EXPECT_EQ(ReadIndex(strPath + ".idx").size(), 1u);
}

}  // namespace
