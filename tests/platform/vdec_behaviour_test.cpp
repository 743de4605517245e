// Handles, arguments, the output bound, damaged frames and the recorders' sound records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "tests/platform/vdec_test_util.h"

namespace vdectest {
namespace {

// Works for both decoder classes because each has static Create and Delete functions that take the
// address of the caller's handle.
template <typename Dec>
void CheckHandleLife() {
    Dec* h = nullptr;
    ASSERT_EQ(Dec::Create(&h), QDX_DEC_OK);
    ASSERT_NE(h, nullptr);
    Dec* const first = h;
    // The pin calls Create before every frame: a set handle keeps its object.
    ASSERT_EQ(Dec::Create(&h), QDX_DEC_OK);
    EXPECT_EQ(h, first);
    EXPECT_EQ(Dec::Delete(&h), QDX_DEC_OK);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(Dec::Delete(&h), QDX_DEC_OK);  // a null handle is accepted
    EXPECT_EQ(h, nullptr);
    // A null address is a different case from a null handle: there is nowhere to store or clear
    // the object, so both calls must fail.
    EXPECT_NE(Dec::Create(nullptr), QDX_DEC_OK);
    EXPECT_NE(Dec::Delete(nullptr), QDX_DEC_OK);
}

TEST(VdecHandle, CreateLeavesASetHandleAndDeleteNullsIt) {
    CheckHandleLife<CMPEG4Ipp5Dec>();
    CheckHandleLife<CH264Ipp5Dec>();
}

// Reads the public members straight after Create, before a frame could have set them.
TEST(VdecHandle, Mpeg4MembersStartClear) {
    CMPEG4Ipp5Dec* h = nullptr;
    ASSERT_EQ(CMPEG4Ipp5Dec::Create(&h), QDX_DEC_OK);
    EXPECT_EQ(h->m_bVariant, 0);
    EXPECT_EQ(h->m_bSizeValid, 0);
    EXPECT_EQ(h->m_wWidth, 0);
    EXPECT_EQ(h->m_wHeight, 0);
    EXPECT_EQ(h->m_wPrevWidth, 0);
    EXPECT_EQ(h->m_wPrevHeight, 0);
    CMPEG4Ipp5Dec::Delete(&h);
}

// Each case spoils exactly one argument, so a refusal can be put down to that argument alone.
struct ArgCase {
    const char* name;
    bool nullData, emptyData, nullOut, nullWidth, nullHeight;
    int colorSpace;
};

TEST(VdecArguments, BadArgumentsAreRefusedWithoutTouchingAnything) {
    static const ArgCase kCases[] = {
        {"null data", true, false, false, false, false, QDX_CS_BGR24},
        {"empty data", false, true, false, false, false, QDX_CS_BGR24},
        {"null output", false, false, true, false, false, QDX_CS_BGR24},
        {"null width", false, false, false, true, false, QDX_CS_BGR24},
        {"null height", false, false, false, false, true, QDX_CS_BGR24},
        {"colour space 4", false, false, false, false, false, 4},
        {"colour space -1", false, false, false, false, false, -1},
    };
    for (Codec c : {Codec::Mpeg4, Codec::H264}) {
        const EncodedStream s = SmallStream(c, 2);
        for (const ArgCase& tc : kCases) {
            // A new decoder for each case keeps one refused call from affecting the next.
            AnyDecoder dec(c);
            std::vector<uint8_t> out(QDX_DEC_DEFAULT_CAPACITY, 0xA5);
            // 7 and 9 are markers, like the 0xA5 fill: a refused call must leave size and picture
            // memory as they were.
            WORD w = 7, h = 9;
            const int r =
                dec.Decode(tc.colorSpace, tc.nullData ? nullptr : s.frames[0].data(),
                           tc.emptyData ? 0 : static_cast<DWORD>(s.frames[0].size()), tc.nullOut ? nullptr : out.data(),
                           tc.nullWidth ? nullptr : &w, tc.nullHeight ? nullptr : &h);
            EXPECT_EQ(r, QDX_DEC_ERR_ARGUMENT) << CodecName(c) << ": " << tc.name;
            EXPECT_EQ(w, 7) << tc.name;
            EXPECT_EQ(h, 9) << tc.name;
            EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0xA5; })) << tc.name;
        }
    }
}

// Bytes a picture takes in each colour space (4:2:0 chroma rounded up).
size_t Need(int cs, int w, int h) {
    const size_t n = static_cast<size_t>(w) * h;
    // Rounding up matters for odd sizes: 5 x 3 has chroma planes of 3 x 2, so the planar total is
    // 15 + 2 * 6 = 27 bytes.
    const size_t c = static_cast<size_t>((w + 1) / 2) * ((h + 1) / 2);
    return cs == QDX_CS_BGR24 ? n * 3 : cs == QDX_CS_RGB32 ? n * 4 : n + 2 * c;
}

constexpr uint8_t kGuard = 0x5A;
// Tests place this many known bytes after the permitted area, so a write past the end changes the
// pattern instead of foreign memory.
constexpr size_t kGuardBytes = 4096;

