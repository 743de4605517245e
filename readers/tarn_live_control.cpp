// The Tarn live reader's side channels: the audio sent to the device, the rate report, the
// frames the RTSP session assembles, and the timed channel rotation through that session; and
// its packet-head slots over readers/rtp_packet.h.
#include <cstdio>
#include <cstring>

#include "device/credentials.h"
#include "device/device_text.h"
#include "readers/compose_common.h"
#include "readers/extension_record.h"
#include "readers/rtp_packet.h"
#include "readers/tarn_readers.h"
#include "support/log.h"
#include "support/socket_api.h"

namespace {

constexpr int kRateReportSec = 5;
// ComposeAudioOutFrame fills this many bytes of baSendBuffer without a size test, so the buffer
// must be at least this long.
constexpr DWORD kAudioOutFiller = 1000;
constexpr DWORD kAudioOutFillerShort = 500;  // product code 23
constexpr int kSingleRotationWatch = 1;
constexpr int kQuadRotationWatch = 2;
// Escaping can turn one character into four, so 96 of them need 384 bytes, and the 392-byte szText
// in ComposeRtspFrame holds them with the NUL.
constexpr DWORD kLogTextLimit = 96;

int Channel(const MediaDataRec* r) {
    return static_cast<int>(r->dwChannel);
}

// A device's text for a log line: at most kLogTextLimit characters of it, anything but
// printable ASCII written as \xNN, so that it cannot forge or break log lines.
void EscapeForLog(const char* pText, size_t cchMax, char* szOut, size_t cchOut) {
    size_t o = 0;
    // The index is tested against cchMax before the character is read, since the field may lack a
    // NUL. The + 5 leaves room for a four-character escape and the closing NUL.
    for (size_t i = 0; i < cchMax && pText[i] != '\0' && i < kLogTextLimit && o + 5 < cchOut; ++i) {
        const unsigned char c = static_cast<unsigned char>(pText[i]);
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            szOut[o++] = static_cast<char>(c);
        } else {
            o += static_cast<size_t>(snprintf(szOut + o, cchOut - o, "\\x%02X", c));
        }
    }
    szOut[o] = '\0';
}

bool IsSixteenChannelModel(WORD w) {
    return w == 39 || w == 47 || w == 52;
}
bool IsEightChannelModel(WORD w) {
    return w == 40 || w == 46 || w == 53;
}

}  // namespace

// A missing holder or record gives 0; otherwise the parser's own result goes back unchanged.
int QDXTarnLiveReader::ParserInterleaveHead(const BYTE* pBuffer, DWORD dwLen, MediaDataHolder* pHolder, DWORD* pdwLen) {
    MediaDataRec* r = pHolder != nullptr ? pHolder->m_pMediaDataRec.get() : nullptr;
    return r != nullptr ? ParseInterleaveHead(pBuffer, dwLen, r, pdwLen) : 0;
}

int QDXTarnLiveReader::ParserRTPHeadOverRTSP(const BYTE* pBuffer, DWORD dwLen, MediaDataHolder* pHolder, BYTE bKind) {
    MediaDataRec* r = pHolder != nullptr ? pHolder->m_pMediaDataRec.get() : nullptr;
    return r != nullptr ? ParseRtpPacketHead(pBuffer, dwLen, r, bKind) : 0;
}

int QDXTarnLiveReader::SetRTPExInfo(const RTPExState* pState, MediaDataRec* pRec) {
    return SetRTPExInfoToRecord(pState, pRec);
}

// Asks the device to accept sound and, on success, takes over the connection of that request for
// ComposeAudioOutFrame. On failure an audio socket already held stays in place.
int QDXTarnLiveReader::AudioOutLogin(MediaDataHolder* pHolder) {
    WriteLog("AudioOutLogin in. \n");
    MediaDataRec* r = pHolder != nullptr ? pHolder->m_pMediaDataRec.get() : nullptr;
    int nResult = 0;
    if (r != nullptr && m_pConfig && CheckHostField(*r)) {
        char szHost[sizeof r->szHost];
        CopyFieldText(szHost, r->szHost);
        char szUrl[320];
        snprintf(szUrl, sizeof szUrl,
                 "http://%s:%lu/cgi-bin/supervisor/Audio.cgi?action=transmit&mode=mono&sample_bits=8&sample_rate=8000",
                 szHost, static_cast<unsigned long>(r->dwPort & 0xFFFF));
        nResult = m_pConfig->QDX_Request(pHolder, 1, szUrl, nullptr, nullptr);
        // The exchange leaves the Audio.cgi connection open: it carries the sound from here on.
        if (nResult == 1) {
            if (r->hAudioOutSocket != 0) closesocket(r->hAudioOutSocket);
            // Ownership moves with the handle: the command field is zeroed so that the connection
            // is not held, and later closed, under two names.
            r->hAudioOutSocket = r->hCmdSocket;
            r->hCmdSocket = 0;
        }
    }
    WriteLog("AudioOutLogin out, nResult=%d. \n", nResult);
    return nResult;
}

