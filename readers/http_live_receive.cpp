// The receive steps of the HTTP live readers. A stream packet is a stream header
// (readers/stream_header.h) and a payload; the payloads of one or more packets make a frame:
// for HttpSessionReader (and the audio of both classes) the device's program-stream packet,
// byte-swapped on the wire, whose length the packet itself gives; for HttpCgiReader's video one
// packet's payload.
//
// The receive area of a stream is its record's baRecvBuffer: bytes are received behind those
// held, a packet is taken once all of its bytes are held, and the bytes behind it (the start of
// the next packet) move to the front for the next step. Every step checks a packet against the
// area and a payload against the frame's length and area before anything is copied.
#include <algorithm>
#include <cstring>

#include "device/product_family.h"
#include "readers/brid_probe.h"
#include "readers/compose_common.h"
#include "readers/frame_start.h"
#include "readers/http_readers.h"
#include "readers/jpeg_info.h"
#include "readers/stream_header.h"
#include "readers/stream_probe.h"
#include "support/log.h"
#include "support/socket_api.h"

namespace {

constexpr DWORD kRecvPacketSize = 2000;
// A packet must fit the receive area; a video frame must stay below 143,360 bytes (0x23000) and
// an audio frame below 8,197 (its area holds 8,196).
constexpr DWORD kRecvAreaLimit = QDX_RECV_RESIDE_BUFFER;
constexpr DWORD kVideoFrameLimit = QDX_VIDEO_FRAME_BUFFER;
constexpr DWORD kAudioFrameLimit = QDX_AUDIO_FRAME_BUFFER + 1;
constexpr DWORD kKeepAliveMs = 5000;
constexpr int kOddByteWaitSec = 5;
constexpr int kKeepAliveWatch = 0;  // the live stopwatch of the keep-alive

// The device header in front of a frame's program stream: 104 bytes with the "S" block,
// 32 without; a video object start behind it marks a key frame.
constexpr DWORD kDeviceHeadLen = 32;
constexpr DWORD kDeviceHeadLenS = 104;
constexpr DWORD kStreamInfoAt = 32;

int Channel(const MediaDataRec* r) {
    return static_cast<int>(r->dwChannel);
}

// The parts of one stream's receive record that a step uses.
struct StreamRecords {
    BYTE* pArea;
    int32_t* pnHeld;
    int32_t* pnResidue;
    BYTE* pbHeadFound;
    int32_t* pnHeadLen;
    int32_t* pnPacketLen;
    DWORD* pdwAssembled;
    BYTE* pbState;
    BYTE* pFrame;
    DWORD* pdwFrameLen;
    SOCKET* phSocket;
    BYTE* pbErrorMark;
};

StreamRecords VideoRecords(MediaDataRec& m, VideoDataRec& v) {
    return {v.baRecvBuffer,  &v.dwRecvPacketLen,   &v.dwRecvResideLen, &v.bHeadFound,   &v.dwHeadLen,
            &v.dwPacketLen,  &v.dwCurrFrameLen,    &v.bFrameStarted,   v.baFrameBuffer, &m.stLive.dwVideoFrameLen,
            &m.hVideoSocket, &m.stLive.bVideoError};
}
StreamRecords AudioRecords(MediaDataRec& m, AudioDataRec& a) {
    return {a.baRecvBuffer,  &a.dwRecvPacketLen,   &a.dwRecvResideLen, &a.bHeadFound,   &a.dwHeadLen,
            &a.dwPacketLen,  &a.dwCurrFrameLen,    &a.bFrameStarted,   a.baFrameBuffer, &m.stLive.dwAudioFrameLen,
            &m.hAudioSocket, &m.stLive.bAudioError};
}

int Fail(MediaDataRec* r, StreamRecords& s) {
    if (*s.phSocket != 0) closesocket(*s.phSocket);
    *s.phSocket = 0;
    r->bStreamStop = 1;
    *s.pbErrorMark = 1;
    return 0;
}

void DropFrame(StreamRecords& s) {
    *s.pbState = 0;
    *s.pdwAssembled = 0;
    *s.pdwFrameLen = 0;
}

// The two bytes of every 16-bit word of the payload exchanged; an odd last byte stays. Exact to
// the payload: the bytes behind it already belong to the next packet.
void SwapWords(BYTE* p, DWORD n) {
    for (DWORD i = 0; i + 1 < n; i += 2) {
        const BYTE b = p[i];
        p[i] = p[i + 1];
        p[i + 1] = b;
    }
}

bool SequenceFollows(WORD wPrev, WORD wNow) {
    return static_cast<WORD>(wPrev + 1) == wNow;
}

}  // namespace