// Checks from the given offset to the end; offset 0 asks that nothing at all was written.
bool GuardIntact(const std::vector<uint8_t>& buf, size_t from) {
    return std::all_of(buf.begin() + from, buf.end(), [](uint8_t b) { return b == kGuard; });
}

TEST(VdecOutputBound, PictureLargerThanTheSampleBufferIsRefused) {
    // 1280 x 720 at 3 bytes a pixel is 2,764,800 bytes: more than the pin's 1,658,880.
    for (Codec c : {Codec::Mpeg4, Codec::H264}) {
        const EncodedStream s = MakeStream(CodecName(c), 1280, 720, 2);
        for (int cs : {QDX_CS_BGR24, QDX_CS_RGB32, QDX_CS_I420}) {
            AnyDecoder dec(c);
            std::vector<uint8_t> buf(QDX_DEC_DEFAULT_CAPACITY + kGuardBytes, kGuard);
            WORD w = 0, h = 0;
            const int r = dec.Decode(cs, s.frames[0], buf.data(), &w, &h);
            // Decides the expected result by size: BGR24 needs 2,764,800 bytes and RGB32
            // 3,686,400, both over the default capacity, while I420 stays below it.
            if (Need(cs, 1280, 720) > QDX_DEC_DEFAULT_CAPACITY) {
                EXPECT_EQ(r, QDX_DEC_ERR_TOO_LARGE) << CodecName(c) << " cs " << cs;
                EXPECT_EQ(w, 0);
                EXPECT_TRUE(GuardIntact(buf, 0)) << CodecName(c) << " cs " << cs;
            } else {
                // Planar 4:2:0 of 1280 x 720 (1,382,400 bytes) fits.
                EXPECT_EQ(r, QDX_DEC_OK);
                EXPECT_EQ(w, 1280);
                EXPECT_TRUE(GuardIntact(buf, Need(cs, 1280, 720)));
            }
        }
    }
}

TEST(VdecOutputBound, StatedCapacityIsHonouredToTheByte) {
    for (Codec c : {Codec::Mpeg4, Codec::H264}) {
        const EncodedStream s = MakeStream(CodecName(c), 176, 144, 2);
        for (int cs : {QDX_CS_BGR24, QDX_CS_RGB32, QDX_CS_I420, QDX_CS_YV12}) {
            const size_t need = Need(cs, 176, 144);
            // One byte short and an exact fit. For BGR24 at 176 x 144 that is 76,031, which must
            // be refused, and 76,032, which must work.
            for (size_t cap : {need - 1, need}) {
                AnyDecoder dec(c);
                std::vector<uint8_t> buf(cap + kGuardBytes, kGuard);
                WORD w = 0, h = 0;
                const int r = dec.Decode(cs, s.frames[0], buf.data(), &w, &h, 0, static_cast<DWORD>(cap));
                EXPECT_EQ(r, cap < need ? QDX_DEC_ERR_TOO_LARGE : QDX_DEC_OK) << CodecName(c) << " cs " << cs;
                // Checks from the stated capacity on, since that is the limit the decoder was
                // given, even though the vector is larger.
                EXPECT_TRUE(GuardIntact(buf, cap)) << CodecName(c) << " cs " << cs << " cap " << cap;
            }
        }
    }
}

TEST(VdecOutputBound, HugePictureIsRefusedBeforeItIsDecoded) {
    // Past the decoder's pixel bound (4096 x 2304) even with a buffer large enough for it.
    const EncodedStream s = MakeStream("mpeg4", 4608, 2304, 1);
    // Makes sure the encoder really produced the oversized picture; otherwise the refusal below
    // would prove nothing.
    ASSERT_EQ(s.width, 4608);
    AnyDecoder dec(Codec::Mpeg4);
    // Two bytes a pixel is 21,233,664 bytes, and I420 needs only 15,925,248, so lack of room
    // cannot be the reason for the refusal.
    std::vector<uint8_t> buf(4608u * 2304u * 2u, kGuard);
    WORD w = 0, h = 0;
    EXPECT_NE(dec.Decode(QDX_CS_I420, s.frames[0], buf.data(), &w, &h, 0, static_cast<DWORD>(buf.size())), QDX_DEC_OK);
    EXPECT_EQ(w, 0);
    EXPECT_TRUE(GuardIntact(buf, 0));
}

TEST(VdecOutputBound, NotFourTwoZeroIsRefused) {
    // Encodes with 4:2:2 chroma. The picture is small enough for the buffer, so the error has to
    // come from the format check and not from the size check.
    const EncodedStream s = MakeStream("h264", 176, 144, 2, "25", "-profile:v high422 -pix_fmt yuv422p");
    AnyDecoder dec(Codec::H264);
    std::vector<uint8_t> buf(QDX_DEC_DEFAULT_CAPACITY, kGuard);
    WORD w = 0, h = 0;
    EXPECT_EQ(dec.Decode(QDX_CS_BGR24, s.frames[0], buf.data(), &w, &h), QDX_DEC_ERR_FORMAT);
    EXPECT_TRUE(GuardIntact(buf, 0));
}

}  // namespace
}  // namespace vdectest
