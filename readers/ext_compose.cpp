// _DWReader: packets led by a run of extension records that names the payload's length and
// codec, assembled in baRecvBuffer.
#include <cstring>

#include "readers/compose_common.h"
#include "readers/download_compose.h"
#include "readers/extension_record.h"
#include "readers/h264_info.h"
#include "readers/jpeg_info.h"
#include "readers/mpeg4_info.h"
#include "support/log.h"

namespace {

using namespace compose;

constexpr DWORD kParseThreshold = 256;

// The packet starts of this stream: 00 00 00 01 and one more byte, 00 00 01 B2, or the first
// record mark itself. The bytes in front of the first mark.
DWORD StartLen(DWORD w) {
    if (w == 0x00000001u) return 5;
    if (w == 0x000001B2u) return 4;
    return 0;
}
bool IsPacketStart(DWORD w) {
    return w == 0x00000001u || w == 0x000001B2u || (w >> 16) == 0xFFFEu;
}

int LogError(MediaDataRec& m) {
    WriteLog("???#%d QDX CH%d: _DWReader.ComposeImageFrame(), error. \n", __LINE__, Channel(m));
    return -1;
}

// Drops the packet start at the front (at least its mark) so the next scan looks behind it.
void DropPacketStart(VideoDataRec& v, DWORD dwStart) {
    v.bHeadFound = 0;
    DWORD dwHeld = Held(v);
    DropFront(v.baRecvBuffer, &dwHeld, dwStart > 2 ? dwStart : 2);
    SetHeld(v, dwHeld);
}

// The codec byte of a payload whose records named none.
DWORD CodecOfPayload(const BYTE* p, DWORD dwLen) {
    if (dwLen >= 5 && p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1 && p[4] == 0x1F) return 8;
    if (dwLen >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 1 && ((p[3] >> 4) == 0x0 || (p[3] >> 4) == 0xB)) return 1;
    if (dwLen >= 2 && p[0] == 0xFF && p[1] == 0xD8) return 2;
    return 0;
}

// Step 7.2-7.3: the probe of the payload by its codec. false when the probe failed.
bool ProbePayload(MediaDataRec& m, DWORD dwCodec, const BYTE* pPayload, DWORD dwLen) {
    switch (dwCodec) {
        case 8: {
            H264FrameProbe* pProbe = ChannelH264Probe(m);
            if (pProbe == nullptr || pProbe->GetH264Info(pPayload, dwLen, &m.wFrameWidth, &m.wFrameHeight,
                                                         &m.bFrameType, &m.bFrameStream) <= 0)
                return false;
            m.bStreamFormat = 2;
            return true;
        }
        case 1: {
            BYTE bType = 0;
            if (!QDX_GetMP4Info(pPayload, dwLen, &m.wFrameWidth, &m.wFrameHeight, &bType, &m.bFrameStream))
                return false;
            m.bFrameType = Mpeg4RecordFrameType(bType);
            m.bStreamFormat = 0;
            return true;
        }
        case 2:
            if (!QDX_GetJPEGInfo(2, pPayload, dwLen, nullptr, &m.wFrameWidth, &m.wFrameHeight)) return false;
            m.bFrameStream = 1;
            m.bStreamFormat = 1;
            return true;
        case 6:
        case 7:
        case 9:
            // Sound: no probe, and the packet is audio whatever came before it.
            m.bFrameStream = 0;
            return true;
        default:
            // Nothing to tell the payload by: it keeps the kind, size and type of the packet before.
            return true;
    }
}

// Steps 3, 4, 7 and 9 to 13. The head is walked until the whole packet is held, and the packet
// is then probed and completed in the same pass.
int Assemble(Records& r, bool bAfterReceive) {
    MediaDataRec& m = *r.m;
    VideoDataRec& v = *r.v;
    BYTE* buf = v.baRecvBuffer;
    const bool bClosed = m.bStreamClosed != 0;
    DWORD dwHeld = Held(v);
    if (!bClosed && dwHeld < kParseThreshold) return kNeedMore;
    const DWORD i = FindWord(buf, 0, dwHeld, IsPacketStart);
    if (i == dwHeld) {
        if (bClosed) {
            SetHeld(v, 0);
            return Drained(m);
        }
        LogError(m);
        KeepTail(buf, &dwHeld);
        SetHeld(v, dwHeld);
        return -1;
    }
    const DWORD s = StartLen((static_cast<DWORD>(buf[i]) << 24) | (static_cast<DWORD>(buf[i + 1]) << 16) |
                             (static_cast<DWORD>(buf[i + 2]) << 8) | buf[i + 3]);
    DropFront(buf, &dwHeld, i);
    SetHeld(v, dwHeld);
    if (!bClosed && dwHeld < kParseThreshold) {
        if (!bAfterReceive) return kNeedMore;
        if (!TopUp(m, buf, &dwHeld, kParseThreshold)) return 1;
        SetHeld(v, dwHeld);
    }
    if (dwHeld <= s) {
        if (!bClosed) return bAfterReceive ? 1 : kNeedMore;
        SetHeld(v, 0);
        return Drained(m);
    }
    RTPExState st;
    std::memset(&st, 0, sizeof(st));
    if (ParserRTPExHeadOverRTSP(buf + s, dwHeld - s, &st) != 1) {
        LogError(m);
        DropPacketStart(v, s);
        return -1;
    }
    if (st.dwPayloadLen == 0) {
        if (!bAfterReceive && !bClosed && dwHeld < kRecvCapacity) return kNeedMore;
        LogError(m);
        // Bytes that can no longer grow would be walked again and again.
        if (bClosed || dwHeld >= kRecvCapacity) DropPacketStart(v, s);
        return -1;
    }
    const uint64_t qwHead = static_cast<uint64_t>(s) + st.wExtHeaderLen;
    const uint64_t qwPacket = qwHead + static_cast<uint32_t>(st.dwPayloadLen);
    if (st.dwPayloadLen < 0 || static_cast<DWORD>(st.dwPayloadLen) >= QDX_VIDEO_FRAME_BUFFER ||
        qwPacket > kRecvCapacity) {
        LogOverflow(__LINE__, m, static_cast<DWORD>(st.dwPayloadLen));
        DropPacketStart(v, s);
        return 1;
    }
    if (qwPacket > dwHeld) {
        if (!bClosed) return kNeedMore;
        // The device closed in the middle of this packet.
        SetHeld(v, 0);
        return Drained(m);
    }
    const DWORD p = static_cast<DWORD>(qwHead);
    const DWORD dwPayload = static_cast<DWORD>(st.dwPayloadLen);
    m.stFrameTime = st.stTime;
    m.dwFrameOption = st.dwFrameTypeWord & 0x7F;
    m.bFrameKind = FrameKindFromTypeWord(st.dwFrameTypeWord, m.bFrameKind);
    DWORD dwCodec = st.dwStreamCodec;
    if (dwCodec == 0) dwCodec = CodecOfPayload(buf + p, dwPayload);
    if (!ProbePayload(m, dwCodec, buf + p, dwPayload)) {
        LogError(m);
        DropPacketStart(v, s);
        return -1;
    }
    TakeDateTimeValid(m);
    v.dwHeadLen = static_cast<int32_t>(p);
    v.dwPacketLen = static_cast<int32_t>(p + dwPayload);
    if (m.bFrameStream == 1) {
        m.dwImageStrmLen = dwPayload;
        m.dwImageCurrTimeStamp = st.dwTimeMs;
    } else {
        if (dwPayload >= QDX_AUDIO_FRAME_BUFFER) {
            LogOverflow(__LINE__, m, dwPayload);
            DropPacketStart(v, s);
            return 1;
        }
        m.wAudioDataOffset = 0;
        m.dwAudioStrmLen = dwPayload;
        m.dwAudioCurrTimeStamp = st.dwTimeMs;
    }
    v.bHeadFound = 1;
    return CompleteWholePacket(r, PacketRules{true, false, nullptr});
}

}  // namespace

int ComposeExtensionFrame(MediaDataHolder& holder) {
    Records r{};
    if (!Begin(holder, &r)) return 0;
    VideoDataRec& v = *r.v;
    return ComposeInPasses(
        r, RecvArea<int32_t>{v.baRecvBuffer, v.baRecvResideBuffer, &v.dwRecvPacketLen, &v.dwRecvResideLen},
        [&](bool bAfterReceive, DWORD) { return Assemble(r, bAfterReceive); },
        [&] {
            DWORD dwHeld = Held(v);
            KeepTail(v.baRecvBuffer, &dwHeld);
            SetHeld(v, dwHeld);
        });
}
