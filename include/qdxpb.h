// The one header a host needs to drive the QDXPB_SF source filter: class and interface
// identifiers, the control interface IQDXPBControl, the parameter records, the callback block
// and its callback types, and the host event codes.
//
// 64-bit hosts: every record keeps the field order and widths of the 32-bit module, except the
// fields that carry a pointer, which are pointer-sized here:
//   - QDXPB_CALLBACK is { uintptr_t AudioFlag; frame callback; event callback; uintptr_t UserValue }
//     (32 bytes on x86_64, was four 32-bit values);
//   - QDXPB_FRAME_INFO's pPicture is a pointer (the record is 856 bytes on x86_64, was 848; every
//     later field moves by 4 and the tail is padded to 8).
// QDXPB_ADD (344 bytes) and tagQDXPB_DL (528 bytes) hold no pointer and keep their exact layouts.
// The static_asserts below pin these layouts; a host built against this header matches them.
//
// The operations of IQDXPBControl return a signed 32-bit value (1 success, 0 failure, some also
// -1 or -2); byte-sized arguments are plain uint8_t parameters.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/com.h"
#include "platform/win_types.h"

// {031FAD89-0971-471F-A25C-04A111435643}
inline constexpr GUID CLSID_QDXPB_SF = {0x031fad89, 0x0971, 0x471f, {0xa2, 0x5c, 0x04, 0xa1, 0x11, 0x43, 0x56, 0x43}};
// {80A0B395-4E94-435F-B7C4-C51225377035}
inline constexpr GUID IID_IQDXPBControl = {
    0x80a0b395, 0x4e94, 0x435f, {0xb7, 0xc4, 0xc5, 0x12, 0x25, 0x37, 0x70, 0x35}};

// Second argument of the event callback.
enum QDXPB_CALL_CODE : int32_t {
    QDXPB_CALL_PLAY_FORWARD_END = 1,  // a pin reached the last index in forward play
    QDXPB_CALL_PLAY_REWIND_END = 2,   // a pin reached the first index in backward play
    QDXPB_CALL_END_OF_STREAM = 3,     // data ended on a channel added with bEndKind 1
    QDXPB_CALL_BREAK_FILE = 4,        // data ended on a channel added with bEndKind 0
    QDXPB_CALL_DL_NOTIFY = 5,         // download status text (channel 101..116)
    QDXPB_CALL_REPAIR_NOTIFY = 6,     // repair status text
};

// The frame descriptor a video pin hands to the frame callback after every frame it takes;
// zero-filled before use and valid only during the callback.
struct QDXPB_FRAME_INFO {
    BYTE* pPicture;  // decoded picture (the sample buffer); null while video is off or on a decoder error
    DWORD dwWidth;
    DWORD dwHeight;
    BYTE bDownloadPercent;
    BYTE bPlayPercent;  // 100 when this frame reported the forward play end
    BYTE bDeviceClockValid;
    BYTE bCreateClockValid;
    BYTE bNonNtsc;
    BYTE bFullWidth;
    BYTE bPktOpt5;  // sub-channel
    BYTE bReserved1;
    DWORD dwFrameNo;
    SYSTEMTIME stDeviceClock;  // zero unless bDeviceClockValid is 1
    SYSTEMTIME stCreateClock;  // zero unless bCreateClockValid is 1
    SYSTEMTIME stDuration;     // day, hour, minute, second of the recording's length
    char szFilePath[260];
    char szTitle[512];
    BYTE bPktOpt11;
    BYTE baReserved2[3];
};
static_assert(offsetof(QDXPB_FRAME_INFO, dwWidth) == sizeof(void*));
static_assert(offsetof(QDXPB_FRAME_INFO, dwFrameNo) == sizeof(void*) + 16);
static_assert(offsetof(QDXPB_FRAME_INFO, stDeviceClock) == sizeof(void*) + 20);
static_assert(offsetof(QDXPB_FRAME_INFO, szFilePath) == sizeof(void*) + 68);
static_assert(offsetof(QDXPB_FRAME_INFO, szTitle) == sizeof(void*) + 328);
static_assert(offsetof(QDXPB_FRAME_INFO, bPktOpt11) == sizeof(void*) + 840);
static_assert(sizeof(void*) != 8 || sizeof(QDXPB_FRAME_INFO) == 856);
static_assert(sizeof(void*) != 4 || sizeof(QDXPB_FRAME_INFO) == 848);

