// The receive steps of the Tarn live reader: RTP over UDP (one datagram a packet), RTP over TCP
// behind "$" interleave heads (on its own socket per stream, or both streams on hVideoSocket),
// and the device's HTTP stream of parts behind reply heads (the video stream, and the Video.cgi
// stream that carries the device's in-band texts).
//
// A packet is received into its record's area and taken once all of its bytes are held; the
// bytes behind it (the next packet's start) move to the front for the next step. For JPEG and
// H.264 over RTP the area begins 1,024 bytes into the receive buffer, leaving room for the
// headers that are rebuilt in front of a payload. Every payload is checked against its frame's
// area before it is copied.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "device/device_text.h"
#include "readers/compose_common.h"
#include "readers/frame_start.h"
#include "readers/h264_rtp_payload.h"
#include "readers/rtp_jpeg.h"
#include "readers/rtp_packet.h"
#include "readers/tarn_readers.h"
#include "support/log.h"

namespace {

constexpr DWORD kRecvPacketSize = 2000;
constexpr DWORD kAudioRecvSize = 1600;
constexpr DWORD kRtpRoom = 1024;        // in front of JPEG and H.264 payloads
constexpr DWORD kHttpMinimum = 63;      // an HTTP stream read shorter than a head
constexpr DWORD kHttpHeadLimit = 2048;  // a part head longer than this is not a head
// Frames without an end mark are bounded by the frame areas: video 143,359 bytes (0x22FFF) of
// the 143,360-byte area, audio 8,195 (0x2003) of 8,196.
constexpr DWORD kVideoFrameCap = QDX_VIDEO_FRAME_BUFFER - 1;
constexpr DWORD kAudioFrameCap = QDX_AUDIO_FRAME_BUFFER - 1;

int Channel(const MediaDataRec* r) {
    return static_cast<int>(r->dwChannel);
}

bool IsRtp(const MediaDataRec* r) {
    return r->bTransportProtocol == 1;
}
bool NeedsRoom(const MediaDataRec* r) {
    return IsRtp(r) && (r->bStreamFormat == 1 || r->bStreamFormat == 2);
}

// One stream's packet area and its counters (copied in and out of the record).
struct Area {
    BYTE* pBase;
    DWORD cchCap;
    DWORD dwHeld;
    BYTE bHeadFound;
    DWORD dwHeadLen;
    DWORD dwPacketLen;
};

enum class Got { kPacket, kWait, kClosed, kFailed };

// Which socket failed, for the close.
int Fail(MediaDataRec* r, SOCKET* ph, BYTE* pbMark) {
    if (*ph != 0) closesocket(*ph);
    *ph = 0;
    r->bStreamStop = 1;
    if (pbMark != nullptr) *pbMark = 1;
    return 0;
}

// The head of an HTTP stream part: the reply head up to its empty line, parsed by the reader's
// ParserRespondHead. 1 parsed; 0 refused; kRtpHeadShort while the head has not ended.
int ParseHttpPart(QDXTarnLiveReader& reader, MediaDataHolder* pHolder, const BYTE* p, DWORD dwHeld) {
    MediaDataRec* r = pHolder->m_pMediaDataRec.get();
    const DWORD dwLook = std::min(dwHeld, kHttpHeadLimit);
    const char* pEnd = FindBytes(reinterpret_cast<const char*>(p), dwLook, "\r\n\r\n", 4);
    if (pEnd == nullptr) return dwHeld >= kHttpHeadLimit ? 0 : kRtpHeadShort;
    char szHead[kHttpHeadLimit + 1];
    const DWORD dwHeadLen = static_cast<DWORD>(pEnd - reinterpret_cast<const char*>(p)) + 4;
    memcpy(szHead, p, dwHeadLen);
    szHead[dwHeadLen] = '\0';
    if (reader.ParserRespondHead(szHead, pHolder) != 1) return 0;
    if (r->dwReplyBodyLen >= QDX_VIDEO_FRAME_BUFFER) {
        WriteLog("???#%d QDX CH%d: frame len is overflow, dwFrameLen = %lu. \n", __LINE__, Channel(r),
                 static_cast<unsigned long>(r->dwReplyBodyLen));
        return 0;
    }
    return 1;
}

// Receives (when bReceive) and parses until one whole packet is held. kPacket with a.dwHeadLen
// and a.dwPacketLen set (and r->bFrameStream the kind for RTP).
Got ReceivePacket(QDXTarnLiveReader& reader, MediaDataHolder* pHolder, Area& a, SOCKET s, BYTE bKind, DWORD dwPiece,
                  bool bHttp, bool bReceive) {
    MediaDataRec* r = pHolder->m_pMediaDataRec.get();
    const bool bUdp = !bHttp && r->bUdpTransport == 1;
    if (bReceive) {
        if (bUdp) {
            a.dwHeld = 0;
            a.bHeadFound = 0;
        }
        DWORD dwWant = bUdp ? dwPiece : (a.dwHeld < dwPiece ? dwPiece - a.dwHeld : dwPiece);
        if (a.bHeadFound && a.dwPacketLen > a.dwHeld)
            dwWant = std::max(dwWant, std::min(a.dwPacketLen - a.dwHeld, dwPiece));
        dwWant = std::min(dwWant, a.cchCap - a.dwHeld);
        if (dwWant == 0) {
            WriteLog("???#%d QDX CH%d: frame len is overflow, dwFrameLen = %lu. \n", __LINE__, Channel(r),
                     static_cast<unsigned long>(a.dwHeld));
            return Got::kFailed;
        }
        const int n = recv(s, reinterpret_cast<char*>(a.pBase + a.dwHeld), static_cast<int>(dwWant), 0);
        if (n == 0) return Got::kClosed;
        if (n < 0) {
            const int nError = WSAGetLastError();
            // Datagrams come whole or not at all: one larger than the piece was dropped.
            if (nError == WSAEMSGSIZE && bUdp) {
                WriteLog("???#%d QDX CH%d: a datagram larger than %lu bytes was dropped. \n", __LINE__, Channel(r),
                         static_cast<unsigned long>(dwWant));
                return Got::kWait;
            }
            WriteLog("?#%d QDX: WSAGetLastError is %lu. \n", __LINE__, static_cast<unsigned long>(nError));
            return Got::kFailed;
        }
        a.dwHeld += static_cast<DWORD>(n);
    }
    if (!a.bHeadFound) {
        const DWORD dwMinimum = bHttp ? kHttpMinimum : kRtpFixedHeadLen;
        if (bUdp && a.dwHeld < dwMinimum) {
            WriteLog("? QDX CH%d: recv no MAX_RTP_LEN, len=%d. \n", Channel(r), static_cast<int>(a.dwHeld));
            WriteLog("???#%d QDX CH%d: RTP head len is error for RTSP/UDP. \n", __LINE__, Channel(r));
            return Got::kFailed;
        }
        int n;
        if (bHttp) {
            n = ParseHttpPart(reader, pHolder, a.pBase, a.dwHeld);
        } else {
            if (!bUdp) r->stLive.bRtpMode = 1;
            n = reader.ParserRTPHeadOverRTSP(a.pBase, a.dwHeld, pHolder, bKind);
        }
        if (n == kRtpHeadShort) {
            if (a.dwHeld >= a.cchCap) {
                WriteLog("???#%d QDX CH%d: load RTPHeader error. \n", __LINE__, Channel(r));
                return Got::kFailed;
            }
            return Got::kWait;
        }
        if (n != 1) {
            WriteLog("???#%d QDX CH%d: load RTPHeader error. \n", __LINE__, Channel(r));
            return Got::kFailed;
        }
        a.bHeadFound = 1;
        a.dwHeadLen = r->wReplyHeadLen;
        a.dwPacketLen = r->dwReplyTotalLen;
        if (a.dwPacketLen > a.cchCap || a.dwHeadLen > a.dwPacketLen) {
            WriteLog("???#%d QDX CH%d: frame len is overflow, dwFrameLen = %lu. \n", __LINE__, Channel(r),
                     static_cast<unsigned long>(a.dwPacketLen));
            return Got::kFailed;
        }
        if (bUdp) a.dwPacketLen = a.dwHeld;
    }
    return a.dwHeld >= a.dwPacketLen ? Got::kPacket : Got::kWait;
}

// The packet taken: the bytes behind it move to the front.
void ConsumePacket(Area& a) {
    const DWORD dwLeft = a.dwHeld - a.dwPacketLen;
    memmove(a.pBase, a.pBase + a.dwPacketLen, dwLeft);
    a.dwHeld = dwLeft;
    a.bHeadFound = 0;
    a.dwHeadLen = a.dwPacketLen = 0;
}

// The packet area of a receive record (video or audio: the same counters), or of the channel
// record's own area, in and out.
template <class Rec>
Area LoadArea(Rec& rec, DWORD dwBase) {
    // The 7 bytes behind the area are the receive buffer's slack, never filled.
    return {rec.baRecvBuffer + dwBase,
            static_cast<DWORD>(sizeof rec.baRecvBuffer) - dwBase - 7,
            static_cast<DWORD>(rec.dwRecvPacketLen),
            rec.bHeadFound,
            static_cast<DWORD>(rec.dwHeadLen),
            static_cast<DWORD>(rec.dwPacketLen)};
}
template <class Rec>
void StoreArea(const Area& a, Rec& rec) {
    rec.dwRecvPacketLen = static_cast<int32_t>(a.dwHeld);
    rec.dwRecvResideLen = static_cast<int32_t>(a.dwHeld);
    rec.bHeadFound = a.bHeadFound;
    rec.dwHeadLen = static_cast<int32_t>(a.dwHeadLen);
    rec.dwPacketLen = static_cast<int32_t>(a.dwPacketLen);
}
Area LoadChannelArea(MediaDataRec& r, DWORD dwBase) {
    return {r.baRecvArea + dwBase, static_cast<DWORD>(sizeof r.baRecvArea) - dwBase,
            r.dwRecvAreaPos,       r.bHeadFound,
            r.dwHeadLen,           r.dwPacketLen};
}
void StoreChannelArea(const Area& a, MediaDataRec& r) {
    r.dwRecvAreaPos = a.dwHeld;
    r.dwRecvResideLen = a.dwHeld;
    r.bHeadFound = a.bHeadFound;
    r.dwHeadLen = a.dwHeadLen;
    r.dwPacketLen = a.dwPacketLen;
}

// A step that has no packet to take ends here: -1 when the device closed the stream, 0 after a
// failure, 1 while more bytes are needed. kTakePacket when there is one.
constexpr int kTakePacket = 2;
int EndWithoutPacket(Got got, MediaDataRec* r, SOCKET* phSocket, BYTE* pbMark) {
    switch (got) {
        case Got::kClosed: Fail(r, phSocket, nullptr); return -1;
        case Got::kFailed: return Fail(r, phSocket, pbMark);
        case Got::kWait: return 1;
        case Got::kPacket: break;
    }
    return kTakePacket;
}

bool Mpeg4OrH264(const MediaDataRec* r) {
    return r->bStreamFormat == 0 || r->bStreamFormat == 2;
}

// A video RTP payload in the form a frame is built of: H.264 in start-code form, JPEG with its
// headers rebuilt on a first fragment. false (logged) when the payload is malformed.
bool PrepareVideoPayload(MediaDataRec* r, BYTE** ppData, DWORD* pdwLen) {
    if (r->bStreamFormat == 2) {
        int nAdjust = 0;
        BYTE bStart = 0, bEnd = 0;
        if (*pdwLen == 0 || ParserH264RTPPayload(ppData, *pdwLen, &nAdjust, &bStart, &bEnd) != 1) return false;
        *pdwLen = static_cast<DWORD>(static_cast<int64_t>(*pdwLen) - nAdjust);
        return true;
    }
    if (r->bStreamFormat == 1) {
        int32_t nOffset = 0;
        if (ParseRtpJpegHeader(*ppData, *pdwLen, &nOffset) != 1) return false;
        *ppData += nOffset;
        *pdwLen = static_cast<DWORD>(static_cast<int64_t>(*pdwLen) - nOffset);
        return true;
    }
    return true;
}

// The channel's bit in an event mask (channel 1 is the text's first character, bit 15).
bool ChannelInMask(WORD wMask, DWORD dwChannel) {
    return dwChannel >= 1 && dwChannel <= 16 && (wMask >> (16 - dwChannel) & 1);
}

}  // namespace

