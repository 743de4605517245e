/*
 * Checks the stream packet header's length count, parser, builder and derived fields against byte
 * strings worked out by hand. The same vectors serve both directions: the parser must accept them
 * and the builder must reproduce them byte for byte. Damaged and cut-off copies of the video
 * vector then show what the parser refuses. Header lengths leave out the two end mark bytes, so
 * the video vector has a length of 32 but takes up 34 bytes.
 */
#include "record/packet_header.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "tests/record/hex.h"

namespace {

// The flag word itself takes four bytes, so flags of 0 still give 4. Each announced field adds its
// width: bit 29 alone adds two and gives 6.
TEST(PacketHeaderLength, CountsEveryAnnouncedField) {
    struct Case {
        DWORD dwFlags;
        DWORD dwLen;
    } cases[] = {
        {0xE000059F, 32}, {0xE000159F, 33}, {0xE0000193, 27}, {0xE0000002, 14}, {0xE0003FFF, 48},  // every field
        {0x00000000, 4},  {0x1FFFC000, 4},  // bits 14-28 announce nothing
        {0x20000000, 6},
    };
    for (const Case& c : cases) EXPECT_EQ(PacketHeaderLength(c.dwFlags), c.dwLen) << std::hex << c.dwFlags;
}

// The vectors were worked out by hand from the byte layout.
struct Vector {
    // Names the vector in failure messages, as the tests go through the table in loops.
    const char* szName;
    const char* szHex;
    DWORD dwHeaderLen;
};
// Values are little-endian: 56 41 is the magic 0x4156, and C0 02 is a width of 704. The filler
// vector has the magic's bytes the other way round, 41 56. Its checksum 0x0187 is the plain sum of
// the 14 - 2 bytes before it: 02 + E0 + 41 + 56 + 0E.
const Vector kVectors[] = {
    {"filler16", "02 00 00 E0 00 00 00 00 41 56 0E 00 87 01 FF FF", 14},
    {"video", "9F 05 00 E0 01 00 00 00 64 00 00 00 C0 02 E0 01 E8 03 00 00 02 00 00 00 00 0A 56 41 20 00 3A 05 FF FF",
     32},
    {"audio", "93 01 00 E0 01 00 00 00 3C 00 00 00 E8 03 00 00 09 00 00 00 00 56 41 1B 00 57 03 FF FF", 27},
    // A checksum but no length field: the sum takes in the magic's last byte too (0x144).
    {"checksum without length", "03 00 00 A0 07 00 00 00 03 00 00 00 56 41 44 01 FF FF", 16},
};

TEST(ParseStreamPacketHeader, AcceptsTheWorkedVectors) {
    for (const Vector& v : kVectors) {
        std::vector<BYTE> b = Hex(v.szHex);
        QDX_PACKET_INFO info;
        DWORD dwLen = 0;
        ASSERT_EQ(ParseStreamPacketHeader(b.data(), static_cast<DWORD>(b.size()), &info, &dwLen), 1) << v.szName;
        EXPECT_EQ(dwLen, v.dwHeaderLen) << v.szName;
        EXPECT_EQ(info.wHeaderLen, v.dwHeaderLen) << v.szName;
        EXPECT_EQ(info.wEndMark, 0xFFFF);
    }
    std::vector<BYTE> b = Hex(kVectors[1].szHex);
    QDX_PACKET_INFO info;
    DWORD dwLen;
    // 34 is the 32 header bytes and the end mark. The payload of 100 bytes that the header
    // announces is not there, and the parser does not ask for it.
    ASSERT_EQ(ParseStreamPacketHeader(b.data(), 34, &info, &dwLen), 1);
    EXPECT_EQ(info.dwFrameNo, 1u);
    EXPECT_EQ(info.dwPayloadLen, 100u);
    EXPECT_EQ(info.wWidth, 704);
    EXPECT_EQ(info.wHeight, 480);
    EXPECT_EQ(info.dwTimeStamp, 1000u);
    EXPECT_EQ(info.bStreamType, 2);
    EXPECT_EQ(info.bPktOpt10, 10);
    EXPECT_EQ(info.wCheckSum, 0x053A);
    EXPECT_EQ(info.bNonNtsc, 0);
    EXPECT_EQ(info.bFullWidth, 1);
}

TEST(BuildStreamPacketHeader, ReproducesTheWorkedVectors) {
    QDX_PACKET_INFO video;
    video.dwFlags = 0xE000059F;
    video.dwFrameNo = 1;
    video.dwPayloadLen = 100;
    video.wWidth = 704;
    video.wHeight = 480;
    video.dwTimeStamp = 1000;
    video.bStreamType = 2;
    video.bPktOpt10 = 10;
    video.wMagic = 0x4156;
    video.wHeaderLen = 32;
    // No header length is set because the flags announce no such field; the builder has to get its
    // size from the flags.
    QDX_PACKET_INFO bare;  // a checksum but no length field
    bare.dwFlags = 0xA0000003;
    bare.dwFrameNo = 7;
    bare.dwPayloadLen = 3;
    bare.wMagic = 0x4156;
    struct Case {
        QDX_PACKET_INFO* pInfo;
        const Vector& want;
        WORD wCheckSum;
    } cases[] = {{&video, kVectors[1], 0x053A}, {&bare, kVectors[3], 0x0144}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want.szName);
        // The builder's result counts the end mark, which dwHeaderLen does not.
        const DWORD n = c.want.dwHeaderLen + 2;
        BYTE ab[64];
        ASSERT_EQ(BuildStreamPacketHeader(c.pInfo, ab, sizeof(ab)), n);
        EXPECT_EQ(std::vector<BYTE>(ab, ab + n), Hex(c.want.szHex));
        EXPECT_EQ(c.pInfo->wCheckSum, c.wCheckSum) << "the sum of every byte before it";
        EXPECT_EQ(BuildStreamPacketHeader(c.pInfo, ab, n - 1), 0u) << "refuses a buffer one byte short";
    }
    // Without the length field the sum of one byte fewer (0x103) is refused by the reader.
    std::vector<BYTE> b = Hex(kVectors[3].szHex);
    // Bytes 14 and 15 hold 0x0144. Changing the low byte makes it 0x0103, the sum without the
    // magic's last byte 0x41.
    b[14] = 0x03;
    QDX_PACKET_INFO back;
    DWORD dwLen = 0;
    EXPECT_EQ(ParseStreamPacketHeader(b.data(), static_cast<DWORD>(b.size()), &back, &dwLen), 0);
}