int HttpSessionReader::LoadRTPHeader(const BYTE* pHeader, DWORD dwLen, MediaDataHolder* pHolder) {
    MediaDataRec* r = pHolder != nullptr ? pHolder->m_pMediaDataRec.get() : nullptr;
    if (r == nullptr) return 0;
    StreamHeaderValues h{};
    const int n = ParseNewStreamHeader(pHeader, dwLen, r->wProductCode, &h);
    if (n == 1) ApplyStreamHeader(h, r);
    return n;
}

int HttpCgiReader::LoadOldRTPHeader(const BYTE* pHeader, DWORD dwLen, MediaDataHolder* pHolder) {
    MediaDataRec* r = pHolder != nullptr ? pHolder->m_pMediaDataRec.get() : nullptr;
    if (r == nullptr) return 0;
    StreamHeaderValues h{};
    const int n = ParseOldStreamHeader(pHeader, dwLen, &h);
    if (n == 1) ApplyStreamHeader(h, r);
    return n;
}

int HttpSessionReader::ComposeImageFrame(MediaDataHolder* pHolder) {
    return ReceiveStep(pHolder, true);
}
int HttpSessionReader::ComposeAudioFrame(MediaDataHolder* pHolder) {
    return ReceiveStep(pHolder, false);
}
int HttpCgiReader::ComposeImageFrame(MediaDataHolder* pHolder) {
    return ReceiveStep(pHolder, true);
}

