// The frame-start test every download reader runs on a payload before it keeps it.
#include "readers/frame_start.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct StartCase {
    std::vector<BYTE> bytes;
    int nExpected;
};

TEST(FrameStart, AcceptsTheDeviceFrameStartsAndNothingNextToThem) {
    const StartCase aCases[] = {
        {{0xFF, 0xD8, 0xFF, 0xE0}, 1}, {{0xFF, 0xD8, 0xFF, 0xDB}, 1}, {{0xFF, 0xD8, 0xFF, 0xC4}, 1},
        {{0xFF, 0xD8, 0xFF, 0xC0}, 1}, {{0xFF, 0xD8, 0xFF, 0xFE}, 1}, {{0xFF, 0xD8, 0xFF, 0xE1}, 0},
        {{0x00, 0x00, 0x01, 0xB6}, 1}, {{0x00, 0x00, 0x01, 0x00}, 1}, {{0x00, 0x00, 0x00, 0x01}, 1},
        {{0x00, 0x00, 0x02, 0xB6}, 0}, {{0x00, 0x00, 0xE5, 0x01}, 1}, {{0x00, 0x00, 0xD0, 0x01}, 1},
        {{0x00, 0x00, 0xCF, 0x01}, 1}, {{0x00, 0x00, 0xF5, 0x01}, 0}, {{0x00, 0x00, 0xE5, 0x02}, 0},
        {{0x00, 0x00, 0x00, 0x02}, 0},
    };
    for (const StartCase& c : aCases) {
        EXPECT_EQ(IsFrameStartBytes(c.bytes.data(), static_cast<DWORD>(c.bytes.size())), c.nExpected)
            << std::hex << int(c.bytes[0]) << ' ' << int(c.bytes[1]) << ' ' << int(c.bytes[2]) << ' '
            << int(c.bytes[3]);
    }
}

TEST(FrameStart, AShortPayloadIsNeverAFrameStartWhateverFollowsIt) {
    // The three bytes of a start code followed by a fourth that is not part of the payload.
    const BYTE ab[4] = {0x00, 0x00, 0x01, 0xB6};
    for (DWORD dwLen = 0; dwLen < 4; ++dwLen) EXPECT_EQ(IsFrameStartBytes(ab, dwLen), 0) << dwLen;
    EXPECT_EQ(IsFrameStartBytes(nullptr, 4), 0);
}

}  // namespace