// One row per way a header can be wrong; each starts from the good video vector.
TEST(ParseStreamPacketHeader, RejectionTable) {
    struct Case {
        const char* szName;
        // Changes a fresh copy of the vector in place. A plain function pointer is enough because
        // the lambdas capture nothing.
        void (*pfnDamage)(std::vector<BYTE>&);
        bool bFixChecksum;  // recompute the checksum so only the damage itself is tested
        int nExpect;
    } cases[] = {
        {"good", [](std::vector<BYTE>&) {}, false, 1},
        {"magic 0x1234",
         [](std::vector<BYTE>& b) {
             b[26] = 0x34;
             b[27] = 0x12;
         },
         true, 0},
        {"checksum off by one", [](std::vector<BYTE>& b) { b[30] += 1; }, false, 0},
        {"header length 31", [](std::vector<BYTE>& b) { b[28] = 31; }, true, 0},
        {"end mark FFFE", [](std::vector<BYTE>& b) { b[32] = 0xFE; }, false, 0},
        {"filler magic accepted",
         [](std::vector<BYTE>& b) {
             // Stores 41 56, the byte order of the filler vector, which the parser takes as a
             // second valid magic.
             b[26] = 0x41;
             b[27] = 0x56;
         },
         true, 1},
        {"payload length changed, checksum kept", [](std::vector<BYTE>& b) { b[8] = 0x65; }, false, 0},
    };
    for (const Case& c : cases) {
        std::vector<BYTE> b = Hex(kVectors[1].szHex);
        c.pfnDamage(b);
        if (c.bFixChecksum) {
            // Has to run after the damage. The sum covers bytes 0 to 29, everything before the
            // checksum at 30. The end mark at 32 lies outside it, so that row needs no new sum.
            WORD w = PacketByteSum(b.data(), 30);
            b[30] = static_cast<BYTE>(w);
            b[31] = static_cast<BYTE>(w >> 8);
        }
        QDX_PACKET_INFO info;
        DWORD dwLen = 0;
        EXPECT_EQ(ParseStreamPacketHeader(b.data(), static_cast<DWORD>(b.size()), &info, &dwLen), c.nExpect)
            << c.szName;
    }
}

TEST(ParseStreamPacketHeader, HeadersWithoutMagicLengthOrChecksumAreAcceptedUnchecked) {
    // Bits 0 and 1 only: frame 7, payload 3, no magic, no length, no checksum.
    std::vector<BYTE> b = Hex("03 00 00 00 07 00 00 00 03 00 00 00 FF FF");
    QDX_PACKET_INFO info;
    DWORD dwLen = 0;
    ASSERT_EQ(ParseStreamPacketHeader(b.data(), static_cast<DWORD>(b.size()), &info, &dwLen), 1);
    // The flag word, frame number and payload length take four bytes each; the two FF bytes behind
    // them are the end mark.
    EXPECT_EQ(dwLen, 12u);
    EXPECT_EQ(info.wHeaderLen, 12) << "a reader fills the length it counted";
    EXPECT_EQ(info.dwFrameNo, 7u);
    // Audio-like header: no width or height.
    EXPECT_EQ(info.bNonNtsc, 1);
    EXPECT_EQ(info.bFullWidth, 0);
}

