// Playing one recording through the filter as a host does: the filter made through the
// registry, Initial, the channel's video pin connected to a sink, Add, then running until the
// data ends and the pin has shown what was queued (or until a number of pictures).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "include/qdxpb.h"
#include "tools/qdxpb/picture_png.h"

namespace qdxpb_tool {

struct PlayOptions {
    std::string strRecording;
    int nChannel = 1;           // 1..16
    int nUntil = 0;             // stop after this many pictures; 0: to the end
    bool bRealtime = false;     // present samples at their times; otherwise as fast as possible
    int nKeepEvery = 0;         // keep every K-th picture (upright RGB); 0: keep none
    uint32_t dwTimeoutMs = 120000;
    std::function<void(const std::string&)> fnEventLine;  // one line per event callback
    std::string strAudioWav;    // play the sound too and write it here; empty: pictures only
};

struct PlayedFrame {
    QDXPB_FRAME_INFO stInfo{};  // as the callback saw it; pPicture is not kept
    bool bPicture = false;
    int nChannel = 0;
    RgbPicture picture;         // when kept
    uint32_t dwPictureNo = 0;   // 1-based among the frames with a picture
};

struct PlayEvent {
    int nChannel;
    int nCode;
    std::string strText;
};

struct PlayedSample {
    bool bHasTime;
    int64_t tStart, tEnd;
    bool bSyncPoint;
    long lLength;
};

struct PlayResult {
    std::vector<PlayedFrame> frames;    // every frame callback, in order
    std::vector<PlayEvent> events;
    std::vector<PlayedSample> samples;  // what the sink received (the first 10,000)
    uint32_t dwFrames = 0;              // samples that carried a frame
    uint32_t dwFillers = 0;             // the other samples
    double dSeconds = 0;
    std::string strError;
    uint32_t dwSoundBytes = 0;          // written into strAudioWav, fillers left out
    uint16_t wSoundBits = 0;            // 8 or 16; 0 when no sound came
};

// 0 when the recording played to its end (or to nUntil); 1 with strError otherwise.
int PlayRecording(const PlayOptions& opt, PlayResult* pResult);

// The summary line of a run.
std::string SummaryLine(const PlayResult& r);

}  // namespace qdxpb_tool
