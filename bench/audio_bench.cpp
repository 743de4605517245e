// Samples per second of each audio decoder and of its reference on the same frames, then the
// ratios (ours / reference time; below 1 is faster). Single-threaded, one run.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <spandsp.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include "codec/audio_adpcm.h"
#include "codec/audio_g711.h"
#include "codec/audio_g726.h"

namespace {

// Times three audio decoders against reference decoders on identical input: fixed seeds and one
// shared encoder routine give both sides of a pair the same bytes. One benchmark iteration decodes
// kFrames frames of 2,048 samples, so the item rate is samples per second and a reported time
// covers 64 frames. The FFmpeg references go through FfDecoder, while the G.726 reference calls
// spandsp directly. RatioReporter keeps the times by case name during the run, and main then
// matches the "ours/" and "ref/" names to print the ratios.
constexpr int kFrames = 64;

std::vector<int16_t> Tone(size_t n) {
    std::vector<int16_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        // The two sines together stay within 6000 + 2000 = 8000, well inside the int16_t range, so
        // the cast cannot overflow.
        v[i] = static_cast<int16_t>(6000 * std::sin(i * 0.07) + 2000 * std::sin(i * 0.31));
    }
    return v;
}

// A given seed yields the same bytes on each call, which lets an ours case and its ref case build
// their input separately and still decode the same data.
std::vector<uint8_t> RandomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

// An FFmpeg decoder kept open over the run, as a player would.
struct FfDecoder {
    explicit FfDecoder(AVCodecID id) {
        const AVCodec* c = avcodec_find_decoder(id);
        ctx = avcodec_alloc_context3(c);
        // Channel layout and sample rate have to be in the context before avcodec_open2, which
        // sets the decoder up from them.
        av_channel_layout_default(&ctx->ch_layout, 1);
        ctx->sample_rate = 8000;
        avcodec_open2(ctx, c, nullptr);
        pkt = av_packet_alloc();
        frame = av_frame_alloc();
    }
    ~FfDecoder() {
        av_frame_free(&frame);
        av_packet_free(&pkt);
        avcodec_free_context(&ctx);
    }
    // Decodes one packet and hands each decoded frame's samples to use (the next receive call
    // releases them); returns the sample count.
    template <typename Use>
    int Decode(const std::vector<uint8_t>& data, Use use) {
        // Frees the previous call's payload, which av_new_packet would otherwise leak by
        // overwriting the packet's fields. The new allocation and the copy count towards the
        // reference's measured time.
        av_packet_unref(pkt);
        av_new_packet(pkt, static_cast<int>(data.size()));
        std::memcpy(pkt->data, data.data(), data.size());
        avcodec_send_packet(ctx, pkt);
        int n = 0;
        // A packet may yield several frames or none, so the decoder is drained until it asks for
        // more input; output left inside could make a later send fail.
        while (avcodec_receive_frame(ctx, frame) == 0) {
            use(reinterpret_cast<const int16_t*>(frame->data[0]), frame->nb_samples);
            n += frame->nb_samples;
        }
        return n;
    }
    AVCodecContext* ctx = nullptr;
    AVPacket* pkt = nullptr;
    AVFrame* frame = nullptr;
};