int HttpSessionReader::ReceiveStep(MediaDataHolder* pHolder, bool bVideo) {
    MediaDataRec* r = pHolder != nullptr ? pHolder->m_pMediaDataRec.get() : nullptr;
    if (r == nullptr) return 0;
    if (bVideo)
        r->bVideoFrameReady = 0;
    else
        r->bAudioFrameReady = 0;
    VideoDataRec* pv = pHolder->m_pVideoDataRec.get();
    AudioDataRec* pa = pHolder->m_pAudioDataRec.get();
    if (bVideo ? pv == nullptr : pa == nullptr) {
        WriteLog(bVideo ? "???#%d QDX CH%d: pVideoDataRec == NULL. \n" : "???#%d QDX CH%d: pAudioDataRec == NULL. \n",
                 __LINE__, Channel(r));
        SOCKET& h = bVideo ? r->hVideoSocket : r->hAudioSocket;
        if (h != 0) closesocket(h);
        h = 0;
        r->bStreamStop = 1;
        return 0;
    }
    StreamRecords s = bVideo ? VideoRecords(*r, *pv) : AudioRecords(*r, *pa);
    const bool bCgiVideo = m_bCgiStream && bVideo;
    const bool bSwapped = !bCgiVideo;

    // 1. The session's keep-alive, every 5 s of receiving.
    if (!m_bCgiStream && r->aswLive[kKeepAliveWatch].Elapsed(0) >= kKeepAliveMs) {
        r->aswLive[kKeepAliveWatch].Elapsed(1);
        KeepAlive(pHolder);
    }

    // 4. The header, once all of its bytes are held. 1 parsed (or parsed before), 0 refused (the
    // step fails), kStreamHeaderShort while more bytes are needed.
    auto parseHead = [&](DWORD dwHeld) {
        if (*s.pbHeadFound) return 1;
        if (dwHeld == 0) return kStreamHeaderShort;
        const int n = bCgiVideo && r->bNewHeader == 0
                          ? static_cast<HttpCgiReader*>(this)->LoadOldRTPHeader(s.pArea, dwHeld, pHolder)
                          : LoadRTPHeader(s.pArea, dwHeld, pHolder);
        if (n == kStreamHeaderShort) {
            if (dwHeld < kRecvAreaLimit) return kStreamHeaderShort;
        }
        const StreamHeaderValues& h = r->stLive.stHeader;
        if (n != 1 || h.dwTotalLen == 0) {
            WriteLog("???#%d QDX CH%d: load RTPHeader error. \n", __LINE__, Channel(r));
            return 0;
        }
        if (h.dwTotalLen > kRecvAreaLimit) {
            WriteLog("???#%d QDX CH%d: frame len is overflow, dwFrameLen = %lu. \n", __LINE__, Channel(r),
                     static_cast<unsigned long>(h.dwTotalLen));
            return 0;
        }
        *s.pbHeadFound = 1;
        *s.pnHeadLen = static_cast<int32_t>(h.dwHeaderLen);
        *s.pnPacketLen = static_cast<int32_t>(h.dwTotalLen);
        return 1;
    };

    // 2. A whole packet already held (behind the previous one) is this step's; otherwise
    // receive behind the bytes held.
    DWORD dwHeld = static_cast<DWORD>(*s.pnHeld);
    int nHead = parseHead(dwHeld);
    if (nHead == 0) return Fail(r, s);
    if (nHead != 1 || dwHeld < static_cast<DWORD>(*s.pnPacketLen)) {
        DWORD dwWant;
        if (*s.pnResidue > 0) {
            dwWant = kRecvPacketSize - std::min<DWORD>(static_cast<DWORD>(*s.pnResidue), kRecvPacketSize);
            *s.pnResidue = 0;
        } else if (bCgiVideo) {
            dwWant = kRecvPacketSize;
        } else {
            dwWant = dwHeld < kRecvPacketSize ? kRecvPacketSize - dwHeld : kRecvPacketSize;
        }
        // A leftover of a whole piece leaves no room to receive: take what the packet needs.
        if (dwWant == 0) dwWant = kRecvPacketSize;
        dwWant = std::min(dwWant, kRecvAreaLimit - dwHeld);
        // A datagram is taken whole or not at all: it gets all the room there is.
        if (r->bUdpTransport == 1) dwWant = kRecvAreaLimit - dwHeld;
        const int n = recv(*s.phSocket, reinterpret_cast<char*>(s.pArea + dwHeld), static_cast<int>(dwWant), 0);
        // 3. Nothing received.
        if (n == 0) {
            Fail(r, s);
            *s.pbErrorMark = 0;
            return -1;
        }
        if (n < 0) {
            const int nError = WSAGetLastError();
            // A datagram larger than the area's piece was dropped whole; the next one is read.
            if (nError == WSAEMSGSIZE && r->bUdpTransport == 1) {
                WriteLog("???#%d QDX CH%d: a datagram larger than %lu bytes was dropped. \n", __LINE__, Channel(r),
                         static_cast<unsigned long>(dwWant));
                return 1;
            }
            WriteLog("?#%d QDX: WSAGetLastError is %lu. \n", __LINE__, static_cast<unsigned long>(nError));
            return Fail(r, s);
        }
        DWORD dwGot = static_cast<DWORD>(n);
        // Past the first piece the session keeps whole 16-bit words on the wire.
        if (bSwapped && !m_bCgiStream && bVideo && dwHeld >= kRecvPacketSize && (dwGot & 1) != 0 &&
            dwHeld + dwGot < kRecvAreaLimit) {
            SocketAPI api;
            if (api.RecvWithTimeout(*s.phSocket, reinterpret_cast<char*>(s.pArea + dwHeld + dwGot), 1,
                                    kOddByteWaitSec) == 1)
                ++dwGot;
        }
        dwHeld += dwGot;
        *s.pnHeld = static_cast<int32_t>(dwHeld);
        nHead = parseHead(dwHeld);
        if (nHead == 0) return Fail(r, s);
        if (nHead != 1) return 1;
    }
    const DWORD dwPacketLen = static_cast<DWORD>(*s.pnPacketLen);
    if (dwHeld < dwPacketLen) return 1;

    // 5. The packet is whole: the bytes behind it are the next packet's.
    const DWORD dwLeft = dwHeld - dwPacketLen;
    if (dwLeft >= kRecvPacketSize) {
        WriteLog("???#%d QDX CH%lu: dwRecvResideLen = %lu >= RECV_PACKET_SIZE. \n", __LINE__,
                 static_cast<unsigned long>(r->dwChannel), static_cast<unsigned long>(dwLeft));
        return Fail(r, s);
    }
    if (bCgiVideo && r->bNewHeader == 1 && r->wProductCode != 3 && dwLeft > 0 && s.pArea[dwPacketLen] != 1 &&
        s.pArea[dwPacketLen] != 2)
        WriteLog("???#%d QDX CH%d: baRecvResideBuffer error. \n", __LINE__, Channel(r));
    const StreamHeaderValues h = r->stLive.stHeader;
    BYTE* pPayload = s.pArea + *s.pnHeadLen;
    const DWORD dwPayload = dwPacketLen - static_cast<DWORD>(*s.pnHeadLen);
    const int nResult = TakePayload(pHolder, bVideo, pPayload, dwPayload, h);
    memmove(s.pArea, s.pArea + dwPacketLen, dwLeft);
    *s.pnHeld = static_cast<int32_t>(dwLeft);
    *s.pnResidue = static_cast<int32_t>(dwLeft);
    *s.pbHeadFound = 0;
    if (nResult == 0) return Fail(r, s);
    return 1;
}

