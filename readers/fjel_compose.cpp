// QDXFjelDWReader: MPEG-4 packets led by the device's user-data records, assembled in the
// channel record's baRecvArea.
#include <cstring>

#include "device/product_family.h"
#include "readers/compose_common.h"
#include "readers/download_compose.h"
#include "readers/frame_start.h"
#include "readers/mpeg4_user_data.h"
#include "support/log.h"

namespace {

using namespace compose;

constexpr DWORD kParseThreshold = 1024;
constexpr DWORD kOpenLen = 0xFFFFFFFFu;  // a video packet whose end has not been held yet
constexpr DWORD kUserDataStart = 0x000001B2u;
constexpr DWORD kMinMpeg4Frame = 32;
constexpr DWORD kFamily4AudioFrame = 1024;

bool IsUserDataStart(DWORD w) {
    return w == kUserDataStart;
}

void ResetPacket(MediaDataRec& m) {
    m.bHeadFound = 0;
    m.dwHeadLen = 0;
    m.dwPacketLen = 0;
}

// Drops the start code at the front so the next scan looks behind it.
void DropPacketStart(MediaDataRec& m) {
    ResetPacket(m);
    DropFront(m.baRecvArea, &m.dwRecvAreaPos, 4);
}

int LogError(MediaDataRec& m) {
    WriteLog("???#%d QDX CH%d: QDXFjelDWReader.ComposeImageFrame(), error. \n", __LINE__, Channel(m));
    return -1;
}

// Step 5: the head of the packet at the front of baRecvArea. 1 parsed; -1 or 1 as the call's
// result when it was not; kNeedMore when more bytes may make it.
int ParseHead(MediaDataRec& m, bool bAfterReceive) {
    const bool bClosed = m.bStreamClosed != 0;
    BYTE* buf = m.baRecvArea;
    const DWORD dwHeld = m.dwRecvAreaPos;
    BYTE bType = 0;
    DWORD dwAudio = 0, dwTime = 0;
    const DWORD r = GetMpeg4UserDataInfo(buf, dwHeld, &m.wFrameWidth, &m.wFrameHeight, &bType, &dwAudio,
                                         &m.bFrameStream, &m.stFrameTime, &dwTime);
    if (r == 0) {
        if (!bAfterReceive && !bClosed && dwHeld < kRecvCapacity) return kNeedMore;
        LogError(m);
        // Bytes that can no longer grow would be probed again and again.
        if (bClosed || dwHeld >= kRecvCapacity) DropPacketStart(m);
        return -1;
    }
    TakeDateTimeValid(m);
    if (m.bFrameStream == 1) {
        m.bFrameType = Mpeg4RecordFrameType(bType);
        const DWORD j = FindWord(buf, r, dwHeld, IsUserDataStart);
        m.dwHeadLen = 0;
        m.dwPacketLen = j < dwHeld ? j : kOpenLen;
        m.dwImageStrmLen = m.dwPacketLen;
        m.dwImageCurrTimeStamp = dwTime;
    } else {
        const uint64_t qwPacket = static_cast<uint64_t>(r) + dwAudio;
        if (dwAudio >= QDX_AUDIO_FRAME_BUFFER || r > 0xFFFF || qwPacket > kRecvCapacity) {
            LogOverflow(__LINE__, m, dwAudio);
            DropPacketStart(m);
            return 1;
        }
        m.wAudioDataOffset = static_cast<WORD>(r);
        m.dwAudioStrmLen = dwAudio;
        m.dwPacketLen = static_cast<DWORD>(qwPacket);
        m.dwHeadLen = 0;
        m.dwAudioCurrTimeStamp = dwTime;
    }
    m.bHeadFound = 1;
    return 1;
}

void DropFrame(VideoDataRec& v) {
    v.dwCurrFrameLen = 0;
    v.bFrameStarted = 0;
}
void DropFrame(AudioDataRec& a) {
    a.dwCurrFrameLen = 0;
    a.bFrameStarted = 0;
}

void CompleteVideo(Records& r, const BYTE* pPacket, DWORD dwLen) {
    MediaDataRec& m = *r.m;
    VideoDataRec& v = *r.v;
    v.dwHeadLen = 0;
    v.dwPacketLen = static_cast<int32_t>(dwLen);
    if (m.dwImageStrmLen >= QDX_VIDEO_FRAME_BUFFER ||
        v.dwCurrFrameLen + static_cast<uint64_t>(dwLen) > QDX_VIDEO_FRAME_BUFFER) {
        LogOverflow(__LINE__, m, dwLen);
        DropFrame(v);
    } else {
        std::memcpy(v.baFrameBuffer + v.dwCurrFrameLen, pPacket, dwLen);
        v.dwCurrFrameLen += dwLen;
        if (m.bStreamFormat == 0 && v.dwCurrFrameLen < kMinMpeg4Frame) {
            // Too short to be a picture; dropped, so the next packet starts a frame of its own.
            WriteLog("?#%d QDX CH%d: nCurrFrameLen is too small, %#x. \n", __LINE__, Channel(m),
                     static_cast<unsigned>(v.dwCurrFrameLen));
            DropFrame(v);
        } else {
            if (!v.bFrameStarted) {
                if (IsFrameStartBytes(v.baFrameBuffer, v.dwCurrFrameLen)) {
                    v.bFrameStarted = 1;
                } else {
                    DropFrame(v);
                }
            }
            if (v.bFrameStarted && v.dwCurrFrameLen >= m.dwImageStrmLen) {
                if (v.dwCurrFrameLen > m.dwImageStrmLen) {
                    WriteLog("???#%d QDX CH%d: Check frame len error, dwCurrFrameLen = %lu, dwFrameLen = %lu. \n",
                             __LINE__, Channel(m), static_cast<unsigned long>(v.dwCurrFrameLen),
                             static_cast<unsigned long>(m.dwImageStrmLen));
                } else {
                    CompleteVideoFrame(m);
                }
                DropFrame(v);
            }
        }
    }
    v.bHeadFound = 0;
    v.dwHeadLen = 0;
    v.dwPacketLen = 0;
    v.dwRecvPacketLen = 0;
}

void CompleteAudio(Records& r, const BYTE* pSound, DWORD dwLen, DWORD dwPacketLen) {
    MediaDataRec& m = *r.m;
    AudioDataRec& a = *r.a;
    a.dwHeadLen = 0;
    a.dwPacketLen = static_cast<int32_t>(dwPacketLen);
    DWORD dwTarget = m.dwAudioStrmLen;
    // Devices of family 4 send short records: the frame gathers as many whole records as make
    // at most 1,024 bytes. A record longer than that is a frame of its own.
    if (ProductCodeToFamily(m.wProductCode) == 4 && dwTarget != 0 && dwTarget <= kFamily4AudioFrame) {
        dwTarget = (kFamily4AudioFrame / dwTarget) * dwTarget;
    }
    m.dwAudioStrmLen = dwTarget;
    if (dwTarget >= QDX_AUDIO_FRAME_BUFFER ||
        a.dwCurrFrameLen + static_cast<uint64_t>(dwLen) > QDX_AUDIO_FRAME_BUFFER) {
        LogOverflow(__LINE__, m, dwLen);
        DropFrame(a);
        return;
    }
    std::memcpy(a.baFrameBuffer + a.dwCurrFrameLen, pSound, dwLen);
    a.dwCurrFrameLen += dwLen;
    a.bFrameStarted = 1;
    if (static_cast<int32_t>(a.dwCurrFrameLen) < static_cast<int32_t>(dwTarget)) return;
    if (a.dwCurrFrameLen > dwTarget) {
        WriteLog("???#%d QDX CH%d: Check frame len error, dwCurrFrameLen = %lu, dwFrameLen = %lu. \n", __LINE__,
                 Channel(m), static_cast<unsigned long>(a.dwCurrFrameLen), static_cast<unsigned long>(dwTarget));
    } else {
        CompleteAudioFrame(m);
    }
    DropFrame(a);
}

// Steps 9 to 13: the packet at the front of baRecvArea is whole.
int CompletePacket(Records& r) {
    MediaDataRec& m = *r.m;
    const BYTE* buf = m.baRecvArea;
    const DWORD dwHeld = m.dwRecvAreaPos;
    const DWORD dwLen = m.dwPacketLen;
    const DWORD dwLeft = dwHeld - dwLen;
    std::memcpy(m.baRecvResideBuffer, buf + dwLen, dwLeft);
    m.dwRecvResideLen = dwLeft;
    if (dwLeft >= 3 && buf[dwLen] != 0x00 && buf[dwLen + 1] != 0x00 && buf[dwLen + 2] != 0x01) {
        // Not fatal: the next call's scan finds the next packet start behind these bytes.
        WriteLog("???#%d QDX CH%d: RTSP TCP pMediaDataRec->baRecvResideBuffer[0] != 0x00. \n", __LINE__, Channel(m));
    }
    const bool bVideo = m.bFrameStream == 1;
    const DWORD dwOffset = bVideo ? 0 : m.wAudioDataOffset;
    // The frame is copied out before baRecvArea is handed back to the next packet.
    if (bVideo) {
        m.dwRateBytes += dwLen;
        CompleteVideo(r, buf, dwLen);
    } else {
        CompleteAudio(r, buf + dwOffset, dwLen - dwOffset, dwLen);
    }
    ResetPacket(m);
    m.dwRecvAreaPos = 0;
    return 1;
}

// Steps 3 to 13 over the bytes held. dwHeldBefore: the bytes held before this call's receive,
// behind which the end of an open video packet is looked for.
int Assemble(Records& r, bool bAfterReceive, DWORD dwHeldBefore) {
    MediaDataRec& m = *r.m;
    BYTE* buf = m.baRecvArea;
    const bool bClosed = m.bStreamClosed != 0;
    if (!bClosed && m.dwRecvAreaPos < kParseThreshold) return kNeedMore;
    if (!m.bHeadFound) {
        const DWORD i = FindWord(buf, 0, m.dwRecvAreaPos, IsUserDataStart);
        if (i == m.dwRecvAreaPos) {
            if (bClosed) {
                m.dwRecvAreaPos = 0;
                return Drained(m);
            }
            LogError(m);
            KeepTail(buf, &m.dwRecvAreaPos);
            return -1;
        }
        DropFront(buf, &m.dwRecvAreaPos, i);
        if (!bClosed && m.dwRecvAreaPos < kParseThreshold) {
            if (!bAfterReceive) return kNeedMore;
            if (!TopUp(m, buf, &m.dwRecvAreaPos, kParseThreshold)) return 1;
        }
        const int n = ParseHead(m, bAfterReceive);
        if (!m.bHeadFound) return n;
    } else if (m.bFrameStream == 1 && m.dwPacketLen == kOpenLen && bAfterReceive) {
        // A start code split between two receives is found from 3 bytes before the new ones.
        const DWORD dwFrom = dwHeldBefore > 7 ? dwHeldBefore - 3 : 4;
        const DWORD j = FindWord(buf, dwFrom, m.dwRecvAreaPos, IsUserDataStart);
        if (j < m.dwRecvAreaPos) m.dwPacketLen = m.dwImageStrmLen = j;
    }
    if (m.bFrameStream == 1 && m.dwPacketLen == kOpenLen) {
        if (bClosed) {
            // The end of the stream ends the last video packet.
            m.dwPacketLen = m.dwImageStrmLen = m.dwRecvAreaPos;
        } else if (m.dwRecvAreaPos >= kRecvCapacity) {
            LogOverflow(__LINE__, m, m.dwRecvAreaPos);
            ResetPacket(m);
            KeepTail(buf, &m.dwRecvAreaPos);
            return 1;
        } else {
            return kNeedMore;
        }
    }
    if (m.dwRecvAreaPos < m.dwPacketLen) {
        if (!bClosed) return kNeedMore;
        ResetPacket(m);
        m.dwRecvAreaPos = 0;
        return Drained(m);
    }
    return CompletePacket(r);
}

}  // namespace

int ComposeFjelFrame(MediaDataHolder& holder) {
    Records r{};
    if (!Begin(holder, &r)) return 0;
    MediaDataRec& m = *r.m;
    return ComposeInPasses(
        r, RecvArea<DWORD>{m.baRecvArea, m.baRecvResideBuffer, &m.dwRecvAreaPos, &m.dwRecvResideLen},
        [&](bool bAfterReceive, DWORD dwHeldBefore) { return Assemble(r, bAfterReceive, dwHeldBefore); },
        [&] {
            ResetPacket(m);
            KeepTail(m.baRecvArea, &m.dwRecvAreaPos);
        });
}
