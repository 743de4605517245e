// The family-5 time probe over packets built from the MPEG-2 PES layout: which packet's time is
// taken, the 33-bit value cut to 32 bits, the device date-time, and the bound of the length.
#include <gtest/gtest.h>

#include <vector>

#include "codec/stream_probe.h"

namespace {

// A PES time field of five bytes (marker bits set), as an encoder writes it.
void PutPesTime(std::vector<BYTE>& v, size_t at, uint64_t t, BYTE bPrefix) {
    v[at] = static_cast<BYTE>((bPrefix << 4) | (((t >> 30) & 7) << 1) | 1);
    v[at + 1] = static_cast<BYTE>(t >> 22);
    v[at + 2] = static_cast<BYTE>((((t >> 15) & 0x7F) << 1) | 1);
    v[at + 3] = static_cast<BYTE>(t >> 7);
    v[at + 4] = static_cast<BYTE>(((t & 0x7F) << 1) | 1);
}

// A packet with stream id bId at offset 0 (start code at 0..3) and PES flags f.
std::vector<BYTE> Packet(BYTE bId, BYTE f, uint64_t t, size_t nLen = 48) {
    std::vector<BYTE> v(nLen, 0);
    v[2] = 1;
    v[3] = bId;
    v[3 + 3] = 0x80;
    v[3 + 4] = static_cast<BYTE>(f << 6);
    if (f == 2) PutPesTime(v, 3 + 6, t, 2);
    if (f == 3) {
        PutPesTime(v, 3 + 6, t + 3000, 3);
        PutPesTime(v, 3 + 11, t, 1);
    }
    return v;
}

TEST(QDXBridGetTimestamp, TakesThePresentationOrDecodingTimeOfTheFirstTimedPacket) {
    struct Case {
        const char* szName;
        std::vector<BYTE> buf;
        int nResult;
        DWORD dwTime;
    };
    std::vector<BYTE> twoPackets = Packet(0xE0, 0, 0, 20);
    std::vector<BYTE> second = Packet(0xC0, 2, 0x12345);
    twoPackets.insert(twoPackets.end(), second.begin(), second.end());
    Case cases[] = {
        {"video, presentation time", Packet(0xE0, 2, 900000), 1, 900000},
        {"33-bit time cut to 32 bits", Packet(0xE5, 2, 0x1ABCDEF01ull), 1, 0xABCDEF01u},
        {"decoding time", Packet(0xD2, 3, 123456), 1, 123456},
        {"audio", Packet(0xC0, 2, 4500), 1, 4500},
        {"untimed packet skipped", twoPackets, 1, 0x12345},
        {"no timed packet", Packet(0xE0, 1, 0), 0, 0},
        {"not the device's layout", std::vector<BYTE>{0, 0, 2, 0xE0, 0, 0, 0, 0}, 0, 0},
        {"system header id", Packet(0xBA, 2, 77), 0, 0},
    };
    for (const Case& c : cases) {
        DWORD dwTime = 0;
        EXPECT_EQ(QDXBrid_GetTimestamp(c.buf.data(), static_cast<DWORD>(c.buf.size()), &dwTime, nullptr), c.nResult)
            << c.szName;
        if (c.nResult == 1) {
            EXPECT_EQ(dwTime, c.dwTime) << c.szName;
        }
    }
}

TEST(QDXBridGetTimestamp, ReadsNothingBeyondTheLengthItIsGiven) {
    std::vector<BYTE> full = Packet(0xE0, 2, 900000);
    for (DWORD dwLen = 0; dwLen < 14; ++dwLen) {
        // Exactly dwLen bytes, so any read past them is caught by the address checker.
        std::vector<BYTE> cut(full.begin(), full.begin() + dwLen);
        DWORD dwTime = 0;
        int nExpected = dwLen >= 14 ? 1 : 0;
        EXPECT_EQ(QDXBrid_GetTimestamp(cut.data(), dwLen, &dwTime, nullptr), nExpected) << dwLen;
    }
    DWORD dwTime = 0;
    EXPECT_EQ(QDXBrid_GetTimestamp(full.data(), 14, &dwTime, nullptr), 1);
    SYSTEMTIME st{};
    EXPECT_EQ(QDXBrid_GetTimestamp(full.data(), 31, &dwTime, &st), 0) << "the date-time lies beyond the length";
}

TEST(QDXBridGetTimestamp, DecodesTheDeviceDateTime) {
    std::vector<BYTE> v = Packet(0xE0, 2, 90);
    // 2024-11-23 17:45:09: year offset 24 = 0 x 128 + 24.
    DWORD dw = (24u << 26) | (11u << 22) | (23u << 17) | (17u << 12) | (45u << 6) | 9u;
    v[27] = 0;
    v[28] = static_cast<BYTE>(dw >> 24);
    v[29] = static_cast<BYTE>(dw >> 16);
    v[30] = static_cast<BYTE>(dw >> 8);
    v[31] = static_cast<BYTE>(dw);
    SYSTEMTIME st{};
    st.wMilliseconds = 321;
    DWORD dwTime = 0;
    ASSERT_EQ(QDXBrid_GetTimestamp(v.data(), static_cast<DWORD>(v.size()), &dwTime, &st), 1);
    EXPECT_EQ(st.wYear, 2024);
    EXPECT_EQ(st.wMonth, 11);
    EXPECT_EQ(st.wDay, 23);
    EXPECT_EQ(st.wHour, 17);
    EXPECT_EQ(st.wMinute, 45);
    EXPECT_EQ(st.wSecond, 9);
    EXPECT_EQ(st.wMilliseconds, 321) << "left alone";
    v[27] = 0x10;  // the year's high bit
    ASSERT_EQ(QDXBrid_GetTimestamp(v.data(), static_cast<DWORD>(v.size()), &dwTime, &st), 1);
    EXPECT_EQ(st.wYear, 2000 + 128 + 24);
}

}  // namespace
