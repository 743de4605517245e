// qdxrec: makes a recorded-file set (media, index and group files) from a synthetic test
// pattern and tone, encoded by real encoders, or from existing streams, written through the
// system's own record writer. Exit codes as qdxpb's: 0 success, 1 the work failed, 2 the
// command line is wrong.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>

#include "device/product_family.h"
#include "tools/recmaker/recording.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

bool ParseSize(const std::string& s, int* width, int* height) {
    int n = 0;
    // %n stores how many characters were read and is not counted in the result, so comparing it
    // with the length rejects trailing text: "352x288" reads 7 of 7 characters, while "352x288p"
    // reads 7 of 8 and fails.
    return sscanf(s.c_str(), "%dx%d%n", width, height, &n) == 2 && n == static_cast<int>(s.size());
}

int Usage(const std::string& message) {
    std::fprintf(stderr, "qdxrec: %s\n", message.c_str());
    return kExitUsage;
}

// "--name must be LOW to HIGH" when value lies outside; empty when it is inside.
template <class T>
std::string OutOfRange(const char* name, T value, T low, T high) {
    // The test is written as "inside" and not as two "outside" tests, so a NaN frame rate, which
    // fails both comparisons, is reported as out of range.
    if (value >= low && value <= high) return "";
    return std::string(name) + " must be " + std::to_string(low) + " to " + std::to_string(high);
}

}  // namespace

