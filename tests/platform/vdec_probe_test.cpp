// GetRes and GetInfo read the picture size from the stream headers; ffprobe says what it is.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/platform/vdec_test_util.h"

namespace vdectest {
namespace {

struct ProbeCase {
    const char* name;
    Codec codec;
    int w, h;
    const char* rate;
    const char* extra;
    int srcW = 0, srcH = 0;  // size of the encoded pictures when the stream crops them
};

void PrintTo(const ProbeCase& c, std::ostream* os) {
    *os << c.name;
}

class ProbeSize : public ::testing::TestWithParam<ProbeCase> {};

// The probes get the bytes from the video object start code (MPEG-4) or the frame (H.264).
Bytes ProbeBytes(Codec c, const Bytes& frame) {
    if (c == Codec::H264) return frame;
    static const uint8_t kVo[] = {0, 0, 1, 0};
    auto it = std::search(frame.begin(), frame.end(), std::begin(kVo), std::end(kVo));
    return Bytes(it, frame.end());
}

TEST_P(ProbeSize, HeaderSizeIsFfprobesAndTheDecodedOne) {
    const ProbeCase& tc = GetParam();
    const EncodedStream s =
        MakeStream(CodecName(tc.codec), tc.srcW ? tc.srcW : tc.w, tc.srcH ? tc.srcH : tc.h, 2, tc.rate, tc.extra);
    ASSERT_EQ(s.width, tc.w);
    ASSERT_EQ(s.height, tc.h);
    ASSERT_FALSE(s.frames.empty());

    AnyDecoder dec(tc.codec);
    WORD w = 0, h = 0;
    ASSERT_EQ(dec.Probe(ProbeBytes(tc.codec, s.frames[0]), &w, &h), QDX_DEC_OK);
    EXPECT_EQ(w, tc.w);
    EXPECT_EQ(h, tc.h);

    // The decoder reports the same size (planar output: every size here fits a large buffer).
    std::vector<uint8_t> out(static_cast<size_t>(tc.w) * tc.h * 2);
    WORD dw = 0, dh = 0;
    ASSERT_EQ(dec.Decode(QDX_CS_I420, s.frames[0], out.data(), &dw, &dh, 0, static_cast<DWORD>(out.size())),
              QDX_DEC_OK);
    EXPECT_EQ(dw, tc.w);
    EXPECT_EQ(dh, tc.h);
}

INSTANTIATE_TEST_SUITE_P(
    Vdec, ProbeSize,
    ::testing::Values(
        ProbeCase{"mpeg4_cif", Codec::Mpeg4, 352, 288, "25", ""},
        // 30000 ticks a second: a 15-bit fixed increment before the size.
        ProbeCase{"mpeg4_ntsc_rate", Codec::Mpeg4, 176, 144, "30000/1001", ""},
        // One tick a second: the shortest increment field.
        ProbeCase{"mpeg4_one_tick", Codec::Mpeg4, 360, 200, "1", ""},
        // 2:1 on 704 x 576 is a pixel aspect ratio of 18:11, outside the table: two more bytes.
        ProbeCase{"mpeg4_extended_par", Codec::Mpeg4, 704, 576, "25", "-aspect 2:1"},
        // Quarter-pel and interlace: a layer identifier with version 2.
        ProbeCase{"mpeg4_advanced", Codec::Mpeg4, 720, 576, "25", "-flags +qpel+ildct+ilme -vtag XVID"},
        ProbeCase{"mpeg4_hd", Codec::Mpeg4, 1280, 720, "25", ""},
        ProbeCase{"h264_baseline", Codec::H264, 352, 288, "25", "-profile:v baseline"},
        // Not whole macroblocks: frame cropping.
        ProbeCase{"h264_cropped", Codec::H264, 360, 200, "25", "-profile:v main"},
        // Cropping on all four sides, written into the parameter set by FFmpeg's own rewriter.
        ProbeCase{"h264_cropped_all_sides", Codec::H264, 328, 274, "25",
                  "-bsf:v h264_metadata=crop_left=8:crop_right=16:crop_top=4:crop_bottom=10", 352, 288},
        // High profile fields (chroma format, bit depths, matrix flag); x264 sends its custom
        // 4x4 and 8x8 matrices in the picture parameter set, which the size does not need.
        ProbeCase{"h264_scaling_lists", Codec::H264, 704, 576, "25",
                  "-profile:v high -x264-params cqm4=10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25:cqm8="
                  "12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,33,34,35,36,37,38,39,40,41,42,43,"
                  "44,45,46,47,48,49,50,51,52,53,54,55,56,57,58,59,60,61,62,63,64,65,66,67,68,69,70,71,72,73,74,75"},
        // Field coding: map units of two macroblock rows, cropping in units of four rows.
        ProbeCase{"h264_interlaced", Codec::H264, 720, 568, "25", "-profile:v high -x264-params interlaced=1"},
        ProbeCase{"h264_hd", Codec::H264, 1280, 720, "25", "-profile:v high"}),
    [](const ::testing::TestParamInfo<ProbeCase>& info) { return std::string(info.param.name); });

TEST(VdecProbe, Mpeg4WithoutACompleteLayerHeaderIsRefused) {
    const EncodedStream s = SmallStream(Codec::Mpeg4, 2);
    const Bytes vo = ProbeBytes(Codec::Mpeg4, s.frames[0]);
    static const uint8_t kVol[] = {0, 0, 1, 0x20};
    const size_t volAt = std::search(vo.begin(), vo.end(), std::begin(kVol), std::end(kVol)) - vo.begin();
    ASSERT_LT(volAt, vo.size());

    CMPEG4Ipp5Dec* p = nullptr;
    ASSERT_EQ(CMPEG4Ipp5Dec::Create(&p), QDX_DEC_OK);
    WORD w = 7, h = 9;
    // Cut inside the size fields; only the video object start; a predicted frame (no headers).
    EXPECT_NE(p->GetRes(vo.data(), static_cast<DWORD>(volAt + 9), &w, &h), QDX_DEC_OK);
    EXPECT_NE(p->GetRes(vo.data(), static_cast<DWORD>(volAt), &w, &h), QDX_DEC_OK);
    EXPECT_NE(p->GetRes(s.frames[1].data(), static_cast<DWORD>(s.frames[1].size()), &w, &h), QDX_DEC_OK);
    EXPECT_EQ(w, 7);
    EXPECT_EQ(h, 9);
    EXPECT_NE(p->GetRes(nullptr, 10, &w, &h), QDX_DEC_OK);
    EXPECT_NE(p->GetRes(vo.data(), static_cast<DWORD>(vo.size()), nullptr, &h), QDX_DEC_OK);
    CMPEG4Ipp5Dec::Delete(&p);
}

TEST(VdecProbe, H264SliceAloneGetsTheSizeOfTheLastParameterSet) {
    const EncodedStream s = SmallStream(Codec::H264, 2);
    ASSERT_TRUE(s.keys[0]);
    ASSERT_FALSE(s.keys[1]);
    CH264Ipp5Dec* p = nullptr;
    ASSERT_EQ(CH264Ipp5Dec::Create(&p), QDX_DEC_OK);
    WORD w = 7, h = 9;
    const Bytes& slice = s.frames[1];
    EXPECT_NE(p->GetInfo(slice.data(), static_cast<DWORD>(slice.size()), &w, &h, nullptr), QDX_DEC_OK);
    EXPECT_EQ(w, 7);
    // The parameter set cut short is refused too.
    static const uint8_t kSps[] = {0, 0, 1, 0x67};
    const Bytes& key = s.frames[0];
    const size_t spsAt = std::search(key.begin(), key.end(), std::begin(kSps), std::end(kSps)) - key.begin();
    ASSERT_LT(spsAt, key.size());
    EXPECT_NE(p->GetInfo(key.data(), static_cast<DWORD>(spsAt + 7), &w, &h, nullptr), QDX_DEC_OK);
    EXPECT_EQ(w, 7);

    ASSERT_EQ(p->GetInfo(key.data(), static_cast<DWORD>(key.size()), &w, &h, nullptr), QDX_DEC_OK);
    EXPECT_EQ(w, 352);
    w = h = 0;
    ASSERT_EQ(p->GetInfo(slice.data(), static_cast<DWORD>(slice.size()), &w, &h, nullptr), QDX_DEC_OK);
    EXPECT_EQ(w, 352);
    EXPECT_EQ(h, 288);
    CH264Ipp5Dec::Delete(&p);
}

}  // namespace
}  // namespace vdectest
