/*
 * Builds test streams and reference pictures by running the ffmpeg and ffprobe commands, and loads
 * the results into memory. A request is turned into a file name, the file is made if it is not
 * there yet, and then it is read back and cut into frames or pictures. Reference pictures are
 * named after the stream's path, so they are cached beside it. Failed commands end in an
 * exception.
 */
#include "tests/platform/vdec_fixture.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>

namespace vdectest {

namespace fs = std::filesystem;

namespace {

std::string FixtureDir() {
    const fs::path dir = fs::path(QDX_BINARY_DIR) / "vdec_fixtures";
    fs::create_directories(dir);
    return dir.string();
}

std::string RunCapture(const std::string& cmd) {
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) throw std::runtime_error("cannot run: " + cmd);
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // The output has been read to its end by now, so the command is not left blocked on a full
    // pipe; a non-zero exit status counts as failure.
    if (pclose(p) != 0) throw std::runtime_error("failed: " + cmd);
    return out;
}

// Makes `target` with a command writing to a temporary name first, so processes racing for the
// same fixture never read a half-written file.
void MakeOnce(const std::string& target, const std::string& cmdWithOut) {
    // An existing file is used as it is. Changing the command without changing the name therefore
    // keeps the old result until the file is deleted.
    if (fs::exists(target)) return;
    const std::string tmp = target + ".tmp" + std::to_string(getpid());
    std::string cmd = cmdWithOut;
    // The command must contain {OUT}; without it find returns npos and replace throws.
    cmd.replace(cmd.find("{OUT}"), 5, "'" + tmp + "'");
    RunCapture(cmd + " 2>&1");
    // The temporary name lies in the same directory, so the rename replaces the target in one
    // step, and a slower process just puts its own result there.
    fs::rename(tmp, target);
}

Bytes ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::string SafeName(std::string s) {
    for (char& c : s) {
        // The cast is needed because isalnum is undefined for negative char values.
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return s;
}

}  // namespace

EncodedStream MakeStream(const std::string& codec, int w, int h, int frames, const std::string& rate,
                         const std::string& extra) {
    const bool bH264 = codec == "h264";
    const std::string key = codec + "_" + std::to_string(w) + "x" + std::to_string(h) + "_" + std::to_string(frames) +
                            "_" + rate + "_" + extra;
    EncodedStream s;
    // Long option lists would make names past the file system's limit: the options go in as a hash.
    char tag[32];
    // The hash covers the whole key, so requests that share their first 40 characters still get
    // different names.
    snprintf(tag, sizeof tag, "_%016zx", std::hash<std::string>{}(key));
    s.path = FixtureDir() + "/" + SafeName(key.substr(0, 40)) + tag + (bH264 ? ".h264" : ".m4v");
    std::ostringstream cmd;
    // No B-frames means coded order equals display order, so frame i matches picture i. The format
    // is given with -f because the temporary name has no useful extension.
    cmd << "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" << w << "x" << h << ":rate=" << rate
        << " -frames:v " << frames << " -threads 1 -bf 0 -g 10 " << (bH264 ? "-c:v libx264 " : "-c:v mpeg4 ") << extra
        << (bH264 ? " -f h264 " : " -f m4v ") << "{OUT}";
    MakeOnce(s.path, cmd.str());

    const Bytes all = ReadFile(s.path);
    // size,pos,flags per packet, split by FFmpeg's own parser.
    std::istringstream lines(
        RunCapture("ffprobe -v error -show_packets -show_entries packet=size,pos,flags "
                   "-of csv=p=0 '" +
                   s.path + "'"));
    std::string line;
    while (std::getline(lines, line)) {
        size_t size = 0, pos = 0;
        char flags[8] = {};
        // Lines without a numeric size and position are skipped; %7s leaves room for the null in
        // the 8 bytes.
        if (sscanf(line.c_str(), "%zu,%zu,%7s", &size, &pos, flags) != 3) continue;
        if (pos + size > all.size()) throw std::runtime_error("ffprobe packet past the end of " + s.path);
        s.frames.emplace_back(all.begin() + pos, all.begin() + pos + size);
        s.keys.push_back(flags[0] == 'K');
    }
    std::istringstream dims(
        RunCapture("ffprobe -v error -show_entries stream=width,height -of csv=p=0 '" + s.path + "'"));
    char comma = 0;
    // Reads text such as 352,288, with comma taking the separator.
    dims >> s.width >> comma >> s.height;
    return s;
}

std::vector<Bytes> ReferenceDecode(const EncodedStream& s, const std::string& pixFmt, bool bottomUp) {
    const std::string out = s.path + "." + pixFmt + (bottomUp ? ".flip" : "") + ".raw";
    MakeOnce(out, "ffmpeg -nostdin -v error -y -threads 1 -i '" + s.path + "' -vsync passthrough " +
                      (bottomUp ? "-vf vflip " : "") + "-pix_fmt " + pixFmt + " -f rawvideo {OUT}");
    const Bytes all = ReadFile(out);
    const size_t n = static_cast<size_t>(s.width) * s.height;
    const size_t c = static_cast<size_t>((s.width + 1) / 2) * ((s.height + 1) / 2);
    // Formats other than the two named here count as 4 bytes a pixel.
    const size_t frameBytes = pixFmt == "yuv420p" ? n + 2 * c : pixFmt == "bgr24" ? n * 3 : n * 4;
    std::vector<Bytes> pics;
    // A partial picture at the end of the file is dropped.
    for (size_t at = 0; at + frameBytes <= all.size(); at += frameBytes) {
        pics.emplace_back(all.begin() + at, all.begin() + at + frameBytes);
    }
    return pics;
}

double Psnr(const Bytes& a, const Bytes& b) {
    if (a.size() != b.size() || a.empty()) return 0;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = static_cast<double>(a[i]) - b[i];
        sum += d * d;
    }
    // Equal inputs would otherwise divide by zero.
    if (sum == 0) return 99;
    // If every byte is off by one, the sum equals the size and the result is about 48.1 dB.
    return 10 * std::log10(255.0 * 255.0 * a.size() / sum);
}

}  // namespace vdectest
