// Everything the command line of qdxdevsim sets: which device it plays, the recording it serves,
// and the knobs that make it misbehave the way real devices and networks do.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qdxdevsim {

// The device kinds, named after the download reader of the module that each one selects.
enum class DeviceKind {
    kDw1,   // QDXDWReader1: byte-swapped program-stream packets after a form POST
    kHask,  // QDXHaskDWReader: the same packets inside 8-byte-headed blocks, after GET requests
    kFjel,  // QDXFjelDWReader: MPEG-4 behind user-data records
    kGorm,  // QDXGormDWReader: H.264 behind private NAL units
    kDw,    // _DWReader: extension-record runs in front of every payload
};

// How the stream ends relative to the end time of the request.
enum class EndMode {
    kCross,  // frames up to and including the first one at or after the end time
    kRange,  // only frames within [start, end]
};

enum class AtEnd { kClose, kIdle };
enum class ServerTag { kOn, kOff, kPlain };
enum class ContentLength { kExact, kMissing, kZero, kNoBlank, kShort, kLong };
enum class AudioChoice { kAuto, kSend, kDrop };
enum class DwLead { kNone, kNal, kUserData };

// The requests the reply knobs can be aimed at (a bit mask).
enum ReplyTarget : uint32_t {
    kReplyLogin = 1u << 0,
    kReplyDeviceInfo = 1u << 1,
    kReplyGetVideo = 1u << 2,
    kReplyTitle = 1u << 3,
    kReplyDownload = 1u << 4,  // the Tarn download POST and the Hask /NetworkBk.cgi request
    kReplyAll = 0x1F,
};

struct SimOptions {
    // The device.
    int nPort = 0;
    DeviceKind eKind = DeviceKind::kDw1;
    std::string strRecording;
    std::string strUser;      // empty with bAuth false: every credential is accepted
    std::string strPassword;  // read from --password-file, never from the command line
    bool bAuth = false;
    std::string strProductId, strProductMinor, strProductName, strFirmware;
    bool bProductIdSet = false, bProductMinorSet = false, bProductNameSet = false, bFirmwareSet = false;
    std::string strSessionId = "qdxsim01";
    std::string strTitle;  // empty: "Camera<n>" for channel n

    // The reply knobs, applied to the requests in dwReplyTargets.
    uint32_t dwReplyTargets = kReplyAll;
    ServerTag eServerTag = ServerTag::kOn;
    bool bCrlfBodies = false;
    ContentLength eContentLength = ContentLength::kExact;
    int nStatus = 200;
    int nReplyCode = 0;        // first line of the text replies
    std::string strReplyWord;  // second line; empty: "OK", or "ERROR: Unknown action." for codes other than 0
    std::vector<std::string> replySplits;  // byte offsets, or "head" (just behind the blank line)
    int nReplyPauseMs = 50;
    bool bReplySilent = false;
    int64_t nReplyCloseAfter = -1;
    int nBodyPad = 0;

    // The stream.
    int nStreamPauseMs = 200;  // 0: the reply and the first stream bytes go out in one send
    EndMode eEndMode = EndMode::kCross;
    std::string strEndTime;     // the end when the request carries none (Hask), or an override
    std::string strClockStart;  // device time of the recording's first frame
    AtEnd eAtEnd = AtEnd::kClose;
    int nTrailer = -1;  // -1: the kind's parse threshold
    AudioChoice eAudio = AudioChoice::kAuto;
    bool bSwap = true;
    int nHaskBlock = 1000;
    int nBridHead = 32;
    bool bPesDts = false;
    DwLead eDwLead = DwLead::kNone;

    // Fault knobs on the stream bytes (counted from the first stream byte).
    int64_t nChunk = 0;
    int nDelayMs = 0;
    int64_t nStallAfter = -1;
    int64_t nCloseAfter = -1;
    int64_t nGarbageAfter = -1;
    int nGarbageLen = 600;
    std::vector<int64_t> pauseAt;  // stream byte counts at which the sending pauses
    int nPauseMs = 1000;

    // The run.
    double dMaxSeconds = 180;
    std::string strLog;  // empty: standard error
    bool bOnce = false;
};

}  // namespace qdxdevsim
