// One run, no clock: an H.264 recording of 704 x 576 pictures played through the registered
// module as fast as the graph goes, against `ffmpeg -threads 1` decoding the recorded frames to
// the same 3-byte B, G, R pictures. Prints both rates and their ratio (goal: 0.8 or more).
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/com_host.h"
#include "platform/registry.h"
#include "tools/qdxpb/play_session.h"
#include "tools/recmaker/recording.h"

int main() {
    namespace fs = std::filesystem;
    char szTemplate[] = "/tmp/qdx_vpin_benchXXXXXX";
    if (mkdtemp(szTemplate) == nullptr) return 1;
    const std::string dir = szTemplate;
    setenv("QDXPB_REGISTRY", (dir + "/registry").c_str(), 1);
    platform::SetRegistryFile((dir + "/registry").c_str());

    constexpr int kFrames = 250;
    RecordingOptions rec;
    rec.strOut = dir + "/bench.264";
    rec.eVideo = VideoKind::kH264;
    rec.nProductCode = 0;
    rec.nFrames = kFrames;
    rec.nWidth = 704;
    rec.nHeight = 576;
    rec.nGop = 25;
    rec.bKeepPayloads = true;
    RecordingResult made;
    if (MakeRecording(rec, &made) != 0) {
        std::fprintf(stderr, "bench_vpin: %s\n", made.strError.c_str());
        return 1;
    }
    const std::string es = dir + "/bench.es";
    {
        std::ofstream f(es, std::ios::binary);
        for (const RecordedFrame& fr : made.frames)
            if (fr.bVideo) f.write(reinterpret_cast<const char*>(fr.bytes.data()), static_cast<std::streamsize>(fr.bytes.size()));
    }
    if (host::RegisterServer(QDXPB_MODULE_PATH, true) != S_OK) return 1;

    qdxpb_tool::PlayOptions opt;
    opt.strRecording = fs::absolute(made.mediaFiles[0]).string();
    qdxpb_tool::PlayResult r;
    if (qdxpb_tool::PlayRecording(opt, &r) != 0) {
        std::fprintf(stderr, "bench_vpin: %s\n", r.strError.c_str());
        return 1;
    }
    uint32_t dwPictures = 0;
    for (const auto& f : r.frames) dwPictures += f.bPicture ? 1 : 0;
    const double dModule = r.dSeconds > 0 ? dwPictures / r.dSeconds : 0;

    const auto t0 = std::chrono::steady_clock::now();
    const std::string cmd = "ffmpeg -nostdin -v error -threads 1 -f h264 -i '" + es +
                            "' -vsync passthrough -pix_fmt bgr24 -f null - 2>&1";
    if (std::system(cmd.c_str()) != 0) return 1;
    const double dFfmpegSecs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double dFfmpeg = kFrames / dFfmpegSecs;
    std::printf("vpin H.264 704x576: module %u pictures in %.3f s = %.1f fps; ffmpeg -threads 1 %.1f fps; ratio %.2f\n",
                dwPictures, r.dSeconds, dModule, dFfmpeg, dFfmpeg > 0 ? dModule / dFfmpeg : 0.0);
    host::RegisterServer(QDXPB_MODULE_PATH, false);
    fs::remove_all(dir);
    return 0;
}
