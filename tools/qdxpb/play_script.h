// A script of play controls: "N:ACTION" or "N:CH:ACTION" items, each applied through the control
// interface when the clock of channel CH (the first channel played, when not given) reaches N
// (see PlayOptions). The script keeps the audio and video state the host asked for, since the
// audio/video control takes both bits every time.
//
// The values the controls take: speed=S is 0 (normal) to 4 (fastest); seek=P is a percent of
// the play range (0 the first frame, 100 the last; the module holds larger values to the last
// frame); audio and video are on or off; optionK=V sets decoder option K to V. Values within
// what the control's argument carries are passed on as given, so what the module refuses can
// be tried from the shell. A control answers 1 when it did what was asked and 0 when it
// refused, the channel is gone or a pin did not answer its lock in time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "include/qdxpb.h"

namespace qdxpb_tool {

enum class StepAction {
    kPlay,      // control 0
    kPause,     // control 1
    kStep,      // control 2
    kFirst,     // control 3: back to the first frame, paused there
    kForward,   // direction 0
    kBackward,  // direction 1
    kSpeed,     // speed = value
    kSeek,      // seek to value percent
    kAudio,     // value 1 on, 0 off
    kVideo,     // value 1 on, 0 off
    kOption1,   // decoder option 1..3 = value
    kOption2,
    kOption3,
};

struct PlayStep {
    uint32_t dwAt = 0;  // clock value at which it is applied
    int channel = 0;    // 1..16; 0: the first channel played
    StepAction eAction = StepAction::kPlay;
    uint32_t dwValue = 0;
    std::string strText;  // as given, "N:ACTION"
};

// Parses "N:ACTION" or "N:CH:ACTION"; false with a message naming the bad item.
bool ParsePlayStep(const std::string& strItem, PlayStep* pStep, std::string* pstrError);

// The audio/video state the host asked for and the hold of the clock.
struct ScriptControlState {
    bool bAudioOn = false;
    bool bVideoOn = true;
    bool bHeld = false;  // the script holds the channel paused or stepping
};

// Calls the control the step names on channel nChannel (a playback channel 1..16, or a download
// channel 101..116 through the download operations); returns its result. The state follows the
// steps the control accepted.
int32_t ApplyPlayStep(IQDXPBControl* pControl, int nChannel, const PlayStep& step, ScriptControlState* pState);

}  // namespace qdxpb_tool
