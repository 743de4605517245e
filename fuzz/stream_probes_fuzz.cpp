// Device packets and recorded frames into every stream probe, at their exact size, and the RTP
// H.264 payload conversion with its room in front and nothing writable behind.
#include <cstdint>
#include <cstring>
#include <vector>

#include "readers/brid_probe.h"
#include "readers/h264_info.h"
#include "readers/h264_rtp_payload.h"
#include "readers/jpeg_info.h"
#include "readers/mpeg4_info.h"
#include "readers/mpeg4_user_data.h"
#include "readers/stream_probe.h"

// Runs the probes in turn over one copy of the input and drops their results, so they can fail a
// run only by crashing or through a sanitizer report. The payload conversion comes last and has
// its result checked. It works on bytes taken from the untouched input, so nothing a probe might
// do to its copy reaches it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    const std::vector<BYTE> in(pData, pData + nSize);
    const DWORD n = static_cast<DWORD>(nSize);
    std::vector<BYTE> b(in);
    DWORD a = 0, c = 0, ms = 0, word = 0, off = 0;
    WORD w = 0, h = 0;
    BYTE k = 0, t = 0, v = 0;
    SYSTEMTIME st{};
    QDXBrid_GetFrameLen(b.data(), n, &a, &c, &k);
    QDXBrid_GetTimestamp(b.data(), n, &a, &st);
    QDX_GetJPEGInfo(1, b.data(), n, &a, &w, &h);
    QDX_GetJPEGInfo(1, b.data(), n, &a, nullptr, nullptr);
    QDX_GetJPEGInfo(2, b.data(), n, nullptr, &w, &h);
    QDX_GetMP4Info(b.data(), n, &w, &h, &t, &v);
    QDX_GetMP4Info(b.data(), n, &w, &h, nullptr, nullptr);
    GetMpeg4UserDataInfo(b.data(), n, &w, &h, &t, &a, &v, &st, &ms);
    GetMpeg4VopType(b.data(), n, &t);
    GetH264FrameType(b.data(), n, &t);
    {
        // Built anew for each input so no state carries over between runs; the second call sees
        // whatever the first left in it.
        H264FrameProbe probe;
        probe.GetH264Info(b.data(), n, &w, &h, &t, &v);
        probe.GetH264InfoAndTime(b.data(), n, &w, &h, &t, &a, &v, &st, &ms, &word, &off);
    }
    std::vector<BYTE> rtp(kH264RtpRoomBefore);
    rtp.insert(rtp.end(), in.begin(), in.end());
    // Passed by address because the conversion may move the start, including back into the room in
    // front.
    BYTE* p = rtp.data() + kH264RtpRoomBefore;
    int nAdjust = 0;
    BYTE bStart = 0, bEnd = 0;
    if (ParserH264RTPPayload(&p, n, &nAdjust, &bStart, &bEnd) == 1) {
        // The converted piece lies inside the buffer.
        const long nLen = static_cast<long>(n) - nAdjust;
        // nAdjust is what the conversion took off the length: with n = 100, an nAdjust of 2 leaves
        // 98 bytes and -4 gives 104.
        if (p < rtp.data() || nLen < 0 || p + nLen > rtp.data() + rtp.size()) __builtin_trap();
    }
    return 0;
}
