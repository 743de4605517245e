// Decoding through QDX_Decoder against FFmpeg's own decode of the same streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "tests/platform/vdec_test_util.h"

namespace vdectest {
namespace {

// Pairs a decoder colour space with the FFmpeg output that should match it, plus the changes
// needed to bring the reference into the same layout.
struct LayoutCase {
    Codec codec;
    int colorSpace;
    const char* refFormat;  // FFmpeg pixel format of the reference
    bool bottomUp;          // the reference rows flipped
    bool swapChroma;        // the reference's U and V planes change places
};

// GoogleTest finds this by its name and argument type, and prints it for a failing case instead of
// the raw bytes of the struct.
void PrintTo(const LayoutCase& c, std::ostream* os) {
    *os << CodecName(c.codec) << " cs " << c.colorSpace;
}

std::string LayoutName(const ::testing::TestParamInfo<LayoutCase>& info) {
    // Indexed by the colour space value, so the order here must follow the values of the QDX_CS
    // constants.
    static const char* const kSpaces[] = {"BGR24", "RGB32", "I420", "YV12"};
    return CodecName(info.param.codec) + "_" + kSpaces[info.param.colorSpace];
}

class DecodeLayout : public ::testing::TestWithParam<LayoutCase> {};

// YV12 from FFmpeg's yuv420p: Y, then V, then U.
Bytes SwapChroma(const Bytes& yuv, int w, int h) {
    const size_t n = static_cast<size_t>(w) * h;
    const size_t c = static_cast<size_t>((w + 1) / 2) * ((h + 1) / 2);
    Bytes out(yuv);
    // Both copies read from the untouched input, so the second does not pick up what the first
    // wrote. For 352 x 288, U starts at 101,376 and V at 126,720.
    std::copy(yuv.begin() + n + c, yuv.begin() + n + 2 * c, out.begin() + n);
    std::copy(yuv.begin() + n, yuv.begin() + n + c, out.begin() + n + c);
    return out;
}

TEST_P(DecodeLayout, EveryFrameGivesItsPictureAtOnce) {
    const LayoutCase& tc = GetParam();
    const EncodedStream s = SmallStream(tc.codec);
    std::vector<Bytes> ref = ReferenceDecode(s, tc.refFormat, tc.bottomUp);
    ASSERT_EQ(ref.size(), s.frames.size());
    // Keeps the test from passing on a stream with few or no frames.
    ASSERT_GE(s.frames.size(), 20u);

    // One decoder serves the whole stream, because predicted frames build on the pictures before
    // them.
    AnyDecoder dec(tc.codec);
    std::vector<uint8_t> out(QDX_DEC_DEFAULT_CAPACITY);
    for (size_t i = 0; i < s.frames.size(); ++i) {
        WORD w = 0, h = 0;
        // Each call must return the picture of the frame just passed in; a decoder that held
        // pictures back would fail or be compared with the wrong reference.
        ASSERT_EQ(dec.Decode(tc.colorSpace, s.frames[i], out.data(), &w, &h), QDX_DEC_OK) << "frame " << i;
        ASSERT_EQ(w, s.width);
        ASSERT_EQ(h, s.height);
        const Bytes expect = tc.swapChroma ? SwapChroma(ref[i], w, h) : ref[i];
        const Bytes got(out.begin(), out.begin() + expect.size());
        if (tc.colorSpace == QDX_CS_RGB32) {
            // The fourth byte is 0, as in the JPEG path's 4-byte pictures; FFmpeg's own filler
            // byte is left out of the comparison.
            Bytes gotNoX = got, expectNoX = expect;
            // Starts at the fourth byte of the first pixel and steps a pixel at a time, clearing
            // the filler in both copies once the decoder's own byte has been checked.
            for (size_t k = 3; k < got.size(); k += 4) {
                ASSERT_EQ(got[k], 0) << "frame " << i << " byte " << k;
                expectNoX[k] = gotNoX[k] = 0;
            }
            ASSERT_TRUE(gotNoX == expectNoX) << "frame " << i;
        } else {
            // Comparing inside ASSERT_TRUE avoids printing whole pictures on a mismatch; the PSNR
            // tells a slight rounding difference from a wrong picture.
            ASSERT_TRUE(got == expect) << "frame " << i << ", PSNR " << Psnr(expect, got);
        }
    }
}

// The RGB layouts are compared with flipped references, the planar ones with rows in top-down
// order.
INSTANTIATE_TEST_SUITE_P(Vdec, DecodeLayout,
                         ::testing::Values(LayoutCase{Codec::Mpeg4, QDX_CS_I420, "yuv420p", false, false},
                                           LayoutCase{Codec::Mpeg4, QDX_CS_YV12, "yuv420p", false, true},
                                           LayoutCase{Codec::Mpeg4, QDX_CS_BGR24, "bgr24", true, false},
                                           LayoutCase{Codec::Mpeg4, QDX_CS_RGB32, "rgb0", true, false},
                                           LayoutCase{Codec::H264, QDX_CS_I420, "yuv420p", false, false},
                                           LayoutCase{Codec::H264, QDX_CS_YV12, "yuv420p", false, true},
                                           LayoutCase{Codec::H264, QDX_CS_BGR24, "bgr24", true, false},
                                           LayoutCase{Codec::H264, QDX_CS_RGB32, "rgb0", true, false}),
                         LayoutName);

}  // namespace
}  // namespace vdectest
