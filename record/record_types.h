// The records of the recorded files: media file head and option block, packet header, index
// record and group-file head, with the enumerations the readers and the writer share.
//
// The file forms (QDX_MAIN_HEADER, QDX_INDEX_RECORD, QDX_GRP_HEAD) are packed and little-endian
// on disk; record_codec.h turns them into bytes field by field, so nothing here depends on the
// host's byte order. QDX_MAIN_OPTIONS and QDX_PACKET_INFO are in-memory forms only.
#pragma once

#include <cstddef>

#include "platform/win_types.h"

// --- Sizes and fixed values of the files ---------------------------------------------------
inline constexpr WORD QDX_MAIN_MAGIC = 0x4156;    // "VA"
inline constexpr WORD QDX_PACKET_MAGIC = 0x4156;  // media packet
inline constexpr WORD QDX_FILLER_MAGIC = 0x5641;  // "AV", filler packet
inline constexpr WORD QDX_END_MARK = 0xFFFF;
inline constexpr DWORD QDX_MAIN_HEADER_SIZE = 80;
inline constexpr DWORD QDX_INDEX_RECORD_SIZE = 36;
inline constexpr DWORD QDX_GRP_HEAD_SIZE = 49;
inline constexpr DWORD QDX_TITLE_MAX = 512;                    // longest title a head may carry
inline constexpr DWORD QDX_PACKET_WINDOW = 104;                // one read covers any header and its end mark
inline constexpr DWORD QDX_PACKET_HEADER_MAX = 48;             // every field present
inline constexpr DWORD QDX_SEGMENT_SWITCH_BYTES = 0x1F400000;  // 500 MiB: begin the next media file
inline constexpr DWORD QDX_MAX_PAYLOAD = 0x23000;              // largest frame a receive buffer holds
inline constexpr WORD QDX_WRITER_VERSION = 32;
inline constexpr WORD QDX_OLD_VERSION_LIMIT = 23;    // below: the wrap item is not trusted
inline constexpr DWORD QDX_WRAP_FAMILY5 = 47721858;  // 2^32 / 90: PES stamps in ms wrap here
inline constexpr char QDX_GRP_VERSION_TEXT[] = "Version=QDX.0.0.0.2,Verify=0xffffffff";
inline constexpr DWORD QDX_GRP_VERSION_LEN = sizeof(QDX_GRP_VERSION_TEXT) - 1;  // 37
static_assert(QDX_GRP_VERSION_LEN == 37);

// --- Option bits of QDX_MAIN_HEADER.dwOptionFlags -----------------------------------------
inline constexpr DWORD QDX_OPT_FLAG0 = 0x1;       // a flag only
inline constexpr DWORD QDX_OPT_WRAP = 0x2;        // u32 dwTimeStampWrap, u32 0
inline constexpr DWORD QDX_OPT_SUBCHANNEL = 0x4;  // u32 dwSubChannelMask
inline constexpr DWORD QDX_OPT_TITLE = 0x8;       // u16 wTitleLen, title bytes
inline constexpr DWORD QDX_OPT_DURATION = 0x10;   // u32 dwDurationMs

// --- Packet header flag bits -----------------------------------------------------------------
inline constexpr DWORD QDX_PKT_FRAMENO = 1u << 0;
inline constexpr DWORD QDX_PKT_PAYLOADLEN = 1u << 1;
inline constexpr DWORD QDX_PKT_WIDTH = 1u << 2;
inline constexpr DWORD QDX_PKT_HEIGHT = 1u << 3;
inline constexpr DWORD QDX_PKT_TIMESTAMP = 1u << 4;
inline constexpr DWORD QDX_PKT_OPT5 = 1u << 5;
inline constexpr DWORD QDX_PKT_OPT6 = 1u << 6;
inline constexpr DWORD QDX_PKT_STREAMTYPE = 1u << 7;
inline constexpr DWORD QDX_PKT_DATETIME = 1u << 8;
inline constexpr DWORD QDX_PKT_OPT9 = 1u << 9;
inline constexpr DWORD QDX_PKT_OPT10 = 1u << 10;
inline constexpr DWORD QDX_PKT_OPT11 = 1u << 11;
inline constexpr DWORD QDX_PKT_FRAMEOPTION = 1u << 12;
inline constexpr DWORD QDX_PKT_DATETIME2 = 1u << 13;
inline constexpr DWORD QDX_PKT_MAGIC = 1u << 29;
inline constexpr DWORD QDX_PKT_HEADERLEN = 1u << 30;
inline constexpr DWORD QDX_PKT_CHECKSUM = 1u << 31;

