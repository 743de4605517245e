/*
 * Appends bytes that came early to the buffer and counter that the chosen kind of reader receives
 * into, so its next compose call finds them as held bytes.
 */
#include <cstring>

#include "readers/compose_common.h"
#include "readers/download_compose.h"

namespace {
// The sum is taken in 64 bits because a large dwLen could wrap a 32-bit one and pass the check. A
// refusal leaves buffer and count untouched.
int Append(BYTE* pBuf, DWORD* pdwHeld, const BYTE* pData, DWORD dwLen) {
    if (static_cast<uint64_t>(*pdwHeld) + dwLen > compose::kRecvCapacity) return 0;
    std::memcpy(pBuf + *pdwHeld, pData, dwLen);
    *pdwHeld += dwLen;
    return 1;
}
}  // namespace

int SeedDownloadStream(MediaDataHolder& holder, DownloadStream eKind, const BYTE* pData, DWORD dwLen) {
    MediaDataRec* m = holder.m_pMediaDataRec.get();
    VideoDataRec* v = holder.m_pVideoDataRec.get();
    if (m == nullptr || v == nullptr || (pData == nullptr && dwLen != 0)) return 0;
    if (dwLen == 0) return 1;
    switch (eKind) {
        case DownloadStream::kBrid: return compose::SeedBridBytes(*v, pData, dwLen);
        case DownloadStream::kFjel: return Append(m->baRecvArea, &m->dwRecvAreaPos, pData, dwLen);
        case DownloadStream::kGorm:
        case DownloadStream::kExtension: {
            // The record's counter is signed, so Append works on a DWORD copy; after a refusal the
            // same value is written back.
            DWORD dwHeld = static_cast<DWORD>(v->dwRecvPacketLen);
            const int n = Append(v->baRecvBuffer, &dwHeld, pData, dwLen);
            v->dwRecvPacketLen = static_cast<int32_t>(dwHeld);
            return n;
        }
    }
    return 0;
}