// What one video payload does to the frame being built: dropped, started, appended, completed.
// 1; 0 for a failure of the step.
int QDXTarnLiveReader::TakeVideoPayload(MediaDataHolder* pHolder, BYTE* pData, DWORD dwLen, bool bEnd, DWORD dwFrameLen,
                                        bool bTcpBoth) {
    MediaDataRec* r = pHolder->m_pMediaDataRec.get();
    VideoDataRec* v = pHolder->m_pVideoDataRec.get();
    LiveStreamState& s = r->stLive;
    if (v->bFrameStarted == 0) {
        const bool bPlainStart = bTcpBoth && dwLen >= 12 && pData[0] == 0 && pData[1] == 0 && pData[2] == 1 &&
                                 pData[3] == 0xB2 && std::all_of(pData + 4, pData + 12, [](BYTE b) { return b == 0; });
        if (!bPlainStart) {
            if (!IsFrameStart(pData, dwLen)) return 1;
            if (ParserBitsHead(pData, dwLen, pHolder) != 1) {
                WriteLog("???#%d QDX CH%d: ParserBitsHead error. \n", __LINE__, Channel(r));
                return 0;
            }
        }
        if (s.bWaitKeyFrame && Mpeg4OrH264(r)) {
            if (!compose::IsKeyFrame(*r)) return 1;
            s.bWaitKeyFrame = 0;
        }
        v->bFrameStarted = 1;
        v->dwCurrFrameLen = 0;
    }
    const DWORD dwCap = dwFrameLen != 0 ? dwFrameLen : kVideoFrameCap;
    if (static_cast<uint64_t>(v->dwCurrFrameLen) + dwLen > dwCap) {
        if (bTcpBoth)
            WriteLog("???#%d QDX CH%d: image frame len is overflow, dwFrameLen = %lu. \n", __LINE__, Channel(r),
                     static_cast<unsigned long>(v->dwCurrFrameLen + dwLen));
        else
            WriteLog("???#%d QDX CH%d: Check frame len error, dwCurrFrameLen = %lu, dwFrameLen = %lu. \n", __LINE__,
                     Channel(r), static_cast<unsigned long>(v->dwCurrFrameLen + dwLen),
                     static_cast<unsigned long>(dwCap));
        v->bFrameStarted = 0;
        return 0;
    }
    memcpy(v->baFrameBuffer + v->dwCurrFrameLen, pData, dwLen);
    v->dwCurrFrameLen += dwLen;
    const bool bComplete = dwFrameLen != 0 ? v->dwCurrFrameLen == dwFrameLen : bEnd;
    if (!bComplete) return 1;
    v->bFrameStarted = 0;
    DWORD dwFrame = v->dwCurrFrameLen;
    v->dwCurrFrameLen = 0;
    // RTP carries a JPEG picture without its end marker (RFC 2435): the picture gets it back, so
    // that it is a whole JPEG stream for the decoder.
    if (IsRtp(r) && r->bStreamFormat == 1 && dwFrame >= 2 && dwFrame + 2 <= sizeof v->baFrameBuffer &&
        !(v->baFrameBuffer[dwFrame - 2] == 0xFF && v->baFrameBuffer[dwFrame - 1] == 0xD9)) {
        v->baFrameBuffer[dwFrame++] = 0xFF;
        v->baFrameBuffer[dwFrame++] = 0xD9;
    }
    // A covered camera sends tiny pictures; anything else this small is no picture.
    if (bTcpBoth && r->bStreamFormat == 0 && dwFrame < 32 && !ChannelInMask(s.wVideoCoverMask, s.dwExtChannel)) {
        WriteLog("?#%d QDX CH%d: nCurrFrameLen is too small, %#x. \n", __LINE__, Channel(r),
                 static_cast<unsigned>(dwFrame));
        return 1;
    }
    r->pImageFrame = v->baFrameBuffer;
    r->dwImageStrmLen = dwFrame;
    r->bFrameStream = kStreamVideo;
    r->dwRateBytes += dwFrame;
    r->dwImageCurrTimeStamp = s.dwFrameTimeMs;
    compose::CompleteVideoFrame(*r);
    CountStreamRate(pHolder);
    return 1;
}

