// Audio frames as a file or a device may hand them over: any codec, any length, any sample
// buffer size. The input is a run of records: codec selector (1 byte), sample buffer size
// (2 bytes, little-endian), frame length (2 bytes), then up to that many frame bytes. One G.726
// decoder serves the whole run, as the pin's does. Every output buffer is exactly its size on the
// heap, so AddressSanitizer sees a write past it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/audio_adpcm.h"
#include "codec/audio_g711.h"
#include "codec/audio_g726.h"
#include "support/log.h"

namespace {
void Require(bool b) {
    if (!b) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    g_bLogEnable = 0;  // the cut lines would flood the run
    CG726Decoder g726;
    size_t pos = 0;
    while (nSize - pos >= 5) {
        const uint8_t bSelect = pData[pos];
        const DWORD cbOut = pData[pos + 1] | (pData[pos + 2] << 8);
        DWORD dwFrameLen = pData[pos + 3] | (pData[pos + 4] << 8);
        pos += 5;
        if (dwFrameLen > nSize - pos) {
            dwFrameLen = static_cast<DWORD>(nSize - pos);
        }
        // The frame in its own block, so a read past its end is caught too.
        std::vector<BYTE> frame(pData + pos, pData + pos + dwFrameLen);
        pos += dwFrameLen;
        BYTE* pOut = static_cast<BYTE*>(std::malloc(cbOut == 0 ? 1 : cbOut));
        if (pOut == nullptr) {
            return 0;
        }
        DWORD dwOutLen = 0;
        switch (bSelect & 7) {
            case 0:
                dwOutLen = ConvertImaAdpcmFrame(frame.data(), dwFrameLen, pOut, cbOut);
                Require(dwOutLen <= cbOut && dwOutLen % 4 == 0);
                break;
            case 1:
                dwOutLen = ConvertMuLawFrame(frame.data(), dwFrameLen, pOut, cbOut);
                Require(dwOutLen == (dwFrameLen < cbOut ? dwFrameLen : cbOut));
                break;
            case 2:
                dwOutLen = ConvertPcm8Frame(frame.data(), dwFrameLen, pOut, cbOut);
                Require(dwOutLen == (dwFrameLen < cbOut ? dwFrameLen : cbOut));
                break;
            case 3:
                dwOutLen = g726.ConvertFrame(frame.data(), dwFrameLen, pOut, cbOut);
                Require(dwOutLen <= cbOut && dwOutLen % 2 == 0);
                break;
            case 4: {
                // The decoders' own entry points with a capacity in samples from the record.
                const INT nCapacity = static_cast<INT>(cbOut / 2);
                const INT nStepIndex = dwFrameLen > 0 ? frame[0] : 0;
                const INT r = ImaAdpcmDecode(static_cast<INT>(dwFrameLen), frame.data(), reinterpret_cast<SHORT*>(pOut),
                                             nCapacity, nStepIndex, -32768);
                Require(r == 0 || r == -1);
                break;
            }
            case 5: {
                const INT nCapacity = static_cast<INT>(cbOut / 2);
                const INT n = g726.DecodeG726(frame.data(), static_cast<INT>(dwFrameLen),
                                              reinterpret_cast<SHORT*>(pOut), nCapacity);
                Require(n == -1 || n == static_cast<INT>(dwFrameLen * 8 / 3));
                break;
            }
            default: {
                ImaAdpcmState st{static_cast<INT>(cbOut) - 300, static_cast<INT>(cbOut) * 3 - 100000};
                for (BYTE b : frame) {
                    // Codes 16..31 are refused and leave the state as it was.
                    const INT nCode = b & 0x1F;
                    const INT v = ImaAdpcmDecodeSample(nCode, &st);
                    Require(v >= -32768 && v <= 32767);
                    Require(nCode > 15 || (st.nStepIndex >= 0 && st.nStepIndex <= 88));
                }
                break;
            }
        }
        std::free(pOut);
    }
    return 0;
}
