// The per-channel device record and its receive records. They are large (the receive areas
// alone are several hundred KB), so a holder allocates each once per channel, zero-filled, on
// the heap; never put one on the stack. All of them are plain bytes: CopyFrom copies them whole.
#pragma once

#include <cstddef>
#include <type_traits>

#include "platform/win_types.h"
#include "platform/winsock.h"
#include "record/record_frame.h"
#include "support/stopwatch.h"

inline constexpr DWORD QDX_VIDEO_FRAME_BUFFER = 143360;
inline constexpr DWORD QDX_VIDEO_RECV_BUFFER = 143367;
inline constexpr DWORD QDX_RECV_RESIDE_BUFFER = 143360;
inline constexpr DWORD QDX_RECV_AREA = 143362;
inline constexpr DWORD QDX_AUDIO_FRAME_BUFFER = 8196;
inline constexpr DWORD QDX_AUDIO_OUT_BUFFER = 8192;
inline constexpr DWORD QDX_FRAME_TABLE_SLOTS = 256;

// A table of frame pointers that no path fills; ClearFrameTable empties it.
struct QDX_FRAME_TABLE {
    BYTE bFlag;
    DWORD dwCount0, dwCount1, dwCount2;
    BYTE* apFrames[QDX_FRAME_TABLE_SLOTS];  // each owned (array delete)
    HANDLE hLock;                           // no path creates it
};

struct AudioOutDataRec {
    BYTE baSendBuffer[QDX_AUDIO_OUT_BUFFER];
};

// The values a stream header of the HTTP live devices carries, as its parser found them. The
// receive steps keep the last packet's; most of them no operation reads.
struct StreamHeaderValues {
    DWORD dwHeaderLen;   // bytes of the header
    DWORD dwPayloadLen;  // bytes behind it in the packet
    DWORD dwTotalLen;    // the packet: header and payload; 0 when the header gives no length
    BYTE bLowValue;      // byte 0, low nibble (the old header's sub-stream byte)
    BYTE bStreamId;      // byte 0, high nibble: a frame continues only on the same id
    BYTE bSecondValue;   // byte 1, low nibble
    BYTE bSecondHigh;    // product code 16: byte 1's high nibble plus 1
    WORD wFlags;         // the new header's flag word
    DWORD dwOldFlags;    // the old header's flag word
    WORD awValue[3];     // bits 1 to 3 of the new header, bits 7 and 8 of the old one
    BYTE abValuePresent[3];
    WORD wSeqNo;  // bit 4
    BYTE bSeqPresent;
    DWORD dwTimeStamp;  // bit 5 (old header: bit 5), scaled by 5 where the device counts so
    BYTE bTimePresent;
    BYTE abBlock16[16];  // bit 7
    BYTE bBlock16Present;
    WORD wValue9, wValue10;  // bits 9 and 10
    BYTE bItemValue32;       // bit 13, item type 0x32
    BYTE bItemFlag32;
    BYTE bItemValue89;      // bit 13, item type 0x89
    DWORD adwOldValues[8];  // old header bit 1
    BYTE bOldValuesPresent;
    BYTE bOldValue3;    // old header bit 3
    BYTE bOldValue11;   // old header bit 11
    BYTE bOldFlag12;    // old header bit 12
    BYTE bQualityCode;  // new header bit 8 / old header bit 4, as received
    BYTE bQualityPresent;
    BYTE bDateTimeValid;
    SYSTEMTIME stDateTime;
};

// The live readers' state beside the channel record's named fields: the interleave channels,
// the RTP packet in hand, the extension values that have no field of their own, the rotation
// and the HTTP stream header. Zero after Alloc, like the rest of the record.
struct LiveStreamState {
    // Interleave channels last seen ("$" heads); bOtherChannelSeen tells that bOtherChannel
    // holds a channel that was neither video nor audio.
    BYTE bVideoChannel;
    BYTE bAudioChannel;
    BYTE bOtherChannel;
    BYTE bOtherChannelSeen;
    // The RTP packet in hand.
    BYTE bMarker;
    BYTE bFrameStartMark;
    BYTE bRtpMode;
    WORD wSeqNo;
    // The sequence of the last video and audio packet taken, once one was.
    WORD wVideoPrevSeq;
    BYTE bVideoSeqSeen;
    WORD wAudioPrevSeq;
    BYTE bAudioSeqSeen;
    // After a lost packet of an H.264 or MPEG-4 stream: frames are dropped until a key frame.
    BYTE bWaitKeyFrame;
    // Extension values without a field of their own (SetRTPExInfo).
    BYTE bSubStream;
    BYTE bVideoByte7;
    BYTE bVideoByte8;
    DWORD dwFrameTimeMs;
    DWORD dwExtChannel;  // 1-based channel the device reports; 0 not reported
    DWORD bVideoLossEvent;
    WORD wVideoLossMask;
    DWORD bMicrophoneEvent;
    WORD wMicrophoneMask;
    DWORD bVideoCoverEvent;
    WORD wVideoCoverMask;
    BYTE bTag0F03;
    BYTE abTag0F03[32];
    BYTE bTag0F05;
    BYTE abTag0F05[64];
    BYTE bTag0F04;
    BYTE abTag0F04[64];
    DWORD dwTag0F08;
    BYTE abTag0F08[128];
    DWORD dwIPConflict;
    char chIPConflict[64];
    // Channel rotation through the RTSP session (RotateChannel).
    BYTE bSingleRotation;
    DWORD dwSingleIntervalSec;
    BYTE bQuadRotation;
    DWORD dwQuadIntervalSec;
    BYTE bQuadState;  // the group last sent: 0 none yet, then 1..4
    // The HTTP live readers: the last header, the key frame's stream id, the "S" block of the
    // device header, the configuration variant and word, the in-band marks.
    StreamHeaderValues stHeader;
    BYTE bKeyStreamId;
    BYTE bKeyStreamIdSet;
    BYTE bFrameStreamId;
    BYTE bStreamInfoMark;  // 'S' when abStreamInfo holds the block
    BYTE abStreamInfo[72];
    BYTE bSettingVariant;  // VerifySystemConfig: 0 the 15/30 variant, 1 the 18/36 one
    DWORD dwDeviceConfigWord;
    BYTE bKeepAliveMark;  // "KeepView=Alive" seen
    BYTE bConfigMark;     // "KeepView=Start" with a good status seen
    BYTE abConfigArea[128];
    // The length the frame being assembled must reach (video, audio), 0 until one is known.
    DWORD dwVideoFrameLen;
    DWORD dwAudioFrameLen;
    // The error marks of the receive steps: 1 once a step of that stream failed.
    BYTE bVideoError;
    BYTE bAudioError;
};

