// One frame slot of a pin's ring: the compressed frame in a buffer the slot owns, with what the
// pins need to decode, time and describe it. The same layout serves video and audio rings.
//
// Fields in the order the producers and pins agree on. Pointer fields are pointer-sized, so on
// x86_64 the slot is 960 bytes (the 32-bit module's slot held 32-bit pointers and callback block).
#pragma once

#include <cstddef>

#include "include/qdxpb.h"
#include "platform/win_types.h"

struct QDX_FRAME_SLOT {
    DWORD dwFileFamily;  // QDX_FILE_FAMILY of the frame's file
    BYTE* pFrameBuf;     // owned: dwFrameLen + 1,024 bytes, zero behind the frame
    DWORD dwFrameLen;    // the packet's payload length
    BYTE* pOutBuf;       // the sample buffer being filled; not owned
    DWORD dwOutLen;      // bytes of decoded audio in pOutBuf
    BYTE* pRefFrame;     // owned once handed over: key frame for backward MPEG-4 play
    DWORD dwRefFrameLen;
    char szFilePath[260];
    DWORD dwFrameNo;      // index number of the frame
    BYTE bStreamKind;     // QDX_STREAM_KIND of the file
    BYTE bStreamType;     // codec byte
    WORD wPrivHeaderLen;  // device private header in front of the coded picture
    WORD wWidth;          // the decoders write the decoded size back
    WORD wHeight;
    BYTE MP4RefFlag;     // 2: pRefFrame holds the key frame preceding this frame
    BYTE bDownloadMark;  // 1: filled by a download's playback-load thread
    BYTE bDownloadPercent;
    BYTE bPlayPercent;
    BYTE bNonNtsc;
    BYTE bFullWidth;
    BYTE bFrameOption;
    BYTE bPktOpt5;  // sub-channel
    DWORD dwIndexCount;
    DWORD dwFirstIndex;
    DWORD dwLastIndex;
    char szTitle[512];
    BYTE bPktOpt11;
    DWORD dwPrevTime;
    DWORD dwTime;
    DWORD dwMediaTimeInterval;
    SYSTEMTIME stDuration;
    BYTE bDeviceClockValid;
    SYSTEMTIME stDeviceClock;
    BYTE bCreateClockValid;
    SYSTEMTIME stCreateClock;
    QDXPB_CALLBACK stCallback;
};
static_assert(sizeof(void*) != 8 || offsetof(QDX_FRAME_SLOT, szFilePath) == 52);
static_assert(sizeof(void*) != 8 || offsetof(QDX_FRAME_SLOT, dwFrameNo) == 312);
static_assert(sizeof(void*) != 8 || offsetof(QDX_FRAME_SLOT, szTitle) == 344);
static_assert(sizeof(void*) != 8 || offsetof(QDX_FRAME_SLOT, dwPrevTime) == 860);
static_assert(sizeof(void*) != 8 || offsetof(QDX_FRAME_SLOT, stDeviceClock) == 890);
static_assert(sizeof(void*) != 8 || offsetof(QDX_FRAME_SLOT, stCallback) == 928);
static_assert(sizeof(void*) != 8 || sizeof(QDX_FRAME_SLOT) == 960);

// Frees the slot's two owned buffers and zeroes the whole slot.
void ClearFrameSlot(QDX_FRAME_SLOT& stSlot);
