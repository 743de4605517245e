// What the record writer needs of a download channel: the facts of one completed frame (with
// the channel facts that go into a new media file's head) and the writer's own per-channel
// state. The channel record keeps the state; a reader's record slots fill the frame record from
// the channel record and hand both to the writer, so the writer knows nothing of device
// records and the device records nothing of the writer beyond this header.
#pragma once

#include "record/record_types.h"

// The writer's state of one download, kept for the download's whole life in the channel
// record. Zero-filled is the state of a download that has written nothing.
struct QDX_RECORD_STATE {
    BYTE bRecording;              // 1 while frames are written; the readers set it at a key frame,
                                  // NextRecordFile clears it
    BYTE bFileFlag;               // cleared per media file
    DWORD dwTotalFrames;          // frames of the whole download (the group file's record count)
    DWORD dwRecDuration;          // sum of the video frame intervals
    DWORD dwSegmentNo;            // number of the current media file (0 for the first)
    DWORD dwFileFrames;           // frames written to the current media file
    DWORD dwNextPacketOffset;     // where the next packet starts in the current media file
    DWORD dwFileBytes;            // bytes written to the current media file
    QDX_MAIN_HEADER stRecHeader;  // the current media file's head as written, for EndRecord
    QDX_PACKET_INFO stRecPacket;  // the packet being written
};

// One completed frame as the writer takes it. The names are those of the channel record the
// facts come from. Texts are bounded by their fields and need no terminator.
struct QDX_RECORD_FRAME {
    // Channel facts: the head of a new media file and the codec bytes.
    int nDeviceFamily;         // the device family of the logged-in device's product code
    char szUserName[32];       // the head's szRecUser (at most 15 characters)
    char szHost[128];          // split at "." into the head's abDeviceIP
    char szChannelTitle[512];  // the title option item when not empty
    BYTE bStreamMode;          // 0 video, 1 video and audio, 2 audio
    BYTE bStreamFormat;        // 0 MPEG-4, 1 JPEG, 2 H.264
    BYTE bAudioCodec;          // codec byte of audio packets
    // The frame.
    BYTE bFrameStream;     // 1 the frame is video; otherwise audio
    BYTE bFrameType;       // 1 or 3 key frame, 2 predicted frame
    DWORD bDateTimeValid;  // 1: stFrameTime holds the device date-time of the frame
    SYSTEMTIME stFrameTime;
    WORD wFrameWidth;
    WORD wFrameHeight;
    const BYTE* pImageFrame;  // the completed video frame, not owned
    DWORD dwImageStrmLen;
    DWORD dwImageCurrTimeStamp;  // the last video stamp, also for an audio frame
    DWORD dwImageTimeStampItva;
    const BYTE* pAudioFrame;  // the completed audio frame, not owned
    DWORD dwAudioStrmLen;
    DWORD dwAudioCurrTimeStamp;
    DWORD dwFrameOption;  // 1: the video packet gets bit 12
    DWORD bAlarmEvent;    // low byte into the index record
    DWORD bMotionEvent;
    DWORD dwTimeStampWrap;  // into the wrap item when a media file is finished
    // The channel's writer state; the writer reads and updates it.
    QDX_RECORD_STATE* pState;
};