struct MediaDataRec {
    // Sockets; 0 = none.
    SOCKET hCmdSocket;
    SOCKET hAuxSocket;
    SOCKET hVideoSocket;
    SOCKET hAudioSocket;
    // Identity and login.
    WORD wProductCode;
    DWORD dwChannel;
    char szUserName[32];
    char szPassword[32];  // wiped when the holder is destroyed
    char szHost[128];
    DWORD dwPort;
    BYTE bTransportProtocol;
    BYTE bUdpTransport;
    DWORD dwVideoSources;
    DWORD dwAudioSources;
    // Stream settings.
    BYTE bInterleaveChannel;
    BYTE bStreamMode;    // 0 video, 1 video and audio, 2 audio
    BYTE bStreamFormat;  // 0 MPEG-4, 1 JPEG, 2 H.264, 255 unknown
    BYTE bAudioCodec;
    BYTE bFrameStream;  // 1 video, 0 audio (0xFE, 0xFF from the interleave parser)
    BYTE bResolutionSetting;
    BYTE bQualitySetting;
    BYTE bVIndep;
    // Device facts of the login reply.
    char szSessionID[64];
    char szProductName[32];
    char szProductID[32];
    char szProductIDMinor[32];
    char szDeviceTitle[32];
    char szChannelTitle[512];  // "CH%d.Title=%s\n" lines; at most 511 characters
    char szFirmwareVersion[32];
    char szServerLanguage[32];
    char szCapability[26];
    BYTE baMacAddress[6];
    BYTE bVideoSystem;
    BYTE bUserLevel;
    DWORD dwLifeTime;
    DWORD dwUserLevelCode;
    // Frame pacing.
    DWORD dwTargetFps;
    DWORD dwPacedTime;
    DWORD dwLastFrameTime;
    float fFrameCount;
    float fMeasuredFps;
    CStopWatch swPace;
    // Stream-header and extension values.
    DWORD bMotionEvent;  // 32-bit despite the prefix
    WORD wMotionMask;
    DWORD bAlarmEvent;
    WORD wAlarmMask;
    DWORD bDateTimeValid;
    SYSTEMTIME stFrameTime;  // device date-time of the current frame; day of week 0
    // Reply state.
    DWORD dwReplyTotalLen;
    DWORD dwReplyBodyLen;
    WORD wReplyHeadLen;
    BYTE bServerTag;
    BYTE bConfigVerified;
    BYTE bStreamStop;
    HANDLE hMediaEvent;  // auto-reset, created by Alloc; nothing waits on it
    BYTE bNewHeader;
    DWORD bKeepViewMode;
    DWORD dwFrameOption;  // 1: the video packet gets bFrameOption
    DWORD bNatConnect;
    // Stopwatches: the download thread's receive timer, then those of the live readers.
    CStopWatch swRecvTimer;
    CStopWatch aswLive[6];
    DWORD dwRotationTime1;
    DWORD dwRotationTime2;
    QDX_FRAME_TABLE stFrameTable;
    // The first H.264 frame that carries a sequence parameter set, kept once (owned).
    BYTE* pbKeptFrame;
    DWORD dwKeptFrameLen;
    // The channel's H.264 probe, created on first use; pfnDeleteH264Probe destroys it.
    void* pH264Probe;
    void (*pfnDeleteH264Probe)(void*);
    // Frame hand-over from the reader to the download thread and the writer.
    BYTE bFrameKind;
    BYTE bFrameType;  // 1 key frame, 2 other, 3 H.264 frame with a sequence parameter set
    BYTE bVideoFrameReady;
    HANDLE hVideoEvent;  // auto-reset, created by AllocVideoDataRec
    WORD wFrameWidth;
    WORD wFrameHeight;
    BYTE* pImageFrame;  // inside VideoDataRec
    DWORD dwImageStrmLen;
    // Video time stamps (ms).
    DWORD dwImageTimeStampItva;
    DWORD dwImagePrevTimeStamp;
    DWORD dwImageCurrTimeStamp;
    DWORD dwTimeStampWrap;
    // Rate statistics.
    DWORD dwRateBytes;
    float fBitRate;
    DWORD dwRateFrames;
    float fFrameRate;
    CStopWatch swRate;
    // Recording state of the record writer (bRecording, the counters, the head and packet
    // images); the readers set its bRecording at a key frame.
    QDX_RECORD_STATE stRecordState;
    // Audio hand-over.
    BYTE bAudioFrameReady;
    BYTE* pAudioFrame;  // inside AudioDataRec
    DWORD dwAudioStrmLen;
    AudioOutDataRec* pAudioOutDataRec;  // owned
    DWORD dwAudioTimeStampItva;
    DWORD dwAudioPrevTimeStamp;
    DWORD dwAudioCurrTimeStamp;
    WORD wAudioDataOffset;
    BYTE* pTransferJob;  // owned; no path creates one
    SOCKET hAudioOutSocket;
    BYTE bLastAudioOutByte;
    // Receive area and the live readers' left-over bytes. After a Tarn download login,
    // bRecvResideFlag 1 (kLoginStreamBytes) marks the stream bytes that arrived behind the
    // device's answer, in wire order: the frame composition takes them before it receives.
    BYTE baRecvArea[QDX_RECV_AREA];
    DWORD dwRecvAreaPos;
    BYTE baRecvResideBuffer[QDX_RECV_RESIDE_BUFFER];
    DWORD dwRecvResideLen;
    BYTE bRecvResideFlag;
    // The packet state of the download readers that assemble in baRecvArea (QDXFjelDWReader;
    // dwRecvAreaPos counts the bytes held there), and the end of the stream: 1 once a receive
    // found the connection closed, after which the packets still held are composed one a call.
    BYTE bHeadFound;
    DWORD dwHeadLen;
    DWORD dwPacketLen;
    BYTE bStreamClosed;
    // The live readers' packet, header and extension state (LiveStreamState below).
    LiveStreamState stLive;
};