int QDXTarnLiveReader::TakeAudioPayload(MediaDataHolder* pHolder, const BYTE* pData, DWORD dwLen, bool bEnd,
                                        bool bTcpBoth) {
    MediaDataRec* r = pHolder->m_pMediaDataRec.get();
    AudioDataRec* a = pHolder->m_pAudioDataRec.get();
    if (static_cast<uint64_t>(a->dwCurrFrameLen) + dwLen > kAudioFrameCap) {
        WriteLog(bTcpBoth ? "???#%d QDX CH%d: audio frame len is overflow, dwFrameLen = %lu. \n"
                          : "???#%d QDX CH%d: frame len is overflow, dwAudioStrmLen = %lu. \n",
                 __LINE__, Channel(r), static_cast<unsigned long>(a->dwCurrFrameLen + dwLen));
        a->dwCurrFrameLen = 0;
        return 0;
    }
    memcpy(a->baFrameBuffer + a->dwCurrFrameLen, pData, dwLen);
    a->dwCurrFrameLen += dwLen;
    if (!bEnd) return 1;
    r->pAudioFrame = a->baFrameBuffer;
    r->dwAudioStrmLen = a->dwCurrFrameLen;
    r->bFrameStream = kStreamAudio;
    a->dwCurrFrameLen = 0;
    r->dwAudioCurrTimeStamp = r->stLive.dwFrameTimeMs;
    compose::CompleteAudioFrame(*r);
    return 1;
}

