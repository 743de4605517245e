// A device's data connection into one download composer: the input goes through a socket pair
// in two writes (the first byte picks where it is split), the composer is called as the
// download thread calls it, and after the device closes until it reports the end.
#include <cstdint>
#include <vector>

#include "device/media_data_holder.h"
#include "fuzz/socket_feed.h"
#include "platform/test_hooks.h"
#include "platform/winsock.h"
#include "readers/download_compose.h"
#include "support/log.h"
#include "tests/readers/socket_pair.h"

namespace {

int Compose(SessionDataHolder& holder) {
#if QDX_FUZZ_COMPOSE == 0
    return ComposeBridFrame(holder);
#elif QDX_FUZZ_COMPOSE == 1
    return ComposeHaskBlockFrame(holder);
#elif QDX_FUZZ_COMPOSE == 2
    return ComposeFjelFrame(holder);
#elif QDX_FUZZ_COMPOSE == 3
    return ComposeGormFrame(holder);
#else
    return ComposeExtensionFrame(holder);
#endif
}

using fuzzfeed::Readable;
using fuzzfeed::Write;

// Calls while the socket is readable; a bound keeps a stuck composer from hanging the run.
void Pump(SessionDataHolder& holder, int nMaxCalls) {
    MediaDataRec& m = *holder.m_pMediaDataRec;
    for (int i = 0; i < nMaxCalls && !m.bStreamStop && m.hVideoSocket != 0 && Readable(m.hVideoSocket); ++i) {
        Compose(holder);
        if (m.bVideoFrameReady && m.bAudioFrameReady) __builtin_trap();  // one frame a call
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    static const bool s_bSetUp = [] {
        g_bLogEnable = 0;
        // The composers' 5 s waits for a missing byte cost a millisecond here.
        platform::SetWaitScale(1, 5000);
        return true;
    }();
    (void)s_bSetUp;
    if (nSize < 1 || nSize > 200000) return 0;
    SessionDataHolder holder;
    if (holder.Alloc() != 1 || holder.AllocVideoDataRec() != 1 || holder.AllocAudioDataRec() != 1) return 0;
    uint32_t hReader = 0, hWriter = 0;
    if (!qdxtest::MakeSocketPair(&hReader, &hWriter)) return 0;
    u_long nonBlocking = 1;
    ioctlsocket(hReader, FIONBIO, &nonBlocking);
    MediaDataRec& m = *holder.m_pMediaDataRec;
    m.hVideoSocket = hReader;
    m.bStreamFormat = static_cast<BYTE>(pData[0] & 0x03);
    m.wProductCode = (pData[0] & 0x04) ? 39 : 0;
    const size_t nSplit = (nSize - 1) * (pData[0] >> 3) / 31;
    Write(hWriter, pData + 1, nSplit);
    Pump(holder, 10000);
    Write(hWriter, pData + 1 + nSplit, nSize - 1 - nSplit);
    closesocket(hWriter);
    Pump(holder, 100000);
    // Once the device has closed, every composer must come to the end of what it holds.
    if (!m.bStreamStop) __builtin_trap();
    return 0;
}