// Codec 3: 64-byte prefix and 1,024 code bytes (2,048 samples) a frame.
void OursAdpcm(benchmark::State& state) {
    std::vector<uint8_t> frame(64 + 1024);
    const auto codes = RandomBytes(1024, 1);
    std::memcpy(frame.data() + 64, codes.data(), codes.size());
    // RefAdpcm's packet header carries the same 20 at its byte 2, so the two values have to change
    // together.
    frame[62] = 20;
    std::vector<int16_t> out(4096);
    for (auto _ : state) {
        for (int i = 0; i < kFrames; ++i) {
            benchmark::DoNotOptimize(ConvertImaAdpcmFrame(frame.data(), static_cast<DWORD>(frame.size()),
                                                          reinterpret_cast<BYTE*>(out.data()), 8192));
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kFrames * 2048);
}

void RefAdpcm(benchmark::State& state) {
    // The header holds a 16-bit little-endian predictor of 0, then step index 20. Each of the
    // 1,024 code bytes that follow holds two 4-bit codes, which gives the 2,048 samples counted
    // below.
    std::vector<uint8_t> packet = {0, 0, 20, 0};
    const auto codes = RandomBytes(1024, 1);
    packet.insert(packet.end(), codes.begin(), codes.end());
    FfDecoder dec(AV_CODEC_ID_ADPCM_IMA_ISS);
    for (auto _ : state) {
        for (int i = 0; i < kFrames; ++i) benchmark::DoNotOptimize(dec.Decode(packet, [](const int16_t*, int) {}));
    }
    state.SetItemsProcessed(state.iterations() * kFrames * 2048);
}

// Codec 6: 2,048-byte frames; the reference expands to 16 bits, then to 8-bit unsigned.
void OursMulaw(benchmark::State& state) {
    const auto frame = RandomBytes(2048, 2);
    std::vector<uint8_t> out(8192);
    for (auto _ : state) {
        for (int i = 0; i < kFrames; ++i) {
            benchmark::DoNotOptimize(ConvertMuLawFrame(frame.data(), 2048, out.data(), 8192));
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kFrames * 2048);
}

void RefMulaw(benchmark::State& state) {
    const auto frame = RandomBytes(2048, 2);
    std::vector<uint8_t> out(8192);
    FfDecoder dec(AV_CODEC_ID_PCM_MULAW);
    for (auto _ : state) {
        for (int i = 0; i < kFrames; ++i) {
            dec.Decode(frame, [&out](const int16_t* p, int n) {
                // The division truncates towards zero, so small negative samples land on the
                // midpoint: -100 gives 128, where a shift would give 127. The mu-law extremes of
                // -32124 and 32124 become 3 and 253.
                for (int k = 0; k < n; ++k) out[k] = static_cast<uint8_t>(128 + p[k] / 256);
            });
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kFrames * 2048);
}

// Codec 9: 768-byte frames (2,048 samples) of an encoded tone; the decoder state runs on.
std::vector<uint8_t> G726Codes() {
    // 24,000 bits a second at 8,000 samples a second is 3 bits a sample. Without packing the
    // encoder writes one code per byte, and PackG726Codes later fits the 2,048 codes into 2,048 *
    // 3 / 8 = 768 bytes.
    g726_state_t* enc = g726_init(nullptr, 24000, G726_ENCODING_LINEAR, G726_PACKING_NONE);
    const auto pcm = Tone(2048);
    std::vector<uint8_t> codes(2048);
    g726_encode(enc, codes.data(), pcm.data(), 2048);
    g726_free(enc);
    return codes;
}

void OursG726(benchmark::State& state) {
    const auto codes = G726Codes();
    std::vector<uint8_t> frame(768);
    PackG726Codes(codes.data(), 2048, frame.data(), 768);
    std::vector<int16_t> out(4096);
    CG726Decoder dec;
    for (auto _ : state) {
        for (int i = 0; i < kFrames; ++i) {
            benchmark::DoNotOptimize(dec.ConvertFrame(frame.data(), 768, reinterpret_cast<BYTE*>(out.data()), 8192));
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kFrames * 2048);
}

void RefG726(benchmark::State& state) {
    const auto codes = G726Codes();
    std::vector<uint8_t> frame(768);
    PackG726Codes(codes.data(), 2048, frame.data(), 768);
    std::vector<int16_t> out(4096);
    // The packing mode tells spandsp that the 3-bit codes lie side by side in the 768 bytes; with
    // no packing it would take each byte as one code.
    g726_state_t* dec = g726_init(nullptr, 24000, G726_ENCODING_LINEAR, G726_PACKING_RIGHT);
    for (auto _ : state) {
        for (int i = 0; i < kFrames; ++i) benchmark::DoNotOptimize(g726_decode(dec, out.data(), frame.data(), 768));
        benchmark::ClobberMemory();
    }
    g726_free(dec);
    state.SetItemsProcessed(state.iterations() * kFrames * 2048);
}

BENCHMARK(OursAdpcm)->Name("ours/adpcm");
BENCHMARK(RefAdpcm)->Name("ref/adpcm");
BENCHMARK(OursMulaw)->Name("ours/mulaw");
BENCHMARK(RefMulaw)->Name("ref/mulaw");
BENCHMARK(OursG726)->Name("ours/g726");
BENCHMARK(RefG726)->Name("ref/g726");

// Keeps each case's time per iteration for the ratios printed after the run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // No case sets a time unit, so the value is in nanoseconds, as main prints it. A repeated
        // name replaces the earlier entry.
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
    for (const char* codec : {"adpcm", "mulaw", "g726"}) {
        const auto ours = reporter.times.find(std::string("ours/") + codec);
        const auto ref = reporter.times.find(std::string("ref/") + codec);
        // A benchmark filter can leave out either half of a pair, and then no ratio is printed for
        // that codec.
        if (ours != reporter.times.end() && ref != reporter.times.end() && ref->second > 0) {
            std::printf("%-6s ours %10.0f ns  ref %10.0f ns  ratio %.2f\n", codec, ours->second, ref->second,
                        ours->second / ref->second);
        }
    }
    benchmark::Shutdown();
    return 0;
}
