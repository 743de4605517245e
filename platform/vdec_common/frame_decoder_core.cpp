/*
 * Takes one coded frame through sound removal, decoding and conversion into the caller's buffer,
 * stopping at the first step that fails. The decoder keeps its state between calls, so frames must
 * arrive in stream order.
 */
#include "platform/vdec_common/frame_decoder_core.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "platform/vdec_common/device_audio_strip.h"
#include "platform/vdec_common/vdec_types.h"

namespace qdxvdec {

CFrameDecoderCore::CFrameDecoderCore(Codec codec)
    : m_codec(codec), m_decoder(codec == Codec::Mpeg4 ? AV_CODEC_ID_MPEG4 : AV_CODEC_ID_H264) {}

int CFrameDecoderCore::DecodeFrame(int colorSpace, const BYTE* pData, DWORD dwLen, BYTE* pOut, WORD* pwWidth,
                                   WORD* pwHeight, BYTE bFlags, DWORD dwCapacity) {
    if (pData == nullptr || dwLen == 0 || pOut == nullptr || pwWidth == nullptr || pwHeight == nullptr) {
        return QDX_DEC_ERR_ARGUMENT;
    }
    // A colour space with no size for even one pixel is refused before the decoder's state
    // changes.
    if (CPictureWriter::OutputSize(colorSpace, 1, 1) == 0) return QDX_DEC_ERR_ARGUMENT;

    const bool bStripped = m_codec == Codec::Mpeg4 ? StripMpeg4DeviceAudio(pData, dwLen, m_stripped)
                                                   : StripH264DeviceAudio(pData, dwLen, m_stripped);
    // Otherwise m_stripped may still hold an earlier frame.
    if (bStripped) {
        // The frame was all sound; the decoder is not called.
        if (m_stripped.empty()) return QDX_DEC_ERR_NO_PICTURE;
        pData = m_stripped.data();
        dwLen = static_cast<DWORD>(m_stripped.size());
    }

    const AVFrame* pFrame = nullptr;
    int ret = m_decoder.Decode(pData, dwLen, &pFrame);
    if (ret != QDX_DEC_OK) return ret;
    ret = m_writer.Write(pFrame, colorSpace, bFlags, pOut, dwCapacity);
    // The decoder has already taken this frame; width and height stay unwritten.
    if (ret != QDX_DEC_OK) return ret;
    *pwWidth = static_cast<WORD>(pFrame->width);
    *pwHeight = static_cast<WORD>(pFrame->height);
    return QDX_DEC_OK;
}

}  // namespace qdxvdec
