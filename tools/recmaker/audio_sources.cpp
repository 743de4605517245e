/*
 * Produces coded audio frames from the synthetic tone sweep, with a hand-written coder for ADPCM
 * and 8-bit PCM and libavcodec for mu-law and G.726. MakeToneAudio picks the class, and the caller
 * then pulls frames one at a time through Next. Both classes keep a running sample position, so
 * the tone goes on without a break from frame to frame, and the coder state runs on with it. A
 * source therefore serves one recording from its start and cannot be rewound.
 */
#include <cstdlib>
#include <cstring>

#include "tools/recmaker/media_sources.h"
#include "tools/recmaker/synthetic.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

namespace {
// The IMA ADPCM step sizes and index changes.
constexpr int16_t kStep[89] = {7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,   21,    23,
                               25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,   73,    80,
                               88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,  253,   279,
                               307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,  876,   963,
                               1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749, 3024,  3327,
                               3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493, 10442, 11487,
                               12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
// Indexed by the 3-bit magnitude without its sign: small codes shrink the step slowly, large ones
// make it grow quickly.
constexpr int8_t kIndexChange[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

constexpr int kAdpcmSamples = 512;  // 256 code bytes behind the prefix
constexpr int kFrameSamples = 320;  // 40 ms

// ADPCM frames cover 512 samples, or 64 ms at 8,000 Hz, against 40 ms for the PCM ones, so callers
// must advance their clock by SamplesPerFrame and not by a fixed time.
class PlainAudio : public AudioSource {
public:
    explicit PlainAudio(AudioKind e) : m_e(e) {}
    int SamplesPerFrame() const override { return m_e == AudioKind::kAdpcm ? kAdpcmSamples : kFrameSamples; }
    bool Next(std::vector<uint8_t>* pOut) override {
        std::vector<int16_t> pcm(SamplesPerFrame());
        MakeToneSweep(m_nSample, SamplesPerFrame(), pcm.data());
        m_nSample += SamplesPerFrame();
        if (m_e == AudioKind::kAdpcm) {
            // The index and predictor members are updated in place, which makes the next frame
            // start where this one ended.
            EncodeAdpcmFrame(pcm.data(), SamplesPerFrame(), &m_nIndex, &m_nPredictor, pOut);
        } else {
            pOut->resize(pcm.size());
            // Scales 16-bit samples to unsigned bytes centred on 128: -32768 becomes 0, 0 becomes
            // 128 and 32767 becomes 255.
            for (size_t i = 0; i < pcm.size(); ++i) (*pOut)[i] = static_cast<uint8_t>(128 + pcm[i] / 256);
        }
        return true;
    }

private:
    AudioKind m_e;
    int64_t m_nSample = 0;
    int m_nIndex = 0;
    int m_nPredictor = 0;
};

// mu-law and G.726 through libavcodec's encoders.
class AvAudio : public AudioSource {
public:
    ~AvAudio() override {
        // These free functions accept a pointer that is still null, so an object whose Open
        // stopped half way is destroyed the same way.
        av_frame_free(&m_pFrame);
        av_packet_free(&m_pPacket);
        avcodec_free_context(&m_pCtx);
    }
    bool Open(AudioKind e, std::string* pError) {
        // G.726 is packed with the first code in the low bits, as the decoders unpack it.
        const char* szName = e == AudioKind::kMulaw ? "pcm_mulaw" : "g726le";
        const AVCodec* pCodec = avcodec_find_encoder_by_name(szName);
        if (!pCodec) {
            *pError = std::string("libavcodec has no ") + szName + " encoder";
            return false;
        }
        m_pCtx = avcodec_alloc_context3(pCodec);
        m_pCtx->sample_rate = 8000;
        m_pCtx->sample_fmt = AV_SAMPLE_FMT_S16;
        av_channel_layout_default(&m_pCtx->ch_layout, 1);
        // 24,000 bits a second at 8,000 samples a second selects 3-bit codes, which the frame size
        // below counts on.
        if (e == AudioKind::kG726) m_pCtx->bit_rate = 24000;
        if (avcodec_open2(m_pCtx, pCodec, nullptr) < 0) {
            *pError = std::string("cannot open the ") + szName + " encoder";
            return false;
        }
        // The G.726 encoder takes blocks of its own size; its output is cut into 40 ms frames on
        // whole 3-byte groups, and the coder state runs on from frame to frame as in the decoder.
        m_nSamples = m_pCtx->frame_size > 0 ? m_pCtx->frame_size : kFrameSamples;
        // For G.726, 320 samples of 3 bits are 960 bits, or 120 bytes; mu-law uses one byte a
        // sample, so 320.
        m_nFrameBytes = e == AudioKind::kG726 ? kFrameSamples * 3 / 8 : kFrameSamples;
        m_pFrame = av_frame_alloc();
        m_pPacket = av_packet_alloc();
        m_pFrame->format = AV_SAMPLE_FMT_S16;
        m_pFrame->nb_samples = m_nSamples;
        m_pFrame->sample_rate = 8000;
        av_channel_layout_default(&m_pFrame->ch_layout, 1);
        if (av_frame_get_buffer(m_pFrame, 0) < 0) {
            *pError = "out of memory";
            return false;
        }
        return true;
    }
    int SamplesPerFrame() const override { return kFrameSamples; }
    bool Next(std::vector<uint8_t>* pOut) override {
        // Encoder blocks and output frames need not have the same length. The queue collects
        // packets until one frame is there, and what is left over opens the next frame.
        while (m_fifo.size() < m_nFrameBytes) {
            // The encoder may still hold a reference to the buffer sent before, so it must be made
            // writable before new samples go in.
            if (av_frame_make_writable(m_pFrame) < 0) return false;
            MakeToneSweep(m_nSample, m_nSamples, reinterpret_cast<int16_t*>(m_pFrame->data[0]));
            m_pFrame->pts = m_nSample;
            m_nSample += m_nSamples;
            if (avcodec_send_frame(m_pCtx, m_pFrame) < 0) return false;
            // Takes out what the encoder has ready; a non-zero result ends the loop, normally
            // because it wants more input.
            while (avcodec_receive_packet(m_pCtx, m_pPacket) == 0) {
                m_fifo.insert(m_fifo.end(), m_pPacket->data, m_pPacket->data + m_pPacket->size);
                av_packet_unref(m_pPacket);
            }
        }
        pOut->assign(m_fifo.begin(), m_fifo.begin() + m_nFrameBytes);
        m_fifo.erase(m_fifo.begin(), m_fifo.begin() + m_nFrameBytes);
        return true;
    }

private:
    AVCodecContext* m_pCtx = nullptr;
    AVFrame* m_pFrame = nullptr;
    AVPacket* m_pPacket = nullptr;
    int m_nSamples = kFrameSamples;
    size_t m_nFrameBytes = kFrameSamples;
    int64_t m_nSample = 0;
    std::vector<uint8_t> m_fifo;
};
}  // namespace

// The prefix is filled from the state before the first sample, so a decoder can begin at this
// frame without the earlier ones. With 512 samples the frame has 64 + 256 = 320 bytes; an odd
// count is rounded up and leaves the last high nibble 0.
void EncodeAdpcmFrame(const int16_t* pSamples, int nCount, int* pnIndex, int* pnPredictor, std::vector<uint8_t>* pOut) {
    pOut->assign(64 + (nCount + 1) / 2, 0);
    (*pOut)[60] = static_cast<uint8_t>(*pnPredictor & 0xFF);
    (*pOut)[61] = static_cast<uint8_t>((*pnPredictor >> 8) & 0xFF);
    (*pOut)[62] = static_cast<uint8_t>(*pnIndex);
    int index = *pnIndex, predictor = *pnPredictor;
    // Worked example with index 0 (step 7), predictor 0 and sample 20: magnitude 7 gives 15 x 7 /
    // 8 = 13, the nearest reachable value, so the code is 7, the predictor becomes 13 and the
    // index 8. The next sample then uses step 16 and catches up faster.
    for (int i = 0; i < nCount; ++i) {
        const int step = kStep[index];
        const int diff = pSamples[i] - predictor;
        const int sign = diff < 0 ? 8 : 0;
        const int target = std::abs(diff);
        // The decoder adds ((2m + 1) x step) / 8: take the magnitude that lands nearest.
        int best = 0, bestErr = 1 << 30;
        for (int m = 0; m < 8; ++m) {
            int err = std::abs(((2 * m + 1) * step) / 8 - target);
            // A strict comparison keeps the smaller magnitude when two are equally near.
            if (err < bestErr) {
                bestErr = err;
                best = m;
            }
        }
        const int code = sign | best;
        // Repeats the decoder's integer division on the chosen code. Following the true sample
        // instead would let the rounding errors pile up on the decoding side.
        const int d = ((2 * best + 1) * step) / 8;
        predictor += sign ? -d : d;
        predictor = predictor < -32768 ? -32768 : predictor > 32767 ? 32767 : predictor;
        index += kIndexChange[best];
        // Keeps the index within the 89 entries of kStep for the next round.
        index = index < 0 ? 0 : index > 88 ? 88 : index;
        uint8_t& b = (*pOut)[64 + i / 2];
        // The buffer starts zeroed, so both nibbles can be OR-ed in; even samples take the low
        // one.
        b |= (i & 1) ? static_cast<uint8_t>(code << 4) : static_cast<uint8_t>(code);
    }
    *pnIndex = index;
    *pnPredictor = predictor;
}

// Expects a kind other than kNone, since whatever is neither ADPCM, PCM nor mu-law is opened as
// G.726. Null comes back with the reason in *pError when Open fails.
std::unique_ptr<AudioSource> MakeToneAudio(AudioKind e, std::string* pError) {
    if (e == AudioKind::kAdpcm || e == AudioKind::kPcm8) return std::make_unique<PlainAudio>(e);
    auto p = std::make_unique<AvAudio>();
    if (!p->Open(e, pError)) return nullptr;
    return p;
}
