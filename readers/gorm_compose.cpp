// QDXGormDWReader: H.264 packets led by the device's private units, assembled in baRecvBuffer.
#include <cstring>

#include "readers/compose_common.h"
#include "readers/download_compose.h"
#include "readers/extension_record.h"
#include "readers/h264_info.h"
#include "support/log.h"

namespace {

using namespace compose;

constexpr DWORD kParseThreshold = 256;
constexpr DWORD kOpenLen = 0xFFFFFFFFu;  // a video packet whose end has not been held yet
constexpr DWORD kStartCode = 0x00000001u;

bool IsStartCode(DWORD w) {
    return w == kStartCode;
}

// The field is signed, so kOpenLen is stored as -1. The cast back makes it equal kOpenLen again
// and larger than a held count.
DWORD PacketLen(const VideoDataRec& v) {
    return static_cast<DWORD>(v.dwPacketLen);
}

// Forgets the parsed head only. The held bytes stay, so the next pass scans them again from the
// front.
void ResetPacket(VideoDataRec& v) {
    v.bHeadFound = 0;
    v.dwHeadLen = 0;
    v.dwPacketLen = 0;
}

// Without removing these 4 bytes the next scan would find the same start code at offset 0 and fail
// on it again.
void DropPacketStart(VideoDataRec& v) {
    ResetPacket(v);
    DWORD dwHeld = Held(v);
    DropFront(v.baRecvBuffer, &dwHeld, 4);
    SetHeld(v, dwHeld);
}

int LogError(MediaDataRec& m) {
    WriteLog("???#%d QDX CH%d: QDXGormDWReader.ComposeImageFrame(), error. \n", __LINE__, Channel(m));
    return -1;
}

// Step 6: the head of the packet at the front. 1 parsed; -1 or 1 as the call's result when it
// was not; 0 fatal; kNeedMore when more bytes may make it.
int ParseHead(MediaDataRec& m, VideoDataRec& v, bool bAfterReceive) {
    const bool bClosed = m.bStreamClosed != 0;
    const BYTE* buf = v.baRecvBuffer;
    const DWORD dwHeld = Held(v);
    H264FrameProbe* pProbe = ChannelH264Probe(m);
    if (pProbe == nullptr) {
        WriteLog("???#%d QDX CH%d: new H264FrameProbe error. \n", __LINE__, Channel(m));
        return Fatal(m);
    }
    // A packet without a frame-time record keeps the word 2: option 2, and bits 14-8 are 0, which
    // gives frame kind 3.
    DWORD dwAudio = 0, dwTime = 0, dwWord = 2, dwData = 0;
    const int r = pProbe->GetH264InfoAndTime(buf, dwHeld, &m.wFrameWidth, &m.wFrameHeight, &m.bFrameType, &dwAudio,
                                             &m.bFrameStream, &m.stFrameTime, &dwTime, &dwWord, &dwData);
    if (r <= 0) {
        // The probe also fails when the slice or the device record is not held completely, so
        // before a receive the packet waits instead of being dropped.
        if (!bAfterReceive && !bClosed && dwHeld < kRecvCapacity) return kNeedMore;
        LogError(m);
        DropPacketStart(v);
        return -1;
    }
    // One word carries both values: 0x0102 gives option 2 and kind code 1, which becomes
    // bFrameKind 2.
    m.dwFrameOption = dwWord & 0x7F;
    m.bFrameKind = FrameKindFromTypeWord(dwWord, m.bFrameKind);
    TakeDateTimeValid(m);
    v.dwHeadLen = 0;
    if (m.bFrameStream == 1) {
        // The search starts at r, behind the slice header, so the start codes of the packet's own
        // leading units do not end it.
        const DWORD j = FindWord(buf, static_cast<DWORD>(r), dwHeld, IsStartCode);
        const DWORD dwLen = j < dwHeld ? j : kOpenLen;
        v.dwPacketLen = static_cast<int32_t>(dwLen);
        m.dwImageStrmLen = dwLen;
        m.dwImageCurrTimeStamp = dwTime;
    } else {
        // The audio length comes from the stream, so both limits are checked before anything is
        // stored. A data offset of 20 with 320 bytes of sound makes a packet of 340.
        const uint64_t qwPacket = static_cast<uint64_t>(dwData) + dwAudio;
        if (dwAudio >= QDX_AUDIO_FRAME_BUFFER || qwPacket > kRecvCapacity) {
            LogOverflow(__LINE__, m, dwAudio);
            DropPacketStart(v);
            return 1;
        }
        m.wAudioDataOffset = static_cast<WORD>(dwData);
        m.dwAudioStrmLen = dwAudio;
        v.dwPacketLen = static_cast<int32_t>(qwPacket);
        m.dwAudioCurrTimeStamp = dwTime;
    }
    v.bHeadFound = 1;
    return 1;
}

// One pass over the held bytes: bring a start code to the front, parse the head, find the end,
// hand the packet on. bHeadFound keeps a parsed head across calls, so a waiting packet resumes at
// its end. dwHeldBefore is the count held before this call's receive.
int Assemble(Records& r, bool bAfterReceive, DWORD dwHeldBefore) {
    MediaDataRec& m = *r.m;
    VideoDataRec& v = *r.v;
    BYTE* buf = v.baRecvBuffer;
    const bool bClosed = m.bStreamClosed != 0;
    // A working copy: DropFront and KeepTail change only this count, and SetHeld writes it back to
    // the record.
    DWORD dwHeld = Held(v);
    // A closed stream brings no more bytes, so its short remainder is still worked through.
    if (!bClosed && dwHeld < kParseThreshold) return kNeedMore;
    if (!v.bHeadFound) {
        const DWORD i = FindWord(buf, 0, dwHeld, IsStartCode);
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
        // The probe rejects a buffer that does not begin with 00 00 00 01, so the start code must
        // move to offset 0 first.
        DropFront(buf, &dwHeld, i);
        SetHeld(v, dwHeld);
        if (!bClosed && dwHeld < kParseThreshold) {
            if (!bAfterReceive) return kNeedMore;
            if (!TopUp(m, buf, &dwHeld, kParseThreshold)) return 1;
            SetHeld(v, dwHeld);
            // Too few bytes for the probe: kept for the next call rather than dropped.
            if (dwHeld < kH264ProbeMinLen) return 1;
        }
        const int n = ParseHead(m, v, bAfterReceive);
        if (!v.bHeadFound) return n;
    } else if (m.bFrameStream == 1 && PacketLen(v) == kOpenLen && bAfterReceive) {
        // A start code split between two receives is found from 4 bytes before the new ones.
        const DWORD dwFrom = dwHeldBefore > 5 ? dwHeldBefore - 4 : 1;
        // With 1,000 bytes held before, the scan resumes at 996. The lower bound of 1 keeps the
        // packet's own start code from being taken as its end.
        const DWORD j = FindWord(buf, dwFrom, dwHeld, IsStartCode);
        if (j < dwHeld) {
            v.dwPacketLen = static_cast<int32_t>(j);
            m.dwImageStrmLen = j;
        }
    }
    if (m.bFrameStream == 1 && PacketLen(v) == kOpenLen) {
        if (bClosed) {
            // The end of the stream ends the last video packet.
            v.dwPacketLen = static_cast<int32_t>(dwHeld);
            m.dwImageStrmLen = dwHeld;
        } else if (dwHeld >= kRecvCapacity) {
            // A full buffer without an end can never complete this packet, so it is given up and
            // the scan starts afresh on what is kept.
            LogOverflow(__LINE__, m, dwHeld);
            ResetPacket(v);
            KeepTail(buf, &dwHeld);
            SetHeld(v, dwHeld);
            return 1;
        } else {
            return kNeedMore;
        }
    }
    // Only audio can be short here, because a video length is an offset inside the held bytes.
    // Audio cut off by the end of the stream is discarded.
    if (dwHeld < PacketLen(v)) {
        if (!bClosed) return kNeedMore;
        ResetPacket(v);
        SetHeld(v, 0);
        return Drained(m);
    }
    return CompleteWholePacket(r, PacketRules{false, true, nullptr});
}

}  // namespace

// Video and audio packets both gather in the video record's receive buffer and share its head
// fields; bFrameStream tells which kind is at the front.
int ComposeGormFrame(MediaDataHolder& holder) {
    Records r{};
    if (!Begin(holder, &r)) return 0;
    VideoDataRec& v = *r.v;
    return ComposeInPasses(
        r, RecvArea<int32_t>{v.baRecvBuffer, v.baRecvResideBuffer, &v.dwRecvPacketLen, &v.dwRecvResideLen},
        [&](bool bAfterReceive, DWORD dwHeldBefore) { return Assemble(r, bAfterReceive, dwHeldBefore); },
        [&] {
            // The parsed length counts from the old front of the buffer, so it must be forgotten
            // when the bytes are cut.
            DWORD dwHeld = Held(v);
            ResetPacket(v);
            KeepTail(v.baRecvBuffer, &dwHeld);
            SetHeld(v, dwHeld);
        });
}
