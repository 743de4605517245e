// qdxrec: makes a recorded-file set (media, index and group files) from a synthetic test
// pattern and tone, encoded by real encoders, or from existing streams, written through the
// system's own record writer.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>

#include "device/product_family.h"
#include "tools/recmaker/recording.h"

namespace {
bool ParseSize(const std::string& s, int* pw, int* ph) {
    int n = 0;
    return sscanf(s.c_str(), "%dx%d%n", pw, ph, &n) == 2 && n == static_cast<int>(s.size());
}
}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"qdxrec: makes recorded files (media, index and group files) through the record writer"};
    std::string strOut, strOutOption, strVideo = "jpeg", strAudio = "none", strSize = "352x288";
    RecordingOptions opt;
    app.add_option("path", strOut, "media file to write (PATH.qdx); index and group files go beside it");
    app.add_option("--out", strOutOption, "media file to write, as the positional path");
    app.add_option("--video", strVideo, "jpeg | mpeg4 (codec 4) | mpeg4-1 (codec 1) | h264 | none")
        ->check(CLI::IsMember({"jpeg", "mpeg4", "mpeg4-1", "mpeg4v1", "h264", "none"}));
    app.add_option("--audio", strAudio, "adpcm | mulaw | pcm8 | g726 | none")
        ->check(CLI::IsMember({"adpcm", "mulaw", "pcm8", "g726", "none"}));
    app.add_option("--frames", opt.nFrames, "pictures of the test pattern")->check(CLI::Range(1, 1000000));
    app.add_option("--size", strSize, "picture size WxH (352x288, 704x576, ...)");
    app.add_option("--fps", opt.dFps, "frame rate")->check(CLI::Range(1.0, 60.0));
    app.add_option("--gop", opt.nGop, "key-frame interval in frames")->check(CLI::Range(1, 1000));
    app.add_option("--from-es", opt.strFromEs, "H.264 Annex B or MPEG-4 part 2 stream (codec from --video)");
    app.add_option("--from-jpeg-dir", opt.strFromJpegDir, "folder of .jpg files, one frame each, in name order");
    app.add_option("--product-code", opt.nProductCode, "device product code (chooses the device family)")
        ->check(CLI::Range(0, 65535));
    app.add_option("--title", opt.strTitle, "channel title (stored as CH<n>.Title=<text>)");
    app.add_option("--channel", opt.nChannel, "channel number of the title line")->check(CLI::Range(1, 16));
    app.add_option("--start", opt.strStart, "device date-time of the first frame, \"YYYY-MM-DD HH:MM:SS\"");
    app.add_option("--split-frames", opt.nSplitFrames, "begin a new media file after this many frames")
        ->check(CLI::Range(1, 100000000));
    app.add_option("--audio-offset", opt.nAudioOffsetMs,
                   "stamp the sound MS ahead of the pictures (behind when negative), -999 to 3600000")
        ->check(CLI::Range(-999, 3600000));
    CLI11_PARSE(app, argc, argv);

    auto fail = [](const std::string& s) {
        fprintf(stderr, "qdxrec: %s\n", s.c_str());
        return 2;
    };
    if (!strOut.empty() && !strOutOption.empty() && strOut != strOutOption) return fail("give the output path once");
    opt.strOut = strOut.empty() ? strOutOption : strOut;
    if (opt.strOut.empty()) return fail("no output path (qdxrec PATH.qdx or --out PATH.qdx)");
    if (!ParseSize(strSize, &opt.nWidth, &opt.nHeight) || opt.nWidth < 16 || opt.nHeight < 16 || opt.nWidth > 1920 ||
        opt.nHeight > 1088 || (opt.nWidth & 1) || (opt.nHeight & 1))
        return fail("--size wants even WxH between 16x16 and 1920x1088");
    opt.eVideo = strVideo == "jpeg" ? VideoKind::kJpeg : strVideo == "h264" ? VideoKind::kH264
               : strVideo == "none" ? VideoKind::kNone : VideoKind::kMpeg4;
    const bool bCodec4 = strVideo == "mpeg4";
    opt.eAudio = strAudio == "adpcm" ? AudioKind::kAdpcm : strAudio == "mulaw" ? AudioKind::kMulaw
               : strAudio == "pcm8" ? AudioKind::kPcm8 : strAudio == "g726" ? AudioKind::kG726 : AudioKind::kNone;
    if (opt.eVideo == VideoKind::kNone && opt.eAudio == AudioKind::kNone) return fail("nothing to record: no video and no audio");
    if (!opt.strFromEs.empty() && !opt.strFromJpegDir.empty()) return fail("--from-es and --from-jpeg-dir exclude each other");
    if (!opt.strFromEs.empty() && opt.eVideo != VideoKind::kMpeg4 && opt.eVideo != VideoKind::kH264)
        return fail("--from-es needs --video h264, mpeg4 or mpeg4-1");
    if (!opt.strFromJpegDir.empty() && opt.eVideo != VideoKind::kJpeg) return fail("--from-jpeg-dir needs --video jpeg");
    // The MPEG-4 codec byte follows the device family: 4 for family 1, 1 for the others.
    if (opt.nProductCode < 0) opt.nProductCode = (opt.eVideo == VideoKind::kMpeg4 && bCodec4) ? 1 : 0;
    const bool bFamily1 = ProductCodeToFamily(static_cast<uint16_t>(opt.nProductCode)) == 1;
    if (opt.eVideo == VideoKind::kMpeg4 && bCodec4 != bFamily1)
        return fail(bCodec4 ? "--video mpeg4 (codec 4) needs a product code of device family 1 (1, 4, 5 or 6)"
                            : "--video mpeg4-1 (codec 1) needs a product code outside device family 1");
    if (opt.strTitle.size() + 16 > 511) return fail("--title is longer than a head can carry");

    RecordingResult res;
    int rc = MakeRecording(opt, &res);
    if (rc != 0) return fail(res.strError), rc;
    for (size_t i = 0; i < res.mediaFiles.size(); ++i)
        printf("media %s\nindex %s\n", res.mediaFiles[i].c_str(), res.indexFiles[i].c_str());
    printf("group %s\n", res.strGroupFile.c_str());
    printf("frames %u (video %u, audio %u), key frames %u, duration %u.%03u s, media files %zu\n", res.dwFrames,
           res.dwVideoFrames, res.dwAudioFrames, res.dwKeyFrames, res.dwDurationMs / 1000, res.dwDurationMs % 1000,
           res.mediaFiles.size());
    return 0;
}