TEST(ParseStreamPacketHeader, NeverReadsPastTheGivenBytes) {
    std::vector<BYTE> full = Hex(kVectors[1].szHex);
    // Stops at 33 of the 34 bytes, so the cases with the end mark missing or half there must fail
    // as well. For n = 0 one byte is allocated but the parser is told of none.
    for (DWORD n = 0; n < full.size(); ++n) {
        // Exactly n bytes on the heap, so a read beyond them is caught by the sanitizer.
        std::unique_ptr<BYTE[]> p(new BYTE[n ? n : 1]);
        memcpy(p.get(), full.data(), n);
        QDX_PACKET_INFO info;
        DWORD dwLen = 0;
        EXPECT_EQ(ParseStreamPacketHeader(p.get(), n, &info, &dwLen), 0) << n;
    }
}

TEST(PacketHeader, DateTimesRoundTripThroughSecondsSince1900) {
    QDX_PACKET_INFO in;
    in.dwFlags = QDX_PKT_DATETIME | QDX_PKT_DATETIME2 | QDX_PKT_OPT9 | QDX_PKT_CHECKSUM | QDX_PKT_HEADERLEN;
    // The weekday is left at 0 on purpose. Only seconds are stored, so the reader has to work it
    // out from the date, as the checks below expect.
    in.stDateTime = {2009, 3, 0, 7, 18, 5, 9, 0};
    // Its 2,208,988,800 seconds are more than a signed 32-bit number can hold, so the round trip
    // also fails if the count is treated as signed.
    in.stDateTime2 = {1970, 1, 0, 1, 0, 0, 0, 0};
    memcpy(in.qwPktOpt9, "\x01\x02\x03\x04\x05\x06\x07\x08", 8);
    in.wHeaderLen = static_cast<WORD>(PacketHeaderLength(in.dwFlags));
    BYTE ab[64];
    DWORD n = BuildStreamPacketHeader(&in, ab, sizeof(ab));
    ASSERT_EQ(n, in.wHeaderLen + 2u);
    // 1970-01-01 is 2,208,988,800 s (0x83AA7E80) after 1900-01-01, in the bit-13 field.
    EXPECT_EQ(std::vector<BYTE>(ab + 4 + 4 + 8, ab + 4 + 4 + 8 + 4), Hex("80 7E AA 83"));
    QDX_PACKET_INFO out;
    DWORD dwLen = 0;
    ASSERT_EQ(ParseStreamPacketHeader(ab, n, &out, &dwLen), 1);
    EXPECT_EQ(out.stDateTime.wYear, 2009);
    EXPECT_EQ(out.stDateTime.wMonth, 3);
    EXPECT_EQ(out.stDateTime.wDay, 7);
    EXPECT_EQ(out.stDateTime.wHour, 18);
    EXPECT_EQ(out.stDateTime.wSecond, 9);
    EXPECT_EQ(out.stDateTime.wDayOfWeek, 6) << "a Saturday";
    EXPECT_EQ(out.stDateTime2.wYear, 1970);
    EXPECT_EQ(out.stDateTime2.wDayOfWeek, 4) << "a Thursday";
    EXPECT_EQ(memcmp(out.qwPktOpt9, in.qwPktOpt9, 8), 0);
}

// The first mark follows the height alone: 480, 240 and 228 give 0, while 576, 288 and 0 give 1.
// The second follows the width: 640 and above give 1 here, even at a height of 240, and 352 and 0
// give 0.
TEST(PacketHeader, DerivedFieldsFollowWidthAndHeight) {
    struct Case {
        WORD w, h;
        BYTE nonNtsc, full;
    } cases[] = {{704, 480, 0, 1}, {720, 576, 1, 1}, {640, 240, 0, 1},
                 {352, 228, 0, 0}, {352, 288, 1, 0}, {0, 0, 1, 0}};
    for (const Case& c : cases) {
        QDX_PACKET_INFO info;
        info.wWidth = c.w;
        info.wHeight = c.h;
        FillPacketDerivedFields(&info);
        EXPECT_EQ(info.bNonNtsc, c.nonNtsc) << c.w << "x" << c.h;
        EXPECT_EQ(info.bFullWidth, c.full) << c.w << "x" << c.h;
    }
}

}  // namespace
