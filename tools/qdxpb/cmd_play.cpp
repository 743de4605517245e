/*
 * Runs the play, info and demo subcommands. For a play, the parsed arguments become a PlayOptions,
 * PlayAndWrite runs the session, and the pictures kept in the PlayResult go to PNG files before
 * the summary and sound lines are printed. The demo first makes its own recording, sends it
 * through the same PlayAndWrite without a folder, and builds a contact sheet from the pictures
 * left in memory. Info plays nothing: it reads the head and then the index directly and prints
 * them.
 */
#include "tools/qdxpb/cmd_play.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "host/com_host.h"
#include "platform/files.h"
#include "platform/kernel.h"
#include "record/header_reading.h"
#include "record/index_reading.h"
#include "tools/qdxpb/play_session.h"
#include "tools/recmaker/recording.h"

namespace qdxpb_tool {

namespace {

// Six digits keep the files in picture order when sorted by name: 7 gives /000007.png. A number
// above 999999 only makes the name longer, and the buffer still holds it.
std::string PictureName(const std::string& strDir, uint32_t n) {
    char sz[32];
    std::snprintf(sz, sizeof sz, "/%06u.png", n);
    return strDir + sz;
}

// The fields are printed unchecked, so an all-zero time shows as 0000-00-00 00:00:00 instead of
// failing.
std::string ClockText(const SYSTEMTIME& t) {
    char sz[40];
    std::snprintf(sz, sizeof sz, "%04u-%02u-%02u %02u:%02u:%02u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                  t.wSecond);
    return sz;
}

// Plays and writes the kept pictures into strDir (when given) as 000001.png, 000002.png, ...
int PlayAndWrite(const PlayOptions& opt, const std::string& strDir, PlayResult* pResult) {
    // RunDemo passes an empty folder to keep the pictures in memory only.
    if (!strDir.empty()) {
        // With an error_code the call reports failure instead of throwing, and a folder that
        // already exists is no error.
        std::error_code ec;
        std::filesystem::create_directories(strDir, ec);
        if (ec) {
            std::fprintf(stderr, "qdxpb: cannot create %s: %s\n", strDir.c_str(), ec.message().c_str());
            return 1;
        }
    }
    // A failed play does not return here: the pictures and the summary gathered up to the failure
    // still come out, and rc carries the failure to the end.
    int rc = PlayRecording(opt, pResult);
    if (rc != 0) std::fprintf(stderr, "qdxpb: %s\n", pResult->strError.c_str());
    if (!strDir.empty()) {
        uint32_t n = 0;
        for (const PlayedFrame& f : pResult->frames) {
            // Frames without pixels are skipped before n moves on, so the names have no gaps: if
            // only the first and third entries hold pixels, they become 000001.png and 000002.png.
            if (f.picture.rgb.empty()) continue;
            std::string strError;
            if (!WritePng(PictureName(strDir, ++n), f.picture, &strError)) {
                std::fprintf(stderr, "qdxpb: %s\n", strError.c_str());
                return 1;
            }
        }
    }
    std::printf("%s\n", SummaryLine(*pResult).c_str());
    if (!opt.strAudioWav.empty()) {
        // Zero bits means no sound came, and testing it first also keeps the division below from a
        // zero divisor. At 16 bits, 16000 bytes are 16000 / (2 * 8000) = 1.000 s.
        if (pResult->wSoundBits == 0)
            std::printf("sound: none delivered, no WAV written\n");
        else
            std::printf("sound: %u bytes, %u-bit mono 8000 Hz, %.3f s: %s\n", pResult->dwSoundBytes,
                        pResult->wSoundBits, pResult->dwSoundBytes / (pResult->wSoundBits / 8 * 8000.0),
                        std::filesystem::absolute(opt.strAudioWav).string().c_str());
    }
    return rc;
}

}  // namespace

// CLI11 keeps references to the fields of *pArgs and fills them while parsing, so pArgs must
// outlive the parse. The two returned pointers let the caller find out which subcommand was given.
void AddPlayCommands(CLI::App& app, PlayCommandArgs* pArgs, CLI::App** ppPlay, CLI::App** ppInfo) {
    CLI::App* pPlay = app.add_subcommand("play", "play a recording through the filter, as a host does");
    pPlay->add_option("recording", pArgs->strRecording, "media file of the recording")->required()->check(CLI::ExistingFile);
    pPlay->add_option("--channel", pArgs->nChannel, "playback channel 1..16")->check(CLI::Range(1, 16));
    pPlay->add_option("--frames", pArgs->strFramesDir, "write the delivered pictures here as PNG files");
    pPlay->add_option("--every", pArgs->nEvery, "write only every K-th picture")->check(CLI::PositiveNumber);
    pPlay->add_option("--until", pArgs->nUntil, "stop after N pictures")->check(CLI::NonNegativeNumber);
    pPlay->add_flag("--realtime", pArgs->bRealtime, "present pictures at their times");
    pPlay->add_option("--audio", pArgs->strAudioWav, "play the sound too and write it to FILE.wav (fillers left out)");
    pPlay->add_option("--at", pArgs->astrAt,
                      "N:ACTION, repeatable: apply a control when the clock reaches N. The clock counts "
                      "delivered video samples that carry a frame and, while the script holds the channel paused "
                      "or stepping (after pause, step or first, until play), fillers too. ACTION: play, pause, "
                      "step, first, forward, backward, speed=S, seek=P, audio=on|off, video=on|off, option1=V, "
                      "option2=V, option3=V. Without --realtime each filler is held 2 ms, so a step finds its "
                      "frame waiting")
        ->check(CLI::Validator(
            [](std::string& s) {
                // CLI11 takes an empty string as acceptance and other text as the error message.
                // The step parsed here is dropped; RunPlay parses the same text again for its
                // values.
                PlayStep step;
                std::string strError;
                return ParsePlayStep(s, &step, &strError) ? std::string() : strError;
            },
            "N:ACTION"));
    pPlay->add_flag("--trace", pArgs->bTrace, "print one line per delivered video sample: \"frame N\" or \"filler\"");
    CLI::App* pInfo = app.add_subcommand("info", "print a recording's head, option items and index");
    pInfo->add_option("recording", pArgs->strRecording, "media file of the recording")->required()->check(CLI::ExistingFile);
    *ppPlay = pPlay;
    *ppInfo = pInfo;
}

// Turns the arguments into a PlayOptions and returns the exit code: 2 for a bad --at item,
// otherwise what PlayAndWrite gives.
int RunPlay(const PlayCommandArgs& args) {
    PlayOptions opt;
    opt.strRecording = std::filesystem::absolute(args.strRecording).string();
    opt.nChannel = args.nChannel;
    opt.nUntil = args.nUntil;
    opt.bRealtime = args.bRealtime;
    opt.strAudioWav = args.strAudioWav;
    // Without a folder there is nowhere to write pictures, so 0 is passed on in place of the
    // --every value.
    opt.nKeepEvery = args.strFramesDir.empty() ? 0 : args.nEvery;
    opt.fnEventLine = [](const std::string& s) { std::printf("%s\n", s.c_str()); };
    for (const std::string& strAt : args.astrAt) {
        PlayStep step;
        std::string strError;
        if (!ParsePlayStep(strAt, &step, &strError)) {  // the parser checked them already
            std::fprintf(stderr, "qdxpb: %s\n", strError.c_str());
            return 2;
        }
        // Steps are added in command-line order; they are not sorted by their clock value here.
        opt.steps.push_back(step);
    }
    const auto printLine = [](const std::string& s) { std::printf("%s\n", s.c_str()); };
    // Control lines are printed for every play, but the trace callback stays unset unless --trace
    // was given.
    if (args.bTrace) opt.fnTraceLine = printLine;
    opt.fnControlLine = printLine;
    // Taken as fast as they come, fillers are held a moment so a step finds its frame waiting,
    // as it would behind a renderer.
    if (!opt.steps.empty() && !opt.bRealtime) opt.dwFillerHoldMs = 2;
    PlayResult r;
    return PlayAndWrite(opt, args.strFramesDir, &r);
}

// A text field as one printable line: line breaks shown as \n.
static std::string OneLine(const char* sz) {
    // The loop runs to the terminating zero, so sz must have one. A CR LF pair in the title comes
    // out as the four characters \r\n, which keeps the options on one line of output.
    std::string s;
    for (; *sz != '\0'; ++sz) {
        if (*sz == '\n') s += "\\n";
        else if (*sz == '\r') s += "\\r";
        else s += *sz;
    }
    return s;
}

// An unreadable media file or head gives 1. A missing or unusable index still gives 0, because the
// head has been printed by then.
int RunInfo(const std::string& strRecording) {
    HANDLE h = CreateFileA(strRecording.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "qdxpb: cannot open %s\n", strRecording.c_str());
        return 1;
    }
    QDX_MAIN_HEADER head{};
    QDX_MAIN_OPTIONS options;
    int nHead = LoadMainHeader(h, &head, &options);
    // Closed before the result is looked at, so the failure path releases the handle too. What
    // follows works on the two structures in memory.
    CloseHandle(h);
    if (nHead != 1) {
        std::fprintf(stderr, "qdxpb: %s has no readable head (%d)\n", strRecording.c_str(), nHead);
        return 1;
    }
    // Four bytes are copied into five; the last stays zero and ends the text even when the model
    // fills all four.
    char szModel[5] = {};
    std::memcpy(szModel, head.szModel, 4);
    std::printf("head: magic=0x%04X length=%u model=\"%s\" version=%u stream-kind=%u\n", head.wMagic,
                head.wHeaderLen, szModel, head.wVersion, head.bStreamKind);
    std::printf("head: device-time=%s created=%s first-stamp=%u last-stamp=%u index-count=%u\n",
                ClockText(head.stDeviceTime).c_str(), ClockText(head.stCreateTime).c_str(), head.dwFirstTimeStamp,
                head.dwLastTimeStamp, head.dwIndexCount);
    std::printf("head: device-ip=%u.%u.%u.%u option-flags=0x%08X\n", head.abDeviceIP[0], head.abDeviceIP[1],
                head.abDeviceIP[2], head.abDeviceIP[3], head.dwOptionFlags);
    std::printf("options: option0=%u stamp-wrap=%u sub-channels=0x%X title=\"%s\" duration=%ud %02u:%02u:%02u\n",
                options.bOption0, options.dwTimeStampWrap, options.dwSubChannelMask, OneLine(options.szTitle).c_str(),
                options.stDuration.wDay, options.stDuration.wHour, options.stDuration.wMinute,
                options.stDuration.wSecond);
    HANDLE hIndex = nullptr;
    int nIndex = OpenIndexFile(&hIndex, strRecording.c_str());
    if (nIndex < 0 || hIndex == nullptr || hIndex == INVALID_HANDLE_VALUE) {
        std::printf("index: none usable (%d)\n", nIndex);
        return 0;
    }
    DWORD dwKeys = 0, dwRecords = 0;
    QDX_INDEX_RECORD first{}, last{};
    // Records are numbered from 1, and the head's count bounds the walk. The first record that
    // cannot be read ends it, so the printed record count can be lower than the head's
    // index-count.
    for (DWORD n = 1; n <= head.dwIndexCount; ++n) {
        QDX_INDEX_RECORD rec{};
        if (ReadIndexRecordFull(hIndex, 0, n, &rec) != 1) break;
        // The first record is taken while the counter is still zero, and the last is overwritten
        // on each pass. With no record read, both stay zeroed and the line below prints zeros.
        if (dwRecords == 0) first = rec;
        last = rec;
        ++dwRecords;
        dwKeys += rec.dwKind == QDX_KIND_KEY ? 1 : 0;
    }
    CloseHandle(hIndex);
    std::printf("index: %s records=%u key-frames=%u first-frame=%u last-frame=%u first-time=%s last-time=%s\n",
                nIndex == 1 ? "consistent" : "incomplete", dwRecords, dwKeys, first.dwFrameNo, last.dwFrameNo,
                ClockText(first.stDeviceTime).c_str(), ClockText(last.stDeviceTime).c_str());
    return 0;
}

// Each step needs the one before it, so each failure that is checked ends the run with its own
// message and a nonzero code.
int RunDemo(const std::string& strModule, const std::string& strDir) {
    HRESULT hr = host::RegisterServer(strModule.c_str(), true);
    if (FAILED(hr)) {
        std::fprintf(stderr, "qdxpb: registering %s failed, 0x%08X\n", strModule.c_str(), static_cast<unsigned>(hr));
        return 1;
    }
    std::error_code ec;
    std::filesystem::create_directories(strDir, ec);
    RecordingOptions rec;
    rec.strOut = strDir + "/sample.264";
    rec.eVideo = VideoKind::kH264;
    // 250 frames with every 25th kept makes ten pictures, which is what the 5 by 2 contact sheet
    // below has places for. Change these numbers together.
    rec.nFrames = 250;
    rec.nWidth = 352;
    rec.nHeight = 288;
    rec.nGop = 25;
    rec.eAudio = AudioKind::kAdpcm;
    rec.nProductCode = 0;
    rec.strTitle = "demo";
    rec.strStart = "2024-01-01 12:00:00";
    RecordingResult made;
    // The list is checked as well as the result because mediaFiles[0] is used right after.
    if (MakeRecording(rec, &made) != 0 || made.mediaFiles.empty()) {
        std::fprintf(stderr, "qdxpb: cannot make the sample recording: %s\n", made.strError.c_str());
        return 1;
    }
    std::printf("sample recording: %s (%u video frames)\n", made.mediaFiles[0].c_str(), made.dwVideoFrames);
    PlayOptions opt;
    opt.strRecording = std::filesystem::absolute(made.mediaFiles[0]).string();
    opt.nKeepEvery = 25;
    opt.strAudioWav = strDir + "/sample.wav";
    opt.fnEventLine = [](const std::string& s) { std::printf("%s\n", s.c_str()); };
    PlayResult r;
    int rc = PlayAndWrite(opt, "", &r);
    if (rc != 0) return rc;
    // The result also lists frames whose pictures were not kept, so only entries with pixels are
    // gathered for the sheet.
    std::vector<RgbPicture> kept;
    for (const PlayedFrame& f : r.frames)
        if (!f.picture.rgb.empty()) kept.push_back(f.picture);
    // A play can return 0 without having delivered a picture; this ends the demo before an empty
    // sheet is made.
    if (kept.empty()) {
        std::fprintf(stderr, "qdxpb: no pictures came out\n");
        return 1;
    }
    const std::string strSheet = strDir + "/contact_sheet.png";
    std::string strError;
    if (!WritePng(strSheet, ContactSheet(kept, 5, 2), &strError)) {
        std::fprintf(stderr, "qdxpb: %s\n", strError.c_str());
        return 1;
    }
    std::printf("contact sheet of %zu pictures (every 25th): %s\n", kept.size(),
                std::filesystem::absolute(strSheet).string().c_str());
    return 0;
}

}  // namespace qdxpb_tool