// A length below 1, read as signed, asks for filler instead of data. Returns 1 when the socket
// took bytes, -1 when the connection has ended and 0 for other failures, so a caller can tell a
// finished stream from an error. The audio record must exist even when the caller's own data is
// sent.
int QDXTarnLiveReader::ComposeAudioOutFrame(MediaDataHolder* pHolder, const BYTE* pData, DWORD dwLen) {
    MediaDataRec* r = pHolder != nullptr ? pHolder->m_pMediaDataRec.get() : nullptr;
    if (r == nullptr) return 0;
    AudioOutDataRec* pOut = r->pAudioOutDataRec;
    if (pOut == nullptr || (static_cast<int32_t>(dwLen) >= 1 && pData == nullptr)) {
        WriteLog("???#%d QDX CH%d: pAudioOutDataRec == NULL. \n", __LINE__, Channel(r));
        return 0;
    }
    const char* pSend;
    DWORD dwSend;
    if (static_cast<int32_t>(dwLen) >= 1) {
        pSend = reinterpret_cast<const char*>(pData);
        dwSend = dwLen;
    } else {
        // Silence the device keeps playing: the last byte sent, repeated.
        dwSend = r->wProductCode == 23 ? kAudioOutFillerShort : kAudioOutFiller;
        memset(pOut->baSendBuffer, r->bLastAudioOutByte, dwSend);
        pSend = reinterpret_cast<const char*>(pOut->baSendBuffer);
    }
    const int n = send(r->hAudioOutSocket, pSend, static_cast<int>(dwSend), 0);
    if (n > 0) {
        // This is the last byte the socket took, not the last one offered: if 160 of 320 bytes go
        // out, byte 159 is kept, and the next filler continues from that level.
        r->bLastAudioOutByte = static_cast<BYTE>(pSend[n - 1]);
        return 1;
    }
    // The error code is fetched before a log call can change it, and only for a negative result,
    // since a return of 0 sets none.
    const int nError = n == 0 ? 0 : WSAGetLastError();
    // A peer that closed the connection is the end of the audio, not an error of ours.
    if (n == 0 || nError == WSAECONNRESET || nError == WSAECONNABORTED || nError == WSAESHUTDOWN) return -1;
    WriteLog("?#%d QDX: WSAGetLastError is %lu. \n", __LINE__, static_cast<unsigned long>(nError));
    return 0;
}

int QDXTarnLiveReader::SendRateReport(MediaDataHolder* pHolder) {
    MediaDataRec* r = pHolder != nullptr ? pHolder->m_pMediaDataRec.get() : nullptr;
    if (r == nullptr || r->hVideoSocket == 0) return 0;
    char szText[64];
    // Fractions are cut, so 29.97 is reported as 29. Two ints take at most 11 characters each, so
    // the text with its NUL is at most 35 bytes and fits szText.
    const int nText = snprintf(szText, sizeof szText, "FR:%d;DR:%dkbps;", static_cast<int>(r->fFrameRate),
                               static_cast<int>(r->fBitRate)) +
                      1;  // the NUL travels too
    BYTE abSend[4 + sizeof szText];
    int nSend = 0;
    if (r->bUdpTransport == 0) {
        // The report goes on the device's own interleave channel; until one was seen there is
        // none to name, and a report on the video channel would be taken for a picture.
        if (!r->stLive.bOtherChannelSeen) {
            WriteLog("? QDX CH%d: no report channel seen yet, the rate report is not sent. \n", Channel(r));
            return 0;
        }
        abSend[0] = kInterleaveMark;
        abSend[1] = r->stLive.bOtherChannel;
        // The length is big-endian and counts the text with its NUL but not these four bytes:
        // "FR:25;DR:2048kbps;" gives 0 and 19, and 23 bytes are sent.
        abSend[2] = static_cast<BYTE>(nText >> 8);
        abSend[3] = static_cast<BYTE>(nText);
        nSend = 4;
    }
    memcpy(abSend + nSend, szText, static_cast<size_t>(nText));
    nSend += nText;
    SocketAPI api;
    return api.SendWithTimeout(r->hVideoSocket, reinterpret_cast<const char*>(abSend), nSend, kRateReportSec) == nSend
               ? 1
               : 0;
}

