// Coded JPEG frames as a recording or a device delivers them, through the whole JPEG picture
// path into a sample-sized buffer. The first byte picks the selector and the flag bits.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "codec/jpeg_decoder.h"
#include "platform/jpeg/ijl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    if (nSize < 1) {
        return 0;
    }
    static uint8_t* s_pOut = static_cast<uint8_t*>(std::malloc(kJpegOutputBytes));
    const uint8_t bControl = pData[0];
    const DWORD dwSelector = bControl & 0x03;  // 0, 1, 2 and 3 (planar without conversion)
    const BYTE bFlags = static_cast<BYTE>((bControl >> 2) & 0x0F);
    // A buffer smaller than the sample now and then, so the capacity check meets odd limits.
    const DWORD dwCapacity = (bControl & 0x80) ? kJpegOutputBytes / 7 : kJpegOutputBytes;
    CJpegDecoder decoder;
    WORD w = 0, h = 0;
    decoder.DecodeJpegFrame(dwSelector, pData + 1, static_cast<DWORD>(nSize - 1), s_pOut, &w, &h, bFlags, dwCapacity);
    return 0;
}
