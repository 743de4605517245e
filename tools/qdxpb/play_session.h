// Playing recordings through the filter as a host does: the filter made through the registry,
// Initial, each channel's video pin connected to a sink of its own (and the audio pin to a WAV
// sink when the sound is wanted), Add for every channel, then the graph run until each channel's
// data ended and its pins delivered what was queued (or until a number of pictures). A script of
// controls may drive the channels meanwhile, each step applied at a point of its channel's
// delivered samples, so a run is the same however fast the machine is.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "include/qdxpb.h"
#include "tools/qdxpb/picture_png.h"
#include "tools/qdxpb/play_script.h"

namespace qdxpb_tool {

// Where a played download stands, as the host's watch of its status texts tells.
enum class DownloadPhase {
    kRunning,      // frames are still recorded
    kEnded,        // finished: every frame it recorded is still to be shown, up to the play end
    kNothing,      // it ended without a frame (or never started): nothing will be shown
    kInterrupted,  // the host stops it now
};

// A download played while it arrives, in place of recordings (PlayDownload).
struct DownloadPlay {
    // Starts the download on the run's channel (QDXPB_DL_Add with play while downloading); 1
    // started. Called once the graph runs: the controls it may use lock pins, which only
    // running streaming threads answer.
    std::function<int32_t(IQDXPBControl*)> fnStart;
    // Called on the host's thread while the run waits, every 50 ms at most.
    std::function<DownloadPhase()> fnPoll;
    // Stops it (QDXPB_DL_Stop) before the graph stops: the stop locks the download pin.
    std::function<void(IQDXPBControl*)> fnStop;
    // Each status text of the download, on the module's download thread.
    std::function<void(const char*)> fnText;
};

struct PlayOptions {
    std::string strRecording;
    int nChannel = 1;        // 1..16
    int nUntil = 0;          // stop after this many pictures (per channel); 0: to the end
    bool bRealtime = false;  // present samples at their times; otherwise as fast as possible
    int nKeepEvery = 0;      // keep every K-th picture (upright RGB); 0: keep none
    uint32_t dwTimeoutMs = 120000;
    std::function<void(const std::string&)> fnEventLine;  // one line per event callback
    // Play the sound of the first channel too and write it here; empty: pictures only. In real
    // time the sound is taken at its own rate, as a renderer plays it.
    std::string strAudioWav;
    // Controls applied while the channels play. A channel's clock counts its delivered video
    // samples that carry a frame and, while the script holds the channel paused or stepping
    // (after pause, step or first, until play), fillers too, so a pause does not stop it. A step
    // is applied when its channel's clock reaches its value; steps of one value in the order
    // given. Steps still waiting when the play ended are reported as skipped.
    std::vector<PlayStep> steps;
    // One line per delivered video sample: "frame N" (the frame descriptor's number) or
    // "filler"; and one line per step, "control N:ACTION -> R" or "control N:ACTION skipped
    // (play ended)". With several channels the trace lines begin with "channel C: ".
    std::function<void(const std::string&)> fnTraceLine;
    std::function<void(const std::string&)> fnControlLine;
    // Fillers, and the sample at which a step was applied, are held this long before they go
    // back to the pin; 0: not held. The push loop fills the ring about once a millisecond, so a
    // run that takes samples as fast as they come still finds a frame waiting for a step.
    uint32_t dwFillerHoldMs = 0;
    // Every frame callback, every sample and the sequence are kept in the result; off, they are
    // only counted, so the memory a play takes does not grow with its length.
    bool keepHistory = true;
    // The kept pictures (every nKeepEvery-th) go here instead of into the result, on the
    // channel's streaming thread (which waits while this call runs): channel, the picture's
    // number among the channel's pictures (from 1), the picture.
    std::function<void(int, uint32_t, RgbPicture&&)> onPicture;
    // For PlayDownload: the download the run plays on download channel nChannel (101..116); the
    // script's controls are then the download operations, and dwTimeoutMs counts from the
    // download's end.
    DownloadPlay download;
};

struct PlayedFrame {
    QDXPB_FRAME_INFO stInfo{};  // as the callback saw it; pPicture is not kept
    bool bPicture = false;
    int nChannel = 0;
    RgbPicture picture;        // when kept
    uint32_t dwPictureNo = 0;  // 1-based among the frames with a picture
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

// One delivered video sample, in delivery order.
struct SequenceItem {
    uint32_t dwFrameNo = 0;  // frame number of the frame the sample carried; 0: a filler
    bool bFrame = false;
    bool bPicture = false;  // the frame descriptor carried a picture
    bool bHasTime = false;
    int64_t tStart = 0, tEnd = 0;
};

// A script step as it was applied.
struct AppliedStep {
    PlayStep step;
    int32_t nResult = 0;
    uint32_t dwAtSample = 0;  // sequence index of the sample that reached the step's clock value
    // Sequence index of the first sample delivered after the control returned. When the
    // control returned while the sample waited (bInTime), that is the one after dwAtSample and
    // was filled wholly after the control. Otherwise its fill may have begun before the control
    // returned, unless the control locked the pin, whose answer came from this thread first.
    uint32_t dwFirstAfter = 0;
    bool bInTime = false;
    uint32_t dwSoundBytes = 0;  // sound written into the WAV when the control returned
};

// What one channel of a run delivered.
struct PlayResult {
    int channel = 0;  // the channel it played on
    std::string recording;
    std::vector<PlayedFrame> frames;    // every frame callback, in order (with keepHistory)
    std::vector<PlayEvent> events;      // the events of this channel
    std::vector<PlayedSample> samples;  // what the sink received (the first 10,000, with keepHistory)
    uint32_t dwFrames = 0;              // samples that carried a frame
    uint32_t dwFillers = 0;             // the other samples (fillers)
    uint32_t pictures = 0;              // frames that carried a picture, up to nUntil
    uint32_t lastFrameNo = 0;           // frame number of the last frame delivered
    bool damaged = false;               // the module reported a break of the file
    double dSeconds = 0;
    std::string strError;
    uint32_t dwSoundBytes = 0;           // written into strAudioWav, fillers left out
    uint16_t wSoundBits = 0;             // 8 or 16; 0 when no sound came
    std::vector<SequenceItem> sequence;  // every delivered video sample (the first kMaxSequence, with keepHistory)
    uint32_t dwSequenceSamples = 0;      // every delivered video sample, kept or not
    std::vector<AppliedStep> applied;    // the script's steps that were applied, in order
    std::vector<PlayStep> skipped;       // the steps still waiting when the play ended
    static constexpr size_t kMaxSequence = 500000;
};

// Plays opt.strRecording on opt.nChannel. 0 when the recording played to its end (or to
// nUntil); 1 with strError otherwise. With a script, the run ends after its last step once the
// data ended and a filler followed, when no frame came for a second, at nUntil or at the
// time-out; steps not reached when the data ended and the pins emptied are skipped; a script
// whose clock stood still for a second before the data ended ends the run with an error naming
// the step not reached. A recording the module reports damaged plays what it can and fails.
int PlayRecording(const PlayOptions& opt, PlayResult* pResult);

// Plays up to 16 recordings at once on channels 1..N of one filter (opt.strRecording and
// nChannel are not used); the sound, when wanted, is the first channel's. One result per
// channel, in channel order. 0 when every channel played to its end; 1 when any failed (its
// strError says why; a refusal before the play leaves the error in the first result).
int PlayRecordings(const PlayOptions& opt, const std::vector<std::string>& recordings,
                   std::vector<PlayResult>* results);

// Plays the download opt.download starts on download channel opt.nChannel (101..116) while it
// arrives, with the sound of that channel when a WAV is wanted. 0 when the download ended and
// its frames were shown to the play end; 1 with strError otherwise (an interrupted download is
// no error: what came is kept).
int PlayDownload(const PlayOptions& opt, PlayResult* pResult);

// The summary line of a channel's run.
std::string SummaryLine(const PlayResult& r);

}  // namespace qdxpb_tool
