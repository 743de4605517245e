// Frames from recorded files and devices reach the decoders unchecked. The input is a header
// byte pair and a run of frames, each behind a 16-bit little-endian length:
//   byte 0: colour space (low 2 bits), flag byte bits (next 4), fresh decoder request (bit 6)
//   byte 1: output capacity in 8 KiB units (0: the sample buffer's size)
// Every frame is decoded in turn on one decoder and probed for its size.
#include <cstddef>
#include <cstdint>
#include <vector>

#if defined(QDX_FUZZ_MPEG4)
#include "platform/mpeg4/mpeg4_dec.h"
using Decoder = CMPEG4Ipp5Dec;
#else
#include "platform/h264/h264_dec.h"
using Decoder = CH264Ipp5Dec;
#endif

namespace {

int Probe(Decoder* d, const uint8_t* p, DWORD n, WORD* w, WORD* h) {
#if defined(QDX_FUZZ_MPEG4)
    return d->GetRes(p, n, w, h);
#else
    return d->GetInfo(p, n, w, h, nullptr);
#endif
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const int colorSpace = data[0] & 0x03;
    const BYTE flags = static_cast<BYTE>((data[0] >> 2) & 0x0F);
    const bool fresh = (data[0] & 0x40) != 0;
    const DWORD capacity = data[1] == 0 ? QDX_DEC_DEFAULT_CAPACITY : data[1] * 8192u;
    // Exactly the stated capacity, so AddressSanitizer sees any write past it.
    std::vector<uint8_t> out(capacity);

    Decoder* d = nullptr;
    if (Decoder::Create(&d) != QDX_DEC_OK) return 0;
    size_t at = 2;
    while (at + 2 <= size) {
        size_t n = data[at] | (static_cast<size_t>(data[at + 1]) << 8);
        at += 2;
        if (n > size - at) n = size - at;
        // A frame of its own allocation: reads past its end are caught as well.
        const std::vector<uint8_t> frame(data + at, data + at + n);
        at += n;
        WORD w = 0, h = 0;
        Probe(d, frame.data(), static_cast<DWORD>(frame.size()), &w, &h);
#if defined(QDX_FUZZ_MPEG4)
        if (fresh) d->m_bSizeValid = 0;
#else
        (void)fresh;
#endif
        const int r = d->QDX_Decoder(colorSpace, frame.data(), static_cast<DWORD>(frame.size()), out.data(), &w, &h,
                                     flags, capacity);
        if (r == QDX_DEC_OK && (w == 0 || h == 0)) __builtin_trap();
    }
    Decoder::Delete(&d);
    return 0;
}