// The sequence check of RTP video on its own socket: a gap loses the frame being built, and an
// H.264 or MPEG-4 stream then waits for its next key frame.
void QDXTarnLiveReader::CheckVideoSequence(MediaDataHolder* pHolder) {
    MediaDataRec* r = pHolder->m_pMediaDataRec.get();
    VideoDataRec* v = pHolder->m_pVideoDataRec.get();
    LiveStreamState& s = r->stLive;
    const WORD wSeq = s.wSeqNo;
    if (s.bVideoSeqSeen && static_cast<WORD>(s.wVideoPrevSeq + 1) != wSeq) {
        const bool bKey = v->bFrameStarted && Mpeg4OrH264(r) && (r->bFrameType == 1 || r->bFrameType == 3);
        WriteLog(bKey ? "? QDX CH%d: Lose packet process, lose I frame, preSeq=%#x, currSeq=%#x. \n"
                      : "? QDX CH%d: Lose packet process, lose P frame, preSeq=%#x, currSeq=%#x. \n",
                 Channel(r), static_cast<unsigned>(s.wVideoPrevSeq), static_cast<unsigned>(wSeq));
        v->bFrameStarted = 0;
        v->dwCurrFrameLen = 0;
        if (Mpeg4OrH264(r)) s.bWaitKeyFrame = 1;
    }
    s.wVideoPrevSeq = wSeq;
    s.bVideoSeqSeen = 1;
}