struct VideoDataRec {
    BYTE bFrameStarted;
    BYTE baFrameBuffer[QDX_VIDEO_FRAME_BUFFER];  // pImageFrame points here
    BYTE baRecvBuffer[QDX_VIDEO_RECV_BUFFER];
    BYTE baRecvResideBuffer[QDX_RECV_RESIDE_BUFFER];
    int32_t dwRecvPacketLen;
    int32_t dwRecvResideLen;
    BYTE bHeadFound;
    int32_t dwHeadLen;
    int32_t dwPacketLen;
    DWORD dwCurrFrameLen;
    // QDXDWReader1's byte-pair phase: a received byte whose partner has not arrived yet.
    BYTE bOddBytePending;
    BYTE bOddByte;
};

// The audio receive record. Its receive buffer is as large as the video one, so audio packets
// of a length the device gives cannot run past it.
struct AudioDataRec {
    BYTE baFrameBuffer[QDX_AUDIO_FRAME_BUFFER];  // pAudioFrame points here
    BYTE bFrameStarted;
    BYTE baRecvBuffer[QDX_VIDEO_RECV_BUFFER];
    int32_t dwRecvPacketLen;
    int32_t dwRecvResideLen;
    BYTE bHeadFound;
    int32_t dwHeadLen;
    int32_t dwPacketLen;
    DWORD dwCurrFrameLen;
};

// The 184-byte extra record of a download's SessionDataHolder.
struct DownloadRequestRec {
    DWORD dwBlockLen;
    DWORD bBlockPending;
    DWORD dwBlockRecvLen;
    SYSTEMTIME stStartTime;
    SYSTEMTIME stEndTime;
    SYSTEMTIME stTotalTime;  // days, hours, minutes, seconds of the length
    DWORD dwTotalMs;
    DWORD dwDoneMs;
    BYTE bDownloadNum;
    BYTE bDownloadChannel;
    DWORD dwMinFreeMB;
    BYTE abReserved[108];
};
static_assert(sizeof(DownloadRequestRec) == 184);
static_assert(offsetof(DownloadRequestRec, stStartTime) == 12);
static_assert(offsetof(DownloadRequestRec, dwTotalMs) == 60);
static_assert(offsetof(DownloadRequestRec, dwMinFreeMB) == 72);

inline constexpr DWORD QDX_CGI_EXTRA_SIZE = 220;
inline constexpr DWORD QDX_RTSP_EXTRA_SIZE = 68;

static_assert(std::is_trivially_copyable_v<MediaDataRec>);
static_assert(std::is_trivially_copyable_v<VideoDataRec>);
static_assert(std::is_trivially_copyable_v<AudioDataRec>);
static_assert(std::is_trivially_copyable_v<DownloadRequestRec>);
