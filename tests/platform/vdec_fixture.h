// Fixtures for the decoder library tests: elementary streams encoded by the ffmpeg command,
// split into frames by ffprobe, and FFmpeg's own decode of them as the reference pictures.
// Files are cached under the build tree, so the many test processes encode each stream once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vdectest {

using Bytes = std::vector<uint8_t>;

struct EncodedStream {
    std::string path;           // the elementary stream file
    std::vector<Bytes> frames;  // one coded frame each, in stream order
    std::vector<bool> keys;     // ffprobe's key flag per frame
    int width = 0;              // ffprobe's picture size
    int height = 0;
};

// codec: "mpeg4" or "h264". extra: more ffmpeg output options (profile, aspect ...).
// Encodes `frames` pictures of a moving test pattern of w x h at the rate given ("25", "30000/1001").
EncodedStream MakeStream(const std::string& codec, int w, int h, int frames, const std::string& rate = "25",
                         const std::string& extra = "");

// FFmpeg's decode of the stream, one picture per frame, as raw pictures of the given pixel
// format ("yuv420p", "bgr24", "rgb0"); bottomUp flips the rows (last row first).
std::vector<Bytes> ReferenceDecode(const EncodedStream& s, const std::string& pixFmt, bool bottomUp);

// Peak signal-to-noise ratio in dB of b against a (same size); 99 when equal.
double Psnr(const Bytes& a, const Bytes& b);

}  // namespace vdectest