// The flag sets the writer uses.
inline constexpr DWORD QDX_PKT_FLAGS_VIDEO = 0xE000059F;
inline constexpr DWORD QDX_PKT_FLAGS_VIDEO_OPTION = 0xE000159F;
inline constexpr DWORD QDX_PKT_FLAGS_AUDIO = 0xE0000193;
inline constexpr DWORD QDX_PKT_FLAGS_FILLER = 0xE0000002;
inline constexpr DWORD QDX_FILLER_MIN = 16;

// --- Codec bytes (bStreamType) -----------------------------------------------------------------
enum QDX_VIDEO_CODEC : BYTE {
    QDX_VIDEO_MPEG4 = 1,  // MPEG-4 of most devices
    QDX_VIDEO_JPEG = 2,
    QDX_VIDEO_MPEG4_FAMILY1 = 4,  // MPEG-4 of DeviceFamily 1 devices
    QDX_VIDEO_H264 = 8,
};
enum QDX_AUDIO_CODEC : BYTE {
    QDX_AUDIO_ADPCM = 3,
    QDX_AUDIO_MULAW = 6,
    QDX_AUDIO_PCM8 = 7,
    QDX_AUDIO_G726 = 9,
};

// --- QDX_INDEX_KIND: dwKind of an index record ---------------------------------------------
enum QDX_INDEX_KIND : DWORD {
    QDX_KIND_UNKNOWN = 0,  // JPEG frame, or a video frame whose type was not found
    QDX_KIND_KEY = 0x1001,
    QDX_KIND_INTER = 0x1002,
    QDX_KIND_ADPCM = 0x8000,
    QDX_KIND_MULAW = 0x8001,
    QDX_KIND_PCM8 = 0x8002,
    QDX_KIND_G726 = 0x8004,
};

// --- QDX_STREAM_KIND: bStreamKind of a head ------------------------------------------------
enum QDX_STREAM_KIND : BYTE {
    QDX_STREAM_JPEG = 0,
    QDX_STREAM_MPEG4 = 1,
    QDX_STREAM_MPEG4_FAMILY1 = 2,
    QDX_STREAM_JPEG_AUDIO = 3,
    QDX_STREAM_MPEG4_AUDIO = 4,
    QDX_STREAM_MPEG4_AUDIO_FAMILY1 = 5,
    QDX_STREAM_AUDIO = 6,
    QDX_STREAM_H264 = 7,
    QDX_STREAM_H264_AUDIO = 8,
};

// --- QDX_FILE_FAMILY: the recorder kind read from szModel ----------------------------------
enum QDX_FILE_FAMILY : int {
    QDX_FILE_FAMILY_ERROR = -1,  // unknown model where the reader refuses unknown ones
    QDX_FILE_FAMILY_1 = 1,
    QDX_FILE_FAMILY_2 = 2,
    QDX_FILE_FAMILY_3 = 3,
    QDX_FILE_FAMILY_4 = 4,
    QDX_FILE_FAMILY_5 = 5,  // private 104/32-byte prefix, program-stream payloads, 90 kHz stamps
    QDX_FILE_FAMILY_6 = 6,
    QDX_FILE_FAMILY_7 = 7,
};

#pragma pack(push, 1)
// The 80-byte head of a media file.
struct QDX_MAIN_HEADER {
    WORD wMagic;
    WORD wHeaderLen;  // offset of the end mark; 0 is read as 80
    char szModel[4];  // NUL-padded; a four-character model has no NUL
    SYSTEMTIME stDeviceTime;
    SYSTEMTIME stCreateTime;
    DWORD dwFirstTimeStamp;
    DWORD dwLastTimeStamp;
    DWORD dwIndexCount;  // 0: unfinished or no usable index
    BYTE abDeviceIP[4];
    WORD wVersion;
    BYTE bStreamKind;
    BYTE bReserved;
    char szRecUser[16];
    DWORD dwOptionFlags;
};

// One frame of an index file, and of the group file after its head.
struct QDX_INDEX_RECORD {
    DWORD dwSegmentNo;
    DWORD dwFrameNo;
    DWORD dwOffset;
    DWORD dwKind;
    SYSTEMTIME stDeviceTime;
    BYTE bAlarm;
    BYTE bMotion;
    BYTE bSubChannel;
    BYTE bReserved;
};