int QDXTarnLiveReader::ComposeImageFrame(MediaDataHolder* pHolder) {
    compose::Records rec{};
    if (pHolder == nullptr || !compose::Begin(*pHolder, &rec)) return 0;
    MediaDataRec* r = rec.m;
    VideoDataRec* v = rec.v;
    const bool bHttp = !IsRtp(r);
    const DWORD dwBase = NeedsRoom(r) ? kRtpRoom : 0;
    Area a = LoadArea(*v, dwBase);
    if (!a.bHeadFound && a.dwHeld >= kRecvPacketSize && r->bUdpTransport == 0 && !bHttp) {
        WriteLog("???#%d QDX CH%lu: (dwRecvResideLen=%lu) >= (nRECV_PACKET_SIZE=%d). \n", __LINE__,
                 static_cast<unsigned long>(r->dwChannel), static_cast<unsigned long>(a.dwHeld),
                 static_cast<int>(kRecvPacketSize));
        return Fail(r, &r->hVideoSocket, &r->stLive.bVideoError);
    }
    // Bytes that came with the login's reply head are taken before the first receive.
    Got got = a.dwHeld > 0 && !(r->bUdpTransport == 1 && !bHttp)
                  ? ReceivePacket(*this, pHolder, a, r->hVideoSocket, kStreamVideo, kRecvPacketSize, bHttp, false)
                  : Got::kWait;
    if (got == Got::kWait)
        got = ReceivePacket(*this, pHolder, a, r->hVideoSocket, kStreamVideo, kRecvPacketSize, bHttp, true);
    StoreArea(a, *v);
    const int nEnd = EndWithoutPacket(got, r, &r->hVideoSocket, &r->stLive.bVideoError);
    if (nEnd != kTakePacket) return nEnd;
    int nResult = 1;
    if (bHttp) {
        nResult = TakeVideoPayload(pHolder, a.pBase + a.dwHeadLen, a.dwPacketLen - a.dwHeadLen, false,
                                   r->dwReplyBodyLen, false);
    } else if (r->bFrameStream == kStreamVideo) {
        BYTE* pData = a.pBase + a.dwHeadLen;
        DWORD dwLen = a.dwPacketLen - a.dwHeadLen;
        if (!PrepareVideoPayload(r, &pData, &dwLen)) {
            WriteLog("???#%d QDX CH%d: load RTPHeader error. \n", __LINE__, Channel(r));
            nResult = 0;
        } else {
            CheckVideoSequence(pHolder);
            nResult = TakeVideoPayload(pHolder, pData, dwLen, r->stLive.bMarker != 0, 0, false);
        }
    }
    ConsumePacket(a);
    StoreArea(a, *v);
    return nResult == 1 ? 1 : Fail(r, &r->hVideoSocket, &r->stLive.bVideoError);
}

