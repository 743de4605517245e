#include "platform/h264/sps_header.h"

#include <vector>

#include "platform/vdec_common/bit_reader.h"

namespace qdxvdec {

namespace {

constexpr BYTE kNalSps = 7;
// The fields up to the frame cropping take well under this many bytes even with every
// scaling list present; the rest of the unit (VUI) is not read.
constexpr size_t kSpsReadLimit = 512;

bool IsHighProfile(unsigned profile) {
    switch (profile) {
        case 100:
        case 110:
        case 122:
        case 244:
        case 44:
        case 83:
        case 86:
        case 118:
        case 128:
        case 138:
        case 139:
        case 134:
        case 135: return true;
        default: return false;
    }
}

// scaling_list(): only its length in bits matters here.
void SkipScalingList(CBitReader& br, int size) {
    int last = 8;
    int next = 8;
    for (int j = 0; j < size && !br.Overrun(); ++j) {
        if (next != 0) {
            const int delta = br.ReadSE();  // delta_scale
            next = ((last + delta) % 256 + 256) % 256;
        }
        last = next == 0 ? last : next;
    }
}

// seq_parameter_set_data() up to the frame cropping offsets.
bool ParseSps(CBitReader& br, WORD* pwWidth, WORD* pwHeight) {
    const unsigned profile = br.ReadBits(8);  // profile_idc
    br.SkipBits(8);                           // constraint_set flags, reserved_zero_2bits
    br.SkipBits(8);                           // level_idc
    if (br.ReadUE() > 31) return false;       // seq_parameter_set_id
    unsigned chromaFormat = 1;
    bool bSeparatePlanes = false;
    if (IsHighProfile(profile)) {
        chromaFormat = br.ReadUE();  // chroma_format_idc
        if (chromaFormat > 3) return false;
        if (chromaFormat == 3) bSeparatePlanes = br.ReadFlag();  // separate_colour_plane_flag
        br.ReadUE();                                             // bit_depth_luma_minus8
        br.ReadUE();                                             // bit_depth_chroma_minus8
        br.SkipBits(1);                                          // qpprime_y_zero_transform_bypass_flag
        if (br.ReadFlag()) {                                     // seq_scaling_matrix_present_flag
            const int lists = chromaFormat != 3 ? 8 : 12;
            for (int i = 0; i < lists; ++i) {
                if (br.ReadFlag()) SkipScalingList(br, i < 6 ? 16 : 64);  // seq_scaling_list_present_flag
            }
        }
    }
    br.ReadUE();                           // log2_max_frame_num_minus4
    const unsigned pocType = br.ReadUE();  // pic_order_cnt_type
    if (pocType == 0) {
        br.ReadUE();  // log2_max_pic_order_cnt_lsb_minus4
    } else if (pocType == 1) {
        br.SkipBits(1);                      // delta_pic_order_always_zero_flag
        br.ReadSE();                         // offset_for_non_ref_pic
        br.ReadSE();                         // offset_for_top_to_bottom_field
        const unsigned cycle = br.ReadUE();  // num_ref_frames_in_pic_order_cnt_cycle
        if (cycle > 255) return false;
        for (unsigned i = 0; i < cycle; ++i) br.ReadSE();  // offset_for_ref_frame
    } else if (pocType != 2) {
        return false;
    }
    br.ReadUE();                                            // max_num_ref_frames
    br.SkipBits(1);                                         // gaps_in_frame_num_value_allowed_flag
    const uint64_t widthMbs = uint64_t{br.ReadUE()} + 1;    // pic_width_in_mbs_minus1
    const uint64_t heightMaps = uint64_t{br.ReadUE()} + 1;  // pic_height_in_map_units_minus1
    const bool bFrameMbsOnly = br.ReadFlag();               // frame_mbs_only_flag
    if (!bFrameMbsOnly) br.SkipBits(1);                     // mb_adaptive_frame_field_flag
    br.SkipBits(1);                                         // direct_8x8_inference_flag
    uint64_t cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
    if (br.ReadFlag()) {  // frame_cropping_flag
        cropLeft = br.ReadUE();
        cropRight = br.ReadUE();
        cropTop = br.ReadUE();
        cropBottom = br.ReadUE();
    }
    if (br.Overrun()) return false;

    // Crop units (7.4.2.1.1): whole samples for monochrome or separate planes, else chroma samples.
    const unsigned chromaArrayType = bSeparatePlanes ? 0 : chromaFormat;
    const uint64_t fieldFactor = bFrameMbsOnly ? 1 : 2;
    uint64_t unitX = 1;
    uint64_t unitY = fieldFactor;
    if (chromaArrayType != 0) {
        unitX = chromaFormat == 3 ? 1 : 2;
        unitY = (chromaFormat == 1 ? 2 : 1) * fieldFactor;
    }
    const uint64_t fullW = widthMbs * 16;
    const uint64_t fullH = heightMaps * 16 * fieldFactor;
    const uint64_t cropW = (cropLeft + cropRight) * unitX;
    const uint64_t cropH = (cropTop + cropBottom) * unitY;
    if (cropW >= fullW || cropH >= fullH) return false;
    const uint64_t w = fullW - cropW;
    const uint64_t h = fullH - cropH;
    if (w > 0xFFFF || h > 0xFFFF) return false;
    *pwWidth = static_cast<WORD>(w);
    *pwHeight = static_cast<WORD>(h);
    return true;
}

}  // namespace

bool ReadSpsPictureSize(const BYTE* pData, DWORD dwLen, WORD* pwWidth, WORD* pwHeight) {
    if (pData == nullptr || pwWidth == nullptr || pwHeight == nullptr) return false;
    for (DWORD i = 0; i + 4 <= dwLen; ++i) {
        if (pData[i] != 0 || pData[i + 1] != 0 || pData[i + 2] != 1 || (pData[i + 3] & 0x1F) != kNalSps) continue;
        // The raw byte sequence payload: every 00 00 03 loses its 03.
        std::vector<BYTE> rbsp;
        rbsp.reserve(kSpsReadLimit);
        int zeros = 0;
        for (DWORD j = i + 4; j < dwLen && rbsp.size() < kSpsReadLimit; ++j) {
            const BYTE b = pData[j];
            if (zeros >= 2 && b == 3) {
                zeros = 0;
                continue;
            }
            if (zeros >= 2 && b <= 2) break;  // the next start code ends the unit
            zeros = b == 0 ? zeros + 1 : 0;
            rbsp.push_back(b);
        }
        CBitReader br(rbsp.data(), rbsp.size());
        return ParseSps(br, pwWidth, pwHeight);
    }
    return false;
}

}  // namespace qdxvdec
