// The stream headers of the HTTP live devices, field by field, from hand-built bytes: the
// prefixes of each device family, every flag bit with the bytes it carries, the lengths, and
// headers that are cut short or whose lengths do not add up.
#include <gtest/gtest.h>

#include <memory>

#include "readers/stream_header.h"
#include "tests/readers/bytes.h"

namespace {

using qdxtest::Bytes;
using qdxtest::Cat;
using qdxtest::PutLittle16;
using qdxtest::PutLittle32;

Bytes Le16(DWORD v) {
    Bytes b;
    PutLittle16(b, v);
    return b;
}
Bytes Le32(DWORD v) {
    Bytes b;
    PutLittle32(b, v);
    return b;
}

// Family 2, version 1 (product code 2): version, 16-bit payload length, then the fields.
Bytes Family2V1(DWORD dwPayload, Bytes fields) {
    return Cat({Le16(1), Le16(dwPayload), fields});
}

struct FlagCase {
    const char* szName;
    WORD wFlags;
    Bytes extra;  // the bytes the flag carries
    void (*check)(const StreamHeaderValues&);
};

TEST(ParseNewStreamHeader, EachFlagBitCarriesItsBytes) {
    const FlagCase cases[] = {
        {"no optional field", 0x0001 | 0x0800 | 0x1000, {}, [](const StreamHeaderValues&) {}},
        {"bit 1", 1 << 1, Le16(0x1234),
         [](const StreamHeaderValues& h) {
             EXPECT_EQ(h.awValue[0], 0x1234);
             EXPECT_EQ(h.abValuePresent[0], 1);
         }},
        {"bit 2", 1 << 2, Le16(0x2345),
         [](const StreamHeaderValues& h) {
             EXPECT_EQ(h.awValue[1], 0x2345);
             EXPECT_EQ(h.abValuePresent[0], 0);
         }},
        {"bit 3", 1 << 3, Le16(7), [](const StreamHeaderValues& h) { EXPECT_EQ(h.awValue[2], 7); }},
        {"bit 4 sequence", 1 << 4, Le16(65535),
         [](const StreamHeaderValues& h) {
             EXPECT_EQ(h.wSeqNo, 65535);
             EXPECT_EQ(h.bSeqPresent, 1);
         }},
        {"bit 5 time, times five for code 2", 1 << 5, Le32(1000),
         [](const StreamHeaderValues& h) { EXPECT_EQ(h.dwTimeStamp, 5000u); }},
        {"bit 6 packed date-time", 1 << 6,
         Le32((24u << 26) | (3u << 22) | (15u << 17) | (13u << 12) | (45u << 6) | 30u),
         [](const StreamHeaderValues& h) {
             EXPECT_EQ(h.bDateTimeValid, 1);
             EXPECT_EQ(h.stDateTime.wYear, 2024);
             EXPECT_EQ(h.stDateTime.wMonth, 3);
             EXPECT_EQ(h.stDateTime.wDay, 15);
             EXPECT_EQ(h.stDateTime.wHour, 13);
             EXPECT_EQ(h.stDateTime.wMinute, 45);
             EXPECT_EQ(h.stDateTime.wSecond, 30);
         }},
        {"bit 7 sixteen bytes", 1 << 7, Bytes(16, 0xAB),
         [](const StreamHeaderValues& h) {
             EXPECT_EQ(h.abBlock16[15], 0xAB);
             EXPECT_EQ(h.bBlock16Present, 1);
         }},
        {"bit 8 quality", 1 << 8, {2}, [](const StreamHeaderValues& h) { EXPECT_EQ(h.bQualityCode, 2); }},
        {"bit 9", 1 << 9, Le16(9), [](const StreamHeaderValues& h) { EXPECT_EQ(h.wValue9, 9); }},
        {"bit 10", 1 << 10, Le16(10), [](const StreamHeaderValues& h) { EXPECT_EQ(h.wValue10, 10); }},
        {"bit 13 item 0x32",
         1 << 13,
         {0x32, 2, 0x05, 0x00, 0x77, 0x88},
         [](const StreamHeaderValues& h) {
             EXPECT_EQ(h.bItemValue32, 0x77);
             EXPECT_EQ(h.bItemFlag32, 1);
         }},
        {"bit 13 item 0x89",
         1 << 13,
         {0x89, 1, 0x01, 0x00, 0x66},
         [](const StreamHeaderValues& h) { EXPECT_EQ(h.bItemValue89, 0x66); }},
        {"bit 14 skips both runs", 1 << 14, Cat({{9, 2}, Le16(3), Bytes(5, 0xEE)}), [](const StreamHeaderValues&) {}},
        {"bit 15 skips its run", 1 << 15, {3, 1, 2, 3}, [](const StreamHeaderValues&) {}},
    };
    for (const FlagCase& c : cases) {
        const Bytes fields = Cat({{0x52, 0x03}, Le16(c.wFlags), c.extra});
        const Bytes head = Family2V1(100, fields);
        StreamHeaderValues h{};
        ASSERT_EQ(ParseNewStreamHeader(head.data(), static_cast<DWORD>(head.size()), 2, &h), 1) << c.szName;
        EXPECT_EQ(h.dwHeaderLen, head.size()) << c.szName;
        EXPECT_EQ(h.dwPayloadLen, 100u) << c.szName;
        EXPECT_EQ(h.dwTotalLen, 100u + head.size()) << c.szName;
        EXPECT_EQ(h.bStreamId, 5) << c.szName;
        EXPECT_EQ(h.bLowValue, 2) << c.szName;
        SCOPED_TRACE(c.szName);
        c.check(h);
        // Every byte the header needs must be held: one fewer is not a header yet.
        EXPECT_EQ(ParseNewStreamHeader(head.data(), static_cast<DWORD>(head.size() - 1), 2, &h), kStreamHeaderShort);
    }
}

TEST(ParseNewStreamHeader, PrefixesByFamily) {
    StreamHeaderValues h{};
    // Family 1 (product code 1): the prefix gives the whole packet; seconds since 1900.
    const Bytes f1 = Cat({Le16(2), Le16(500), {0x10, 0}, Le16(1 << 6), Le32(3913056000u)});  // 2024-01-01
    ASSERT_EQ(ParseNewStreamHeader(f1.data(), static_cast<DWORD>(f1.size()), 1, &h), 1);
    EXPECT_EQ(h.dwHeaderLen, 12u);
    EXPECT_EQ(h.dwTotalLen, 500u);
    EXPECT_EQ(h.dwPayloadLen, 488u);
    EXPECT_EQ(h.stDateTime.wYear, 2024);
    EXPECT_EQ(h.stDateTime.wMonth, 1);
    EXPECT_EQ(h.stDateTime.wDay, 1);
    // Family 2 version 2 (product code 14): bytes 2-3 are not read, the 32-bit length is the
    // whole frame.
    const Bytes f2v2 = Cat({Le16(2), {0xFF, 0xFF}, Le32(70000), {0, 0}, Le16(0)});
    ASSERT_EQ(ParseNewStreamHeader(f2v2.data(), static_cast<DWORD>(f2v2.size()), 14, &h), 1);
    EXPECT_EQ(h.dwHeaderLen, 12u);
    EXPECT_EQ(h.dwTotalLen, 70000u);
    EXPECT_EQ(h.dwPayloadLen, 70000u - 12);
    // Product code 16 keeps byte 1's high nibble plus 1.
    const Bytes f16 = Cat({Le16(1), Le16(20), {0x00, 0x3F}, Le16(0)});
    ASSERT_EQ(ParseNewStreamHeader(f16.data(), static_cast<DWORD>(f16.size()), 16, &h), 1);
    EXPECT_EQ(h.bSecondHigh, 4);
    EXPECT_EQ(h.bSecondValue, 0x0F);
    // Another family: no prefix, no length; byte 0 is the stream-id byte, not a version.
    const Bytes other = Cat({{0x30, 0x00}, Le16(1 << 5), Le32(7)});
    ASSERT_EQ(ParseNewStreamHeader(other.data(), static_cast<DWORD>(other.size()), 40, &h), 1);
    EXPECT_EQ(h.dwHeaderLen, 8u);
    EXPECT_EQ(h.dwTotalLen, 0u);
    EXPECT_EQ(h.bStreamId, 3);
    EXPECT_EQ(h.dwTimeStamp, 7u) << "only product codes 2, 7, 8 and 9 count in fifths";
}

TEST(ParseNewStreamHeader, RefusedHeaders) {
    StreamHeaderValues h{};
    const Bytes v3 = Cat({{3, 0}, Le16(10), {0, 0}, Le16(0)});
    EXPECT_EQ(ParseNewStreamHeader(v3.data(), static_cast<DWORD>(v3.size()), 2, &h), 0) << "version 3";
    // Family 1's total is shorter than the header it ends.
    const Bytes f1 = Cat({Le16(1), Le16(6), {0, 0}, Le16(0)});
    EXPECT_EQ(ParseNewStreamHeader(f1.data(), static_cast<DWORD>(f1.size()), 1, &h), 0);
    // Bit 14's runs announce far more than the bytes held: not whole yet, never read past them.
    const Bytes runs = Family2V1(10, Cat({{0, 0}, Le16(1 << 14), {1, 255}, Le16(65535)}));
    EXPECT_EQ(ParseNewStreamHeader(runs.data(), static_cast<DWORD>(runs.size()), 2, &h), kStreamHeaderShort);
    EXPECT_EQ(ParseNewStreamHeader(runs.data(), 0, 2, &h), kStreamHeaderShort);
}

TEST(ParseOldStreamHeader, FieldsAndLengths) {
    StreamHeaderValues h{};
    // Bits 0, 4, 5, 9 and 12: payload length, quality, time (in fifths), two skipped bytes, and
    // the flag of bit 12, which carries no byte.
    const DWORD g = 1u | 1u << 4 | 1u << 5 | 1u << 9 | 1u << 12;
    const Bytes head = Cat({Le32(g), Le32(300), {3}, Le32(40), {0xEE, 0xEE}});
    ASSERT_EQ(ParseOldStreamHeader(head.data(), static_cast<DWORD>(head.size()), &h), 1);
    EXPECT_EQ(h.dwHeaderLen, 15u);
    EXPECT_EQ(h.dwPayloadLen, 300u);
    EXPECT_EQ(h.dwTotalLen, 315u);
    EXPECT_EQ(h.dwTimeStamp, 200u);
    EXPECT_EQ(h.bOldFlag12, 1);
    EXPECT_EQ(h.bQualityCode, 3);
    // Bits 1, 3, 6, 7, 8, 11 and 13.
    const DWORD g2 = 1u << 1 | 1u << 3 | 1u << 6 | 1u << 7 | 1u << 8 | 1u << 11 | 1u << 13;
    Bytes eight;
    for (DWORD i = 1; i <= 8; ++i) PutLittle32(eight, i);
    const Bytes head2 =
        Cat({Le32(g2), eight, {0x33}, {0x66}, Le16(0x77), Le16(0x88), {0xBB}, Le32(24u << 26 | 1u << 22 | 1u << 17)});
    ASSERT_EQ(ParseOldStreamHeader(head2.data(), static_cast<DWORD>(head2.size()), &h), 1);
    EXPECT_EQ(h.adwOldValues[7], 8u);
    EXPECT_EQ(h.bOldValue3, 0x33);
    EXPECT_EQ(h.bLowValue, 0x66);
    EXPECT_EQ(h.awValue[1], 0x88);
    EXPECT_EQ(h.bOldValue11, 0xBB);
    EXPECT_EQ(h.stDateTime.wYear, 2024);
    EXPECT_EQ(h.bOldFlag12, 0);
    EXPECT_EQ(ParseOldStreamHeader(head2.data(), static_cast<DWORD>(head2.size() - 1), &h), kStreamHeaderShort);
    // A frame of 65,536 bytes or more does not fit the 16-bit length: refused, not cut.
    const Bytes big = Cat({Le32(1), Le32(65536 - 8)});
    EXPECT_EQ(ParseOldStreamHeader(big.data(), static_cast<DWORD>(big.size()), &h), 0);
}

TEST(ApplyStreamHeader, QualityCodesAndLengths) {
    auto pRec = std::make_unique<MediaDataRec>();
    MediaDataRec& r = *pRec;
    const struct {
        BYTE bPresent, bCode, bBefore, bAfter;
    } cases[] = {{1, 1, 0, 2}, {1, 2, 0, 3}, {1, 3, 0, 1}, {1, 4, 7, 7}, {2, 4, 7, 4}, {0, 1, 7, 7}};
    for (const auto& c : cases) {
        StreamHeaderValues h{};
        h.bQualityPresent = c.bPresent;
        h.bQualityCode = c.bCode;
        h.dwHeaderLen = 12;
        h.dwPayloadLen = 30;
        h.dwTotalLen = 42;
        r.bQualitySetting = c.bBefore;
        ApplyStreamHeader(h, &r);
        EXPECT_EQ(r.bQualitySetting, c.bAfter) << int(c.bPresent) << " " << int(c.bCode);
        EXPECT_EQ(r.wReplyHeadLen, 12);
        EXPECT_EQ(r.dwReplyBodyLen, 30u);
        EXPECT_EQ(r.dwReplyTotalLen, 42u);
    }
}

}  // namespace
