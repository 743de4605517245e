/*
 * Carries the steps stream composers share, from receiving bytes to handing over a finished frame.
 * A compose call starts with Begin, gathers bytes through ReceiveInto or TopUp, and passes a
 * whole, parsed packet to CompleteWholePacket, which fills the frame buffer and updates the
 * timestamps. The state lives in the media, video and audio records, so a packet can be gathered
 * over several calls. Results follow one convention: 0 after a fatal error, -1 when a closed
 * stream has run dry, 1 to carry on.
 */
#include "readers/compose_common.h"

#include <cstring>
#include <new>

#include "platform/winsock.h"
#include "readers/frame_start.h"
#include "readers/h264_info.h"
#include "support/byte_order.h"
#include "support/log.h"
#include "support/socket_api.h"
#include "support/time_convert.h"

namespace compose {

// The ready flags last for one compose call, so a finished frame must be taken before the next
// call clears them. A missing media record fails without touching *pRecords; a missing video or
// audio record also stops the stream.
bool Begin(MediaDataHolder& holder, Records* pRecords) {
    MediaDataRec* m = holder.m_pMediaDataRec.get();
    if (m == nullptr) return false;
    *pRecords = Records{m, holder.m_pVideoDataRec.get(), holder.m_pAudioDataRec.get()};
    m->bVideoFrameReady = 0;
    m->bAudioFrameReady = 0;
    m->pImageFrame = pRecords->v != nullptr ? pRecords->v->baFrameBuffer : nullptr;
    m->pAudioFrame = pRecords->a != nullptr ? pRecords->a->baFrameBuffer : nullptr;
    if (pRecords->v == nullptr) {
        WriteLog("???#%d QDX CH%d: pVideoDataRec == NULL. \n", __LINE__, static_cast<int>(m->dwChannel));
        Fatal(*m);
        return false;
    }
    if (pRecords->a == nullptr) {
        WriteLog("???#%d QDX CH%d: pAudioDataRec == NULL. \n", __LINE__, static_cast<int>(m->dwChannel));
        Fatal(*m);
        return false;
    }
    return true;
}

void LogOverflow(int nLine, const MediaDataRec& m, DWORD dwLen) {
    WriteLog("???#%d QDX CH%d: frame len is overflow, dwFrameLen = %lu. \n", nLine, static_cast<int>(m.dwChannel),
             static_cast<unsigned long>(dwLen));
}

// Clearing the handle keeps a second call from closing the socket again. The 0 lets callers write
// "return Fatal(m)".
int Fatal(MediaDataRec& m) {
    if (m.hVideoSocket != 0) {
        closesocket(m.hVideoSocket);
        m.hVideoSocket = 0;
    }
    m.bStreamStop = 1;
    return 0;
}

// Unlike Fatal, this leaves the socket open.
int Drained(MediaDataRec& m) {
    m.bStreamStop = 1;
    return -1;
}

Recv ReceiveInto(MediaDataRec& m, BYTE* pDst, DWORD dwCap, DWORD* pdwGot) {
    *pdwGot = 0;
    // A zero-length recv may return 0, which would be taken for a closed connection below. pDst
    // therefore needs room for one byte even when dwCap is 0.
    if (dwCap == 0) dwCap = 1;
    const int n = recv(m.hVideoSocket, reinterpret_cast<char*>(pDst), static_cast<int>(dwCap), 0);
    if (n > 0) {
        *pdwGot = static_cast<DWORD>(n);
        return Recv::kBytes;
    }
    if (n == 0) {
        // Only marks the closing and does not stop the stream, so the bytes still held can be
        // parsed first.
        m.bStreamClosed = 1;
        return Recv::kClosed;
    }
    const int nError = WSAGetLastError();
    // The data socket is non-blocking: nothing has arrived yet.
    if (nError == WSAEWOULDBLOCK || nError == WSAEINTR) return Recv::kNone;
    WriteLog("?#%d QDX: WSAGetLastError is %lu. \n", __LINE__, static_cast<unsigned long>(nError));
    Fatal(m);
    return Recv::kFatal;
}

// Below kRecvPacketSize the piece only fills up to that size; from there on a full piece is
// allowed, cut to the free space. A full buffer gives 0.
DWORD RecvRoom(DWORD dwHeld) {
    if (dwHeld >= kRecvCapacity) return 0;
    const DWORD dwPiece = dwHeld < kRecvPacketSize ? kRecvPacketSize - dwHeld : kRecvPacketSize;
    const DWORD dwFree = kRecvCapacity - dwHeld;
    return dwPiece < dwFree ? dwPiece : dwFree;
}

void DropFront(BYTE* pBuf, DWORD* pdwHeld, DWORD dwFrom) {
    if (dwFrom == 0) return;
    if (dwFrom >= *pdwHeld) {
        std::memset(pBuf, 0, *pdwHeld);
        *pdwHeld = 0;
        return;
    }
    const DWORD dwLeft = *pdwHeld - dwFrom;
    std::memmove(pBuf, pBuf + dwFrom, dwLeft);
    std::memset(pBuf + dwLeft, 0, dwFrom);
    *pdwHeld = dwLeft;
}

// The last three bytes may be the beginning of a start code whose id has not arrived. With 10
// bytes held, 7 are dropped and 3 move to the front.
void KeepTail(BYTE* pBuf, DWORD* pdwHeld) {
    if (*pdwHeld > 3) DropFront(pBuf, pdwHeld, *pdwHeld - 3);
}

bool IsKeyFrame(const MediaDataRec& m) {
    switch (m.bStreamFormat) {
        case 2: return m.bFrameType == 1 || m.bFrameType == 3;
        case 0: return m.bFrameType == 1;
        case 1: return true;
        default: return false;
    }
}

BYTE Mpeg4RecordFrameType(BYTE bVopType) {
    return bVopType == 3 || bVopType == 4 ? 2 : bVopType;
}

namespace {
// The signed difference keeps the distance short across a 32-bit wrap: 5 and 0xFFFFFFFB are 10
// apart.
DWORD AbsDiff(DWORD a, DWORD b) {
    const int32_t d = static_cast<int32_t>(a - b);
    return d < 0 ? 0u - static_cast<DWORD>(d) : static_cast<DWORD>(d);
}
}  // namespace

void CompleteVideoFrame(MediaDataRec& m) {
    ++m.dwRateFrames;
    m.bVideoFrameReady = 1;
    if (IsKeyFrame(m)) m.stRecordState.bRecording = 1;
    // A previous time of 0 means there is none yet, so the first frame gets interval 0.
    if (m.dwImagePrevTimeStamp == 0) {
        m.dwImagePrevTimeStamp = m.dwImageCurrTimeStamp;
        m.dwImageTimeStampItva = 0;
        return;
    }
    m.dwImageTimeStampItva = AbsDiff(m.dwImageCurrTimeStamp, m.dwImagePrevTimeStamp);
    // A large step back counts as a restarted clock: from 47721800 to 100 the interval becomes
    // 1000 and the old time is kept in dwTimeStampWrap. A small one, 5000 to 4500, keeps its
    // distance of 500.
    if (m.dwImageTimeStampItva > 2000 && m.dwImageCurrTimeStamp < m.dwImagePrevTimeStamp) {
        m.dwImageTimeStampItva = 1000;
        m.dwTimeStampWrap = m.dwImagePrevTimeStamp;
    }
    m.dwImagePrevTimeStamp = m.dwImageCurrTimeStamp;
}

void CompleteAudioFrame(MediaDataRec& m) {
    m.bAudioFrameReady = 1;
    if (m.dwAudioPrevTimeStamp == 0) {
        m.dwAudioPrevTimeStamp = m.dwAudioCurrTimeStamp;
        m.dwAudioTimeStampItva = 0;
        return;
    }
    m.dwAudioTimeStampItva = AbsDiff(m.dwAudioCurrTimeStamp, m.dwAudioPrevTimeStamp);
    m.dwAudioPrevTimeStamp = m.dwAudioCurrTimeStamp;
}

// The probe is created on first use and then kept in the record. The result is null when memory
// runs out, so callers must check it.
H264FrameProbe* ChannelH264Probe(MediaDataRec& m) {
    if (m.pH264Probe == nullptr) {
        m.pH264Probe = new (std::nothrow) H264FrameProbe();
        // The record holds the probe as a void pointer, so the matching delete is stored beside
        // it.
        m.pfnDeleteH264Probe = [](void* p) { delete static_cast<H264FrameProbe*>(p); };
    }
    return static_cast<H264FrameProbe*>(m.pH264Probe);
}

void TakeDateTimeValid(MediaDataRec& m) {
    m.bDateTimeValid = IsValidSystemTime(&m.stFrameTime) != 0 ? 1 : 0;
}

}  // namespace compose