int QDXTarnLiveReader::ComposeAudioFrame(MediaDataHolder* pHolder) {
    compose::Records rec{};
    if (pHolder == nullptr || !compose::Begin(*pHolder, &rec)) return 0;
    MediaDataRec* r = rec.m;
    AudioDataRec* au = rec.a;
    if (!IsRtp(r)) {
        WriteLog("???#%d QDX CH%d: load bTransportProtocol error. \n", __LINE__, Channel(r));
        return Fail(r, &r->hAudioSocket, &r->stLive.bAudioError);
    }
    Area a = LoadArea(*au, 0);
    Got got = a.dwHeld > 0 && r->bUdpTransport == 0
                  ? ReceivePacket(*this, pHolder, a, r->hAudioSocket, kStreamAudio, kAudioRecvSize, false, false)
                  : Got::kWait;
    if (got == Got::kWait)
        got = ReceivePacket(*this, pHolder, a, r->hAudioSocket, kStreamAudio, kAudioRecvSize, false, true);
    StoreArea(a, *au);
    const int nEnd = EndWithoutPacket(got, r, &r->hAudioSocket, &r->stLive.bAudioError);
    if (nEnd != kTakePacket) return nEnd;
    int nResult = 1;
    if (r->bFrameStream == kStreamAudio)
        nResult = TakeAudioPayload(pHolder, a.pBase + a.dwHeadLen, a.dwPacketLen - a.dwHeadLen, r->stLive.bMarker != 0,
                                   false);
    ConsumePacket(a);
    StoreArea(a, *au);
    return nResult == 1 ? 1 : Fail(r, &r->hAudioSocket, &r->stLive.bAudioError);
}

