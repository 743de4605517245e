// Resize against OpenCV's cv::resize: the same buffers, row steps as the control interface gives
// them (row bytes rounded up to 4), single-threaded, preallocated destinations. Our time includes
// the per-call tables and buffers, which the resize allocates by design.
//
// Cases: ours/<method>/<case> and opencv/<method>/<case>; after the run a summary prints both
// times, the ratio (ours / OpenCV), the PSNR between the two outputs and the memcpy floor.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "picture/cpu_features.h"
#include "picture/resize_dispatch.h"

namespace {

// Compares our resize with OpenCV's in speed and in output. main fills g_pairs with a source and
// two destinations for each method, size and pixel width, and registers benchmarks that carry only
// the key and look their pair up when they run. Collector gathers the times in nanoseconds. After
// the run main resizes each measured pair once more on both sides, so that Psnr compares fresh
// outputs, and prints one summary row per key.
struct Picture {
    int w = 0, h = 0, bpp = 0, step = 0;
    std::vector<uint8_t> bytes;
};

Picture MakeSource(int w, int h, int bpp) {
    // The step rounds the row up to a multiple of 4: five 3-byte pixels take 15 bytes and get a
    // step of 16. Padding bytes stay 0.
    Picture p{w, h, bpp, (w * bpp + 3) & ~3, {}};
    p.bytes.resize(static_cast<size_t>(p.step) * h);
    // The seed depends only on the size, so the methods compared for one case and pixel width all
    // resize the same picture.
    std::mt19937 rng(w * 7 + h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < bpp; ++c) {
                // A diagonal gradient with each channel shifted by 60. Every third 64 x 48 block
                // along either axis is inverted to give hard edges, and noise from -8 to 8 is
                // added. At the top left v starts at 0, becomes 255 by inversion, and with noise
                // of 8 would reach 263, hence the clamp.
                int v = (x * 255 / w + y * 128 / h + 60 * c) % 256;
                if ((x / 64 + y / 48) % 3 == 0) {
                    v = 255 - v;  // edges
                }
                v += static_cast<int>(rng() % 17) - 8;
                p.bytes[static_cast<size_t>(y) * p.step + x * bpp + c] = static_cast<uint8_t>(std::clamp(v, 0, 255));
            }
        }
    }
    return p;
}

Picture MakeDest(int w, int h, int bpp) {
    Picture p{w, h, bpp, (w * bpp + 3) & ~3, {}};
    p.bytes.assign(static_cast<size_t>(p.step) * h, 0);
    return p;
}

struct Method {
    const char* name;
    int32_t ours;
    int cv;
};
// Pairs our method numbers with OpenCV's interpolation modes. The first entry also supplies the
// pair for the memcpy floor in main, so it has to be a method that is registered for every case.
const Method kMethods[] = {
    {"nearest", RESIZE_NEAREST, cv::INTER_NEAREST_EXACT},
    {"linear", RESIZE_LINEAR, cv::INTER_LINEAR},
    {"cubic", RESIZE_CUBIC, cv::INTER_CUBIC},
    {"lanczos", RESIZE_LANCZOS, cv::INTER_LANCZOS4},
    {"super", RESIZE_SUPER, cv::INTER_AREA},
};

struct Case {
    int sw, sh, dw, dh;
};
// The first case shrinks by slightly different factors, 352 / 720 = 0.489 across and 0.5 down. The
// second is the only enlargement, the third is an exact third, and the last has uneven factors on
// both axes.
const Case kCases[] = {
    {720, 576, 352, 288},
    {720, 576, 1280, 1024},
    {1920, 1080, 640, 360},
    {720, 576, 500, 410},
};

// Each key owns its buffers, so one method's output does not overwrite another's.
struct Pair {
    Picture src, ours, peer;
    int32_t method;
    int cvMethod;
};
std::map<std::string, Pair> g_pairs;

PicStatus RunOurs(Pair& p) {
    // The factors are destination over source, so a value below 1 shrinks, and the source
    // rectangle is always the whole picture.
    const double fx = double(p.ours.w) / p.src.w;
    const double fy = double(p.ours.h) / p.src.h;
    const PicRect rc{0, 0, p.src.w, p.src.h};
    return p.src.bpp == 3 ? ResizePicture24(p.src.bytes.data(), {p.src.w, p.src.h}, p.src.step, rc, p.ours.bytes.data(),
                                            p.ours.step, {p.ours.w, p.ours.h}, fx, fy, p.method)
                          : ResizePicture32(p.src.bytes.data(), {p.src.w, p.src.h}, p.src.step, rc, p.ours.bytes.data(),
                                            p.ours.step, {p.ours.w, p.ours.h}, fx, fy, p.method);
}

