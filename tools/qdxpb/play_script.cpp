/*
 * Turns one item of the control script into a PlayStep and later carries that step out through the
 * control interface. ParsePlayStep cuts the text at its colons and equals sign and looks the
 * action up in a table that also holds its value limit. ApplyPlayStep maps the action to a play,
 * extra or audio/video call, in the playback or the download form by channel number. The caller
 * keeps one ScriptControlState per channel and passes it to each call, because a later audio or
 * video step builds on what earlier ones left there.
 */
#include "tools/qdxpb/play_script.h"

#include <charconv>
#include <limits>

namespace qdxpb_tool {

namespace {

// The whole string must be decimal digits: from_chars takes no plus sign or leading space, and
// stopping short of the end fails, so "5x" is refused. Parsing in 64 bits lets 4294967296 be
// compared with the limit instead of wrapping to 0. On failure *pdw is left alone.
bool ParseNumber(const std::string& s, uint64_t dwMax, uint32_t* pdw) {
    uint64_t v = 0;
    const char* pEnd = s.data() + s.size();
    auto [p, ec] = std::from_chars(s.data(), pEnd, v);
    if (s.empty() || ec != std::errc() || p != pEnd || v > dwMax) return false;
    *pdw = static_cast<uint32_t>(v);
    return true;
}

struct NamedAction {
    const char* szName;
    StepAction eAction;
    uint64_t dwMax;  // for ACTION=V; 0: takes no value
};

// Values are passed on as given within what the argument can carry, so a value the control
// refuses (speed 7, seek 250) can be tried from the shell.
constexpr NamedAction kActions[] = {
    {"play", StepAction::kPlay, 0},         {"pause", StepAction::kPause, 0},
    {"step", StepAction::kStep, 0},         {"first", StepAction::kFirst, 0},
    {"forward", StepAction::kForward, 0},   {"backward", StepAction::kBackward, 0},
    {"speed", StepAction::kSpeed, 255},     {"seek", StepAction::kSeek, std::numeric_limits<uint32_t>::max()},
    {"audio", StepAction::kAudio, 1},       {"video", StepAction::kVideo, 1},
    {"option1", StepAction::kOption1, 255}, {"option2", StepAction::kOption2, 255},
    {"option3", StepAction::kOption3, 255},
};

}  // namespace

// *pStep is written only on success and *pstrError only on failure. "40:2:speed=3" gives dwAt 40,
// channel 2, kSpeed and dwValue 3.
bool ParsePlayStep(const std::string& strItem, PlayStep* pStep, std::string* pstrError) {
    const auto bad = [&](const std::string& why) {
        *pstrError = "bad --at item \"" + strItem + "\": " + why;
        return false;
    };
    const size_t colon = strItem.find(':');
    if (colon == std::string::npos) return bad("expected N:ACTION or N:CH:ACTION");
    PlayStep step;
    step.strText = strItem;
    if (!ParseNumber(strItem.substr(0, colon), std::numeric_limits<uint32_t>::max(), &step.dwAt))
        return bad("N must be a count of delivered samples, 0 or more");
    std::string strAction = strItem.substr(colon + 1);
    // A channel between the two, as in 40:2:pause.
    const size_t second = strAction.find(':');
    if (second != std::string::npos) {
        // Channel 0 is refused because 0 in a step stands for the first channel played. A third
        // colon stays in the action, so "40:2:3:pause" fails as unknown action "3:pause".
        uint32_t channel = 0;
        if (!ParseNumber(strAction.substr(0, second), 16, &channel) || channel < 1)
            return bad("the channel must be 1 to 16");
        step.channel = static_cast<int>(channel);
        strAction = strAction.substr(second + 1);
    }
    const size_t nEq = strAction.find('=');
    // Without an equals sign nEq is npos, and substr then takes the whole text as the name.
    const std::string strName = strAction.substr(0, nEq);
    for (const NamedAction& a : kActions) {
        if (strName != a.szName) continue;
        step.eAction = a.eAction;
        if (a.dwMax == 0) {
            if (nEq != std::string::npos) return bad(strName + " takes no value");
        } else if (nEq == std::string::npos) {
            return bad(strName + " needs a value");
        } else if (a.eAction == StepAction::kAudio || a.eAction == StepAction::kVideo) {
            // Tested before the numeric branch, so audio=1 is refused; the table's limit of 1 only
            // marks that a value is needed.
            const std::string v = strAction.substr(nEq + 1);
            if (v != "on" && v != "off") return bad(strName + " is on or off");
            step.dwValue = v == "on" ? 1 : 0;
        } else if (!ParseNumber(strAction.substr(nEq + 1), a.dwMax, &step.dwValue)) {
            return bad(strName + " takes a number 0.." + std::to_string(a.dwMax));
        }
        *pStep = step;
        return true;
    }
    // The names are listed by hand, so a new row in kActions needs adding here too.
    return bad("unknown action \"" + strName +
               "\" (play, pause, step, first, forward, backward, speed=S, seek=P, audio=on|off, video=on|off, "
               "option1=V, option2=V, option3=V)");
}

int32_t ApplyPlayStep(IQDXPBControl* pControl, int nChannel, const PlayStep& step, ScriptControlState* pState) {
    const BYTE bChannel = static_cast<BYTE>(nChannel);
    // Download channels 101..116 have operations of their own.
    const bool bDownload = nChannel > 100;
    const auto dwChannel = static_cast<DWORD>(nChannel);
    // Fills the arguments a step does not set, so each step changes one of control, direction and
    // speed.
    constexpr BYTE kKeep = 255;
    const auto play = [&](BYTE bControl, BYTE bDirection, BYTE bSpeed) {
        return bDownload ? pControl->QDXPB_DL_PlayControl(dwChannel, bControl, bDirection, bSpeed)
                         : pControl->QDXPB_PlayControl(bChannel, bControl, bDirection, bSpeed);
    };
    const auto extra = [&](DWORD dwCommand, DWORD dwValue) {
        return bDownload ? pControl->QDXPB_DL_ExtraControl(dwChannel, dwCommand, dwValue, 0)
                         : pControl->QDXPB_ExtraControl(bChannel, dwCommand, dwValue, 0, 0);
    };
    int32_t nResult = 0;
    switch (step.eAction) {
        case StepAction::kPlay:
        case StepAction::kPause:
        case StepAction::kStep:
        case StepAction::kFirst: {
            // Relies on kPlay, kPause, kStep and kFirst standing together in this order: kFirst
            // gives 3. An enumerator put between them would shift the codes sent.
            const BYTE bControl =
                static_cast<BYTE>(static_cast<int>(step.eAction) - static_cast<int>(StepAction::kPlay));
            nResult = play(bControl, kKeep, kKeep);
            // Pause, step and first all hold the channel. While it is held the session's clock
            // counts fillers too, so later steps are still reached. A refused control leaves the
            // hold as it was.
            if (nResult == 1) pState->bHeld = bControl != 0;
            break;
        }
        case StepAction::kForward: nResult = play(kKeep, 0, kKeep); break;
        case StepAction::kBackward: nResult = play(kKeep, 1, kKeep); break;
        // The parser's limit of 255 keeps this cast from cutting off bits.
        case StepAction::kSpeed: nResult = play(kKeep, kKeep, static_cast<BYTE>(step.dwValue)); break;
        case StepAction::kSeek: nResult = extra(0, step.dwValue); break;
        case StepAction::kAudio:
        case StepAction::kVideo: {
            // Changed in a copy, so a refusal leaves the known state intact. With both on,
            // audio=off sends flags 2.
            ScriptControlState next = *pState;
            (step.eAction == StepAction::kAudio ? next.bAudioOn : next.bVideoOn) = step.dwValue == 1;
            // Both bits every time: a clear bit switches that one off.
            const BYTE bFlags = static_cast<BYTE>((next.bAudioOn ? 1 : 0) | (next.bVideoOn ? 2 : 0));
            nResult = bDownload ? pControl->QDXPB_DL_AVControl(dwChannel, bFlags, 0, 0)
                                : pControl->QDXPB_AVControl(bChannel, bFlags);
            if (nResult == 1) *pState = next;
            break;
        }
        case StepAction::kOption1:
        case StepAction::kOption2:
        case StepAction::kOption3: {
            // Command 0 is the seek, so the options start at 1: kOption3 gives 1 + 2 = 3, provided
            // the three enumerators stay consecutive.
            const DWORD dwCommand = 1 + static_cast<DWORD>(step.eAction) - static_cast<DWORD>(StepAction::kOption1);
            nResult = extra(dwCommand, step.dwValue);
            break;
        }
    }
    return nResult;
}

}  // namespace qdxpb_tool