// Hands on what the RTSP session has assembled. The result is 1 even without a session or frame,
// so it does not tell whether a frame came. With a session present, the ready flags are cleared
// first, so that a frame from an earlier step does not look new.
int QDXTarnLiveReader::ComposeRtspFrame(MediaDataHolder* pHolder) {
    MediaDataRec* r = pHolder != nullptr ? pHolder->m_pMediaDataRec.get() : nullptr;
    CRtsp* p = pHolder != nullptr ? pHolder->m_pRtspSession.get() : nullptr;
    if (r == nullptr || p == nullptr) return 1;
    r->bVideoFrameReady = 0;
    r->bAudioFrameReady = 0;
    LiveStreamState& s = r->stLive;
    char szText[4 * kLogTextLimit + 8];
    if (p->pchParam != nullptr && p->pchParam[0] != '\0') {
        EscapeForLog(p->pchParam, kLogTextLimit, szText, sizeof szText);
        WriteLog("? QDX CH%d: ComposeRtspFrame, pchParam=%s. \n", Channel(r), szText);
    }
    if (p->pExState != nullptr) SetRTPExInfo(p->pExState, r);
    const BYTE bType = p->bPayloadType;
    if (p->dwFrameLen != 0 && p->pFrame != nullptr) {
        // These are static RTP payload types: 0 is PCMU, 8 is PCMA and 9 is G722. Below, 26 is
        // JPEG and 96 comes from the dynamic range. Frames of other types are ignored.
        if (bType == 0 || bType == 8 || bType == 9) {
            // The cast to WORD makes 65535 followed by 0 a proper succession. A gap is logged, but
            // the frame is still used.
            if (s.bAudioSeqSeen && static_cast<WORD>(s.wAudioPrevSeq + 1) != p->wSeqNo)
                WriteLog("? QDX CH%d: Audio, lose packet, preSeq=%#x, currSeq=%#x. \n", Channel(r),
                         static_cast<unsigned>(s.wAudioPrevSeq), static_cast<unsigned>(p->wSeqNo));
            s.wAudioPrevSeq = p->wSeqNo;
            s.bAudioSeqSeen = 1;
            AudioDataRec* a = pHolder->m_pAudioDataRec.get();
            if (p->bFrameReady && a != nullptr && p->dwFrameLen <= sizeof a->baFrameBuffer) {
                // The session's buffer is its own and changes with its next step: the frame is
                // copied into the channel's audio area.
                memcpy(a->baFrameBuffer, p->pFrame, p->dwFrameLen);
                r->pAudioFrame = a->baFrameBuffer;
                r->dwAudioStrmLen = p->dwFrameLen;
                r->dwAudioCurrTimeStamp = s.dwFrameTimeMs;
                // The signed difference stays right across a wrap: from 0xFFFFFFF0 to 0x10 it is
                // 32. A previous stamp of 0 counts as none yet, and a negative interval is only
                // logged.
                const int nItva = static_cast<int>(r->dwAudioCurrTimeStamp - r->dwAudioPrevTimeStamp);
                if (r->dwAudioPrevTimeStamp != 0 && nItva < 0)
                    WriteLog("??? QDX CH%d: nAudioTimeStampItva=%d, error. \n", Channel(r), nItva);
                compose::CompleteAudioFrame(*r);
            }
        } else if (bType == 26 || bType == 96) {
            VideoDataRec* v = pHolder->m_pVideoDataRec.get();
            if (p->dwFrameLen > QDX_VIDEO_FRAME_BUFFER || v == nullptr) {
                WriteLog("???#%d QDX CH%d: frame len is overflow, dwFrameLen = %lu. \n", __LINE__, Channel(r),
                         static_cast<unsigned long>(p->dwFrameLen));
            } else {
                // The heads are read at a key frame even before the frame is complete, and ahead
                // of CompleteVideoFrame. JPEG (format 1) is left out.
                if (p->bKeyFrame && r->bStreamFormat != 1) ParserBitsHead(p->pFrame, p->dwFrameLen, pHolder);
                if (p->bFrameReady) {
                    memcpy(v->baFrameBuffer, p->pFrame, p->dwFrameLen);
                    r->pImageFrame = v->baFrameBuffer;
                    r->dwImageStrmLen = p->dwFrameLen;
                    r->dwRateBytes += p->dwFrameLen;
                    r->dwImageCurrTimeStamp = s.dwFrameTimeMs;
                    const int nItva = static_cast<int>(r->dwImageCurrTimeStamp - r->dwImagePrevTimeStamp);
                    if (r->dwImagePrevTimeStamp != 0 && (nItva < 0 || nItva > 60000))
                        WriteLog("? QDX CH%d: nImageTimeStampItva=%d, error. \n", Channel(r), nItva);
                    compose::CompleteVideoFrame(*r);
                }
            }
        }
    }
    if (p->bUpgrade) {
        EscapeForLog(p->chUpgradePercent, sizeof p->chUpgradePercent, szText, sizeof szText);
        WriteLog("QDX CH%d: chUpgradePercent=%s. \n", Channel(r), szText);
    }
    return 1;
}

