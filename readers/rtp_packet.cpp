/*
 * Reads the heads in front of one RTP payload and leaves the results in the channel record, which
 * tell the caller how many bytes to drop or hand on. Over TCP the interleave head is parsed first
 * and decides the stream kind and packet length; over UDP both come from the caller. Device
 * records in the extension are decoded into a temporary state and then copied over. A short result
 * leaves only the kind, channel and length fields written, so the same bytes can be parsed again
 * once more have arrived.
 */
#include "readers/rtp_packet.h"

#include <algorithm>
#include <cstring>

#include "readers/extension_record.h"
#include "support/log.h"
#include "support/text_convert.h"

namespace {

int Channel(const MediaDataRec* r) {
    return static_cast<int>(r->dwChannel);
}

DWORD Big16(const BYTE* p) {
    return static_cast<DWORD>(p[0]) << 8 | p[1];
}
DWORD Big32(const BYTE* p) {
    return Big16(p) << 16 | Big16(p + 2);
}

WORD EventMask(const char* szText, size_t cchField) {
    // A text that is empty, or fills its field with no terminator, yields mask 0 and is not handed
    // to the converter.
    const size_t n = strnlen(szText, cchField);
    DWORD dwMask = 0;
    if (n > 0 && n < cchField) BitTextToMask(szText, static_cast<int>(n) - 1, &dwMask);
    return static_cast<WORD>(dwMask);
}

int HeadError(const MediaDataRec* r, int nLine) {
    WriteLog("???#%d QDX CH%d: load RTPHeader error. \n", nLine, Channel(r));
    return 0;
}

}  // namespace

int ParseInterleaveHead(const BYTE* pBuffer, DWORD dwLen, MediaDataRec* r, DWORD* pdwLen) {
    if (pBuffer == nullptr || r == nullptr || pdwLen == nullptr || dwLen == 0) return 0;
    const BYTE* pMark = static_cast<const BYTE*>(memchr(pBuffer, kInterleaveMark, dwLen));
    if (pMark != pBuffer) {
        // A skip is taken in pieces a head length can name; the rest goes in the next one.
        const DWORD dwSkip = std::min<DWORD>(pMark != nullptr ? static_cast<DWORD>(pMark - pBuffer) : dwLen, 0xFFFF);
        // 70,000 bytes without a mark become a skip of 65,535 and then one of 4,465. The limit
        // also keeps the count within the 16-bit wReplyHeadLen.
        r->bFrameStream = kStreamSkip;
        r->dwReplyTotalLen = dwSkip;
        *pdwLen = dwSkip;
        return 1;
    }
    if (dwLen < kInterleaveHeadLen) return kRtpHeadShort;
    const BYTE bChannel = pBuffer[1];
    if (bChannel > 5) return 0;
    const DWORD dwPacketLen = Big16(pBuffer + 2);
    if (dwPacketLen == 0) return 0;
    r->bInterleaveChannel = bChannel;
    BYTE bKind = kStreamOther;
    if (r->bStreamMode == 0 && bChannel == 0)
        bKind = kStreamVideo;
    else if (r->bStreamMode == 1 && bChannel == 0)
        bKind = kStreamVideo;
    else if (r->bStreamMode == 1 && bChannel == 2)
        bKind = kStreamAudio;
    else if (r->bStreamMode == 2 && bChannel == 0)
        bKind = kStreamAudio;
    LiveStreamState& s = r->stLive;
    if (bKind == kStreamVideo) {
        s.bVideoChannel = bChannel;
    } else if (bKind == kStreamAudio) {
        s.bAudioChannel = bChannel;
    } else {
        s.bOtherChannel = bChannel;
        s.bOtherChannelSeen = 1;
    }
    r->bFrameStream = bKind;
    *pdwLen = dwPacketLen;
    return 1;
}