int QDXTarnLiveReader::ComposeRtspTcpFrame(MediaDataHolder* pHolder) {
    compose::Records rec{};
    if (pHolder == nullptr || !compose::Begin(*pHolder, &rec)) return 0;
    MediaDataRec* r = rec.m;
    const DWORD dwBase = NeedsRoom(r) ? kRtpRoom : 0;
    Area a = LoadChannelArea(*r, dwBase);
    // While the bytes held already make a packet, they are this step's and nothing is received.
    Got got = a.dwHeld > 0
                  ? ReceivePacket(*this, pHolder, a, r->hVideoSocket, kStreamVideo, kRecvPacketSize, false, false)
                  : Got::kWait;
    if (got == Got::kWait && a.dwHeld < kRecvPacketSize)
        got = ReceivePacket(*this, pHolder, a, r->hVideoSocket, kStreamVideo, kRecvPacketSize, false, true);
    StoreChannelArea(a, *r);
    if (got == Got::kClosed) WriteLog("?#%d QDX CH%d: RecvLen = %d. \n", __LINE__, Channel(r), 0);
    const int nEnd = EndWithoutPacket(got, r, &r->hVideoSocket, &r->stLive.bVideoError);
    if (nEnd != kTakePacket) return nEnd;
    const DWORD dwLeft = a.dwHeld - a.dwPacketLen;
    if (dwLeft > 0 && a.pBase[a.dwPacketLen] != kInterleaveMark && a.pBase[a.dwPacketLen] != 'R') {
        WriteLog("???#%d QDX CH%d: RTSP TCP pMediaDataRec->baRecvResideBuffer[0] != 0x24. \n", __LINE__, Channel(r));
        ConsumePacket(a);
        StoreChannelArea(a, *r);
        return Fail(r, &r->hVideoSocket, &r->stLive.bVideoError);
    }
    int nResult = 1;
    BYTE* pData = a.pBase + a.dwHeadLen;
    DWORD dwLen = a.dwPacketLen - a.dwHeadLen;
    if (r->bFrameStream == kStreamVideo) {
        if (!PrepareVideoPayload(r, &pData, &dwLen)) {
            WriteLog("???#%d QDX CH%d: load RTPHeader error. \n", __LINE__, Channel(r));
            nResult = 0;
        } else {
            nResult = TakeVideoPayload(pHolder, pData, dwLen, r->stLive.bMarker != 0, 0, true);
        }
    } else if (r->bFrameStream == kStreamAudio) {
        nResult = TakeAudioPayload(pHolder, pData, dwLen, r->stLive.bMarker != 0, true);
    }
    ConsumePacket(a);
    StoreChannelArea(a, *r);
    return nResult == 1 ? 1 : Fail(r, &r->hVideoSocket, &r->stLive.bVideoError);
}

