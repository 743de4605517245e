/*
 * Wraps libavcodec so that tests can decode a packet to 16-bit mono samples. The constructor opens
 * a decoder, Decode sends it one packet and drains the frames it yields, and the destructor frees
 * everything. FfmpegDecode does all this for a single packet, so it starts from fresh coder state
 * each time.
 */
#include "tests/codec/audio_ffmpeg_ref.h"

#include <gtest/gtest.h>

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

namespace audio_ref {

// Keeps the FFmpeg types out of the header. The three objects are owned here and reused for each
// packet.
struct FfmpegStream::Impl {
    AVCodecContext* pCtx = nullptr;
    AVPacket* pPkt = nullptr;
    AVFrame* pFrame = nullptr;
};

FfmpegStream::FfmpegStream(FfCodec codec, int nBitsPerCodedSample) : m_pImpl(new Impl) {
    const AVCodecID id = codec == FfCodec::ImaIss  ? AV_CODEC_ID_ADPCM_IMA_ISS
                         : codec == FfCodec::MuLaw ? AV_CODEC_ID_PCM_MULAW
                                                   : AV_CODEC_ID_ADPCM_G726LE;
    const AVCodec* pCodec = avcodec_find_decoder(id);
    // EXPECT is used because gtest's ASSERT macros return from the function, which a constructor
    // does not allow.
    EXPECT_NE(pCodec, nullptr);
    m_pImpl->pCtx = avcodec_alloc_context3(pCodec);
    // Raw codec packets carry no stream header, so the format must be set before avcodec_open2.
    av_channel_layout_default(&m_pImpl->pCtx->ch_layout, 1);
    m_pImpl->pCtx->sample_rate = 8000;
    m_pImpl->pCtx->bits_per_coded_sample = nBitsPerCodedSample;
    m_pImpl->pPkt = av_packet_alloc();
    m_pImpl->pFrame = av_frame_alloc();
    EXPECT_EQ(avcodec_open2(m_pImpl->pCtx, pCodec, nullptr), 0);
}

FfmpegStream::~FfmpegStream() {
    av_frame_free(&m_pImpl->pFrame);
    av_packet_free(&m_pImpl->pPkt);
    avcodec_free_context(&m_pImpl->pCtx);
    delete m_pImpl;
}

std::vector<int16_t> FfmpegStream::Decode(const std::vector<uint8_t>& packet) {
    std::vector<int16_t> out;
    // Releases the previous payload first, since av_new_packet resets the packet's fields without
    // freeing it.
    av_packet_unref(m_pImpl->pPkt);
    EXPECT_EQ(av_new_packet(m_pImpl->pPkt, static_cast<int>(packet.size())), 0);
    std::memcpy(m_pImpl->pPkt->data, packet.data(), packet.size());
    EXPECT_EQ(avcodec_send_packet(m_pImpl->pCtx, m_pImpl->pPkt), 0);
    // Each receive releases the frame before, so the samples are copied out in the loop.
    while (avcodec_receive_frame(m_pImpl->pCtx, m_pImpl->pFrame) == 0) {
        // With one channel, planar and interleaved samples have the same layout, so data[0] serves
        // for both.
        EXPECT_TRUE(m_pImpl->pFrame->format == AV_SAMPLE_FMT_S16 || m_pImpl->pFrame->format == AV_SAMPLE_FMT_S16P);
        const auto* p = reinterpret_cast<const int16_t*>(m_pImpl->pFrame->data[0]);
        out.insert(out.end(), p, p + m_pImpl->pFrame->nb_samples);
    }
    return out;
}

std::vector<int16_t> FfmpegDecode(FfCodec codec, const std::vector<uint8_t>& packet, int nBitsPerCodedSample) {
    FfmpegStream stream(codec, nBitsPerCodedSample);
    return stream.Decode(packet);
}

}  // namespace audio_ref