struct QDX_GRP_HEAD {
    DWORD dwTotalFrames;
    DWORD dwSegmentCount;
    DWORD dwVersionLen;
    char szVersion[37];
};
#pragma pack(pop)

static_assert(sizeof(QDX_MAIN_HEADER) == QDX_MAIN_HEADER_SIZE);
static_assert(offsetof(QDX_MAIN_HEADER, szModel) == 4);
static_assert(offsetof(QDX_MAIN_HEADER, stDeviceTime) == 8);
static_assert(offsetof(QDX_MAIN_HEADER, stCreateTime) == 24);
static_assert(offsetof(QDX_MAIN_HEADER, dwFirstTimeStamp) == 40);
static_assert(offsetof(QDX_MAIN_HEADER, dwIndexCount) == 48);
static_assert(offsetof(QDX_MAIN_HEADER, abDeviceIP) == 52);
static_assert(offsetof(QDX_MAIN_HEADER, wVersion) == 56);
static_assert(offsetof(QDX_MAIN_HEADER, bStreamKind) == 58);
static_assert(offsetof(QDX_MAIN_HEADER, szRecUser) == 60);
static_assert(offsetof(QDX_MAIN_HEADER, dwOptionFlags) == 76);
static_assert(sizeof(QDX_INDEX_RECORD) == QDX_INDEX_RECORD_SIZE);
static_assert(offsetof(QDX_INDEX_RECORD, dwKind) == 12);
static_assert(offsetof(QDX_INDEX_RECORD, stDeviceTime) == 16);
static_assert(offsetof(QDX_INDEX_RECORD, bAlarm) == 32);
static_assert(offsetof(QDX_INDEX_RECORD, bSubChannel) == 34);
static_assert(sizeof(QDX_GRP_HEAD) == QDX_GRP_HEAD_SIZE);

// The option block as the readers hold it. The title keeps room for its terminator, so a
// 512-byte title is still a NUL-terminated text in memory.
struct QDX_MAIN_OPTIONS {
    BYTE bOption0 = 0;
    DWORD dwTimeStampWrap = 0;
    DWORD dwTimeStampWrapHigh = 0;  // the u32 that follows the wrap value in its item
    DWORD dwSubChannelMask = 0;
    WORD wTitleLen = 0;
    char szTitle[QDX_TITLE_MAX + 1] = {};
    SYSTEMTIME stDuration = {};  // days, hours, minutes, seconds, ms of dwDurationMs
};

// A packet header as the readers hold it; fields whose bit is absent are zero.
struct QDX_PACKET_INFO {
    DWORD dwFlags = 0;
    DWORD dwFrameNo = 0;
    DWORD dwPayloadLen = 0;
    WORD wWidth = 0;
    WORD wHeight = 0;
    DWORD dwTimeStamp = 0;
    BYTE bPktOpt5 = 0;
    BYTE bPktOpt6 = 0;
    BYTE bStreamType = 0;
    SYSTEMTIME stDateTime = {};   // from dwDateTime when non-zero
    SYSTEMTIME stDateTime2 = {};  // from dwDateTime2 when non-zero
    BYTE qwPktOpt9[8] = {};       // opaque, kept so a header written back carries it
    BYTE bPktOpt10 = 0;
    BYTE bPktOpt11 = 0;
    BYTE bFrameOption = 0;
    WORD wCheckSum = 0;
    WORD wMagic = 0;
    WORD wHeaderLen = 0;
    WORD wEndMark = 0;
    BYTE bNonNtsc = 0;
    BYTE bFullWidth = 0;
};

// --- Stream-kind sets ----------------------------------------------------------------------
bool StreamKindIsInterCoded(BYTE bStreamKind);
bool StreamKindIsJpeg(BYTE bStreamKind);
bool StreamKindHasAudio(BYTE bStreamKind);
bool StreamKindIsMpeg4(BYTE bStreamKind);
bool StreamKindIsH264(BYTE bStreamKind);

// dwKind of an audio frame by its codec byte; QDX_KIND_UNKNOWN for any other byte.
DWORD AudioCodecToIndexKind(BYTE bAudioCodec);
bool IsAudioCodec(BYTE bCodec);
bool IsVideoCodec(BYTE bCodec);
