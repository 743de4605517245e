// Parameter sets written bit by bit from the syntax, for the fields x264 never sends: scaling
// lists, 4:4:4, picture order type 1 with its cycle, field coding, emulation prevention.
#include <gtest/gtest.h>

#include <vector>

#include "platform/h264/h264_dec.h"
#include "tests/platform/vdec_fixture.h"

namespace vdectest {
namespace {

class BitWriter {
public:
    void Bits(uint32_t v, int n) {
        for (int i = n - 1; i >= 0; --i) m_bits.push_back((v >> i) & 1u);
    }
    void Flag(bool b) { Bits(b ? 1 : 0, 1); }
    void UE(uint32_t v) {
        const uint64_t x = uint64_t{v} + 1;
        int len = 0;
        while ((x >> len) > 1) ++len;
        Bits(0, len);
        for (int i = len; i >= 0; --i) m_bits.push_back((x >> i) & 1u);
    }
    void SE(int32_t v) { UE(v > 0 ? 2u * v - 1 : static_cast<uint32_t>(-2 * static_cast<int64_t>(v))); }

    // Start code, NAL header 0x67, the payload with stop bit, emulation prevention bytes.
    Bytes SpsUnit() const {
        std::vector<uint8_t> bits = m_bits;
        bits.push_back(1);
        while (bits.size() % 8) bits.push_back(0);
        Bytes rbsp;
        for (size_t i = 0; i < bits.size(); i += 8) {
            uint8_t b = 0;
            for (int k = 0; k < 8; ++k) b = static_cast<uint8_t>((b << 1) | bits[i + k]);
            rbsp.push_back(b);
        }
        Bytes out = {0, 0, 0, 1, 0x67};
        int zeros = 0;
        for (uint8_t b : rbsp) {
            if (zeros >= 2 && b <= 3) {
                out.push_back(3);
                zeros = 0;
            }
            out.push_back(b);
            zeros = b == 0 ? zeros + 1 : 0;
        }
        return out;
    }

private:
    std::vector<uint8_t> m_bits;
};

struct SpsCase {
    const char* name;
    unsigned profile;
    unsigned chromaFormat;  // written for the high profiles only
    bool separatePlanes;
    int scalingLists;  // 0: no matrix; else how many lists, each sent in full
    unsigned pocType;
    std::vector<int> pocCycle;  // offset_for_ref_frame values for type 1
    unsigned widthMbsMinus1, heightMapsMinus1;
    bool frameMbsOnly;
    unsigned cropL, cropR, cropT, cropB;
    int expectW, expectH;    // 0 when the set must be refused
    unsigned refFrames = 2;  // max_num_ref_frames (moves the later fields along the bytes)
};

void PrintTo(const SpsCase& c, std::ostream* os) {
    *os << c.name;
}

Bytes BuildSps(const SpsCase& c) {
    BitWriter bw;
    bw.Bits(c.profile, 8);
    bw.Bits(0, 8);   // constraint flags
    bw.Bits(40, 8);  // level_idc
    bw.UE(0);        // seq_parameter_set_id
    if (c.profile == 100 || c.profile == 110 || c.profile == 122 || c.profile == 244) {
        bw.UE(c.chromaFormat);
        if (c.chromaFormat == 3) bw.Flag(c.separatePlanes);
        bw.UE(0);  // bit_depth_luma_minus8
        bw.UE(0);  // bit_depth_chroma_minus8
        bw.Flag(false);
        bw.Flag(c.scalingLists > 0);
        for (int i = 0; i < c.scalingLists; ++i) {
            bw.Flag(true);
            // Every entry sent: a delta of +1 keeps nextScale from ever being 0.
            for (int j = 0; j < (i < 6 ? 16 : 64); ++j) bw.SE(1);
        }
    }
    bw.UE(0);  // log2_max_frame_num_minus4
    bw.UE(c.pocType);
    if (c.pocType == 0) {
        bw.UE(2);
    } else if (c.pocType == 1) {
        bw.Flag(false);
        bw.SE(-3);
        bw.SE(5);
        bw.UE(static_cast<uint32_t>(c.pocCycle.size()));
        for (int v : c.pocCycle) bw.SE(v);
    }
    bw.UE(c.refFrames);
    bw.Flag(false);
    bw.UE(c.widthMbsMinus1);
    bw.UE(c.heightMapsMinus1);
    bw.Flag(c.frameMbsOnly);
    if (!c.frameMbsOnly) bw.Flag(true);
    bw.Flag(true);  // direct_8x8_inference_flag
    const bool crop = c.cropL || c.cropR || c.cropT || c.cropB;
    bw.Flag(crop);
    if (crop) {
        bw.UE(c.cropL);
        bw.UE(c.cropR);
        bw.UE(c.cropT);
        bw.UE(c.cropB);
    }
    bw.Flag(false);  // vui_parameters_present_flag
    return bw.SpsUnit();
}

class SpsSize : public ::testing::TestWithParam<SpsCase> {};

TEST_P(SpsSize, SizeFollowsTheSyntax) {
    const SpsCase& tc = GetParam();
    Bytes sps = BuildSps(tc);
    sps.insert(sps.end(), {0, 0, 0, 1, 0x68, 0xCE, 0x38, 0x80});  // a picture parameter set behind
    CH264Ipp5Dec* d = nullptr;
    ASSERT_EQ(CH264Ipp5Dec::Create(&d), QDX_DEC_OK);
    WORD w = 0, h = 0;
    const int r = d->GetInfo(sps.data(), static_cast<DWORD>(sps.size()), &w, &h, nullptr);
    if (tc.expectW == 0) {
        EXPECT_NE(r, QDX_DEC_OK);
    } else {
        ASSERT_EQ(r, QDX_DEC_OK);
        EXPECT_EQ(w, tc.expectW);
        EXPECT_EQ(h, tc.expectH);
    }
    CH264Ipp5Dec::Delete(&d);
}

INSTANTIATE_TEST_SUITE_P(
    Vdec, SpsSize,
    ::testing::Values(
        // 1088 rows cropped by 4 chroma rows (8 luma rows) to 1080, eight full lists.
        SpsCase{"high_scaling_lists_1080", 100, 1, false, 8, 0, {}, 119, 67, true, 0, 0, 0, 4, 1920, 1080},
        // 4:4:4: twelve lists (six of 64), crop units of one sample.
        SpsCase{"high444_twelve_lists", 244, 3, false, 12, 0, {}, 40, 30, true, 0, 16, 0, 16, 640, 480},
        // Separate colour planes: monochrome crop units.
        SpsCase{"high444_separate_planes", 244, 3, true, 0, 2, {}, 21, 17, true, 3, 1, 2, 2, 348, 284},
        // Picture order type 1 with a cycle; field coding doubles the map unit, crops in fours.
        SpsCase{"main_poc1_fields", 77, 1, false, 0, 1, {1, -2, 7}, 44, 17, false, 0, 0, 0, 2, 720, 568},
        SpsCase{"baseline_one_macroblock", 66, 1, false, 0, 2, {}, 0, 0, true, 0, 0, 0, 0, 16, 16},
        // 22 zero bits from a byte boundary on: the unit carries an emulation prevention byte.
        SpsCase{"emulation_prevention", 66, 1, false, 0, 0, {}, 2047, 2047, true, 0, 0, 0, 0, 32768, 32768, 6},
        // Cropping the whole picture away, and a size past 16 bits, are refused.
        SpsCase{"cropped_to_nothing", 66, 1, false, 0, 2, {}, 0, 0, true, 4, 4, 0, 0, 0, 0},
        SpsCase{"wider_than_16_bits", 66, 1, false, 0, 2, {}, 4096, 0, true, 0, 0, 0, 0, 0, 0}),
    [](const ::testing::TestParamInfo<SpsCase>& info) { return std::string(info.param.name); });

TEST(VdecSps, EmulationPreventionIsInTheCase) {
    const Bytes sps = BuildSps(SpsCase{"", 66, 1, false, 0, 0, {}, 2047, 2047, true, 0, 0, 0, 0, 0, 0, 6});
    bool found = false;
    for (size_t i = 5; i + 2 < sps.size(); ++i) found |= sps[i] == 0 && sps[i + 1] == 0 && sps[i + 2] == 3;
    EXPECT_TRUE(found);
}

}  // namespace
}  // namespace vdectest
