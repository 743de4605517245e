// Pictures per second of whole playbacks through the module (recording read, rings, video pins,
// H.264 decoder, sinks), as fast as the graph goes, against the ffmpeg command decoding the same
// recorded frames to the same 3-byte B, G, R pictures on one thread each:
//   ours/1ch/h264_704x576    one recording on one channel      ffmpeg/1ch/h264_704x576    one `ffmpeg -threads 1`
//   ours/16ch/h264_704x576   sixteen at once on channels 1..16  ffmpeg/16ch/h264_704x576   sixteen at once
// of one filter, as a recorder's client plays them. Each iteration is one whole run of either,
// timed from start to end; the ratio is ours / FFmpeg in pictures per second (1 or more is as
// fast).
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "host/com_host.h"
#include "platform/registry.h"
#include "tools/qdxpb/play_session.h"
#include "tools/recmaker/recording.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kFrames = 250;

struct Fixture {
    std::string dir;
    std::string recording;  // media file
    std::string stream;     // its video frames as one H.264 elementary stream
    bool ok = false;
};

const Fixture& Shared() {
    static const Fixture f = [] {
        Fixture fx;
        char tmpl[] = "/tmp/qdx_vpin_benchXXXXXX";
        if (mkdtemp(tmpl) == nullptr) return fx;
        fx.dir = tmpl;
        setenv("QDXPB_REGISTRY", (fx.dir + "/registry").c_str(), 1);
        setenv("QDXPB_LOG_FILE", "/dev/null", 1);
        platform::SetRegistryFile((fx.dir + "/registry").c_str());
        RecordingOptions rec;
        rec.strOut = fx.dir + "/bench.264";
        rec.eVideo = VideoKind::kH264;
        rec.nProductCode = 0;
        rec.nFrames = kFrames;
        rec.nWidth = 704;
        rec.nHeight = 576;
        rec.nGop = 25;
        rec.bKeepPayloads = true;
        RecordingResult made;
        if (MakeRecording(rec, &made) != 0 || made.mediaFiles.empty()) {
            std::fprintf(stderr, "bench_vpin: %s\n", made.strError.c_str());
            return fx;
        }
        fx.recording = fs::absolute(made.mediaFiles[0]).string();
        fx.stream = fx.dir + "/bench.es";
        std::ofstream es(fx.stream, std::ios::binary);
        for (const RecordedFrame& fr : made.frames)
            if (fr.bVideo)
                es.write(reinterpret_cast<const char*>(fr.bytes.data()), static_cast<std::streamsize>(fr.bytes.size()));
        fx.ok = host::RegisterServer(QDXPB_MODULE_PATH, true) == S_OK;
        return fx;
    }();
    return f;
}

void Ours(benchmark::State& state, int channels) {
    const Fixture& f = Shared();
    if (!f.ok) {
        state.SkipWithError("no recording or no module");
        return;
    }
    qdxpb_tool::PlayOptions options;
    options.keepHistory = false;  // counts only, as the tool plays
    const std::vector<std::string> recordings(static_cast<size_t>(channels), f.recording);
    uint64_t pictures = 0;
    for (auto _ : state) {
        std::vector<qdxpb_tool::PlayResult> results;
        if (qdxpb_tool::PlayRecordings(options, recordings, &results) != 0) {
            state.SkipWithError(results.front().strError.c_str());
            return;
        }
        for (const auto& r : results) pictures += r.pictures;
    }
    state.counters["pictures/s"] = benchmark::Counter(static_cast<double>(pictures), benchmark::Counter::kIsRate);
}

void Ffmpeg(benchmark::State& state, int processes) {
    const Fixture& f = Shared();
    if (!f.ok) {
        state.SkipWithError("no recording");
        return;
    }
    std::vector<std::string> args = {"ffmpeg",   "-nostdin", "-v", "error",  "-threads", "1",
                                     "-f",       "h264",     "-i", f.stream, "-vsync",   "passthrough",
                                     "-pix_fmt", "bgr24",    "-f", "null",   "-"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto _ : state) {
        std::vector<pid_t> children;
        for (int i = 0; i < processes; ++i) {
            pid_t pid = 0;
            if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) {
                state.SkipWithError("cannot start ffmpeg");
                return;
            }
            children.push_back(pid);
        }
        for (pid_t pid : children) {
            int status = 0;
            if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                state.SkipWithError("ffmpeg failed");
                return;
            }
        }
    }
    state.counters["pictures/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * processes * kFrames, benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE(Ours, one, 1)
    ->Name("ours/1ch/h264_704x576")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);
BENCHMARK_CAPTURE(Ffmpeg, one, 1)
    ->Name("ffmpeg/1ch/h264_704x576")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);
BENCHMARK_CAPTURE(Ours, sixteen, 16)
    ->Name("ours/16ch/h264_704x576")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);
BENCHMARK_CAPTURE(Ffmpeg, sixteen, 16)
    ->Name("ffmpeg/16ch/h264_704x576")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const auto& [name, channels] :
         {std::pair<const char*, int>{"1ch/h264_704x576", 1}, {"16ch/h264_704x576", 16}}) {
        const std::string ours = std::string("ours/") + name;
        const std::string peer = std::string("ffmpeg/") + name;
        if (reporter.RateRatio(ours, peer) > 0)
            std::printf("%-18s ours %8.1f ms  ffmpeg %8.1f ms per %d pictures  rate ratio %.2f\n", name,
                        reporter.times.at(ours), reporter.times.at(peer), channels * kFrames,
                        reporter.RateRatio(ours, peer));
    }
    const Fixture& f = Shared();
    if (f.ok) host::RegisterServer(QDXPB_MODULE_PATH, false);
    if (!f.dir.empty()) fs::remove_all(f.dir);
    benchmark::Shutdown();
    return 0;
}
