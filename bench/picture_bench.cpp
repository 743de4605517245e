// Picture benchmarks: ours/<what>/<size> against libyuv/, swscale/ and turbojpeg/ cases on the
// same input in the same run; after the run each ratio (our time / the peer's) is printed.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <libyuv.h>
#include <turbojpeg.h>
extern "C" {
#include <libswscale/swscale.h>
}

#include "codec/jpeg_decoder.h"
#include "picture/colour_convert.h"

namespace {

// Times colour conversion and JPEG decoding against other libraries on the same pictures. Register
// creates the cases at run time and gives rivals the same name after the first slash. Each case
// builds its own input from a fixed seed before its timed loop, so rivals see identical bytes.
// RatioReporter collects the times, and main asks it for the ratios once all the cases have run.
struct Size {
    int w, h;
};

// A planar 4:2:0 picture with a 4-byte-per-pixel output. At 704 x 576 the luma plane takes 405,504
// bytes, each chroma plane 352 * 288 = 101,376 and the output 1,622,016. u has to stay declared
// before v, because v takes its size from u and members are initialised in declaration order.
struct Picture420 {
    int w, h;
    std::vector<uint8_t> y, u, v, out;
    explicit Picture420(Size s)
        : w(s.w),
          h(s.h),
          y(size_t(s.w) * s.h),
          u(size_t(s.w / 2) * (s.h / 2)),
          v(u.size()),
          out(size_t(s.w) * s.h * 4) {
        std::mt19937 rng(1);
        for (auto* p : {&y, &u, &v})
            for (auto& b : *p) b = uint8_t(rng());
    }
};

void OursYuv420ToRgb32(benchmark::State& state, Size s) {
    Picture420 pic(s);
    const uint8_t* planes[3] = {pic.y.data(), pic.u.data(), pic.v.data()};
    const int32_t steps[3] = {pic.w, pic.w / 2, pic.w / 2};
    for (auto _ : state) {
        Yuv420ToRgb32(planes, steps, pic.out.data(), 4 * pic.w, pic.w, pic.h);
        benchmark::DoNotOptimize(pic.out.data());
    }
}

void LibyuvYuv420ToRgb32(benchmark::State& state, Size s) {
    Picture420 pic(s);
    for (auto _ : state) {
        // libyuv names ARGB after the little-endian word, so the bytes in memory run B, G, R, A,
        // the same order as the BGRA format of the swscale case.
        libyuv::I420ToARGB(pic.y.data(), pic.w, pic.u.data(), pic.w / 2, pic.v.data(), pic.w / 2, pic.out.data(),
                           4 * pic.w, pic.w, pic.h);
        benchmark::DoNotOptimize(pic.out.data());
    }
}

void SwscaleYuv420ToRgb32(benchmark::State& state, Size s) {
    Picture420 pic(s);
    // Source and destination have the same size, so only the colour conversion is measured. The
    // context is made once, outside the timed loop.
    SwsContext* ctx = sws_getContext(pic.w, pic.h, AV_PIX_FMT_YUV420P, pic.w, pic.h, AV_PIX_FMT_BGRA, SWS_POINT,
                                     nullptr, nullptr, nullptr);
    // The same coefficients as ours (libswscale scales a full-range table by 224/255).
    static const int kTable[4] = {74711 * 255 / 224, 133169 * 255 / 224, 25821 * 255 / 224, 38076 * 255 / 224};
    // The two 1s mark source and destination as full range, 0 leaves brightness alone, and 1 << 16
    // is 1.0 in 16.16 fixed point for contrast and saturation. The first table entry is 74711 *
    // 255 / 224 = 85050, which the library's 224/255 brings back to about 74711.
    sws_setColorspaceDetails(ctx, kTable, 1, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    const uint8_t* src[3] = {pic.y.data(), pic.u.data(), pic.v.data()};
    const int srcStride[3] = {pic.w, pic.w / 2, pic.w / 2};
    uint8_t* dst[1] = {pic.out.data()};
    const int dstStride[1] = {4 * pic.w};
    for (auto _ : state) {
        sws_scale(ctx, src, srcStride, 0, pic.h, dst, dstStride);
        benchmark::DoNotOptimize(pic.out.data());
    }
    sws_freeContext(ctx);
}

// A camera-like 4:2:0 JPEG: smooth gradients with detail, quality 80.
std::vector<uint8_t> CameraJpeg(Size s) {
    std::vector<uint8_t> rgb(size_t(s.w) * s.h * 3);
    std::mt19937 rng(2);
    for (int r = 0; r < s.h; ++r)
        for (int c = 0; c < s.w; ++c) {
            uint8_t* p = &rgb[3 * (size_t(r) * s.w + c)];
            p[0] = uint8_t((c * 255) / s.w + (rng() & 7));
            p[1] = uint8_t((r * 255) / s.h + (rng() & 7));
            // Climbs by 3 a pixel and wraps at 256, so a sharp edge comes about every 85 pixels
            // and adds detail to the two smooth channels.
            p[2] = uint8_t(((c + r) * 3) & 0xFF);
        }
    tjhandle enc = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long n = 0;
    // With a null pointer passed in, TurboJPEG allocates the output itself. That buffer has to go
    // back through tjFree, so the bytes are copied into a vector first.
    tjCompress2(enc, rgb.data(), s.w, 3 * s.w, s.h, TJPF_RGB, &jpeg, &n, TJSAMP_420, 80, 0);
    std::vector<uint8_t> out(jpeg, jpeg + n);
    tjFree(jpeg);
    tjDestroy(enc);
    return out;
}

void OursJpegPath(benchmark::State& state, Size s) {
    const std::vector<uint8_t> jpeg = CameraJpeg(s);
    std::vector<uint8_t> out(kJpegOutputBytes);
    CJpegDecoder decoder;
    for (auto _ : state) {
        WORD w = 0, h = 0;
        // The decoder object lives across iterations, so its construction is not timed. A return
        // value of 1 counts as success.
        if (decoder.DecodeJpegFrame(1, jpeg.data(), DWORD(jpeg.size()), out.data(), &w, &h, 0) != 1) {
            state.SkipWithError("decode failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
}

void TurbojpegJpegPath(benchmark::State& state, Size s) {
    const std::vector<uint8_t> jpeg = CameraJpeg(s);
    std::vector<uint8_t> out(kJpegOutputBytes);
    tjhandle dec = tjInitDecompress();
    for (auto _ : state) {
        // Writes 4 bytes per pixel with the bottom row first, and the pitch of 4 * s.w leaves no
        // gap between rows.
        tjDecompress2(dec, jpeg.data(), jpeg.size(), out.data(), s.w, 4 * s.w, s.h, TJPF_BGRX, TJFLAG_BOTTOMUP);
        benchmark::DoNotOptimize(out.data());
    }
    tjDestroy(dec);
}

// Keeps every run's time so the ratios can be printed once all have run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // A single run's time, or the median when repetitions are asked for.
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            if (run.run_type == Run::RT_Iteration && run.repetitions <= 1) {
                m_times[run.benchmark_name()] = run.GetAdjustedRealTime();
            } else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                // The aggregate's full name ends in "_median"; run_name has no such suffix, so the
                // name lookups in PrintRatios work with and without repetitions.
                m_times[run.run_name.str()] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void PrintRatios() const {
        std::printf("\nratio = ours / peer (below 1: ours is faster)\n");
        for (const auto& [name, time] : m_times) {
            // rfind with position 0 is a prefix test. "ours/jpeg_path/704x576" leaves
            // "jpeg_path/704x576", which is tried behind each peer's prefix, and peers without
            // such a case are passed over.
            if (name.rfind("ours/", 0) != 0) continue;
            const std::string rest = name.substr(5);
            for (const char* peer : {"libyuv/", "swscale/", "turbojpeg/"}) {
                const auto it = m_times.find(peer + rest);
                if (it != m_times.end() && it->second > 0) {
                    std::printf("%-36s vs %-12s %.3f\n", name.c_str(), peer, time / it->second);
                }
            }
        }
    }

private:
    std::map<std::string, double> m_times;
};

void Register() {
    // Registered names have to differ only in their first part, since PrintRatios pairs them by
    // the rest.
    for (Size s : {Size{704, 576}, Size{1920, 1080}}) {
        const std::string tag = std::to_string(s.w) + "x" + std::to_string(s.h);
        benchmark::RegisterBenchmark(("ours/yuv420_to_rgb32/" + tag).c_str(), OursYuv420ToRgb32, s);
        benchmark::RegisterBenchmark(("libyuv/yuv420_to_rgb32/" + tag).c_str(), LibyuvYuv420ToRgb32, s);
        benchmark::RegisterBenchmark(("swscale/yuv420_to_rgb32/" + tag).c_str(), SwscaleYuv420ToRgb32, s);
    }
    // The path's output buffer is the pins' 720 x 576 sample, so the path is measured at 704 x 576.
    const Size cif4{704, 576};
    benchmark::RegisterBenchmark("ours/jpeg_path/704x576", OursJpegPath, cif4);
    benchmark::RegisterBenchmark("turbojpeg/jpeg_path/704x576", TurbojpegJpegPath, cif4);
}

}  // namespace

int main(int argc, char** argv) {
    Register();
    benchmark::Initialize(&argc, argv);
    // Initialize removes the flags it knows from argv, so anything left is a mistyped or
    // unsupported option and ends the program before a long run.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
