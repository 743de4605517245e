// Pictures per second of the MPEG-4 and H.264 decoder libraries against plain libavcodec
// decoding the same frames to the same 3-byte B, G, R pictures with libswscale, as
// `ffmpeg -threads 1 -pix_fmt bgr24` does. Single-threaded, one run; the ratio is ours / FFmpeg
// in pictures per second (1 or more is as fast).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "platform/h264/h264_dec.h"
#include "platform/mpeg4/mpeg4_dec.h"

namespace {

constexpr int kWidth = 704;
constexpr int kHeight = 576;
constexpr int kFrames = 50;

using Frames = std::vector<std::vector<uint8_t>>;

// A moving pattern encoded once per codec, as a recorder would send it: key frame every 25.
Frames Encode(const char* encoder) {
    Frames out;
    const AVCodec* codec = avcodec_find_encoder_by_name(encoder);
    // An encoder absent from the libavcodec build yields an empty stream, so that codec's cases
    // then loop over zero pictures.
    if (codec == nullptr) return out;
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->width = kWidth;
    ctx->height = kHeight;
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->time_base = AVRational{1, 25};
    ctx->gop_size = 25;
    // Without B-frames the coded order equals the display order, so neither decoder has to reorder
    // pictures.
    ctx->max_b_frames = 0;
    ctx->bit_rate = 2000000;
    ctx->thread_count = 1;
    // The profile is a private option of libx264, hence priv_data, and it only takes effect if set
    // before avcodec_open2.
    if (std::strcmp(encoder, "libx264") == 0) av_opt_set(ctx->priv_data, "profile", "main", 0);
    if (avcodec_open2(ctx, codec, nullptr) < 0) return out;
    AVFrame* f = av_frame_alloc();
    f->format = ctx->pix_fmt;
    f->width = kWidth;
    f->height = kHeight;
    // Format and size must be set before this call. Rows may be padded, so the loops below step by
    // linesize, not by width.
    av_frame_get_buffer(f, 0);
    AVPacket* pkt = av_packet_alloc();
    // The extra pass at i == kFrames sends a null frame, which makes the encoder release the
    // packets it still holds back.
    for (int i = 0; i <= kFrames; ++i) {
        if (i < kFrames) {
            // The encoder may still reference the previous picture's buffers; this gives the frame
            // its own copy in that case, so drawing does not alter a queued picture.
            av_frame_make_writable(f);
            for (int y = 0; y < kHeight; ++y) {
                // The sum wraps modulo 256: x = 703, y = 575, i = 49 gives 1425, stored as 145.
                // The diagonals shift by 3 pixels per picture.
                for (int x = 0; x < kWidth; ++x)
                    f->data[0][y * f->linesize[0] + x] = static_cast<uint8_t>(x + y + 3 * i);
            }
            // 4:2:0 chroma planes have half the width and height, here 352 x 288.
            for (int y = 0; y < kHeight / 2; ++y) {
                for (int x = 0; x < kWidth / 2; ++x) {
                    f->data[1][y * f->linesize[1] + x] = static_cast<uint8_t>(128 + y - i);
                    f->data[2][y * f->linesize[2] + x] = static_cast<uint8_t>(64 + x + 2 * i);
                }
            }
            f->pts = i;
        }
        avcodec_send_frame(ctx, i < kFrames ? f : nullptr);
        while (avcodec_receive_packet(ctx, pkt) == 0) {
            // The bytes are copied because the unref below drops the packet's data. One entry is
            // one packet, the unit both decoders are fed.
            out.emplace_back(pkt->data, pkt->data + pkt->size);
            av_packet_unref(pkt);
        }
    }
    av_packet_free(&pkt);
    av_frame_free(&f);
    avcodec_free_context(&ctx);
    return out;
}

// The first call encodes both streams, whichever is asked for; callers fetch the reference before
// their timed loop, so encoding is not measured.
const Frames& Stream(bool h264) {
    static const Frames mpeg4 = Encode("mpeg4");
    static const Frames avc = Encode("libx264");
    return h264 ? avc : mpeg4;
}

template <typename Dec>
void Ours(benchmark::State& state, bool h264) {
    const Frames& frames = Stream(h264);
    std::vector<uint8_t> out(QDX_DEC_DEFAULT_CAPACITY);
    for (auto _ : state) {
        // Creating and deleting the decoder is part of the timed iteration, as opening the context
        // is in Ref, so both sides pay for setup and start without earlier reference pictures.
        Dec* d = nullptr;
        Dec::Create(&d);
        for (const auto& fr : frames) {
            WORD w = 0, h = 0;
            benchmark::DoNotOptimize(
                d->QDX_Decoder(QDX_CS_BGR24, fr.data(), static_cast<DWORD>(fr.size()), out.data(), &w, &h, 0));
        }
        Dec::Delete(&d);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * frames.size());
}

void Ref(benchmark::State& state, bool h264) {
    const Frames& frames = Stream(h264);
    std::vector<uint8_t> out(QDX_DEC_DEFAULT_CAPACITY);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* f = av_frame_alloc();
    SwsContext* sws = nullptr;
    for (auto _ : state) {
        const AVCodec* codec = avcodec_find_decoder(h264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_MPEG4);
        AVCodecContext* ctx = avcodec_alloc_context3(codec);
        ctx->thread_count = 1;
        avcodec_open2(ctx, codec, nullptr);
        // The pass past the last frame sends a null packet to drain delayed pictures. A drained
        // context takes no more input, which the fresh context per iteration avoids.
        for (size_t i = 0; i <= frames.size(); ++i) {
            if (i < frames.size()) {
                // av_new_packet adds the zeroed padding that libavcodec's bitstream readers need
                // behind the payload; the stored vectors have none.
                av_new_packet(pkt, static_cast<int>(frames[i].size()));
                std::memcpy(pkt->data, frames[i].data(), frames[i].size());
                avcodec_send_packet(ctx, pkt);
                av_packet_unref(pkt);
            } else {
                avcodec_send_packet(ctx, nullptr);
            }
            while (avcodec_receive_frame(ctx, f) == 0) {
                // The scaler is kept while size and format stay the same, so its setup cost falls
                // on the first picture and not on later iterations.
                sws = sws_getCachedContext(sws, f->width, f->height, static_cast<AVPixelFormat>(f->format), f->width,
                                           f->height, AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr);
                uint8_t* dst[4] = {out.data(), nullptr, nullptr, nullptr};
                // Rows are packed without padding: 704 x 3 = 2112 bytes each.
                int step[4] = {f->width * 3, 0, 0, 0};
                sws_scale(sws, f->data, f->linesize, 0, f->height, dst, step);
            }
        }
        avcodec_free_context(&ctx);
        benchmark::ClobberMemory();
    }
    sws_freeContext(sws);
    av_frame_free(&f);
    av_packet_free(&pkt);
    state.SetItemsProcessed(state.iterations() * frames.size());
}

void OursH264(benchmark::State& state) {
    Ours<CH264Ipp5Dec>(state, true);
}
void OursMpeg4(benchmark::State& state) {
    Ours<CMPEG4Ipp5Dec>(state, false);
}

// The part of the name after "ours/" or "ffmpeg/" must match within a pair, and match the list in
// main, or no ratio is printed.
BENCHMARK(OursH264)->Name("ours/h264_704x576")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Ref, h264, true)->Name("ffmpeg/h264_704x576")->Unit(benchmark::kMillisecond);
BENCHMARK(OursMpeg4)->Name("ours/mpeg4_704x576")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Ref, mpeg4, false)->Name("ffmpeg/mpeg4_704x576")->Unit(benchmark::kMillisecond);

// Keeps each case's time per iteration for the ratios printed after the run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // Times are in the case's own unit, milliseconds here. A repeated name overwrites the
        // earlier entry, so the last run counts.
        for (const auto& r : runs) times[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* name : {"h264_704x576", "mpeg4_704x576"}) {
        const auto ours = reporter.times.find(std::string("ours/") + name);
        const auto ref = reporter.times.find(std::string("ffmpeg/") + name);
        // A case left out by a benchmark filter has no entry, and its pair is skipped.
        if (ours != reporter.times.end() && ref != reporter.times.end() && ours->second > 0) {
            // Both sides decode the same pictures, so the rate ratio is the inverse time ratio:
            // 100 ms against FFmpeg's 150 ms prints 1.50.
            std::printf("%-14s ours %8.2f ms  ffmpeg %8.2f ms per %d pictures  rate ratio %.2f\n", name, ours->second,
                        ref->second, kFrames, ref->second / ours->second);
        }
    }
    benchmark::Shutdown();
    return 0;
}
