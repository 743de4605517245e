/*
 * Plays recordings or a live download through the filter, reports the outcome, and offers a demo
 * that makes its own recording. Arguments are checked and turned into PlayOptions, outputs are
 * tried and a PictureWriter is hooked into the picture callback, then the play runs, and
 * ReportPlay waits for the last pictures before printing the summary. The callback holds a plain
 * pointer to the writer, so the writer has to outlive the play. The recording and download paths
 * share the setup and report steps; the demo calls the player directly.
 */
#include "tools/qdxpb/play_command.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>

#include "host/com_host.h"
#include "tools/qdxpb/picture_writer.h"
#include "tools/qdxpb/tool_support.h"
#include "tools/recmaker/recording.h"

namespace qdxpb_tool {

namespace {

namespace fs = std::filesystem;

// Filled by CLI11 during the parse and read by RunPlay afterwards; the values here apply when an
// option is not given.
struct PlayArgs {
    std::vector<std::string> recordings;
    int channel = 0;  // 0: not given
    int until = 0;
    bool realtime = false;
    std::vector<std::string> at;
    PlayOutput output;
};

// Flushed line by line, so someone reading through a pipe sees events while the play is still
// going on.
void PrintLine(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// The pictures of one channel go into dir, or into dir/chN when several channels play.
std::string ChannelFolder(const std::string& dir, int channel, bool several) {
    return several ? (fs::path(dir) / ("ch" + std::to_string(channel))).string() : dir;
}

// Zero-padded to six digits so that names sort in picture order; from 1000000 on the name just
// grows longer, and the buffer has room for any 32-bit number.
std::string PictureName(const std::string& folder, uint32_t number) {
    char name[32];
    std::snprintf(name, sizeof name, "%06u.png", number);
    return (fs::path(folder) / name).string();
}

void PrintSound(const PlayResult& r, const std::string& wav) {
    // Zero bits stand for no sound at all. This has to be tested first, because the duration below
    // divides by the sample size.
    if (r.wSoundBits == 0) {
        std::printf("sound: none delivered, no WAV written\n");
        return;
    }
    // Duration is bytes over bytes per second: 160000 bytes of 16-bit sound are 160000 / (2 *
    // 8000.0) = 10.000 s.
    std::printf("sound: %u bytes, %u-bit mono 8000 Hz, %.3f s: %s\n", r.dwSoundBytes, r.wSoundBits,
                r.dwSoundBytes / (r.wSoundBits / 8 * 8000.0), fs::absolute(wav).string().c_str());
}

// Checks the whole command line before any file is opened or folder made, so a usage error leaves
// nothing behind.
int RunPlay(const PlayArgs& args) {
    if (args.recordings.empty() || args.recordings.size() > 16)
        return UsageError("play takes 1 to 16 recordings (channels 1 to 16), not " +
                          std::to_string(args.recordings.size()));
    if (args.channel != 0 && args.recordings.size() > 1)
        return UsageError("--channel takes one recording; several play on channels 1 to " +
                          std::to_string(args.recordings.size()));
    // An explicit --channel 0 looks the same as no option and plays on channel 1.
    if (args.channel != 0 && (args.channel < 1 || args.channel > 16)) return UsageError("--channel must be 1 to 16");
    if (args.output.every < 1) return UsageError("--every must be 1 or more");
    if (args.until < 0) return UsageError("--until must be 0 or more");
    PlayOptions options;
    options.nChannel = args.channel != 0 ? args.channel : 1;
    options.nUntil = args.until;
    options.bRealtime = args.realtime;
    for (const std::string& item : args.at) {
        PlayStep step;
        std::string error;
        if (!ParsePlayStep(item, &step, &error)) return UsageError(error);
        // Channel 0 means the item named none. One recording on --channel 3 accepts steps for
        // channel 3 only, while three recordings accept channels 1 to 3.
        const bool played = step.channel == 0 ||
                            (args.recordings.size() == 1 ? step.channel == options.nChannel
                                                         : step.channel <= static_cast<int>(args.recordings.size()));
        if (!played)
            return UsageError("bad --at item \"" + item + "\": channel " + std::to_string(step.channel) +
                              " plays no recording");
        options.steps.push_back(step);
    }
    std::vector<std::string> recordings;
    for (const std::string& r : args.recordings) recordings.push_back(fs::absolute(r).string());
    return PlayAndReport(std::move(options), recordings, args.output);
}

// Checks that every output can be written (nothing plays before) and sets the options up to
// write them: the pictures of each channel, the sound, the event, control and trace lines.
// kExitOk, or the exit code of the failure, which is printed.
int PrepareOutput(PlayOptions& options, const std::vector<int>& channels, bool several, const PlayOutput& output,
                  std::unique_ptr<PictureWriter>* pWriter) {
    std::string error;
    if (!output.audioWav.empty() && !CanWriteFile(output.audioWav, &error))
        return Fail("cannot write " + output.audioWav + ": " + error);
    if (!output.framesDir.empty()) {
        // Folders are dealt with before the play because WritePng only opens files and makes no
        // directories.
        for (const int channel : channels) {
            const std::string folder = ChannelFolder(output.framesDir, channel, several);
            if (!MakeWritableFolder(folder, &error)) return Fail("cannot write pictures into " + folder + ": " + error);
        }
    }
    std::unique_ptr<PictureWriter>& writer = *pWriter;
    if (!output.framesDir.empty()) {
        // Made only after the checks above, so a failed check starts no writer threads.
        writer = std::make_unique<PictureWriter>();
        options.nKeepEvery = output.every;
        const std::string dir = output.framesDir;
        const int every = output.every;
        PictureWriter* w = writer.get();
        // The callback runs after this function has returned, so it copies what it needs and takes
        // the writer as a plain pointer owned by the caller. With every = 25, picture 26 is
        // written as (26 - 1) / 25 + 1 = 2. Numbers must start at 1, since 0 - 1 would wrap
        // around.
        options.onPicture = [w, dir, every, several](int channel, uint32_t number, RgbPicture&& picture) {
            // Numbered among the pictures written: 000001.png, 000002.png, ...
            const uint32_t written = (number - 1) / static_cast<uint32_t>(every) + 1;
            w->Write(PictureName(ChannelFolder(dir, channel, several), written), std::move(picture));
        };
    }
    // A play of any length keeps only counts.
    options.keepHistory = false;
    options.strAudioWav = output.audioWav;
    options.fnEventLine = PrintLine;
    options.fnControlLine = PrintLine;
    if (output.trace) options.fnTraceLine = PrintLine;
    // Taken as fast as they come, fillers are held a moment so a step finds its frame waiting,
    // as it would behind a renderer.
    if (!options.steps.empty() && !options.bRealtime) options.dwFillerHoldMs = 2;
    return kExitOk;
}

// The pictures still being written finished, then one summary line per channel (or its error)
// and the sound's line. The run's exit code, or kExitFailed when a channel failed.
int ReportPlay(std::vector<PlayResult>& results, int rc, const PlayOutput& output, bool several,
               PictureWriter* writer) {
    std::string error;
    if (writer) {
        // The summary's time includes the writing of the last pictures.
        const auto t0 = std::chrono::steady_clock::now();
        // A failed picture write ends the report here, before any summary line, even if the play
        // itself went well.
        if (!writer->Finish(&error)) return Fail(error);
        const double writing = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // All channels share the one writer, so the wait is added to each channel's time.
        for (PlayResult& r : results) r.dSeconds += writing;
    }
    for (const PlayResult& r : results) {
        const std::string prefix = several ? "channel " + std::to_string(r.channel) + ": " : "";
        // One channel's error does not keep the others from being reported, but it does make the
        // whole run fail. Without such an error the player's own code is returned.
        if (!r.strError.empty()) {
            Fail(prefix + r.strError);
            rc = kExitFailed;
        } else {
            std::printf("%s%s\n", prefix.c_str(), SummaryLine(r).c_str());
        }
    }
    // The sound belongs to the first channel only. The results must hold at least one entry, since
    // front() is used without a test.
    if (!output.audioWav.empty() && results.front().strError.empty()) PrintSound(results.front(), output.audioWav);
    return rc;
}

}  // namespace

// Takes the options by value because it fills in callbacks and paths for this run. There must be
// at least one recording.
int PlayAndReport(PlayOptions options, const std::vector<std::string>& recordings, const PlayOutput& output) {
    const bool several = recordings.size() > 1;
    // Opening each recording up front gives the system's reason for a failure before any output is
    // touched or thread started.
    for (const std::string& r : recordings) {
        std::FILE* f = std::fopen(r.c_str(), "rb");
        if (f == nullptr) return Fail("cannot open " + r + ": " + std::strerror(errno));
        std::fclose(f);
    }
    std::vector<int> channels;
    // Several recordings are numbered by their position, the first on channel 1; a single one
    // keeps the channel from the options.
    for (size_t i = 0; i < recordings.size(); ++i)
        channels.push_back(several ? static_cast<int>(i + 1) : options.nChannel);
    // Lives until the report is done. If the function returns early, its destructor still finishes
    // the queue and joins the threads.
    std::unique_ptr<PictureWriter> writer;
    if (const int prepared = PrepareOutput(options, channels, several, output, &writer); prepared != kExitOk)
        return prepared;
    std::vector<PlayResult> results;
    int rc = kExitOk;
    if (several) {
        rc = PlayRecordings(options, recordings, &results);
    } else {
        options.strRecording = recordings.front();
        results.resize(1);
        rc = PlayRecording(options, &results.front());
    }
    return ReportPlay(results, rc, output, several, writer.get());
}

// Plays a download on a single channel. Pictures can go to two takers, the contact sheet and the
// PNG files, and either works without the other.
int PlayDownloadAndReport(PlayOptions options, const PlayOutput& output) {
    std::string error;
    if (!output.sheet.empty() && !CanWriteFile(output.sheet, &error))
        return Fail("cannot write " + output.sheet + ": " + error);
    std::unique_ptr<PictureWriter> writer;
    if (const int prepared = PrepareOutput(options, {options.nChannel}, false, output, &writer); prepared != kExitOk)
        return prepared;
    // The sheet's pictures, taken on the streaming thread beside the PNG files.
    constexpr size_t kSheetPictures = 10;
    // Shared ownership keeps the pictures and their lock alive for as long as a copy of the
    // callback exists.
    auto sheet = std::make_shared<std::vector<RgbPicture>>();
    auto sheetLock = std::make_shared<std::mutex>();
    if (!output.sheet.empty()) {
        // Set again here because PrepareOutput sets it only when a picture folder is given.
        options.nKeepEvery = output.every;
        // Keeps the handler PrepareOutput installed, so the new one can call it afterwards. It is
        // empty when no PNG files were asked for, hence the test before the call.
        auto write = options.onPicture;
        options.onPicture = [write, sheet, sheetLock](int channel, uint32_t number, RgbPicture&& picture) {
            {
                std::lock_guard<std::mutex> lock(*sheetLock);
                // Copied, not moved, because the same picture still goes on to the PNG writer.
                // Once ten are held, later ones are not kept, so a long download does not grow in
                // memory.
                if (sheet->size() < kSheetPictures) sheet->push_back(picture);
            }
            // Called after the sheet's lock is released, since the writer may block on a full
            // queue.
            if (write) write(channel, number, std::move(picture));
        };
    }
    // Frames come at the device's pace: taken as fast as they come, the pin's fillers in between
    // are held a moment instead of spinning.
    if (!options.bRealtime) options.dwFillerHoldMs = 2;
    std::vector<PlayResult> results(1);
    int rc = PlayDownload(options, &results.front());
    rc = ReportPlay(results, rc, output, false, writer.get());
    if (!output.sheet.empty() && rc == kExitOk) {
        std::lock_guard<std::mutex> lock(*sheetLock);
        if (sheet->empty()) return Fail("no pictures came out of the download for " + output.sheet);
        // Ten pictures make two rows of five at half size; a short download with three makes one
        // row of three.
        if (!WritePng(output.sheet, ContactSheet(*sheet, 5, 2), &error)) return Fail(error);
        std::printf("contact sheet of %zu pictures (every %d%s): %s\n", sheet->size(), output.every,
                    output.every == 1 ? "" : "th", fs::absolute(output.sheet).string().c_str());
    }
    return rc;
}

Command AddPlayCommand(CLI::App& app) {
    // CLI11 stores into these fields during the parse, and the lambda's copy of the pointer keeps
    // them alive until the command runs. Ranges are not checked here but in RunPlay.
    auto args = std::make_shared<PlayArgs>();
    CLI::App* sub = app.add_subcommand("play", "play recordings through the filter, as a host does");
    sub->add_option("recordings", args->recordings,
                    "media files of the recordings: one plays on --channel, several (up to 16) on channels 1..N")
        ->required();
    sub->add_option("--channel", args->channel, "playback channel 1..16 of a single recording (default 1)");
    sub->add_option("--frames", args->output.framesDir,
                    "write the delivered pictures here as PNG files (DIR/chN/ for each of several channels)");
    sub->add_option("--every", args->output.every, "write only every K-th picture (1 or more)");
    sub->add_option("--until", args->until, "stop after N pictures (per channel; 0: to the end)");
    sub->add_flag("--realtime", args->realtime,
                  "present pictures at their times and take the sound at its rate, as renderers do");
    sub->add_option("--audio", args->output.audioWav,
                    "play the first channel's sound too and write it to FILE.wav (fillers left out)");
    sub->add_option("--at", args->at,
                    "N:ACTION or N:CH:ACTION, repeatable: apply a control on channel CH (the first one when not "
                    "given) when its clock reaches N. The clock counts delivered video samples that carry a frame "
                    "and, while the script holds the channel paused or stepping (after pause, step or first, until "
                    "play), fillers too. ACTION: play, pause, step, first (back to the first frame, paused), "
                    "forward, backward, speed=S (0 normal to 4 fastest), seek=P (P percent of the play range: 0 "
                    "the first frame, 100 the last; more is held to the last), audio=on|off, video=on|off, "
                    "option1=V, option2=V, option3=V (decoder options). Each applied step prints \"control "
                    "N:ACTION -> 1\" when the control did it, \"-> 0\" when it refused (or a pin did not answer in "
                    "time); steps not reached when the play ended print \"control N:ACTION skipped (play ended)\". "
                    "Without --realtime each filler is held 2 ms, so a step finds its frame waiting");
    sub->add_flag("--trace", args->output.trace,
                  "print one line per delivered video sample: \"frame N\" or \"filler\"");
    return {sub, [args] { return RunPlay(*args); }};
}

// Runs its steps in order, registering the module, making a recording, playing it and tiling the
// pictures, and stops with a message at the first that fails, since each later step builds on the
// earlier ones.
Command AddDemoCommand(CLI::App& app, const std::string& defaultModule) {
    auto dir = std::make_shared<std::string>("demo");
    CLI::App* sub = app.add_subcommand("demo", "register the module built here and play a sample recording through it");
    sub->add_option("--dir", *dir, "folder for the sample recording and the contact sheet");
    return {sub, [dir, defaultModule] {
                // Made absolute so that the registration does not depend on the current directory.
                const std::string module = fs::absolute(defaultModule).string();
                const HRESULT hr = host::RegisterServer(module.c_str(), true);
                if (FAILED(hr)) return Fail("registering " + module + " failed, " + HexResult(hr));
                std::string error;
                if (!MakeWritableFolder(*dir, &error)) return Fail("cannot write into " + *dir + ": " + error);
                RecordingOptions rec;
                rec.strOut = *dir + "/sample.264";
                rec.eVideo = VideoKind::kH264;
                // With every 25th picture kept below, 250 frames come to ten pictures, which fill
                // two rows of five on the sheet.
                rec.nFrames = 250;
                rec.nWidth = 352;
                rec.nHeight = 288;
                rec.nGop = 25;
                rec.eAudio = AudioKind::kAdpcm;
                rec.nProductCode = 0;
                rec.strTitle = "demo";
                rec.strStart = "2024-01-01 12:00:00";
                RecordingResult made;
                // The list is tested along with the return code because its first entry is used
                // right after.
                if (MakeRecording(rec, &made) != 0 || made.mediaFiles.empty())
                    return Fail("cannot make the sample recording: " + made.strError);
                std::printf("sample recording: %s (%u video frames)\n", made.mediaFiles[0].c_str(), made.dwVideoFrames);
                // Unlike PrepareOutput, this leaves keepHistory alone and sets no picture
                // callback: the pictures are read from the result's frames once the play is over.
                PlayOptions options;
                options.strRecording = fs::absolute(made.mediaFiles[0]).string();
                options.nKeepEvery = 25;
                options.strAudioWav = *dir + "/sample.wav";
                options.fnEventLine = PrintLine;
                PlayResult r;
                if (PlayRecording(options, &r) != 0) return Fail(r.strError);
                std::printf("%s\n", SummaryLine(r).c_str());
                PrintSound(r, options.strAudioWav);
                std::vector<RgbPicture> kept;
                // Frames whose picture was not kept have an empty buffer and are left out of the
                // sheet.
                for (const PlayedFrame& f : r.frames)
                    if (!f.picture.rgb.empty()) kept.push_back(f.picture);
                if (kept.empty()) return Fail("no pictures came out of the sample recording");
                const std::string sheet = *dir + "/contact_sheet.png";
                if (!WritePng(sheet, ContactSheet(kept, 5, 2), &error)) return Fail(error);
                std::printf("contact sheet of %zu pictures (every 25th): %s\n", kept.size(),
                            fs::absolute(sheet).string().c_str());
                // The lambda's return type is deduced, so the returns must agree; the cast matches
                // the type that Fail gives.
                return static_cast<int>(kExitOk);
            }};
}

}  // namespace qdxpb_tool
