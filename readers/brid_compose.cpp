// QDXDWReader1 and QDXHaskDWReader: the BridPacket stream, byte pairs exchanged, raw or in blocks.
#include <cstring>

#include "readers/brid_probe.h"
#include "readers/compose_common.h"
#include "readers/download_compose.h"
#include "readers/h264_info.h"
#include "readers/jpeg_info.h"
#include "readers/mpeg4_info.h"
#include "readers/start_code.h"
#include "readers/stream_probe.h"
#include "support/byte_order.h"
#include "support/log.h"
#include "support/socket_api.h"

namespace {

using namespace compose;

// A packet is not parsed before this many bytes are held, so its head and the probes' scans
// lie in the buffer; after the device closed, what is held is parsed whatever its size.
constexpr DWORD kParseThreshold = 1024;
// The head fields every packet carries (length at 24-26, date-time at 27-31).
constexpr DWORD kMinPacketLen = 32;
constexpr DWORD kHeadShort = 32;
constexpr DWORD kHeadLong = 104;
constexpr DWORD kBlockHeadLen = 8;
constexpr int kOddByteWaitSec = 5;

// The dwCount received bytes at dwAt (the waiting byte first, when there is one) get their
// pairs exchanged; an odd last byte waits in the record for its partner. The bytes now held
// behind dwAt.
DWORD ExchangePairs(VideoDataRec& v, DWORD dwAt, DWORD dwCount) {
    const DWORD dwEven = dwCount & ~1u;
    v.bOddBytePending = (dwCount & 1) ? 1 : 0;
    if (v.bOddBytePending) v.bOddByte = v.baRecvBuffer[dwAt + dwEven];
    // The 8-byte steps may touch up to 7 bytes behind, which the buffer's spare bytes take.
    SwapBytes16(v.baRecvBuffer + dwAt, dwEven);
    return dwEven;
}

// Step 2 of QDXDWReader1: one receive of at most 2,000 bytes in all behind the bytes held.
Recv ReceivePiece(Records& r) {
    MediaDataRec& m = *r.m;
    VideoDataRec& v = *r.v;
    const DWORD dwHeld = static_cast<DWORD>(v.dwRecvPacketLen);
    const DWORD dwPending = v.bOddBytePending;
    if (dwHeld + dwPending >= kRecvCapacity) {
        LogOverflow(__LINE__, m, dwHeld);
        Fatal(m);
        return Recv::kFatal;
    }
    const DWORD dwRoom = RecvRoom(dwHeld);
    DWORD dwCap = dwRoom > dwPending ? dwRoom - dwPending : 1;
    if (dwHeld + dwPending + dwCap > kRecvCapacity) dwCap = kRecvCapacity - dwHeld - dwPending;
    if (dwPending) v.baRecvBuffer[dwHeld] = v.bOddByte;
    DWORD dwGot = 0;
    const Recv rr = ReceiveInto(m, v.baRecvBuffer + dwHeld + dwPending, dwCap, &dwGot);
    if (rr == Recv::kClosed && dwPending) {
        // The stream's last byte has no partner: it is taken as it came.
        v.bOddBytePending = 0;
        v.dwRecvPacketLen += 1;
    }
    if (rr != Recv::kBytes) return rr;
    DWORD dwCount = dwPending + dwGot;
    if ((dwCount & 1) && dwHeld + dwCount < kRecvCapacity) {
        // The devices' own readers wait for the partner of an odd byte; when it does not come
        // the byte waits in the record instead of being lost.
        SocketAPI api;
        dwCount += static_cast<DWORD>(api.RecvWithTimeout(
            m.hVideoSocket, reinterpret_cast<char*>(v.baRecvBuffer + dwHeld + dwCount), 1, kOddByteWaitSec));
    }
    v.dwRecvPacketLen += static_cast<int32_t>(ExchangePairs(v, dwHeld, dwCount));
    return Recv::kBytes;
}

// Step 3 of QDXHaskDWReader: the block head (gathered across calls), the block's bytes, the
// pair exchange of the whole block, then as much of it as fits behind the bytes held.
Recv ReceiveBlock(Records& r, DownloadRequestRec& b) {
    MediaDataRec& m = *r.m;
    VideoDataRec& v = *r.v;
    BYTE* pArea = m.baRecvArea;
    if (m.dwRecvAreaPos == 0) {
        DWORD dwGot = 0;
        if (!b.bBlockPending) {
            const Recv rr = ReceiveInto(m, pArea + b.dwBlockRecvLen, kBlockHeadLen - b.dwBlockRecvLen, &dwGot);
            if (rr != Recv::kBytes) return rr;
            b.dwBlockRecvLen += dwGot;
            if (b.dwBlockRecvLen < kBlockHeadLen) return Recv::kNone;
            b.dwBlockLen = LittleLong(pArea);
            b.bBlockPending = 1;
            b.dwBlockRecvLen = 0;
            // A length beyond the area is not a block stream (an HTTP reply read as a head
            // gives over a gigabyte): the blocks cannot be found again.
            if (b.dwBlockLen > kRecvCapacity) {
                LogOverflow(__LINE__, m, b.dwBlockLen);
                Fatal(m);
                return Recv::kFatal;
            }
        }
        if (b.dwBlockRecvLen < b.dwBlockLen) {
            const Recv rr = ReceiveInto(m, pArea + b.dwBlockRecvLen, b.dwBlockLen - b.dwBlockRecvLen, &dwGot);
            if (rr != Recv::kBytes) return rr;
            b.dwBlockRecvLen += dwGot;
            if (b.dwBlockRecvLen < b.dwBlockLen) return Recv::kNone;
        }
        b.bBlockPending = 0;
        b.dwBlockRecvLen = 0;
        const DWORD dwEven = b.dwBlockLen & ~1u;
        const BYTE bLast = b.dwBlockLen != 0 ? pArea[b.dwBlockLen - 1] : 0;
        SwapBytes16(pArea, dwEven);
        if (b.dwBlockLen & 1) pArea[b.dwBlockLen - 1] = bLast;  // no partner inside the block
        m.dwRecvAreaPos = b.dwBlockLen;
        if (m.dwRecvAreaPos == 0) return Recv::kNone;
    }
    const DWORD dwHeld = static_cast<DWORD>(v.dwRecvPacketLen);
    const DWORD dwFree = kRecvCapacity - dwHeld;
    const DWORD dwTake = m.dwRecvAreaPos < dwFree ? m.dwRecvAreaPos : dwFree;
    if (dwTake == 0) {
        LogOverflow(__LINE__, m, dwHeld);
        Fatal(m);
        return Recv::kFatal;
    }
    std::memcpy(v.baRecvBuffer + dwHeld, pArea, dwTake);
    m.dwRecvAreaPos -= dwTake;
    if (m.dwRecvAreaPos > 0) std::memmove(pArea, pArea + dwTake, m.dwRecvAreaPos);
    v.dwRecvPacketLen += static_cast<int32_t>(dwTake);
    return Recv::kBytes;
}

// Drops the start code at the front so the next scan finds the packet behind it; 1.
int DropPacketStart(VideoDataRec& v) {
    DWORD dwHeld = static_cast<DWORD>(v.dwRecvPacketLen);
    DropFront(v.baRecvBuffer, &dwHeld, 4);
    v.dwRecvPacketLen = static_cast<int32_t>(dwHeld);
    return 1;
}

// Step 6: the head of the packet at the front. 1 parsed; 0 fatal; -2 the packet was dropped.
int ParseHead(Records& r, bool bVideo) {
    MediaDataRec& m = *r.m;
    VideoDataRec& v = *r.v;
    const BYTE* buf = v.baRecvBuffer;
    const DWORD dwHeld = static_cast<DWORD>(v.dwRecvPacketLen);
    const DWORD dwHead = bVideo ? ((buf[20] & 0x7F) == 0x53 ? kHeadLong : kHeadShort) : 0;
    DWORD dwLen = 0;
    if (!QDXBrid_GetFrameLen(buf, dwHeld, &dwLen, nullptr, nullptr)) {
        WriteLog("???#%d QDX CH%d: QDXBrid_GetFrameLen error. \n", __LINE__, Channel(m));
        return Fatal(m);
    }
    if (dwLen < kMinPacketLen) {
        // A packet shorter than its own head fields would be taken again and again.
        WriteLog("???#%d QDX CH%d: packet len is too small, dwPacketLen = %lu. \n", __LINE__, Channel(m),
                 static_cast<unsigned long>(dwLen));
        DropPacketStart(v);
        return -2;
    }
    const DWORD dwStrm = dwLen - dwHead;  // a length below the head wraps and is caught below
    const bool bOverflow = dwLen > QDX_VIDEO_FRAME_BUFFER ||
                           (bVideo ? dwStrm >= QDX_VIDEO_FRAME_BUFFER : dwStrm >= QDX_AUDIO_FRAME_BUFFER);
    if (bOverflow) {
        LogOverflow(__LINE__, m, dwStrm);
        DropPacketStart(v);
        return -2;
    }
    v.dwHeadLen = static_cast<int32_t>(dwHead);
    v.dwPacketLen = static_cast<int32_t>(dwLen);
    DWORD dwTime = 0;
    if (bVideo) {
        m.dwImageStrmLen = dwStrm;
        if (m.bStreamFormat == 1) {
            if (!QDX_GetJPEGInfo(1, buf, dwHeld, &dwTime, nullptr, nullptr)) {
                WriteLog("???#%d QDX CH%d: QDX_GetJPEGInfo error. \n", __LINE__, Channel(m));
                return Fatal(m);
            }
        } else {
            // The H.264 packets of these streams carry the same PES time as MPEG-4 ones.
            if (!QDXBrid_GetTimestamp(buf, dwHeld, &dwTime, &m.stFrameTime)) {
                WriteLog("???#%d QDX CH%d: QDXBrid_GetTimestamp error. \n", __LINE__, Channel(m));
                return Fatal(m);
            }
            TakeDateTimeValid(m);
        }
        m.dwImageCurrTimeStamp = dwTime / 90;
    } else {
        m.dwAudioStrmLen = dwStrm;
        if (!QDXBrid_GetTimestamp(buf, dwHeld, &dwTime, &m.stFrameTime)) {
            WriteLog("???#%d QDX CH%d: QDXBrid_GetTimestamp error. \n", __LINE__, Channel(m));
            return Fatal(m);
        }
        TakeDateTimeValid(m);
        m.dwAudioCurrTimeStamp = dwTime / 90;
    }
    return 1;
}

// Size and frame type of a video payload that begins a frame, by the stream's format. 1; 0 fatal.
int ProbeVideoPayload(MediaDataRec& m, const BYTE* pPayload, DWORD dwLen) {
    if (m.bStreamFormat == 1) {
        // Every JPEG picture stands alone; its size comes from its own start of frame.
        if (!QDX_GetJPEGInfo(2, pPayload, dwLen, nullptr, &m.wFrameWidth, &m.wFrameHeight)) {
            WriteLog("???#%d QDX CH%d: QDX_GetJPEGInfo error. \n", __LINE__, Channel(m));
            return Fatal(m);
        }
        m.bFrameType = 1;
        return 1;
    }
    if (m.bStreamFormat == 2) {
        H264FrameProbe* pProbe = ChannelH264Probe(m);
        if (pProbe == nullptr ||
            pProbe->GetH264Info(pPayload, dwLen, &m.wFrameWidth, &m.wFrameHeight, &m.bFrameType, nullptr) <= 0) {
            WriteLog("???#%d QDX CH%d: GetH264Info error. \n", __LINE__, Channel(m));
            return Fatal(m);
        }
        return 1;
    }
    if (!QDX_GetMP4Info(pPayload, dwLen, &m.wFrameWidth, &m.wFrameHeight, nullptr, nullptr)) {
        WriteLog("???#%d QDX CH%d: QDX_GetMP4Info error. \n", __LINE__, Channel(m));
        return Fatal(m);
    }
    m.bFrameType = GetLongFromBytePtr(pPayload) == 0x100 ? 1 : 2;
    return 1;
}

// Steps 4 to 9 over the bytes held. kNeedMore when the packet at the front is not whole yet.
int Assemble(Records& r) {
    MediaDataRec& m = *r.m;
    VideoDataRec& v = *r.v;
    BYTE* buf = v.baRecvBuffer;
    DWORD dwHeld = static_cast<DWORD>(v.dwRecvPacketLen);
    const bool bClosed = m.bStreamClosed != 0;
    if (!bClosed && dwHeld < kParseThreshold) return kNeedMore;
    if (!v.bHeadFound) {
        const DWORD i = FindWord(buf, 0, dwHeld, [](DWORD w) {
            const DWORD s = w & 0xFFFFFFF0u;
            return s == 0x1E0u || s == 0x1D0u || s == 0x1C0u;
        });
        if (i == dwHeld) {
            if (bClosed) {
                v.dwRecvPacketLen = 0;
                return Drained(m);
            }
            WriteLog("???#%d QDX CH%d: QDXDWReader1.ComposeImageFrame(), error. \n", __LINE__, Channel(m));
            KeepTail(buf, &dwHeld);
            v.dwRecvPacketLen = static_cast<int32_t>(dwHeld);
            return -1;
        }
        const bool bVideo = (buf[i + 3] & 0xF0) != 0xC0;
        DropFront(buf, &dwHeld, i);
        v.dwRecvPacketLen = static_cast<int32_t>(dwHeld);
        m.bFrameStream = bVideo ? 1 : 0;
        // A start found late: its head is parsed once enough of the packet is held.
        if (dwHeld < (bClosed ? kMinPacketLen : kParseThreshold)) {
            if (!bClosed) return kNeedMore;
            v.dwRecvPacketLen = 0;
            return Drained(m);
        }
        const int nHead = ParseHead(r, bVideo);
        if (nHead == 0) return 0;
        if (nHead < 0) return 1;
        v.bHeadFound = 1;
    }
    if (dwHeld < static_cast<DWORD>(v.dwPacketLen)) {
        if (!bClosed) return kNeedMore;
        // The device closed in the middle of this packet.
        v.dwRecvPacketLen = 0;
        v.bHeadFound = 0;
        return Drained(m);
    }
    // Steps 7 to 9: an audio packet is its own frame; a video payload that begins a frame gets
    // its size and type from the picture itself.
    return CompleteWholePacket(r, PacketRules{false, false, ProbeVideoPayload});
}

int ComposeBrid(MediaDataHolder& holder, DownloadRequestRec* pBlocks, bool bBlocks) {
    Records r{};
    if (!Begin(holder, &r)) return 0;
    if (bBlocks && pBlocks == nullptr) {
        WriteLog("???#%d QDX CH%d: pDownloadRequestRec == NULL. \n", __LINE__, Channel(*r.m));
        return Fatal(*r.m);
    }
    VideoDataRec& v = *r.v;
    if (v.dwRecvResideLen > 0) {
        // The bytes behind the last packet come back to the front of the receive buffer.
        std::memcpy(v.baRecvBuffer, v.baRecvResideBuffer, static_cast<size_t>(v.dwRecvResideLen));
        v.dwRecvPacketLen = v.dwRecvResideLen;
        v.dwRecvResideLen = 0;
    }
    int n = Assemble(r);
    if (n != kNeedMore) return n;
    const Recv rr = bBlocks ? ReceiveBlock(r, *pBlocks) : ReceivePiece(r);
    if (rr == Recv::kFatal) return 0;
    if (rr == Recv::kNone) return 1;
    n = Assemble(r);
    return n == kNeedMore ? 1 : n;
}

}  // namespace

int ComposeBridFrame(MediaDataHolder& holder) {
    return ComposeBrid(holder, nullptr, false);
}

int ComposeHaskBlockFrame(SessionDataHolder& holder) {
    return ComposeBrid(holder, holder.m_pDownloadRequest.get(), true);
}

namespace compose {
int SeedBridBytes(VideoDataRec& v, const BYTE* pData, DWORD dwLen) {
    const DWORD dwHeld = static_cast<DWORD>(v.dwRecvPacketLen);
    const DWORD dwPending = v.bOddBytePending;
    if (static_cast<uint64_t>(dwHeld) + dwPending + dwLen > kRecvCapacity) return 0;
    if (dwPending) v.baRecvBuffer[dwHeld] = v.bOddByte;
    std::memcpy(v.baRecvBuffer + dwHeld + dwPending, pData, dwLen);
    v.dwRecvPacketLen += static_cast<int32_t>(ExchangePairs(v, dwHeld, dwPending + dwLen));
    return 1;
}
}  // namespace compose
