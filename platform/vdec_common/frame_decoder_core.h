// What `QDX_Decoder` of both decoder classes does: check the arguments, take the recorder's
// sound records out, decode one frame, write the picture and its size.
#pragma once

#include <vector>

#include "platform/vdec_common/av_frame_decoder.h"
#include "platform/vdec_common/picture_writer.h"
#include "platform/win_types.h"

namespace qdxvdec {

class CFrameDecoderCore {
public:
    enum class Codec { Mpeg4, H264 };
    explicit CFrameDecoderCore(Codec codec);

    // QDX_DEC_OK with the picture in pOut and its size in *pwWidth / *pwHeight, else an error
    // number with the size outputs untouched. Nothing is written past dwCapacity bytes of pOut.
    int DecodeFrame(int colorSpace, const BYTE* pData, DWORD dwLen, BYTE* pOut, WORD* pwWidth, WORD* pwHeight,
                    BYTE bFlags, DWORD dwCapacity);

    // Starts over with a new decoder context (new picture size or new file).
    void Reset() { m_decoder.Reset(); }

private:
    Codec m_codec;
    CAvFrameDecoder m_decoder;
    CPictureWriter m_writer;
    std::vector<BYTE> m_stripped;  // the frame less its sound records, when it had any
};

}  // namespace qdxvdec
