// The devices' tagged records in front of a frame, and the walker that decodes a run of them.
//
// A record on the wire (big-endian): FF FE, a u16 length that counts itself, the tag and the
// body (body + 4), a u16 tag 0x0F00-0x0F0D, then the body. The record takes length + 2 bytes
// and the next one follows directly. The 0x0F0B record gives the length of the run (from the
// first mark) and of the payload behind it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win_types.h"

inline constexpr WORD kExtRecordMark = 0xFFFE;
inline constexpr DWORD kExtRecordHeadLen = 6;  // mark, length, tag

enum ExtensionTag : WORD {
    kExtTagPicture = 0x0F00,   // mode, width, height, quality, [time valid, 7, 8, kind code, 10]
    kExtTagDateTime = 0x0F01,  // u32 seconds since 1970 (UTC), u32 microseconds
    kExtTagEvents = 0x0F02,    // "KEY:value;..." text, not NUL-terminated
    kExtTag0F03 = 0x0F03,
    kExtTag0F04 = 0x0F04,
    kExtTag0F05 = 0x0F05,
    kExtTagAudioPcm = 0x0F06,  // no body read: audio of codec 7
    kExtTagH264Time = 0x0F07,  // frame-type word (LE), seconds, microseconds: codec 8
    kExtTag0F08 = 0x0F08,
    kExtTagAudioG726 = 0x0F09,   // no body read: audio of codec 9
    kExtTagIpConflict = 0x0F0A,  // text
    kExtTagLengths = 0x0F0B,     // u16 run length, u32 payload length
    kExtTagAudioMulaw = 0x0F0C,  // no body read: audio of codec 6
    kExtTagFrameType = 0x0F0D,   // frame-type word (LE)
};

// One record as it stands in a buffer: where its body starts and how much of it the buffer
// holds (the declared body, cut to the bytes held).
struct ExtensionRecord {
    WORD wLength;  // as on the wire: body + 4
    WORD wTag;
    const BYTE* pBody;
    DWORD dwBodyLen;
};

// Reads the record at pData. 1 with *pRecord filled; 0 when fewer than 6 bytes are held or they
// do not begin with the record mark. A length below 4 counts as an empty body.
int ReadExtensionRecord(const BYTE* pData, DWORD dwLen, ExtensionRecord* pRecord);

// The state decoded from one run of records. The caller zeroes it before the walk and copies
// what it needs afterwards. Texts are NUL-terminated within their fields.
struct RTPExState {
    BYTE bVideoMode;     // 0x0F00 byte 0
    WORD wVideoWidth;    // 0x0F00 bytes 1-2
    WORD wVideoHeight;   // 0x0F00 bytes 3-4
    BYTE bVideoQuality;  // 0x0F00 byte 5: 10, 20, 30, 40
    BYTE bVideoByte7;    // 0x0F00 byte 7, when the body holds it
    BYTE bVideoByte8;    // 0x0F00 byte 8, when the body holds it
    BYTE bTimeValid;     // 0x0F00 byte 6; 1 when the body is shorter
    SYSTEMTIME stTime;   // 0x0F01 / 0x0F07, UTC; day of week not written
    BYTE bTimeSet;       // 1 once a date-time record was decoded
    DWORD dwTimeMs;      // millisecond time of that record
    BYTE bMotion;
    char szMotion[17];  // "MOTION" value: one '0'/'1' per device channel
    BYTE bAlarm;
    char szAlarm[17];
    BYTE bVideoLoss;
    char szVideoLoss[17];
    BYTE bMicrophone;
    char szMicrophone[17];
    BYTE bTag0F03;
    BYTE abTag0F03[17];
    BYTE bTag0F05;
    BYTE abTag0F05[64];
    BYTE bTag0F04;
    BYTE abTag0F04[64];
    DWORD dwTag0F08;
    BYTE abTag0F08[128];
    DWORD dwFrameKindCode;  // 0x0F00 byte 9
    DWORD dwVideoByte10;    // 0x0F00 byte 10
    DWORD dwIPConflict;
    char chIPConflict[64];
    BYTE bVideoCover;
    char szVideoCover[19];
    DWORD dwStreamCodec;    // codec byte of the payload: 6, 7, 9 audio, 8 H.264; 0 none named
    DWORD dwFrameTypeWord;  // bits 6-0 and 14-8: two 7-bit values (0x0F07, 0x0F0D)
    WORD wExtHeaderLen;     // 0x0F0B: bytes of the run from the first mark
    int32_t dwPayloadLen;   // 0x0F0B: bytes of the payload behind the run
};

// The largest picture a record may announce.
inline constexpr WORD kExtMaxWidth = 720;
inline constexpr WORD kExtMaxHeight = 576;

// Walks the records from the first byte of pBuffer into *pState. 0 when a picture record
// announces more than 720 x 576 (the fields decoded before it stay); 1 otherwise, also when the
// walk stops early at bytes that are not a record, at a record cut by dwLength, or finds
// nothing. Nothing is read at or beyond dwLength.
int ParserRTPExHeadOverRTSP(const BYTE* pBuffer, DWORD dwLength, RTPExState* pState);

// bFrameKind of the channel record from bits 14-8 of a frame-type word: 0 gives 3, 1 gives 2,
// 2 gives 4, any other value keeps bCurrent.
BYTE FrameKindFromTypeWord(DWORD dwFrameTypeWord, BYTE bCurrent);