namespace compose {

// Makes one receive at most, so true does not promise that dwWant bytes are held; the caller must
// check *pdwHeld again.
bool TopUp(MediaDataRec& m, BYTE* pBuf, DWORD* pdwHeld, DWORD dwWant) {
    if (*pdwHeld >= dwWant || *pdwHeld >= kRecvCapacity) return true;
    DWORD dwAsk = dwWant - *pdwHeld;
    if (*pdwHeld + dwAsk > kRecvCapacity) dwAsk = kRecvCapacity - *pdwHeld;
    SocketAPI api;
    const int n =
        api.RecvWithTimeout(m.hVideoSocket, reinterpret_cast<char*>(pBuf + *pdwHeld), static_cast<int>(dwAsk), 5);
    if (n <= 0) return false;
    *pdwHeld += static_cast<DWORD>(n);
    return true;
}

namespace {
void EndPacket(VideoDataRec& v) {
    v.bHeadFound = 0;
    v.dwRecvPacketLen = 0;
    v.dwHeadLen = 0;
}
void DropFrame(VideoDataRec& v) {
    v.dwCurrFrameLen = 0;
    v.bFrameStarted = 0;
}
}  // namespace

// The packet must be held whole: with dwHeld below dwPacketLen the remainder would wrap to a huge
// copy length.
int CompleteWholePacket(Records& r, const PacketRules& rules) {
    MediaDataRec& m = *r.m;
    VideoDataRec& v = *r.v;
    const int nChannel = static_cast<int>(m.dwChannel);
    BYTE* buf = v.baRecvBuffer;
    const DWORD dwHeld = static_cast<DWORD>(v.dwRecvPacketLen);
    const DWORD dwLen = static_cast<DWORD>(v.dwPacketLen);
    const DWORD dwHead = static_cast<DWORD>(v.dwHeadLen);
    const DWORD dwLeft = dwHeld - dwLen;
    // Bytes behind the packet are set aside because EndPacket empties the receive buffer. With
    // 1500 held and a packet of 1100, 400 wait here until the composer copies them back.
    std::memcpy(v.baRecvResideBuffer, buf + dwLen, dwLeft);
    v.dwRecvResideLen = static_cast<int32_t>(dwLeft);
    if (rules.bWarnNextStart && dwLeft >= 4 && GetLongFromBytePtr(buf + dwLen) != 0x00000001u) {
        WriteLog("??#%d QDX CH%d: GetLongFromBytePtr(pVideoDataRec->baRecvResideBuffer) != 0x00000001. \n", __LINE__,
                 nChannel);
    }
    m.dwRateBytes += dwLen;
    const bool bVideo = m.bFrameStream == 1;
    const DWORD dwSkip = bVideo ? dwHead : dwHead + m.wAudioDataOffset;
    const DWORD dwFrame = dwLen - dwSkip;
    const DWORD dwTarget = bVideo ? m.dwImageStrmLen : m.dwAudioStrmLen;
    const DWORD dwArea = bVideo ? QDX_VIDEO_FRAME_BUFFER : QDX_AUDIO_FRAME_BUFFER;
    if (!v.bFrameStarted) {
        // The start is looked for right behind the head, even for audio, where the copied data
        // begins wAudioDataOffset bytes later.
        const bool bStart = (!bVideo && rules.bAudioWithoutStart) || IsFrameStartBytes(buf + dwHead, dwLen - dwHead);
        if (bStart) {
            // Must come before the copy, which has no limit of its own. An oversized frame costs
            // only this packet and the stream goes on.
            if (dwFrame >= dwArea || dwTarget >= dwArea) {
                LogOverflow(__LINE__, m, dwFrame);
                DropFrame(v);
                EndPacket(v);
                return 1;
            }
            // The probe runs only on a payload that begins a frame. Its 0 is passed on as fatal,
            // so it must have stopped the stream itself, as ProbeVideoPayload does through Fatal.
            if (bVideo && rules.pfnProbeVideo != nullptr && !rules.pfnProbeVideo(m, buf + dwSkip, dwFrame)) return 0;
            std::memcpy(bVideo ? r.v->baFrameBuffer : r.a->baFrameBuffer, buf + dwSkip, dwFrame);
            v.dwCurrFrameLen = dwFrame;
            v.bFrameStarted = 1;
        } else {
            DropFrame(v);
        }
    }
    // Only an exact match with the length from the packet head marks the frame ready.
    if (v.bFrameStarted && static_cast<int64_t>(v.dwCurrFrameLen) >= static_cast<int64_t>(dwTarget)) {
        if (v.dwCurrFrameLen > dwTarget) {
            // Dropped rather than ending the download: the next packet starts a frame of its own.
            WriteLog("???#%d QDX CH%d: Check frame len error, dwCurrFrameLen = %lu, dwFrameLen = %lu. \n", __LINE__,
                     nChannel, static_cast<unsigned long>(v.dwCurrFrameLen), static_cast<unsigned long>(dwTarget));
        } else if (bVideo) {
            CompleteVideoFrame(m);
        } else {
            CompleteAudioFrame(m);
        }
        DropFrame(v);
    }
    EndPacket(v);
    return 1;
}

}  // namespace compose
