// RTP/JPEG payloads into the header rebuilding, with exactly the promised room in front of the
// payload and guard bytes in front of that, which must survive.
#include <cstdint>
#include <cstring>
#include <vector>

#include "readers/rtp_jpeg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    constexpr size_t kGuard = 32;
    std::vector<BYTE> buf(kGuard + kRtpJpegRoomBefore, 0xA5);
    buf.insert(buf.end(), pData, pData + nSize);
    int32_t nOffset = 0;
    BYTE* pPayload = buf.data() + kGuard + kRtpJpegRoomBefore;
    if (ParseRtpJpegHeader(pPayload, static_cast<DWORD>(nSize), &nOffset) == 1) {
        if (nOffset < -static_cast<int32_t>(kRtpJpegRoomBefore) || nOffset > static_cast<int32_t>(nSize))
            __builtin_trap();
    }
    for (size_t i = 0; i < kGuard; ++i) {
        if (buf[i] != 0xA5) __builtin_trap();
    }
    return 0;
}