void RunPeer(Pair& p) {
    const int type = p.src.bpp == 3 ? CV_8UC3 : CV_8UC4;
    // Both Mat headers wrap the pair's own buffers without copying.
    cv::Mat s(p.src.h, p.src.w, type, p.src.bytes.data(), p.src.step);
    cv::Mat d(p.peer.h, p.peer.w, type, p.peer.bytes.data(), p.peer.step);
    // cv::resize keeps a destination whose size and type already match. With any other size it
    // would allocate a new one and p.peer would stay unfilled.
    cv::resize(s, d, d.size(), 0, 0, p.cvMethod);
}

void BM_Ours(benchmark::State& state, std::string key) {
    Pair& p = g_pairs[key];
    for (auto _ : state) {
        benchmark::DoNotOptimize(RunOurs(p));
    }
}
// The SSE builds of the super-sampling shrink through their dispatch slots (never the system's
// level), on the same pair as ours/super/<case>.
void BM_OursLevel(benchmark::State& state, std::string key, int level) {
    Pair& p = g_pairs[key];
    // Takes the build straight from the dispatch table, past the usual choice by processor. main
    // registers a level only after LevelRuns has accepted it, as an unsupported build could stop
    // on an illegal instruction.
    const PfnResizePicture f =
        p.src.bpp == 3 ? g_primitiveDispatch.pfnResizePicture24[level] : g_primitiveDispatch.pfnResizePicture32[level];
    const double fx = double(p.ours.w) / p.src.w;
    const double fy = double(p.ours.h) / p.src.h;
    for (auto _ : state) {
        benchmark::DoNotOptimize(f(p.src.bytes.data(), {p.src.w, p.src.h}, p.src.step, {0, 0, p.src.w, p.src.h},
                                   p.ours.bytes.data(), p.ours.step, {p.ours.w, p.ours.h}, fx, fy, p.method));
    }
}
bool LevelRuns(int level) {
    // A level that is neither SSE3 nor SSE2 is checked as plain SSE.
    return CpuHas(level == CPU_LEVEL_SSE3   ? CPU_FEATURE_SSE3
                  : level == CPU_LEVEL_SSE2 ? CPU_FEATURE_SSE2
                                            : CPU_FEATURE_SSE);
}

void BM_Peer(benchmark::State& state, std::string key) {
    Pair& p = g_pairs[key];
    for (auto _ : state) {
        RunPeer(p);
        benchmark::ClobberMemory();
    }
}
void BM_Floor(benchmark::State& state, std::string key) {
    // Reading the source once and writing the destination once.
    Pair& p = g_pairs[key];
    // Allocated before the timed loop so that only the two copies are measured.
    std::vector<uint8_t> sink(p.src.bytes.size());
    for (auto _ : state) {
        std::memcpy(sink.data(), p.src.bytes.data(), p.src.bytes.size());
        // This overwrites the peer's output with ours, which is one reason main resizes again
        // before it calls Psnr.
        std::memcpy(p.peer.bytes.data(), p.ours.bytes.data(), p.ours.bytes.size());
        benchmark::ClobberMemory();
    }
}

double Psnr(const Picture& a, const Picture& b) {
    double se = 0.0;
    size_t n = 0;
    for (int y = 0; y < a.h; ++y) {
        // Stops at the end of the pixels, so row padding does not enter the mean. For 4-byte
        // pixels the fourth byte counts like the others.
        for (int x = 0; x < a.w * a.bpp; ++x) {
            const double d = double(a.bytes[size_t(y) * a.step + x]) - double(b.bytes[size_t(y) * b.step + x]);
            se += d * d;
            ++n;
        }
    }
    // Identical pictures have no error to divide by and give infinity. If each byte differs by 1,
    // the mean squared error is 1 and the result is about 48.1 dB.
    return se == 0.0 ? INFINITY : 10.0 * std::log10(255.0 * 255.0 / (se / n));
}