// Called by a video pin after each picture: (channel, descriptor, UserValue). Results ignored.
typedef void (*QDXPB_FRAME_CALLBACK)(int32_t nChannel, QDXPB_FRAME_INFO* pInfo, uintptr_t UserValue);
// Called with (channel, event code, text or null, UserValue). Results ignored.
typedef void (*QDXPB_EVENT_CALLBACK)(int32_t nChannel, int32_t nCode, const char* szText, uintptr_t UserValue);

// The host's callback block. A null callback is never called.
struct QDXPB_CALLBACK {
    uintptr_t AudioFlag;  // 0 in the block given to Initial removes the audio pin
    QDXPB_FRAME_CALLBACK FrameCallback;
    QDXPB_EVENT_CALLBACK EventCallback;
    uintptr_t UserValue;  // handed back unchanged as the last argument of both callbacks
};
static_assert(offsetof(QDXPB_CALLBACK, FrameCallback) == sizeof(void*));
static_assert(offsetof(QDXPB_CALLBACK, EventCallback) == 2 * sizeof(void*));
static_assert(offsetof(QDXPB_CALLBACK, UserValue) == 3 * sizeof(void*));
static_assert(sizeof(QDXPB_CALLBACK) == 4 * sizeof(void*));

// Parameter record of Add, read and written back by Add.
struct QDXPB_ADD {
    char szFilePath[264];  // recorded media file, NUL-terminated, at most 259 characters
    DWORD dwFirstIndex;    // in: 1-based index record to start from, 0 = first; out: record chosen
    DWORD dwLastIndex;     // in: last record to play, 0 = to the end; out: last video record
    BYTE bAudioMode;       // in: 0 default, 1 on, 2 off; out: 1 or 2
    BYTE bEndKind;         // 1: play without the index, report END_OF_STREAM; 0: report BREAK_FILE
    BYTE bPlayControl;     // 0 play, 1 pause, 2 step; 255 is written back as 0
    BYTE bPlayDirection;   // 0 forward, 1 backward; 255 -> 0
    BYTE bPlaySpeed;       // 0 normal, 1..4 fast; 255 -> 0
    BYTE bOutputFormat;    // decoders' output selector on the channel's video pin
    BYTE bSubChannel;      // 1..4; 0 = the first present, written back
    BYTE baReserved[65];   // copied along, not read
};
static_assert(offsetof(QDXPB_ADD, dwFirstIndex) == 264);
static_assert(offsetof(QDXPB_ADD, dwLastIndex) == 268);
static_assert(offsetof(QDXPB_ADD, bAudioMode) == 272);
static_assert(offsetof(QDXPB_ADD, bEndKind) == 273);
static_assert(offsetof(QDXPB_ADD, bPlayControl) == 274);
static_assert(offsetof(QDXPB_ADD, bPlayDirection) == 275);
static_assert(offsetof(QDXPB_ADD, bPlaySpeed) == 276);
static_assert(offsetof(QDXPB_ADD, bOutputFormat) == 277);
static_assert(offsetof(QDXPB_ADD, bSubChannel) == 278);
static_assert(offsetof(QDXPB_ADD, baReserved) == 279);
static_assert(sizeof(QDXPB_ADD) == 344);