int QDXTarnLiveReader::ComposeCgiStreamFrame(MediaDataHolder* pHolder, BYTE bMode) {
    compose::Records rec{};
    if (pHolder == nullptr || !compose::Begin(*pHolder, &rec)) return 0;
    MediaDataRec* r = rec.m;
    VideoDataRec* v = rec.v;
    Area a = LoadArea(*v, 0);
    Got got = a.dwHeld > 0
                  ? ReceivePacket(*this, pHolder, a, r->hVideoSocket, kStreamVideo, kRecvPacketSize, true, false)
                  : Got::kWait;
    if (got == Got::kWait && bMode == 1)
        got = ReceivePacket(*this, pHolder, a, r->hVideoSocket, kStreamVideo, kRecvPacketSize, true, true);
    StoreArea(a, *v);
    if (got == Got::kWait && a.dwHeld < kHttpMinimum)
        WriteLog("? QDX CH%d: recv no MAX_RTP_LEN, len=%d. \n", Channel(r), static_cast<int>(a.dwHeld));
    const int nEnd = EndWithoutPacket(got, r, &r->hVideoSocket, &r->stLive.bVideoError);
    if (nEnd != kTakePacket) return nEnd;
    // The part's text, ended with a NUL inside the frame area (the content length is below it).
    const DWORD dwText = a.dwPacketLen - a.dwHeadLen;
    memcpy(v->baFrameBuffer, a.pBase + a.dwHeadLen, dwText);
    v->baFrameBuffer[dwText] = '\0';
    ConsumePacket(a);
    StoreArea(a, *v);
    r->pImageFrame = v->baFrameBuffer;
    r->dwImageStrmLen = dwText;
    ++r->dwRateFrames;
    r->bVideoFrameReady = 1;
    return TakeInBandText(pHolder, reinterpret_cast<const char*>(v->baFrameBuffer), dwText);
}

// The device's in-band text: "KeepView=Alive" marks the channel alive; "KeepView=Start" with the
// status lines "0" and "OK" marks its configuration as sent. The lines behind the status are
// the device's configuration, which nothing here keeps.
int QDXTarnLiveReader::TakeInBandText(MediaDataHolder* pHolder, const char* pText, DWORD dwLen) {
    MediaDataRec* r = pHolder->m_pMediaDataRec.get();
    LiveStreamState& s = r->stLive;
    if (FindBytes(pText, dwLen, "KeepView=Alive", 14) != nullptr) {
        WriteLog("QDX: KeepView=Alive. \r\n");
        s.bKeepAliveMark = 1;
        return 1;
    }
    if (FindBytes(pText, dwLen, "KeepView=Start", 14) == nullptr) return 1;
    WriteLog("QDX: KeepView=Start. \n");
    const char* pEnd = pText + dwLen;
    auto line = [&](const char** pp, const char** ppLineEnd) {
        const char* p = *pp;
        const char* q = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(pEnd - p)));
        *ppLineEnd = q != nullptr ? q : pEnd;
        *pp = q != nullptr ? q + 1 : pEnd;
        return p;
    };
    const char* p = pText;
    const char* pLineEnd = nullptr;
    const char* pFirst = line(&p, &pLineEnd);
    const size_t nFirst = static_cast<size_t>(pLineEnd - pFirst);
    if (!(nFirst >= 1 && pFirst[0] == '0' && (nFirst == 1 || pFirst[1] == '\r'))) {
        const int nStatus = DecimalValue(pFirst, pLineEnd);
        if (nStatus == 1) s.bConfigMark = 1;
        return nStatus;
    }
    const char* pSecond = line(&p, &pLineEnd);
    if (static_cast<size_t>(pLineEnd - pSecond) < 2 || memcmp(pSecond, "OK", 2) != 0) {
        WriteLog("?#%d QDX: PasringConfigCgiToRec error. \n", __LINE__);
        return 0;
    }
    memset(s.abConfigArea, 0, sizeof s.abConfigArea);
    while (p < pEnd) line(&p, &pLineEnd);
    s.bConfigMark = 1;
    return 1;
}
