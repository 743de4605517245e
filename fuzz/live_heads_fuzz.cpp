// The live readers' packet-head parsers on device bytes: the "$" interleave head, the RTP head
// (over TCP and UDP, video and audio, each stream format), and the new and old stream headers
// of the HTTP devices for a product code of each family. The first byte picks the parser and
// its settings; the rest is the packet, in a block of exactly its size.
#include <cstdint>
#include <memory>
#include <vector>

#include "readers/rtp_packet.h"
#include "readers/stream_header.h"
#include "support/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    static const bool s_bSetUp = [] {
        g_bLogEnable = 0;
        return true;
    }();
    (void)s_bSetUp;
    if (nSize < 2) return 0;
    const uint8_t bPick = pData[0];
    const std::vector<BYTE> packet(pData + 1, pData + nSize);
    const DWORD dwLen = static_cast<DWORD>(packet.size());
    static const WORD kCodes[8] = {1, 2, 7, 14, 16, 3, 39, 0};
    auto r = std::make_unique<MediaDataRec>();
    r->bStreamMode = bPick >> 3 & 0x03;
    r->bStreamFormat = bPick >> 5 & 0x03;
    switch (bPick & 0x07) {
        case 0: {
            DWORD dwOut = 0;
            const int n = ParseInterleaveHead(packet.data(), dwLen, r.get(), &dwOut);
            if (n == 1 && (dwOut == 0 || (r->bFrameStream == kStreamSkip && dwOut > dwLen))) __builtin_trap();
            break;
        }
        case 1:
        case 2: {
            r->bUdpTransport = (bPick & 0x07) == 2 ? 1 : 0;
            const int n = ParseRtpPacketHead(packet.data(), dwLen, r.get(), bPick >> 7 ? kStreamVideo : kStreamAudio);
            // A head that was taken lies within its packet.
            if (n == 1 && r->bFrameStream != kStreamSkip && r->wReplyHeadLen > r->dwReplyTotalLen) __builtin_trap();
            break;
        }
        case 3: {
            StreamHeaderValues h{};
            if (ParseOldStreamHeader(packet.data(), dwLen, &h) == 1 &&
                (h.dwHeaderLen > dwLen || h.dwTotalLen != h.dwHeaderLen + h.dwPayloadLen))
                __builtin_trap();
            break;
        }
        default: {
            StreamHeaderValues h{};
            const WORD wCode = kCodes[(bPick >> 3) & 0x07];
            if (ParseNewStreamHeader(packet.data(), dwLen, wCode, &h) == 1) {
                if (h.dwHeaderLen > dwLen) __builtin_trap();
                if (h.dwTotalLen != 0 && h.dwTotalLen != h.dwHeaderLen + h.dwPayloadLen) __builtin_trap();
                ApplyStreamHeader(h, r.get());
            }
            break;
        }
    }
    return 0;
}