// Parameter record of QDXPB_DL_Add; any other size is refused.
struct tagQDXPB_DL {
    char szUserName[32];
    char szPassword[32];
    char szHost[128];  // host name or dotted address; may hold "NAT:" and a traversal identifier
    WORD wPort;
    BYTE bDeviceChannel;   // 1-based camera channel
    BYTE bDownloadOption;  // the download request's "num" value
    char szStartTime[32];  // "year/month/day hour:minute:second"
    char szEndTime[32];
    char szFilePath[260];  // destination media file; empty selects the temporary path
    DWORD dwMinFreeMB;     // free-space limit of the destination folder in MiB
    BYTE bPlayWhileDownload;
    BYTE baReserved[3];
};
static_assert(offsetof(tagQDXPB_DL, szPassword) == 32);
static_assert(offsetof(tagQDXPB_DL, szHost) == 64);
static_assert(offsetof(tagQDXPB_DL, wPort) == 192);
static_assert(offsetof(tagQDXPB_DL, bDeviceChannel) == 194);
static_assert(offsetof(tagQDXPB_DL, bDownloadOption) == 195);
static_assert(offsetof(tagQDXPB_DL, szStartTime) == 196);
static_assert(offsetof(tagQDXPB_DL, szEndTime) == 228);
static_assert(offsetof(tagQDXPB_DL, szFilePath) == 260);
static_assert(offsetof(tagQDXPB_DL, dwMinFreeMB) == 520);
static_assert(offsetof(tagQDXPB_DL, bPlayWhileDownload) == 524);
static_assert(sizeof(tagQDXPB_DL) == 528);
typedef tagQDXPB_DL QDXPB_DL;

// The filter's control interface: 24 slots in this order (three of IUnknown, then 21).
struct IQDXPBControl : public IUnknown {
    virtual int32_t Initial(QDXPB_CALLBACK* pCallback) = 0;  // 3
    virtual int32_t Add(DWORD* pdwChannel, QDXPB_ADD* pAdd, DWORD dwValue,
                        QDXPB_CALLBACK* pCallback) = 0;  // 4
    virtual int32_t Stop(BYTE bChannel) = 0;             // 5
    virtual int32_t Exit() = 0;                          // 6
    virtual int32_t Resize(BYTE bPixelSize, BYTE bInterpolation, BYTE* pSrc, WORD wSrcWidth, WORD wSrcHeight,
                           BYTE* pDst, WORD wDstWidth, WORD wDstHeight, int32_t nSrcStep, int32_t nDstStep) = 0;  // 7
    virtual int32_t QDXPB_PlayControl(BYTE bChannel, BYTE bControl, BYTE bDirection,
                                      BYTE bSpeed) = 0;                           // 8
    virtual int32_t Reserved9(DWORD dwValue1, DWORD dwValue2) = 0;                // 9
    virtual int32_t QDXPB_AVControl(BYTE bChannel, BYTE bFlags) = 0;              // 10
    virtual int32_t GetFrame(BYTE bChannel, DWORD dwValue1, DWORD dwValue2) = 0;  // 11
    virtual int32_t PostProcess(BYTE bChannel, DWORD dwValue) = 0;                // 12
    virtual int32_t SetLogFlag(BYTE bFlag) = 0;                                   // 13
    virtual int32_t Repair(DWORD dwChannel, const char* szPath, DWORD dwValue1,
                           DWORD dwValue2) = 0;                      // 14
    virtual int32_t QDXPB_Repair_Stop(DWORD dwValue) = 0;            // 15
    virtual int32_t Reserved16(DWORD dwValue1, DWORD dwValue2) = 0;  // 16
    virtual int32_t Reserved17(DWORD dwValue1, DWORD dwValue2, DWORD dwValue3,
                               DWORD dwValue4) = 0;  // 17
    virtual int32_t QDXPB_ExtraControl(BYTE bChannel, DWORD dwCommand, DWORD dwValue, DWORD dwValue2,
                                       DWORD dwValue3) = 0;  // 18
    virtual int32_t QDXPB_DL_Add(DWORD* pdwChannel, tagQDXPB_DL* pParam, DWORD dwSize,
                                 DWORD dwValue) = 0;  // 19
    virtual int32_t QDXPB_DL_PlayControl(DWORD dwChannel, DWORD dwControl, DWORD dwDirection,
                                         DWORD dwSpeed) = 0;  // 20
    virtual int32_t QDXPB_DL_Stop(DWORD dwChannel) = 0;       // 21
    virtual int32_t QDXPB_DL_ExtraControl(DWORD dwChannel, DWORD dwCommand, DWORD dwValue,
                                          DWORD dwValue2) = 0;  // 22
    virtual int32_t QDXPB_DL_AVControl(DWORD dwChannel, BYTE bFlags, DWORD dwValue1,
                                       DWORD dwValue2) = 0;  // 23
};
