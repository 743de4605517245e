/*
 * Decodes one mono 8 kHz packet with FFmpeg into 16-bit samples, a reference to compare another
 * decoder's output with.
 */
#include "tests/filter/audio_ffmpeg_ref.h"

#include <gtest/gtest.h>

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

namespace audio_ref {

std::vector<int16_t> FfmpegDecode(FfCodec codec, const std::vector<uint8_t>& packet, int nBitsPerCodedSample) {
    const AVCodecID id = codec == FfCodec::ImaIss  ? AV_CODEC_ID_ADPCM_IMA_ISS
                         : codec == FfCodec::MuLaw ? AV_CODEC_ID_PCM_MULAW
                                                   : AV_CODEC_ID_ADPCM_G726LE;
    std::vector<int16_t> out;
    const AVCodec* pCodec = avcodec_find_decoder(id);
    EXPECT_NE(pCodec, nullptr);
    if (pCodec == nullptr) {
        return out;
    }
    AVCodecContext* pCtx = avcodec_alloc_context3(pCodec);
    av_channel_layout_default(&pCtx->ch_layout, 1);
    pCtx->sample_rate = 8000;
    // Must be set before avcodec_open2, because the G.726 decoder takes its code size from it at
    // init: 2 bits at 8000 samples/s is 16 kbit/s.
    pCtx->bits_per_coded_sample = nBitsPerCodedSample;
    AVPacket* pPkt = av_packet_alloc();
    AVFrame* pFrame = av_frame_alloc();
    EXPECT_EQ(avcodec_open2(pCtx, pCodec, nullptr), 0);
    EXPECT_EQ(av_new_packet(pPkt, static_cast<int>(packet.size())), 0);
    // The packet is copied because decoders may read past its end, and av_new_packet adds the
    // padding that the vector lacks.
    std::memcpy(pPkt->data, packet.data(), packet.size());
    EXPECT_EQ(avcodec_send_packet(pCtx, pPkt), 0);
    // One packet can yield several frames; the loop stops at the first nonzero result, whether
    // more input is wanted or decoding failed.
    while (avcodec_receive_frame(pCtx, pFrame) == 0) {
        EXPECT_TRUE(pFrame->format == AV_SAMPLE_FMT_S16 || pFrame->format == AV_SAMPLE_FMT_S16P);
        // With one channel, planar and interleaved samples have the same layout, so data[0] serves
        // both formats.
        const auto* p = reinterpret_cast<const int16_t*>(pFrame->data[0]);
        out.insert(out.end(), p, p + pFrame->nb_samples);
    }
    av_frame_free(&pFrame);
    av_packet_free(&pPkt);
    avcodec_free_context(&pCtx);
    return out;
}

}  // namespace audio_ref
