// qdxdevsim: a recorder device on 127.0.0.1 for tests and for trying the module without
// hardware. It answers the module's login, device information, channel titles and download
// requests as the chosen device kind does, streams a recorded-file set in that kind's layout,
// and misbehaves on request.
#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <string>

#include "support/password_file.h"
#include "tools/qdxdevsim/device_kinds.h"
#include "tools/qdxdevsim/recording_frames.h"
#include "tools/qdxdevsim/sim_log.h"
#include "tools/qdxdevsim/sim_server.h"

using namespace qdxdevsim;

namespace {
// The text repeats defaults and rules that are set elsewhere, so a changed option default, clock
// rule or end mode needs the matching change here.
constexpr const char kFooter[] = R"(
Device clock: a frame's device time is the recording's first video frame's date-time
(--clock-start instead, or 2009-05-05 06:27:05 when the recording has none) plus the
difference of its millisecond stamp from that frame's stamp. Times are wall-clock fields,
sent as the device sends them (seconds since 1970 as if UTC, or the packed date).
A download request gets the frames at or after its start time, in recording order; with
--end-mode cross (default) up to and including the first frame at or after the end time,
which ends the module's download; with --end-mode range only those at or before it. The
Hask request carries no end: it gets the rest of the recording unless --end-time is given.
Pictures go out as a device's encoder sends them: MPEG-4 from the video object start code
without sequence headers or user data, H.264 with 4-byte start codes up to the first slice
and 3-byte ones after it, without a recorder's own picture head. Sound frames go out as
recorded, unless the module would take them for another codec (refused; --audio drop) or
the kind is dw (--audio send to send them). A trailer of the kind's parse threshold follows
the last frame; then the connection closes (--at-end idle keeps it open, silent).
Every request is logged as one JSON line with the credentials masked.
)";

// Runs in signal context, where little more than async-signal-safe calls is allowed, so it passes
// the request on and leaves printing and clean-up to the normal path.
void OnSignal(int) {
    RequestStopFromSignal();
}

// The word given is looked up in choices and stored as its enum value, whatever its letter case:
// --at-end IDLE stores AtEnd::kIdle, and an unknown word makes app.parse throw. CLI11 keeps a
// reference to *pValue, so the variable has to outlive the parse; without the option it keeps its
// old value.
template <class E>
CLI::Option* AddChoice(CLI::App& app, const char* szName, E* pValue, const std::map<std::string, E>& choices,
                       const char* szHelp) {
    return app.add_option(szName, *pValue, szHelp)->transform(CLI::CheckedTransformer(choices, CLI::ignore_case));
}

// Returns the exit code too, so a check in main reads return Fail(...). Code 2 stands for
// arguments or a recording that cannot be served; main returns 1 when the log or the port cannot
// be opened.
int Fail(const std::string& s) {
    fprintf(stderr, "qdxdevsim: %s\n", s.c_str());
    return 2;
}
}  // namespace

