/*
 * Searches the bytes for a layer start code, then walks the header behind it bit by bit until it
 * reaches the width and height. Many fields on the way are optional, so each presence flag has to
 * be read and its fields skipped by their exact length, or every later value would be misread. The
 * outputs are written only after the whole walk has succeeded.
 */
#include "platform/mpeg4/vol_header.h"

#include "platform/vdec_common/bit_reader.h"

namespace qdxvdec {

namespace {

constexpr unsigned kShapeRectangular = 0;
constexpr unsigned kShapeGrayscale = 3;
constexpr unsigned kAspectExtendedPar = 15;

// video_object_layer() up to video_object_layer_height, as the syntax orders the fields.
bool ParseVol(CBitReader& br, WORD* pwWidth, WORD* pwHeight) {
    br.SkipBits(1);  // random_accessible_vol
    br.SkipBits(8);  // video_object_type_indication
    unsigned verid = 1;
    if (br.ReadFlag()) {         // is_object_layer_identifier
        verid = br.ReadBits(4);  // video_object_layer_verid
        br.SkipBits(3);          // video_object_layer_priority
    }
    if (br.ReadBits(4) == kAspectExtendedPar) {  // aspect_ratio_info
        br.SkipBits(16);                         // par_width, par_height
    }
    if (br.ReadFlag()) {                   // vol_control_parameters
        br.SkipBits(2);                    // chroma_format
        br.SkipBits(1);                    // low_delay
        if (br.ReadFlag()) {               // vbv_parameters
            br.SkipBits(15 + 1 + 15 + 1);  // first/latter_half_bit_rate, markers
            br.SkipBits(15 + 1 + 3);       // first/latter_half_vbv_buffer_size, marker
            br.SkipBits(11 + 1 + 15 + 1);  // first/latter_half_vbv_occupancy, markers
        }
    }
    const unsigned shape = br.ReadBits(2);  // video_object_layer_shape
    // The extension is present only for a version other than 1; verid keeps its starting value 1
    // when the header carries no identifier.
    if (shape == kShapeGrayscale && verid != 1) {
        br.SkipBits(4);  // video_object_layer_shape_extension
    }
    br.SkipBits(1);                               // marker_bit
    const unsigned resolution = br.ReadBits(16);  // vop_time_increment_resolution
    br.SkipBits(1);                               // marker_bit
    if (br.ReadFlag()) {                          // fixed_vop_rate
        // fixed_vop_time_increment takes as many bits as vop_time_increment_resolution - 1 needs,
        // at least one.
        unsigned bits = 1;
        while (resolution > 1 && (1u << bits) < resolution) ++bits;
        // A resolution of 30 gives 5 bits, since 16 < 30 <= 32; 30000 gives 15, and 0 or 1 gives
        // 1.
        br.SkipBits(bits);
    }
    if (shape != kShapeRectangular) return false;
    br.SkipBits(1);                      // marker_bit
    const unsigned w = br.ReadBits(13);  // video_object_layer_width
    br.SkipBits(1);                      // marker_bit
    const unsigned h = br.ReadBits(13);  // video_object_layer_height
    // One overrun test after the last read covers a header cut short at any earlier field.
    if (br.Overrun() || w == 0 || h == 0) return false;
    *pwWidth = static_cast<WORD>(w);
    *pwHeight = static_cast<WORD>(h);
    return true;
}

}  // namespace

bool ReadVolPictureSize(const BYTE* pData, DWORD dwLen, WORD* pwWidth, WORD* pwHeight) {
    if (pData == nullptr || pwWidth == nullptr || pwHeight == nullptr) return false;
    // Fewer than four bytes never enter the loop, and pData[i + 3] stays inside the buffer.
    for (DWORD i = 0; i + 4 <= dwLen; ++i) {
        if (pData[i] == 0 && pData[i + 1] == 0 && pData[i + 2] == 1 && (pData[i + 3] & 0xF0) == 0x20) {
            CBitReader br(pData + i + 4, dwLen - i - 4);
            // The first match decides: if its header is refused, no later start code is tried.
            return ParseVol(br, pwWidth, pwHeight);
        }
    }
    return false;
}

}  // namespace qdxvdec