// Steps to the next channel or group of four when its interval has run out. Returns 1 when nothing
// was due or the request succeeded, 0 when a due change failed. A single step is sent only with
// quad rotation off, so one call makes at most one request.
int QDXTarnLiveReader::RotateChannel(MediaDataHolder* pHolder) {
    MediaDataRec* r = pHolder != nullptr ? pHolder->m_pMediaDataRec.get() : nullptr;
    if (r == nullptr) return 0;
    LiveStreamState& s = r->stLive;
    CRtsp* pSession = pHolder->m_pRtspSession.get();
    const WORD wCode = r->wProductCode;
    char szHost[sizeof r->szHost];
    CopyFieldText(szHost, r->szHost);
    const uint16_t wPort = static_cast<uint16_t>(r->dwPort);
    auto send = [&](const char* szParam) {
        if (pSession == nullptr) {
            WriteLog("???#%d QDX CH%d: no RTSP session to rotate the channel on. \n", __LINE__, Channel(r));
            return 0;
        }
        return pSession->setparamRTSP(szHost, wPort, szParam) == 1 ? 1 : 0;
    };
    int nResult = 1;
    if (s.bSingleRotation == 1 && r->aswLive[kSingleRotationWatch].Elapsed(0) >= s.dwSingleIntervalSec * 1000) {
        r->aswLive[kSingleRotationWatch].Elapsed(1);
        if (s.bQuadRotation != 1) {
            DWORD dwNext = s.dwExtChannel;
            // Channel 16 goes to 1 on a sixteen-channel model, and 8 to 1 on an eight-channel one.
            // For other models the number stays, and the same channel is requested again.
            if (IsSixteenChannelModel(wCode))
                dwNext = dwNext + 1 > 16 ? 1 : dwNext + 1;
            else if (IsEightChannelModel(wCode))
                dwNext = dwNext + 1 > 8 ? 1 : dwNext + 1;
            char szParam[64];
            snprintf(szParam, sizeof szParam, "/OPTION:SET_PARAMETER&video_ch=%lu", static_cast<unsigned long>(dwNext));
            nResult = send(szParam);
            // The device's records report the channel on show; until they do, the one asked for
            // counts, and a refused change leaves the old one.
            if (nResult == 1) s.dwExtChannel = dwNext;
        }
    }
    if (s.bQuadRotation == 1 && r->aswLive[kQuadRotationWatch].Elapsed(0) >= s.dwQuadIntervalSec * 1000) {
        r->aswLive[kQuadRotationWatch].Elapsed(1);
        // The first entry is channels 5 to 8, so the rotation begins with the second group and
        // reaches 1 to 4 last.
        static constexpr const char* kGroups16[4] = {"5 6 7 8", "9 10 11 12", "13 14 15 16", "1 2 3 4"};
        static constexpr const char* kGroups8[2] = {"5 6 7 8", "1 2 3 4"};
        const char* const* pGroups = IsSixteenChannelModel(wCode) ? kGroups16
                                     : IsEightChannelModel(wCode) ? kGroups8
                                                                  : nullptr;
        const BYTE bCount = IsSixteenChannelModel(wCode) ? 4 : 2;
        if (pGroups == nullptr) {
            nResult = 0;
        } else {
            // bQuadState is the 1-based entry last accepted, so 0 leads to entry 1. With four
            // groups, 3 gives 4, the list's last, and 4 % 4 + 1 gives 1 again. It moves on only
            // when the request succeeds, so a refused group is the next one asked for again.
            const BYTE bNext = static_cast<BYTE>(s.bQuadState % bCount + 1);
            char szParam[64];
            snprintf(szParam, sizeof szParam, "/OPTION:SET_PARAMETER&video_ch=%s", pGroups[bNext - 1]);
            nResult = send(szParam);
            if (nResult == 1) s.bQuadState = bNext;
        }
    }
    return nResult;
}
