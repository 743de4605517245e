/*
 * Turns 8-bit sound frames into 8-bit unsigned PCM, by table lookup or plain copy, after one
 * shared helper has limited the length to the output buffer.
 */
#include "codec/audio_g711.h"

#include <cstring>

#include "support/log.h"

namespace {

// Code 0 complements to 0xFF: -(((15 x 8 + 132) << 7) - 132) = -32124, and 128 - 125 = 3.
static_assert(MuLawToPcm8[0] == 3 && MuLawToPcm8[128] == 253);
static_assert(MuLawToPcm8[127] == 128 && MuLawToPcm8[255] == 128);

// The bytes of a frame that fit the sample buffer; a device or file may send more.
DWORD FitFrame(const char* szCodec, DWORD dwFrameLen, DWORD cbOut) {
    if (dwFrameLen <= cbOut) {
        return dwFrameLen;
    }
    WriteLog("??#%d QDXPB: %s frame of %u bytes cut to fit the %u-byte sample. \n", __LINE__, szCodec, dwFrameLen,
             cbOut);
    return cbOut;
}

}  // namespace

DWORD ConvertMuLawFrame(const BYTE* pFrame, DWORD dwFrameLen, BYTE* pOut, DWORD cbOut) {
    if (pFrame == nullptr || pOut == nullptr) {
        return 0;
    }
    const DWORD dwLen = FitFrame("mu-law", dwFrameLen, cbOut);
    for (DWORD i = 0; i < dwLen; ++i) {
        pOut[i] = MuLawToPcm8[pFrame[i]];
    }
    return dwLen;
}

DWORD ConvertPcm8Frame(const BYTE* pFrame, DWORD dwFrameLen, BYTE* pOut, DWORD cbOut) {
    if (pFrame == nullptr || pOut == nullptr) {
        return 0;
    }
    const DWORD dwLen = FitFrame("PCM", dwFrameLen, cbOut);
    // memmove keeps the copy correct even if the two buffers overlap.
    std::memmove(pOut, pFrame, dwLen);
    return dwLen;
}
