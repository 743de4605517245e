// Makes a recorded-file set the way a download does: frames into the system's record writer,
// a new media file when the current one is full (or after --split-frames frames), finished
// with EndRecord.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/recmaker/media_sources.h"

struct RecordingOptions {
    std::string strOut;  // media file 0; its name needs a '.'
    VideoKind eVideo = VideoKind::kJpeg;
    bool bMpeg4Family1 = false;  // codec byte 4 (a DeviceFamily 1 product code)
    AudioKind eAudio = AudioKind::kNone;
    int nFrames = 50;
    int nWidth = 352;
    int nHeight = 288;
    double dFps = 25;
    int nGop = 25;
    std::string strFromEs;
    std::string strFromJpegDir;
    int nProductCode = -1;  // -1: chosen from the video kind
    std::string strTitle;
    int nChannel = 1;
    std::string strStart;        // "YYYY-MM-DD HH:MM:SS", empty: no device time
    int nSplitFrames = 0;        // 0: only the 500 MiB rule
    int nAudioOffsetMs = 0;      // sound stamped this far ahead of the pictures (behind when < 0)
    bool bKeepPayloads = false;  // tests: keep every payload written
};

// Length of the head a DeviceFamily-1 device writes in front of each picture.
constexpr uint32_t kDevicePictureHeadLen = 32;

struct RecordedFrame {
    bool bVideo;
    uint8_t bCodec;
    uint32_t dwTimeStamp;
    std::vector<uint8_t> bytes;  // the encoder's output
    uint32_t dwHeadLen = 0;      // device head in front of bytes in the file (0 or kDevicePictureHeadLen)
};

struct RecordingResult {
    std::vector<std::string> mediaFiles, indexFiles;
    std::string strGroupFile;
    uint32_t dwFrames = 0, dwVideoFrames = 0, dwAudioFrames = 0, dwKeyFrames = 0;
    uint32_t dwDurationMs = 0;
    std::vector<RecordedFrame> frames;  // with bKeepPayloads
    std::string strError;
};

// 0 success; otherwise a message in strError.
int MakeRecording(const RecordingOptions& opt, RecordingResult* pResult);