// Options are parsed, checked further where CLI11 cannot, merged into the product facts and tried
// against the recording before the log and the port are opened. A caller that sees the LISTENING
// line therefore has a simulator whose recording is loaded and fits its kind.
int main(int argc, char** argv) {
    CLI::App app{"qdxdevsim: a recorder device on 127.0.0.1 that serves a recording to the module's download"};
    app.footer(kFooter);
    SimOptions opt;
    std::string strKind, strPasswordFile, strReplyTo = "all";
    app.add_option("--port", opt.nPort, "TCP port on 127.0.0.1 (0 picks a free one)")->check(CLI::Range(0, 65535));
    app.add_option("--kind", strKind, "dw1 | hask | fjel | gorm | dw: the device kind and its stream layout")
        ->required();
    app.add_option("--recording", opt.strRecording, "first media file of the recorded-file set to serve")->required();
    // The option pointers are kept for count() after the parse, which tells an option left out
    // from one given with an empty value.
    auto* pUser =
        app.add_option("--user", opt.strUser, "user name the device accepts (without it any login is accepted)");
    app.add_option("--password-file", strPasswordFile,
                   "file whose first line is the password (- reads standard input)");
    auto* pId = app.add_option("--product-id", opt.strProductId, "Product-ID the login reports");
    auto* pMinor = app.add_option("--product-minor", opt.strProductMinor, "Product-ID-Minor the login reports");
    auto* pName = app.add_option("--product-name", opt.strProductName, "Product-Name the login reports");
    auto* pFirmware = app.add_option("--firmware", opt.strFirmware, "Firmware-Version the login reports");
    app.add_option("--session-id", opt.strSessionId, "Session-ID the login reports (may be empty)");
    app.add_option("--title", opt.strTitle, "channel title of every camera (default Camera<n>)");
    // Reply knobs.
    app.add_option("--reply-to", strReplyTo,
                   "requests the reply knobs act on: login,deviceinfo,getvideo,title,download | all");
    AddChoice(app, "--server-tag", &opt.eServerTag,
              std::map<std::string, ServerTag>{
                  {"on", ServerTag::kOn}, {"off", ServerTag::kOff}, {"plain", ServerTag::kPlain}},
              "on: NServer: Korvan; off: no tag; plain: Server: Korvan and bare key lines");
    app.add_flag("--crlf-bodies", opt.bCrlfBodies, "text bodies with CR LF line ends");
    AddChoice(app, "--content-length", &opt.eContentLength,
              std::map<std::string, ContentLength>{{"exact", ContentLength::kExact},
                                                   {"missing", ContentLength::kMissing},
                                                   {"zero", ContentLength::kZero},
                                                   {"no-blank", ContentLength::kNoBlank},
                                                   {"short", ContentLength::kShort},
                                                   {"long", ContentLength::kLong}},
              "exact | missing | zero | no-blank | short (one less) | long (one more)");
    app.add_option("--status", opt.nStatus, "HTTP status of the replies")->check(CLI::Range(100, 999));
    app.add_option("--reply-code", opt.nReplyCode, "first line of the text replies (0 success)");
    app.add_option("--reply-word", opt.strReplyWord, "second line of the text replies");
    // Kept as text because head may stand among the numbers; head,40 arrives as two entries, and
    // their form is checked after the parse.
    app.add_option("--reply-split", opt.replySplits, "byte offsets (or head) at which the reply goes out in pieces")
        ->delimiter(',');
    app.add_option("--reply-pause-ms", opt.nReplyPauseMs, "pause between reply pieces")->check(CLI::Range(0, 600000));
    app.add_flag("--reply-silent", opt.bReplySilent, "read the request and never answer");
    app.add_option("--reply-close-after", opt.nReplyCloseAfter, "close after this many reply bytes")
        ->check(CLI::Range(0, 1 << 30));
    app.add_option("--body-pad", opt.nBodyPad, "a Pad= line of this many bytes in the text bodies")
        ->check(CLI::Range(0, 1 << 20));
    // Stream knobs.
    app.add_option("--stream-pause-ms", opt.nStreamPauseMs,
                   "pause after the download status text (0: one send with the stream)")
        ->check(CLI::Range(0, 600000));
    AddChoice(app, "--end-mode", &opt.eEndMode,
              std::map<std::string, EndMode>{{"cross", EndMode::kCross}, {"range", EndMode::kRange}},
              "cross: up to the first frame at or after the end time; range: only frames within the range");
    app.add_option("--end-time", opt.strEndTime,
                   "end of the range \"YYYY-MM-DD hh:mm:ss\" (Hask, or instead of the request's)");
    // Not checked here: LoadDeviceRecording parses it and reports a bad form.
    app.add_option("--clock-start", opt.strClockStart, "device time of the recording's first video frame");
    AddChoice(app, "--at-end", &opt.eAtEnd,
              std::map<std::string, AtEnd>{{"close", AtEnd::kClose}, {"idle", AtEnd::kIdle}},
              "after the stream: close, or keep the connection open and silent");
    app.add_option("--trailer", opt.nTrailer, "trailer bytes after the last frame (default the kind's parse threshold)")
        ->check(CLI::Range(0, 65536));
    AddChoice(app, "--audio", &opt.eAudio,
              std::map<std::string, AudioChoice>{
                  {"auto", AudioChoice::kAuto}, {"send", AudioChoice::kSend}, {"drop", AudioChoice::kDrop}},
              "auto | send | drop the sound frames");
    bool bNoSwap = false;
    app.add_flag("--no-swap", bNoSwap, "dw1, hask: send the packets without exchanging the bytes of each word");
    app.add_option("--hask-block", opt.nHaskBlock, "hask: bytes of stream per block (even)")
        ->check(CLI::Range(2, 143360));
    app.add_option("--brid-head", opt.nBridHead, "dw1, hask: picture head of 32 or 104 bytes")
        ->check(CLI::IsMember({32, 104}));
    app.add_flag("--pes-dts", opt.bPesDts, "dw1, hask: a decoding time beside the presentation time");
    AddChoice(
        app, "--dw-lead", &opt.eDwLead,
        std::map<std::string, DwLead>{{"none", DwLead::kNone}, {"nal", DwLead::kNal}, {"userdata", DwLead::kUserData}},
        "dw: what stands before each record run: none, 00 00 00 01 1F, or 00 00 01 B2");
    // Faults on the stream bytes.
    app.add_option("--chunk", opt.nChunk, "send the stream in pieces of at most N bytes")
        ->check(CLI::Range(int64_t{1}, int64_t{1} << 30));
    app.add_option("--delay-ms", opt.nDelayMs, "pause between stream sends")->check(CLI::Range(0, 600000));
    // The bounds are typed int64_t because 1 << 40 does not fit a 32-bit int.
    app.add_option("--stall-after", opt.nStallAfter, "stop sending after N stream bytes, keep the connection")
        ->check(CLI::Range(int64_t{0}, int64_t{1} << 40));
    app.add_option("--close-after", opt.nCloseAfter, "close after N stream bytes")
        ->check(CLI::Range(int64_t{0}, int64_t{1} << 40));
    app.add_option("--garbage-after", opt.nGarbageAfter, "insert garbage after N stream bytes, then go on")
        ->check(CLI::Range(int64_t{0}, int64_t{1} << 40));
    app.add_option("--garbage-len", opt.nGarbageLen, "bytes of garbage")->check(CLI::Range(1, 1 << 20));
    app.add_option("--pause-at", opt.pauseAt, "stream byte counts at which the sending pauses")
        ->delimiter(',')
        ->check(CLI::Range(int64_t{0}, int64_t{1} << 40));
    app.add_option("--pause-ms", opt.nPauseMs, "length of each of those pauses")->check(CLI::Range(0, 600000));
    // The run.
    app.add_option("--max-seconds", opt.dMaxSeconds, "stop by itself after this long")->check(CLI::Range(0.1, 86400.0));
    app.add_option("--log", opt.strLog, "file for the JSON request log (default standard error)");
    app.add_flag("--once", opt.bOnce, "stop once the first download has been streamed and its connections closed");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // A request for help arrives as an exception too. app.exit prints the help or the error
        // and returns CLI11's own code, which is folded into 0 or 2, the code Fail uses.
        const int nCode = app.exit(e);
        return nCode == 0 ? 0 : 2;  // help is a success; anything else did not parse
    }

    if (!ParseKind(strKind, &opt.eKind)) return Fail("--kind wants dw1, hask, fjel, gorm or dw");
    opt.bSwap = !bNoSwap;
    if (opt.nHaskBlock % 2)
        return Fail("--hask-block wants an even length: the byte pairs count from each block's start");
    // An entry is the word head or one to nine decimal digits. Nine digits reach 999999999 at
    // most, which still fits a 32-bit int; 12a, -5 and an empty entry are refused.
    for (const std::string& s : opt.replySplits)
        if (s != "head" && (s.empty() || s.find_first_not_of("0123456789") != std::string::npos || s.size() > 9))
            return Fail("--reply-split wants byte offsets or head");
    // The mask is built up from zero, so nothing but the listed requests is in it: login,title
    // gives kReplyLogin | kReplyTitle. These names are compared exactly, unlike the words of
    // AddChoice, so Login with a capital is refused.
    opt.dwReplyTargets = 0;
    for (const std::string& s : CLI::detail::split(strReplyTo, ',')) {
        const std::map<std::string, uint32_t> targets = {{"login", kReplyLogin},       {"deviceinfo", kReplyDeviceInfo},
                                                         {"getvideo", kReplyGetVideo}, {"title", kReplyTitle},
                                                         {"download", kReplyDownload}, {"all", kReplyAll}};
        auto it = targets.find(s);
        if (it == targets.end()) return Fail("--reply-to: unknown request " + s);
        opt.dwReplyTargets |= it->second;
    }
    // The parsed value is thrown away. The call makes a mistyped time fail at the start; the text
    // itself stays in opt.strEndTime.
    int64_t llCheck = 0;
    if (!opt.strEndTime.empty() && !ParseDeviceTime(opt.strEndTime, &llCheck))
        return Fail("--end-time wants \"YYYY-MM-DD hh:mm:ss\"");
    opt.bAuth = pUser->count() > 0;
    std::string strError;
    if (!strPasswordFile.empty()) {
        // Without --user any login is accepted, so there would be nothing to hold the password
        // against.
        if (!opt.bAuth) return Fail("--password-file needs --user");
        if (!ReadPasswordFile(strPasswordFile, &opt.strPassword, &strError)) return Fail(strError);
    }

    DeviceIdentity id = DefaultIdentity(opt.eKind);
    // The default minor belongs to the default id, so a new id drops it. This has to come before
    // --product-minor is applied: the other way round, giving both options would lose the minor.
    if (pId->count()) {
        id.strProductId = opt.strProductId;
        id.strProductMinor.clear();
    }
    if (pMinor->count()) id.strProductMinor = opt.strProductMinor;
    if (pName->count()) id.strProductName = opt.strProductName;
    if (pFirmware->count()) id.strFirmware = opt.strFirmware;
    // The module picks its stream reader from the product code and the product name, and
    // ReaderKindFor gives that pick. If the overrides led to another kind than the simulated one,
    // the stream would be read in the wrong layout, so the run ends here.
    const uint16_t wCode = ProductCodeOf(id.strProductId, id.strProductMinor);
    const DeviceKind eChosen = ReaderKindFor(wCode, id.strProductName);
    if (eChosen != opt.eKind)
        return Fail("the product facts (id \"" + id.strProductId + "\", minor \"" + id.strProductMinor + "\", name \"" +
                    id.strProductName + "\", product code " + std::to_string(wCode) + ") select the reader of kind " +
                    KindName(eChosen) + ", not " + KindName(opt.eKind));

    DeviceRecording rec;
    if (!LoadDeviceRecording(opt.strRecording, opt.strClockStart, &rec, &strError)) return Fail(strError);
    const bool bSendAudio = SendsAudio(opt);
    // Done before the port opens, so a recording that does not fit ends the run here and not in
    // the middle of a download. The name is passed after the overrides because it decides the
    // accepted audio codec.
    if (!CheckCarriable(rec, opt.eKind, id.strProductName, bSendAudio, opt.nBridHead, &strError)) return Fail(strError);
    // A warning and no refusal, since the stream can still be sent. The size is the first video
    // frame's; 720x576 passes, a width of 721 or a height of 577 is reported.
    if (opt.eKind == DeviceKind::kDw && (rec.wWidth > 720 || rec.wHeight > 576))
        fprintf(stderr,
                "qdxdevsim: warning: the picture records announce %ux%u; the module's reader drops every "
                "picture above 720x576\n",
                rec.wWidth, rec.wHeight);

    SimLog log;
    if (!log.Open(opt.strLog, &strError)) {
        fprintf(stderr, "qdxdevsim: %s\n", strError.c_str());
        return 1;
    }
    // Stands before the first log.Write, so both texts are registered for masking from the first
    // line on.
    if (opt.bAuth) SetSecretTexts(opt.strUser, opt.strPassword);

    // By default a write to a pipe or socket whose reader has gone ends the process. PeerSocket
    // passes MSG_NOSIGNAL itself; this covers other writes, such as a log piped to a program that
    // has quit.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGINT, OnSignal);
    signal(SIGTERM, OnSignal);
    DeviceSimulator sim(opt, rec, id, log);
    // Comes before the start line is written because --port 0 leaves the choice of port to the
    // system, and the chosen number goes into the log and the LISTENING line.
    if (!sim.Listen(&strError)) {
        fprintf(stderr, "qdxdevsim: %s\n", strError.c_str());
        return 1;
    }
    // front() and back() need at least one frame; LoadDeviceRecording fails on a recording with
    // none. last_time belongs to the last frame in file order, which need not be the latest. The
    // clock field follows the order in which the base was chosen: --clock-start, then a recorded
    // date, then the default.
    log.Write(JsonLine()
                  .Number("t_ms", log.ElapsedMs())
                  .Text("event", "start")
                  .Text("kind", KindName(opt.eKind))
                  .Number("port", sim.Port())
                  .Text("product_id", id.strProductId)
                  .Text("product_minor", id.strProductMinor)
                  .Text("product_name", id.strProductName)
                  .Number("product_code", wCode)
                  .Number("frames", static_cast<int64_t>(rec.frames.size()))
                  .Number("video_codec", rec.bVideoCodec)
                  .Number("audio_codec", rec.bAudioCodec)
                  .Text("first_time", FormatDeviceTime(rec.frames.front().llTimeMs))
                  .Text("last_time", FormatDeviceTime(rec.frames.back().llTimeMs))
                  .Text("clock", !opt.strClockStart.empty() ? "clock-start"
                                 : rec.bRecordedTime        ? "recording"
                                                            : "default")
                  .Text("audio", bSendAudio ? "send" : "drop")
                  .Close());
    // A program that starts the simulator can wait for this line and take the port from it. The
    // flush matters there: standard output into a pipe is buffered, and Run() would begin with the
    // line still held back.
    printf("LISTENING 127.0.0.1 %d\n", sim.Port());
    fflush(stdout);
    sim.Run();
    return 0;
}