// Collects the real times by name for the summary.
class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            // With repetitions the median is reported after the single runs and goes under the
            // same name, so it is the value that remains.
            if (r.run_type == Run::RT_Iteration || r.aggregate_name == "median") {
                m_ns[r.run_name.function_name] =
                    r.GetAdjustedRealTime() * (r.time_unit == benchmark::kMillisecond   ? 1e6
                                               : r.time_unit == benchmark::kMicrosecond ? 1e3
                                                                                        : 1.0);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> m_ns;
};

}  // namespace

int main(int argc, char** argv) {
    // Keeps OpenCV from spreading its work over several threads, which would make the times
    // incomparable.
    cv::setNumThreads(1);
    std::vector<std::string> keys;
    for (const Case& c : kCases) {
        for (int bpp : {3, 4}) {
            const std::string caseName = std::to_string(c.sw) + "x" + std::to_string(c.sh) + "-" +
                                         std::to_string(c.dw) + "x" + std::to_string(c.dh) + (bpp == 3 ? "-c3" : "-c4");
            for (const Method& m : kMethods) {
                if (m.ours == RESIZE_SUPER && (c.dw > c.sw || c.dh > c.sh)) {
                    continue;  // area averaging only shrinks
                }
                const std::string key = std::string(m.name) + "/" + caseName;
                g_pairs[key] = Pair{MakeSource(c.sw, c.sh, bpp), MakeDest(c.dw, c.dh, bpp), MakeDest(c.dw, c.dh, bpp),
                                    m.ours, m.cv};
                keys.push_back(key);
                benchmark::RegisterBenchmark(("ours/" + key).c_str(), BM_Ours, key)->Unit(benchmark::kMicrosecond);
                benchmark::RegisterBenchmark(("opencv/" + key).c_str(), BM_Peer, key)->Unit(benchmark::kMicrosecond);
                for (auto [level, tag] :
                     {std::pair{CPU_LEVEL_SSE, "ours-sse/"}, std::pair{CPU_LEVEL_SSE2, "ours-sse2/"},
                      std::pair{CPU_LEVEL_SSE3, "ours-sse3/"}}) {
                    // The extra SSE builds are measured only for super-sampling, and only at
                    // levels this processor supports.
                    if (m.ours == RESIZE_SUPER && LevelRuns(level)) {
                        benchmark::RegisterBenchmark((tag + key).c_str(), BM_OursLevel, key, level)
                            ->Unit(benchmark::kMicrosecond);
                    }
                }
            }
            // The floor depends only on the buffer sizes, which the methods of a case share, so
            // one floor per case is enough and it borrows the first method's pair.
            const std::string floorKey = std::string(kMethods[0].name) + "/" + caseName;
            benchmark::RegisterBenchmark(("floor/memcpy/" + caseName).c_str(), BM_Floor, floorKey)
                ->Unit(benchmark::kMicrosecond);
        }
    }
    benchmark::Initialize(&argc, argv);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);

    std::printf("\nOpenCV %s, single thread; ratio = ours / OpenCV (below 1: we are faster)\n", CV_VERSION);
    std::printf("%-36s %12s %12s %8s %10s %8s\n", "method/case", "ours us", "opencv us", "ratio", "PSNR dB", "x floor");
    for (const std::string& key : keys) {
        Pair& p = g_pairs[key];
        const auto o = collector.m_ns.find("ours/" + key);
        const auto c = collector.m_ns.find("opencv/" + key);
        // A key whose two times are not both there, for example because of a benchmark filter,
        // gets no row.
        if (o == collector.m_ns.end() || c == collector.m_ns.end()) {
            continue;
        }
        // The stored outputs may come from the floor's copy or from an SSE build, so both sides
        // are produced again before they are compared.
        RunOurs(p);
        RunPeer(p);
        // Cutting the method off the front turns "linear/720x576-352x288-c3" into the case name
        // under which the floor was registered.
        const std::string caseName = key.substr(key.find('/') + 1);
        const auto f = collector.m_ns.find("floor/memcpy/" + caseName);
        // A floor that was not run becomes 0, and the last column then prints 0.0 instead of
        // dividing by it.
        const double floorNs = f != collector.m_ns.end() ? f->second : 0.0;
        std::printf("%-36s %12.1f %12.1f %8.2f %10.1f %8.1f\n", key.c_str(), o->second / 1e3, c->second / 1e3,
                    o->second / c->second, Psnr(p.ours, p.peer), floorNs > 0 ? o->second / floorNs : 0.0);
    }
    benchmark::Shutdown();
    return 0;
}
