// The pieces the download composers share: the entry step, the fatal and drained ends, one
// bounded receive, the buffer moves and start scans, and the completion of a frame with its
// time-stamp bookkeeping. Internal to the composers.
#pragma once

#include <cstring>

#include "device/media_data_holder.h"
#include "platform/win_types.h"

class H264FrameProbe;

namespace compose {

// The receive piece of every download reader, and the part of each receive buffer that
// received data may fill (the bytes behind it take the 8-byte steps of the pair exchange).
inline constexpr DWORD kRecvPacketSize = 2000;
inline constexpr DWORD kRecvCapacity = QDX_RECV_RESIDE_BUFFER;

// A pass of the assembly that needs more bytes than are held.
inline constexpr int kNeedMore = 2;

struct Records {
    MediaDataRec* m;
    VideoDataRec* v;
    AudioDataRec* a;
};

// The channel number of the log lines, and the bytes held in baRecvBuffer.
inline int Channel(const MediaDataRec& m) {
    return static_cast<int>(m.dwChannel);
}
inline DWORD Held(const VideoDataRec& v) {
    return static_cast<DWORD>(v.dwRecvPacketLen);
}
inline void SetHeld(VideoDataRec& v, DWORD dwHeld) {
    v.dwRecvPacketLen = static_cast<int32_t>(dwHeld);
}

// Clears the ready flags and points pImageFrame and pAudioFrame at the frame areas. Without the
// video or audio record it logs and takes the fatal path (false).
bool Begin(MediaDataHolder& holder, Records* pRecords);

// The log line of a length that does not fit its buffer.
void LogOverflow(int nLine, const MediaDataRec& m, DWORD dwLen);

// Closes hVideoSocket, sets bStreamStop; 0.
int Fatal(MediaDataRec& m);
// The stream ended and nothing whole is left: sets bStreamStop; -1.
int Drained(MediaDataRec& m);

enum class Recv { kBytes, kNone, kClosed, kFatal };
// One receive of at most dwCap bytes (at least 1). kBytes with *pdwGot; kNone when no data has
// arrived yet; kClosed when the device closed the connection (bStreamClosed is set); kFatal
// after a failed receive was logged and the fatal path taken.
Recv ReceiveInto(MediaDataRec& m, BYTE* pDst, DWORD dwCap, DWORD* pdwGot);

// What the next receive may ask for with dwHeld bytes held: up to 2,000 in all, 2,000 when that
// many are held already, never beyond kRecvCapacity.
DWORD RecvRoom(DWORD dwHeld);

// Moves the bytes from dwFrom to the front, zeroes the freed tail and lowers *pdwHeld.
void DropFront(BYTE* pBuf, DWORD* pdwHeld, DWORD dwFrom);
// Keeps only the last three bytes (a start code may begin in them).
void KeepTail(BYTE* pBuf, DWORD* pdwHeld);

// The first offset j in [dwFrom, dwHeld - 4] whose big-endian word w passes bMatch(w); dwHeld
// when there is none.
template <class Match>
DWORD FindWord(const BYTE* p, DWORD dwFrom, DWORD dwHeld, Match bMatch) {
    for (DWORD j = dwFrom; j + 4 <= dwHeld; ++j) {
        const DWORD w = (static_cast<DWORD>(p[j]) << 24) | (static_cast<DWORD>(p[j + 1]) << 16) |
                        (static_cast<DWORD>(p[j + 2]) << 8) | p[j + 3];
        if (bMatch(w)) return j;
    }
    return dwHeld;
}

// A key frame: H.264 with frame type 1 (IDR or I slice) or 3 (with a sequence parameter set),
// MPEG-4 with frame type 1, every JPEG picture.
bool IsKeyFrame(const MediaDataRec& m);
// The frame type a download records for an MPEG-4 coding type + 1: bidirectional (3) and sprite
// (4) planes are not key frames, and the record writer reads 3 as one.
BYTE Mpeg4RecordFrameType(BYTE bVopType);

// A completed video frame: rate count, ready flag, recording from the first key frame, and the
// interval since the last video stamp (a backward step of more than 2,000 ms counts 1,000 and
// keeps the stamp it stepped back from in dwTimeStampWrap).
void CompleteVideoFrame(MediaDataRec& m);
// A completed audio frame: ready flag and the interval since the last audio stamp.
void CompleteAudioFrame(MediaDataRec& m);

// The channel's H.264 probe, made on first use (null when it cannot be allocated).
H264FrameProbe* ChannelH264Probe(MediaDataRec& m);

// bDateTimeValid from stFrameTime.
void TakeDateTimeValid(MediaDataRec& m);

// A packet start found late with fewer than dwWant bytes held behind it: one receive of the
// missing bytes that waits up to 5 s, appended to pBuf. False when nothing came.
bool TopUp(MediaDataRec& m, BYTE* pBuf, DWORD* pdwHeld, DWORD dwWant);

// How a reader completes a whole packet.
struct PacketRules {
    // An audio payload is taken without the frame-start test (raw sound never passes it).
    bool bAudioWithoutStart;
    // A warning when the bytes behind the packet do not begin with 00 00 00 01.
    bool bWarnNextStart;
    // The size and frame type of a video payload that begins a frame, for readers whose
    // packet head does not give them; 0 after the fatal path. Null: none.
    int (*pfnProbeVideo)(MediaDataRec& m, const BYTE* pPayload, DWORD dwLen);
};

// The end of a whole packet at the front of baRecvBuffer (dwPacketLen and dwHeadLen of
// VideoDataRec set): the bytes behind it are left over, and the frame (from dwHeadLen, audio
// also behind wAudioDataOffset) is completed, or dropped with a log line when it does not fit
// or is longer than announced. 1; 0 when the probe took the fatal path.
int CompleteWholePacket(Records& r, const PacketRules& rules);

// A receive buffer as a reader keeps it: the buffer, the left-over buffer and their counters.
template <class Count>
struct RecvArea {
    BYTE* pBuf;
    BYTE* pResidue;
    Count* pHeld;
    Count* pResidueLen;
};

// The course of a call of the readers that find a packet's end from its records or from the
// next packet start: the bytes left over behind the last packet come back to the front; a pass
// over the bytes held; when it needs more, one receive (none when 2,000 or more bytes came
// back: they are this call's bytes) and a second pass. pass(bAfterReceive, dwHeldBefore)
// returns a result or kNeedMore; dropAll() empties a buffer that filled up without a packet.
template <class Count, class Pass, class DropAll>
int ComposeInPasses(Records& r, RecvArea<Count> a, Pass pass, DropAll dropAll) {
    MediaDataRec& m = *r.m;
    bool bNoReceive = false;
    if (*a.pResidueLen > 0) {
        const DWORD dwLeft = static_cast<DWORD>(*a.pResidueLen);
        std::memcpy(a.pBuf, a.pResidue, dwLeft);
        *a.pHeld = static_cast<Count>(dwLeft);
        bNoReceive = dwLeft >= kRecvPacketSize;
        *a.pResidueLen = 0;
    }
    int n = pass(false, static_cast<DWORD>(*a.pHeld));
    if (n != kNeedMore) return n;
    if (bNoReceive) return 1;
    const DWORD dwHeldBefore = static_cast<DWORD>(*a.pHeld);
    const DWORD dwRoom = RecvRoom(dwHeldBefore);
    if (dwRoom == 0) {
        LogOverflow(__LINE__, m, dwHeldBefore);
        dropAll();
        return 1;
    }
    DWORD dwGot = 0;
    const Recv rr = ReceiveInto(m, a.pBuf + dwHeldBefore, dwRoom, &dwGot);
    if (rr == Recv::kFatal) return 0;
    if (rr == Recv::kNone) return 1;
    *a.pHeld = static_cast<Count>(dwHeldBefore + dwGot);
    n = pass(true, dwHeldBefore);
    return n == kNeedMore ? 1 : n;
}

// QDXDWReader1's stream bytes handed over before the first receive, pair phase included. 1; 0
// when they do not fit.
int SeedBridBytes(VideoDataRec& v, const BYTE* pData, DWORD dwLen);

}  // namespace compose