int HttpSessionReader::TakePayload(MediaDataHolder* pHolder, bool bVideo, BYTE* pPayload, DWORD dwPayload,
                                   const StreamHeaderValues& h) {
    MediaDataRec* r = pHolder->m_pMediaDataRec.get();
    StreamRecords s =
        bVideo ? VideoRecords(*r, *pHolder->m_pVideoDataRec) : AudioRecords(*r, *pHolder->m_pAudioDataRec);
    LiveStreamState& live = r->stLive;
    const bool bCgiVideo = m_bCgiStream && bVideo;
    const bool bSwapped = !bCgiVideo;

    // 6. The session's packets follow each other by sequence number; a gap loses the frame.
    if (!m_bCgiStream && h.bSeqPresent) {
        WORD& wPrev = bVideo ? live.wVideoPrevSeq : live.wAudioPrevSeq;
        BYTE& bSeen = bVideo ? live.bVideoSeqSeen : live.bAudioSeqSeen;
        const bool bGap = bSeen && !SequenceFollows(wPrev, h.wSeqNo);
        const WORD wWas = wPrev;
        wPrev = h.wSeqNo;
        bSeen = 1;
        if (bGap && *s.pbState == 1) {
            WriteLog("? QDX CH%d: lose packet, the frame is dropped, preSeq=%#x, currSeq=%#x. \n", Channel(r),
                     static_cast<unsigned>(wWas), static_cast<unsigned>(h.wSeqNo));
            if (bVideo && r->bFrameType == 1) live.bKeyStreamIdSet = 0;
            DropFrame(s);
            return 1;
        }
    }
    if (*s.pbState == 0) {
        if (!IsFrameStartBytes(pPayload, dwPayload)) return 1;
        if (bSwapped) SwapWords(pPayload, dwPayload);
        DWORD dwFrameLen = 0;
        if (bVideo) {
            const bool bMarkS = dwPayload > 20 && (pPayload[20] & 0x7F) == 'S';
            if (bMarkS && dwPayload >= kDeviceHeadLenS) {
                memcpy(live.abStreamInfo, pPayload + kStreamInfoAt, sizeof live.abStreamInfo);
                live.bStreamInfoMark = 'S';
            } else {
                memset(live.abStreamInfo, 0, sizeof live.abStreamInfo);
                live.bStreamInfoMark = 0;
            }
            const DWORD dwHead = bMarkS ? kDeviceHeadLenS : kDeviceHeadLen;
            const bool bKey = dwPayload >= dwHead + 4 && pPayload[dwHead] == 0 && pPayload[dwHead + 1] == 0 &&
                              pPayload[dwHead + 2] == 1 && pPayload[dwHead + 3] == 0;
            BYTE bVopType = 0;
            if (r->bStreamFormat == 1) {
                r->bFrameType = 1;  // every JPEG picture stands alone
            } else if (bCgiVideo) {
                // The CGI stream's frames are the pictures themselves: their first plane tells.
                r->bFrameType = bKey || (GetMpeg4VopType(pPayload, dwPayload, &bVopType) == 1 && bVopType == 1) ? 1 : 2;
            } else if (bKey) {
                r->bFrameType = 1;
                live.bKeyStreamId = h.bStreamId;
                live.bKeyStreamIdSet = 1;
            } else {
                if (!live.bKeyStreamIdSet || live.bKeyStreamId != h.bStreamId) return 1;
                r->bFrameType = 2;
            }
        }
        if (bCgiVideo) {
            dwFrameLen = dwPayload;
        } else if (QDXBrid_GetFrameLen(pPayload, dwPayload, &dwFrameLen, nullptr, nullptr) != 1) {
            WriteLog("???#%d QDX CH%d: QDXBrid_GetFrameLen error. \n", __LINE__, Channel(r));
            return 0;
        }
        if (dwFrameLen >= (bVideo ? kVideoFrameLimit : kAudioFrameLimit)) {
            WriteLog("???#%d QDX CH%d: frame len is overflow, dwFrameLen = %lu. \n", __LINE__, Channel(r),
                     static_cast<unsigned long>(dwFrameLen));
            return 0;
        }
        *s.pbState = 1;
        *s.pdwAssembled = 0;
        *s.pdwFrameLen = dwFrameLen;
        live.bFrameStreamId = h.bStreamId;
    } else {
        // A frame continues only on its own stream id.
        if (h.bStreamId != live.bFrameStreamId) {
            DropFrame(s);
            return 1;
        }
        if (bSwapped) SwapWords(pPayload, dwPayload);
    }

    // 7. The payload joins the frame only when it fits the frame's length.
    const DWORD dwFrameLen = *s.pdwFrameLen;
    if (static_cast<uint64_t>(*s.pdwAssembled) + dwPayload > dwFrameLen) {
        WriteLog("???#%d QDX CH%d: Check frame len error, dwCurrFrameLen = %lu, dwFrameLen = %lu. \n", __LINE__,
                 Channel(r), static_cast<unsigned long>(*s.pdwAssembled + dwPayload),
                 static_cast<unsigned long>(dwFrameLen));
        return 0;
    }
    memcpy(s.pFrame + *s.pdwAssembled, pPayload, dwPayload);
    *s.pdwAssembled += dwPayload;
    if (*s.pdwAssembled != dwFrameLen) return 1;

    DropFrame(s);
    DWORD dwTime = 0;
    if (bVideo) {
        r->pImageFrame = s.pFrame;
        r->dwImageStrmLen = dwFrameLen;
        r->bFrameStream = 1;
        r->dwRateBytes += dwFrameLen;
        if (bCgiVideo) {
            r->dwImageCurrTimeStamp = h.dwTimeStamp;
        } else if (r->bStreamFormat == 1) {
            if (QDX_GetJPEGInfo(1, s.pFrame, dwFrameLen, &dwTime, nullptr, nullptr) == 1)
                r->dwImageCurrTimeStamp = dwTime / 90;
            else
                WriteLog("???#%d QDX CH%d: QDX_GetJPEGInfo error. \n", __LINE__, Channel(r));
        } else if (QDX_GetMP4Timestamp(s.pFrame, dwFrameLen, &dwTime) == 1) {
            r->dwImageCurrTimeStamp = dwTime / 90;
        } else {
            WriteLog("???#%d QDX CH%d: QDX_GetMP4Timestamp error. \n", __LINE__, Channel(r));
        }
        compose::CompleteVideoFrame(*r);
        if (bCgiVideo) CountStreamRate(pHolder);
    } else {
        r->pAudioFrame = s.pFrame;
        r->dwAudioStrmLen = dwFrameLen;
        r->bFrameStream = 0;
        if (QDX_GetMP4Timestamp(s.pFrame, dwFrameLen, &dwTime) == 1)
            r->dwAudioCurrTimeStamp = dwTime / 90;
        else
            WriteLog("???#%d QDX CH%d: QDX_GetMP4Timestamp error. \n", __LINE__, Channel(r));
        compose::CompleteAudioFrame(*r);
    }
    return 1;
}
