// A device's live stream into a receive step of the live readers, through a socket pair: the
// HTTP session and CGI readers' video and audio steps behind their stream headers, and the Tarn
// live reader's RTP (own socket, and video with audio on one), HTTP and Video.cgi steps. The
// first byte picks the step and its settings; the input goes in two writes (the second byte
// picks the split), the step is called while its socket is readable, and after the device
// closes until it reports the end.
#include <cstdint>
#include <memory>

#include "fuzz/socket_feed.h"
#include "platform/test_hooks.h"
#include "platform/winsock.h"
#include "readers/http_readers.h"
#include "readers/tarn_readers.h"
#include "support/log.h"
#include "tests/readers/socket_pair.h"

namespace {

using fuzzfeed::Readable;
using fuzzfeed::Write;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    static const bool s_bSetUp = [] {
        g_bLogEnable = 0;
        platform::SetWaitScale(1, 5000);
        return true;
    }();
    (void)s_bSetUp;
    if (nSize < 3 || nSize > 300000) return 0;
    const uint8_t bPick = pData[0];
    const int nKind = bPick & 0x07;
    std::unique_ptr<LiveReader> pReader;
    if (nKind == 0)
        pReader = std::make_unique<HttpSessionReader>();
    else if (nKind == 1)
        pReader = std::make_unique<HttpCgiReader>();
    else
        pReader = std::make_unique<QDXTarnLiveReader>();
    if (pReader->Init() != 1) return 0;
    MediaDataHolder* h = pReader->m_pHolder.get();
    if (h->AllocVideoDataRec() != 1 || h->AllocAudioDataRec() != 1) return 0;
    MediaDataRec& m = *h->m_pMediaDataRec;
    uint32_t hReader = 0, hWriter = 0;
    if (!qdxtest::MakeSocketPair(&hReader, &hWriter)) return 0;
    const bool bAudio = (bPick & 0x08) != 0;
    static const WORD kCodes[4] = {1, 2, 14, 16};
    m.wProductCode = kCodes[bPick >> 4 & 0x03];
    m.bNewHeader = (bPick >> 6) & 1;
    m.bStreamFormat = static_cast<BYTE>((bPick >> 4) % 3);
    m.bStreamMode = 1;
    m.bTransportProtocol = nKind == 5 || nKind == 6 ? 0 : 1;
    SOCKET& hStream = bAudio && (nKind <= 1 || nKind == 3) ? m.hAudioSocket : m.hVideoSocket;
    hStream = hReader;
    auto step = [&]() -> int {
        switch (nKind) {
            case 0:
            case 1: return bAudio ? pReader->ComposeAudioFrame(h) : pReader->ComposeImageFrame(h);
            case 3: return bAudio ? pReader->ComposeAudioFrame(h) : pReader->ComposeImageFrame(h);
            case 4: return pReader->ComposeRtspTcpFrame(h);
            case 6: return pReader->ComposeCgiStreamFrame(h, 1);
            default: return pReader->ComposeImageFrame(h);
        }
    };
    auto pump = [&](bool bClosed) {
        for (int i = 0; i < 20000 && hStream != 0 && (bClosed || Readable(hStream)); ++i) {
            const int n = step();
            if (m.bVideoFrameReady && m.dwImageStrmLen > QDX_VIDEO_FRAME_BUFFER) __builtin_trap();
            if (m.bAudioFrameReady && m.dwAudioStrmLen > QDX_AUDIO_FRAME_BUFFER) __builtin_trap();
            if (n != 1) break;
        }
    };
    const size_t nSplit = (nSize - 2) * pData[1] / 255;
    Write(hWriter, pData + 2, nSplit);
    pump(false);
    Write(hWriter, pData + 2 + nSplit, nSize - 2 - nSplit);
    pump(false);
    closesocket(hWriter);
    pump(true);
    return 0;
}
