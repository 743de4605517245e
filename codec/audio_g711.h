// The devices' 8-bit sound: G.711 mu-law (codec 6) expanded to 8-bit unsigned PCM through one
// table, and 8-bit unsigned PCM (codec 7) passed through; both mono at 8,000 Hz.
#pragma once

#include "platform/win_types.h"

namespace g711_detail {
// ITU-T G.711 Table 2 (mu-law): the linear value of a code in the 16-bit scale. The code is
// transmitted complemented; bit 7 is the sign (set = negative), bits 4..6 the segment, bits
// 0..3 the step within it; magnitude = ((step x 8 + 132) << segment) - 132.
constexpr INT MuLawToLinear16(BYTE bCode) {
    const unsigned c = static_cast<BYTE>(~bCode);
    const INT nMagnitude = ((static_cast<INT>(c & 0x0F) * 8 + 132) << ((c >> 4) & 7)) - 132;
    return (c & 0x80) ? -nMagnitude : nMagnitude;
}

struct MuLawTable {
    BYTE ab[256];
};

// 8-bit unsigned PCM of every code: 128 + v / 256, the division truncating toward zero as the
// devices' own table does (3 for code 0, 253 for code 128, 128 for codes 127 and 255).
constexpr MuLawTable MakeMuLawToPcm8() {
    MuLawTable t{};
    for (int c = 0; c < 256; ++c) {
        t.ab[c] = static_cast<BYTE>(128 + MuLawToLinear16(static_cast<BYTE>(c)) / 256);
    }
    return t;
}
inline constexpr MuLawTable kMuLawToPcm8 = MakeMuLawToPcm8();
}  // namespace g711_detail

// Indexed by the mu-law byte, gives 8-bit unsigned PCM.
inline constexpr const BYTE (&MuLawToPcm8)[256] = g711_detail::kMuLawToPcm8.ab;

// Converts one codec-6 frame byte for byte into pOut (cbOut bytes) and returns the data length,
// dwFrameLen; a longer frame is cut to cbOut with a log line.
DWORD ConvertMuLawFrame(const BYTE* pFrame, DWORD dwFrameLen, BYTE* pOut, DWORD cbOut);

// Copies one codec-7 frame (already 8-bit unsigned PCM) into pOut (cbOut bytes) and returns the
// data length, dwFrameLen; a longer frame is cut to cbOut with a log line.
DWORD ConvertPcm8Frame(const BYTE* pFrame, DWORD dwFrameLen, BYTE* pOut, DWORD cbOut);