int ParseRtpPacketHead(const BYTE* pBuffer, DWORD dwLen, MediaDataRec* r, BYTE bKind) {
    if (pBuffer == nullptr || r == nullptr) return 0;
    DWORD dwAt = 0;
    uint64_t qwTotal = dwLen;
    if (r->bUdpTransport == 0) {
        DWORD dwPacketLen = 0;
        const int n = ParseInterleaveHead(pBuffer, dwLen, r, &dwPacketLen);
        if (n == kRtpHeadShort) return kRtpHeadShort;
        if (n != 1) return HeadError(r, __LINE__);
        if (r->bFrameStream == kStreamSkip) {
            // Head length and total are equal for a skip, so no payload is left.
            r->wReplyHeadLen = static_cast<WORD>(dwPacketLen);
            return 1;
        }
        bKind = r->bFrameStream;
        qwTotal = dwPacketLen + kInterleaveHeadLen;
        dwAt = kInterleaveHeadLen;
        r->dwReplyTotalLen = static_cast<DWORD>(qwTotal);
        // Another channel's packet is skipped whole; its RTP head is of no use here.
        if (bKind == kStreamOther) {
            r->wReplyHeadLen = static_cast<WORD>(kInterleaveHeadLen);
            return 1;
        }
    } else {
        r->bFrameStream = bKind;
        r->dwReplyTotalLen = dwLen;
    }
    // Bytes of the head must lie within the packet, and within the bytes held to be read now.
    auto need = [&](uint64_t qwEnd) {
        // The packet's own end is tested first: a head that overruns it is refused at once, as
        // more bytes could not help. For a datagram both limits are dwLen, so UDP never gives
        // kRtpHeadShort.
        if (qwEnd > qwTotal) return 0;
        return qwEnd > dwLen ? kRtpHeadShort : 1;
    };
    int nNeed = need(static_cast<uint64_t>(dwAt) + kRtpFixedHeadLen);
    if (nNeed != 1) return nNeed == 0 ? HeadError(r, __LINE__) : nNeed;
    const BYTE* h = pBuffer + dwAt;
    if ((h[0] >> 6) != 2) return HeadError(r, __LINE__);
    const bool bPadding = (h[0] & 0x20) != 0;
    const bool bExtension = (h[0] & 0x10) != 0;
    const DWORD dwCsrc = h[0] & 0x0F;
    const BYTE bMarker = h[1] >> 7;
    const WORD wSeq = static_cast<WORD>(Big16(h + 2));
    const DWORD dwTimeStamp = Big32(h + 4);
    // Each CSRC entry takes 4 bytes, so two of them over TCP put the end at 4 + 12 + 8 = 24. Both
    // branches below check this end before reading on.
    uint64_t qwHead = static_cast<uint64_t>(dwAt) + kRtpFixedHeadLen + 4 * dwCsrc;
    LiveStreamState& s = r->stLive;
    bool bTimeSet = false;
    if (bExtension) {
        nNeed = need(qwHead + 4);
        if (nNeed != 1) return nNeed == 0 ? HeadError(r, __LINE__) : nNeed;
        // The extension length counts 32-bit words behind its own 4-byte header: 3 means 12 bytes.
        // Two checks are needed because the length must be readable before it can be used.
        const DWORD dwExtLen = Big16(pBuffer + qwHead + 2) * 4;
        nNeed = need(qwHead + 4 + dwExtLen);
        if (nNeed != 1) return nNeed == 0 ? HeadError(r, __LINE__) : nNeed;
        RTPExState st{};
        if (ParserRTPExHeadOverRTSP(pBuffer + qwHead + 4, dwExtLen, &st) != 1) {
            WriteLog("???#%d QDX CH%d: ParserRTPExHeadOverRTSP() error. \n", __LINE__, Channel(r));
            return 0;
        }
        bTimeSet = st.bTimeSet != 0;
        // Filled in before the copy, because SetRTPExInfoToRecord moves dwTimeMs to the live state
        // in any case. 90,000 video ticks and 8,000 audio ticks both make 1,000 ms.
        if (!bTimeSet) st.dwTimeMs = bKind == kStreamVideo ? dwTimeStamp / 90 : dwTimeStamp >> 3;
        SetRTPExInfoToRecord(&st, r);
        qwHead += 4 + dwExtLen;
    } else {
        nNeed = need(qwHead);
        if (nNeed != 1) return nNeed == 0 ? HeadError(r, __LINE__) : nNeed;
    }
    // Padding would otherwise count as payload. An extension has been copied by now, so a packet
    // refused here may already have changed the channel record.
    if (bPadding) {
        WriteLog("???#%d QDX CH%d: ParserRTPHeadOverRTSP() error. \n", __LINE__, Channel(r));
        return 0;
    }
    // A stream without device records is timed by its RTP clock.
    if (!bExtension) s.dwFrameTimeMs = bKind == kStreamVideo ? dwTimeStamp / 90 : dwTimeStamp >> 3;
    if (bKind == kStreamVideo) {
        const uint64_t qwPayload = qwTotal - qwHead;
        // When the first 4 payload bytes do not exist or are not held yet, no start can be seen
        // and the mark is cleared, except for format 2, whose mark is left alone throughout.
        if (qwPayload >= 4 && qwHead + 4 <= dwLen) {
            const BYTE* p = pBuffer + qwHead;
            const DWORD w = Big32(p);
            // Format 0 looks for a 00 00 01 start code. Format 1 takes a JPEG SOI (FF D8) or four
            // zero bytes, as in an RFC 2435 header with fragment offset 0.
            if (r->bStreamFormat == 0)
                s.bFrameStartMark = (w & 0xFFFFFF00u) == 0x00000100u ? 1 : 0;
            else if (r->bStreamFormat == 1)
                s.bFrameStartMark = (w == 0 || Big16(p) == 0xFFD8) ? 1 : 0;
        } else if (r->bStreamFormat != 2) {
            s.bFrameStartMark = 0;
        }
    } else {
        s.bFrameStartMark = 1;
    }
    s.bMarker = bMarker;
    s.wSeqNo = wSeq;
    r->wReplyHeadLen = static_cast<WORD>(qwHead);
    return 1;
}

