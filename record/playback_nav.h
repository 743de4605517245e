// Navigation of a playback stream through its media file: the 1 MiB read-ahead buffer filled
// forward and backward, index walks through the index cache, the speed steps of forward and
// backward play and the reference key frame of backward MPEG-4 play. Everything here runs on
// the filter's worker thread only.
//
// Results: 1 success; 0 failure or end of data; -2 an overlapped read did not complete (the
// caller tries again in its next pass, and nothing has moved).
#pragma once

#include <atomic>

#include "include/qdxpb.h"
#include "record/index_reading.h"
#include "record/record_file_ops.h"
#include "record/record_types.h"

inline constexpr DWORD QDX_READ_AHEAD_SIZE = 1048576;
// A backward refill keeps this much of the file before the wanted offset in memory. The rest of
// the buffer must hold one whole packet of the largest size a packet may carry, with its header
// and end mark, so 64 bytes are given up from the 905,216 (0xDD000) the recorders' own module
// kept: with those a maximal key frame at the wanted offset ran past the buffer.
inline constexpr DWORD QDX_BACKWARD_KEEP = 0xDD000 - 64;
// Steps of fast JPEG play: speed 1, 2, and 3 or 4.
BYTE JpegFastStep(BYTE bPlaySpeed);

// The part of a playback stream the navigation reads and moves (the filter's CCHStream
// derives from it). Fields as the stream keeps them; offsets are file positions, positions are
// places in baReadAhead.
struct QDX_NAV_STREAM {
    HANDLE hIndexFile = nullptr;
    DWORD dwSegmentNo = 0;
    DWORD dwIndexBase = 0;     // offset of index record 1 in hIndexFile
    HANDLE hMediaFile = nullptr;
    OVERLAPPED stOverlapped{};  // Offset: where the next read-ahead read starts
    DWORD dwDataStart = 0;     // first packet of the play range; backward reads never start below
    DWORD bReadFailed = 0;
    DWORD dwFileFamily = 0;
    DWORD dwChannel = 0;
    BYTE bIndexed = 0;
    BYTE baReadAhead[QDX_READ_AHEAD_SIZE];
    DWORD dwReadAheadLen = 0;
    DWORD dwReadPos = 0;
    DWORD dwPacketPos = 0;
    DWORD dwReadAheadOffset = 0;
    BYTE baIndexCache[QDX_INDEX_CACHE_SIZE];
    DWORD dwIndexCacheLen = 0;
    DWORD dwIndexCachePos = 0;
    DWORD dwIndexCacheOffset = 0;
    // Play state: written by the host's threads, read by the worker.
    std::atomic<BYTE> bPlayControl{0};  // 0 play, 1 pause, 2 step, 3 remove
    std::atomic<BYTE> bPlayDirection{0};
    std::atomic<BYTE> bPlaySpeed{0};
    std::atomic<BYTE> bAudioOn{0};
    std::atomic<BYTE> bReplay{0};
    DWORD dwLastVideoFrameNo = 0;
    DWORD dwLastKeyFrameNo = 0;
    BYTE* pRefFrame = nullptr;  // malloc'd; handed to a ring slot, which then owns it
    DWORD dwRefFrameLen = 0;
    BYTE MP4RefFlag = 0;
    QDXPB_ADD stAdd{};
    QDX_MAIN_HEADER stMainHeader{};
    QDX_MAIN_OPTIONS stOptions{};
    QDX_PACKET_INFO stPacket{};  // its dwFrameNo is the stream's current index
    DWORD dwPacketHeaderLen = 0;
};

// Read-ahead refills.
int QueueForwardBuffByReader(QDX_NAV_STREAM* pStream);
int QueueBackwardBuffByReader(QDX_NAV_STREAM* pStream);
// Index walks.
int NextIndexForward(QDX_NAV_STREAM* pStream, DWORD* pdwOffset);
int SkipIndexForward(QDX_NAV_STREAM* pStream, DWORD* pdwOffset, BYTE bStep);
int NextIndexBackward(QDX_NAV_STREAM* pStream);
int SkipIndexBackward(QDX_NAV_STREAM* pStream, BYTE bStep);
// Positioning on the next frame to play.
int SeekNextFrameForward(QDX_NAV_STREAM* pStream);
int SeekNextFrameBackward(QDX_NAV_STREAM* pStream);
int GetMP4RefFrame(QDX_NAV_STREAM* pStream);

// Makes dwReadPos point at file offset dwOffset: from the buffer when the offset lies within
// the loaded bytes, else the buffer is emptied and refilled forward from exactly that offset.
int PositionForward(QDX_NAV_STREAM* pStream, DWORD dwOffset);
// Empties the read-ahead buffer and the index cache.
void EmptyReadAhead(QDX_NAV_STREAM* pStream);
