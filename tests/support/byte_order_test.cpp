#include "support/byte_order.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {
TEST(ByteOrder, PutStoresLeastSignificantFirstAndGetReadsMostSignificantFirst) {
    BYTE ab[6] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    EXPECT_EQ(PutLongToBytePtr(ab + 1, 0x11223344u), 1);
    const BYTE abLong[] = {0xAA, 0x44, 0x33, 0x22, 0x11, 0xAA};
    EXPECT_EQ(0, std::memcmp(ab, abLong, sizeof ab));

    EXPECT_EQ(PutShortToBytePtr(ab, 0xBEEF), 1);
    EXPECT_EQ(ab[0], 0xEF);
    EXPECT_EQ(ab[1], 0xBE);
    EXPECT_EQ(ab[2], 0x33);  // nothing beyond the two bytes

    const BYTE abBig[] = {0x80, 0x01, 0xFE, 0x7F};
    EXPECT_EQ(GetLongFromBytePtr(abBig), 0x8001FE7Fu);
    EXPECT_EQ(GetShortFromBytePtr(abBig), 0x8001);
    EXPECT_EQ(GetShortFromBytePtr(abBig + 2), 0xFE7F);
}

// The exchange touches whole 8-byte groups, so a length is rounded up to a multiple of 8. Each
// buffer is allocated at exactly that size, so AddressSanitizer catches a step beyond it, and
// a guarded copy shows the bytes past the group are left alone.
TEST(ByteOrder, SwapBytes16TouchesExactlyTheRoundedUpGroups) {
    struct Case {
        DWORD dwLength;
        size_t cbTouched;
    };
    const Case kCases[] = {{1, 8}, {2, 8}, {7, 8}, {8, 8}, {9, 16}, {16, 16}, {17, 24}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.dwLength);
        auto exact = std::make_unique<BYTE[]>(c.cbTouched);
        for (size_t i = 0; i < c.cbTouched; ++i) {
            exact[i] = static_cast<BYTE>(i);
        }
        EXPECT_EQ(SwapBytes16(exact.get(), c.dwLength), 1);
        for (size_t i = 0; i < c.cbTouched; ++i) {
            EXPECT_EQ(exact[i], static_cast<BYTE>(i ^ 1)) << "byte " << i;
        }

        std::vector<BYTE> guarded(c.cbTouched + 8, 0xE5);
        SwapBytes16(guarded.data(), c.dwLength);
        for (size_t i = c.cbTouched; i < guarded.size(); ++i) {
            EXPECT_EQ(guarded[i], 0xE5) << "guard byte " << i;
        }
    }
}

TEST(ByteOrder, SwapBytes16TwiceRestoresTheStream) {
    std::vector<BYTE> ab(64);
    for (size_t i = 0; i < ab.size(); ++i) {
        ab[i] = static_cast<BYTE>(i * 37 + 5);
    }
    const std::vector<BYTE> original = ab;
    SwapBytes16(ab.data(), 62);
    EXPECT_NE(ab, original);
    SwapBytes16(ab.data(), 62);
    EXPECT_EQ(ab, original);
}
}  // namespace