// Checks the options step by step before MakeRecording runs, so a mistake found here leaves no
// file behind. The order counts: the codec names are verified before they are turned into enum
// values, and the rules that compare one choice with another come after that. The maker still has
// checks of its own and reports them through its return code.
int main(int argc, char** argv) {
    CLI::App app{"qdxrec: makes recorded files (media, index and group files) through the record writer"};
    app.footer("Exit codes: 0 success, 1 the work failed, 2 the command line is wrong.");
    std::string out, outOption, video = "jpeg", audio = "none", size = "352x288";
    RecordingOptions opt;
    app.add_option("path", out, "media file to write (PATH.qdx); index and group files go beside it");
    app.add_option("--out", outOption, "media file to write, as the positional path");
    app.add_option("--video", video, "jpeg | mpeg4 (codec 4) | mpeg4-1 (codec 1) | h264 | none");
    app.add_option("--audio", audio, "adpcm | mulaw | pcm8 | g726 | none");
    app.add_option("--frames", opt.nFrames, "pictures of the test pattern (1 to 1000000)");
    app.add_option("--size", size, "picture size WxH (352x288, 704x576, ...)");
    app.add_option("--fps", opt.dFps, "frame rate (1 to 60)");
    app.add_option("--gop", opt.nGop, "key-frame interval in frames (1 to 1000)");
    app.add_option("--from-es", opt.strFromEs, "H.264 Annex B or MPEG-4 part 2 stream (codec from --video)");
    app.add_option("--from-jpeg-dir", opt.strFromJpegDir, "folder of .jpg files, one frame each, in name order");
    app.add_option("--product-code", opt.nProductCode, "device product code (chooses the device family)");
    app.add_option("--title", opt.strTitle, "channel title (stored as CH<n>.Title=<text>)");
    app.add_option("--channel", opt.nChannel, "channel number of the title line (1 to 16)");
    app.add_option("--start", opt.strStart, "device date-time of the first frame, \"YYYY-MM-DD HH:MM:SS\"");
    app.add_option("--split-frames", opt.nSplitFrames, "begin a new media file after this many frames");
    app.add_option("--audio-offset", opt.nAudioOffsetMs,
                   "stamp the sound MS ahead of the pictures (behind when negative), -999 to 3600000");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // The parser reports a help request as an exception too, with exit code 0; app.exit prints
        // the text for it.
        if (e.get_exit_code() == 0) return app.exit(e);  // --help
        const auto extras = app.remaining();
        // Leftover arguments get a message of their own that names the first one; a leading "-"
        // decides whether it is called an option or an argument. Other parse errors keep the
        // parser's text.
        if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr && !extras.empty())
            return Usage((extras.front().rfind("-", 0) == 0 ? "unknown option " : "unexpected argument ") +
                         extras.front() + "; see \"qdxrec --help\"");
        return Usage(std::string(e.what()) + "; see \"qdxrec --help\"");
    }

    // "mpeg4v1" is taken as another spelling of "mpeg4-1": both end as kMpeg4 with codec4 false.
    const bool knownVideo = video == "jpeg" || video == "mpeg4" || video == "mpeg4-1" || video == "mpeg4v1" ||
                            video == "h264" || video == "none";
    if (!knownVideo) return Usage("--video must be jpeg, mpeg4, mpeg4-1, h264 or none, not \"" + video + "\"");
    if (audio != "adpcm" && audio != "mulaw" && audio != "pcm8" && audio != "g726" && audio != "none")
        return Usage("--audio must be adpcm, mulaw, pcm8, g726 or none, not \"" + audio + "\"");
    // The list is built in full and the first non-empty message is reported, so one run names one
    // bad option. A product code of -1 stands for "not given" and skips its range check; it is
    // replaced further down, once the video kind is known.
    for (const std::string& range :
         {OutOfRange("--frames", opt.nFrames, 1, 1000000), OutOfRange("--fps", opt.dFps, 1.0, 60.0),
          OutOfRange("--gop", opt.nGop, 1, 1000), OutOfRange("--channel", opt.nChannel, 1, 16),
          OutOfRange("--split-frames", opt.nSplitFrames, 0, 100000000),
          OutOfRange("--audio-offset", opt.nAudioOffsetMs, -999, 3600000),
          opt.nProductCode == -1 ? std::string() : OutOfRange("--product-code", opt.nProductCode, 0, 65535)})
        if (!range.empty()) return Usage(range);
    // The path may come in either form, and even in both when the two agree.
    if (!out.empty() && !outOption.empty() && out != outOption) return Usage("give the output path once");
    opt.strOut = out.empty() ? outOption : out;
    if (opt.strOut.empty()) return Usage("no output path (qdxrec PATH.qdx or --out PATH.qdx)");
    // ParseSize has to come first, as the comparisons read the numbers it stores. Testing the
    // lowest bit rejects odd sides, so 353x288 fails while 352x288 passes.
    if (!ParseSize(size, &opt.nWidth, &opt.nHeight) || opt.nWidth < 16 || opt.nHeight < 16 || opt.nWidth > 1920 ||
        opt.nHeight > 1088 || (opt.nWidth & 1) || (opt.nHeight & 1))
        return Usage("--size must be an even WxH between 16x16 and 1920x1088");
    // The last branch needs no test of its own: after the name check above, what remains is one of
    // the MPEG-4 spellings. The audio choice below relies on its check in the same way.
    opt.eVideo = video == "jpeg"   ? VideoKind::kJpeg
                 : video == "h264" ? VideoKind::kH264
                 : video == "none" ? VideoKind::kNone
                                   : VideoKind::kMpeg4;
    // Both MPEG-4 variants share one VideoKind, so this flag keeps the difference until it is
    // compared with the device family.
    const bool codec4 = video == "mpeg4";
    opt.eAudio = audio == "adpcm"   ? AudioKind::kAdpcm
                 : audio == "mulaw" ? AudioKind::kMulaw
                 : audio == "pcm8"  ? AudioKind::kPcm8
                 : audio == "g726"  ? AudioKind::kG726
                                    : AudioKind::kNone;
    if (opt.eVideo == VideoKind::kNone && opt.eAudio == AudioKind::kNone)
        return Usage("nothing to record: no video and no audio");
    if (!opt.strFromEs.empty() && !opt.strFromJpegDir.empty())
        return Usage("--from-es and --from-jpeg-dir exclude each other");
    if (!opt.strFromEs.empty() && opt.eVideo != VideoKind::kMpeg4 && opt.eVideo != VideoKind::kH264)
        return Usage("--from-es needs --video h264, mpeg4 or mpeg4-1");
    if (!opt.strFromJpegDir.empty() && opt.eVideo != VideoKind::kJpeg)
        return Usage("--from-jpeg-dir needs --video jpeg");
    // The MPEG-4 codec byte follows the device family: 4 for family 1, 1 for the others.
    if (opt.nProductCode < 0) opt.nProductCode = (opt.eVideo == VideoKind::kMpeg4 && codec4) ? 1 : 0;
    // Computed after the default is filled in, so a bare "--video mpeg4" gets code 1 and passes.
    // An explicit code from the wrong family is refused, because the recorder derives the codec
    // byte from the family and would otherwise write the other variant.
    const bool family1 = ProductCodeToFamily(static_cast<uint16_t>(opt.nProductCode)) == 1;
    if (opt.eVideo == VideoKind::kMpeg4 && codec4 != family1)
        return Usage(codec4 ? "--video mpeg4 (codec 4) needs a product code of device family 1 (1, 4, 5 or 6)"
                            : "--video mpeg4-1 (codec 1) needs a product code outside device family 1");
    // The title is stored inside "CH<n>.Title=<text>" and a line feed. For channel 16 that adds 12
    // characters, so the longest title let through, 495 characters, makes a line of 507.
    if (opt.strTitle.size() + 16 > 511) return Usage("--title is longer than a head can carry");

    RecordingResult res;
    const int rc = MakeRecording(opt, &res);
    if (rc != 0) {
        std::fprintf(stderr, "qdxrec: %s\n", res.strError.c_str());
        // The maker gives 2 for what the command line asked wrongly, 3 for work that failed.
        return rc == 2 ? kExitUsage : kExitFailed;
    }
    // The recorder adds to both lists together, so one index pairs a media file with its index
    // file.
    for (size_t i = 0; i < res.mediaFiles.size(); ++i)
        printf("media %s\nindex %s\n", res.mediaFiles[i].c_str(), res.indexFiles[i].c_str());
    printf("group %s\n", res.strGroupFile.c_str());
    // The duration is split into seconds and a three-digit remainder: 12045 ms prints as 12.045 s.
    printf("frames %u (video %u, audio %u), key frames %u, duration %u.%03u s, media files %zu\n", res.dwFrames,
           res.dwVideoFrames, res.dwAudioFrames, res.dwKeyFrames, res.dwDurationMs / 1000, res.dwDurationMs % 1000,
           res.mediaFiles.size());
    return kExitOk;
}