bool MaskCoversSources(WORD wMask, DWORD dwSources) {
    if (dwSources != 1 && dwSources != 4 && dwSources != 8 && dwSources != 16) return false;
    // For 4 sources wTop is 0xF000: mask 0xF800 covers them, 0xE000 does not.
    const WORD wTop = static_cast<WORD>(0xFFFFu << (16 - dwSources));
    return (wMask & wTop) == wTop;
}

int SetRTPExInfoToRecord(const RTPExState* st, MediaDataRec* r) {
    if (st == nullptr || r == nullptr) return 1;
    LiveStreamState& s = r->stLive;
    s.bSubStream = st->bVideoMode;
    // Unless both sides are given, the last known picture size stays.
    if (st->wVideoWidth != 0 && st->wVideoHeight != 0) {
        r->wFrameWidth = st->wVideoWidth;
        r->wFrameHeight = st->wVideoHeight;
    }
    switch (st->bVideoQuality) {
        case 10: r->bQualitySetting = 3; break;
        case 20: r->bQualitySetting = 2; break;
        case 30: r->bQualitySetting = 1; break;
        case 40: r->bQualitySetting = 0; break;
        default: break;
    }
    r->bDateTimeValid = st->bTimeValid;
    s.bVideoByte7 = st->bVideoByte7;
    s.bVideoByte8 = st->bVideoByte8;
    r->bFrameKind = static_cast<BYTE>(st->dwFrameKindCode);
    r->dwFrameOption = st->dwFrameKindCode == 1 ? 1 : 0;
    s.dwFrameTimeMs = st->dwTimeMs;
    if (st->bTimeSet == 1) r->stFrameTime = st->stTime;
    r->bMotionEvent = st->bMotion;
    // A clear flag also zeroes its mask, so bits from an earlier packet do not outlive the event;
    // the other events below work alike.
    r->wMotionMask = st->bMotion ? EventMask(st->szMotion, sizeof st->szMotion) : 0;
    r->bAlarmEvent = st->bAlarm;
    r->wAlarmMask = st->bAlarm ? EventMask(st->szAlarm, sizeof st->szAlarm) : 0;
    s.wVideoLossMask = st->bVideoLoss ? EventMask(st->szVideoLoss, sizeof st->szVideoLoss) : 0;
    // Raised only when every source has lost its picture; a partial loss shows in the mask alone.
    s.bVideoLossEvent = st->bVideoLoss && MaskCoversSources(s.wVideoLossMask, r->dwVideoSources) ? 1 : 0;
    s.bMicrophoneEvent = st->bMicrophone;
    s.wMicrophoneMask = st->bMicrophone ? EventMask(st->szMicrophone, sizeof st->szMicrophone) : 0;
    s.bVideoCoverEvent = st->bVideoCover;
    s.wVideoCoverMask = st->bVideoCover ? EventMask(st->szVideoCover, sizeof st->szVideoCover) : 0;
    // The record's blocks are copied with their own sizes: the destination fields are at
    // least as large, and nothing is read past a source field.
    if (st->bTag0F03) {
        // The tagged blocks have no else branch: what an earlier packet brought stays in place
        // when this one carries none, unlike the event masks above.
        s.bTag0F03 = 1;
        // The copy takes the source's size, so the tail of a larger destination has to be cleared
        // first.
        memset(s.abTag0F03, 0, sizeof s.abTag0F03);
        memcpy(s.abTag0F03, st->abTag0F03, sizeof st->abTag0F03);
    }
    if (st->bTag0F05) {
        s.bTag0F05 = 1;
        memcpy(s.abTag0F05, st->abTag0F05, sizeof s.abTag0F05);
    }
    if (st->bTag0F04) {
        s.bTag0F04 = 1;
        memcpy(s.abTag0F04, st->abTag0F04, sizeof s.abTag0F04);
    }
    if (st->dwTag0F08) {
        s.dwTag0F08 = st->dwTag0F08;
        memcpy(s.abTag0F08, st->abTag0F08, sizeof s.abTag0F08);
    }
    if (st->dwIPConflict) {
        s.dwIPConflict = st->dwIPConflict;
        memcpy(s.chIPConflict, st->chIPConflict, sizeof s.chIPConflict);
    }
    s.dwExtChannel = st->dwVideoByte10;
    return 1;
}
