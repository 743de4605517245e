#include "platform/vdec_common/av_frame_decoder.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "platform/vdec_common/vdec_types.h"

namespace qdxvdec {

namespace {

// A recorder's pictures are at most a few megapixels; a coded header that claims more is refused
// before libavcodec allocates reference pictures for it.
constexpr int64_t kMaxDecodePixels = 4096 * 2304;

}  // namespace

void CAvFrameDecoder::ContextFree::operator()(AVCodecContext* p) const {
    avcodec_free_context(&p);
}
void CAvFrameDecoder::FrameFree::operator()(AVFrame* p) const {
    av_frame_free(&p);
}
void CAvFrameDecoder::PacketFree::operator()(AVPacket* p) const {
    av_packet_free(&p);
}

CAvFrameDecoder::CAvFrameDecoder(int codecId) : m_nCodecId(codecId) {}

CAvFrameDecoder::~CAvFrameDecoder() = default;

void CAvFrameDecoder::Reset() {
    m_pCtx.reset();
    if (m_pFrame) av_frame_unref(m_pFrame.get());
    m_bNeedKey = true;
}

bool CAvFrameDecoder::Open() {
    const AVCodec* codec = avcodec_find_decoder(static_cast<AVCodecID>(m_nCodecId));
    if (codec == nullptr) return false;
    std::unique_ptr<AVCodecContext, ContextFree> ctx(avcodec_alloc_context3(codec));
    if (!ctx) return false;
    // The pin shows each frame as it takes it: frame threads would hold pictures back, and so
    // would a decoder waiting for reordering that these streams (no B-frames) never need.
    ctx->thread_count = 1;
    ctx->thread_type = 0;
    ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
    // The picture is the size the stream's header gives, cropped on every side; without this
    // libavcodec keeps up to a few columns of a left crop to keep its planes aligned.
    ctx->flags |= AV_CODEC_FLAG_UNALIGNED;
    ctx->max_pixels = kMaxDecodePixels;
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return false;
    if (!m_pFrame) m_pFrame.reset(av_frame_alloc());
    if (!m_pSpare) m_pSpare.reset(av_frame_alloc());
    if (!m_pPacket) m_pPacket.reset(av_packet_alloc());
    if (!m_pFrame || !m_pSpare || !m_pPacket) return false;
    m_pCtx = std::move(ctx);
    m_bNeedKey = true;
    return true;
}

int CAvFrameDecoder::Decode(const BYTE* pData, DWORD dwLen, const AVFrame** ppFrame) {
    *ppFrame = nullptr;
    if (!m_pCtx && !Open()) return QDX_DEC_ERR_OPEN;
    av_frame_unref(m_pFrame.get());

    // The packet gets its own copy with libavcodec's zero padding behind it: a caller's buffer
    // need not have any bytes behind the frame.
    av_packet_unref(m_pPacket.get());
    if (dwLen > static_cast<DWORD>(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE) ||
        av_new_packet(m_pPacket.get(), static_cast<int>(dwLen)) < 0) {
        return QDX_DEC_ERR_OPEN;
    }
    std::memcpy(m_pPacket->data, pData, dwLen);

    int ret = avcodec_send_packet(m_pCtx.get(), m_pPacket.get());
    av_packet_unref(m_pPacket.get());
    if (ret < 0) {
        m_bNeedKey = true;
        return QDX_DEC_ERR_DATA;
    }

    // One frame in gives at most one picture; should the decoder ever hand out two, the later
    // one is the picture of this frame.
    bool bGot = false;
    while ((ret = avcodec_receive_frame(m_pCtx.get(), m_pSpare.get())) >= 0) {
        av_frame_unref(m_pFrame.get());
        av_frame_move_ref(m_pFrame.get(), m_pSpare.get());
        bGot = true;
    }
    if (ret != AVERROR(EAGAIN) && ret != AVERROR_EOF) {
        m_bNeedKey = true;
        return QDX_DEC_ERR_DATA;
    }
    if (!bGot) return m_bNeedKey ? QDX_DEC_ERR_WAIT_KEY : QDX_DEC_ERR_NO_PICTURE;

    const AVFrame* f = m_pFrame.get();
    // A concealed picture is not the recorded one, and every predicted picture built on it
    // inherits the damage: report the error and wait for the next key frame.
    if (f->decode_error_flags != 0 || (f->flags & AV_FRAME_FLAG_CORRUPT) != 0) {
        m_bNeedKey = true;
        return QDX_DEC_ERR_DATA;
    }
    if (m_bNeedKey) {
        // Some recorders send their H.264 key pictures as plain I pictures rather than IDR ones.
        if (!f->key_frame && f->pict_type != AV_PICTURE_TYPE_I) return QDX_DEC_ERR_WAIT_KEY;
        m_bNeedKey = false;
    }
    *ppFrame = f;
    return QDX_DEC_OK;
}

}  // namespace qdxvdec
