// One libavcodec decoder context that turns one coded frame into one picture, with no delay.
// Shared by the MPEG-4 and H.264 decoder libraries; it knows nothing about output layouts.
#pragma once

#include <memory>

#include "platform/win_types.h"

extern "C" {
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
}

namespace qdxvdec {

class CAvFrameDecoder {
public:
    // codecId is an AVCodecID value (kept as int so this header needs no libavcodec header).
    explicit CAvFrameDecoder(int codecId);
    ~CAvFrameDecoder();
    CAvFrameDecoder(const CAvFrameDecoder&) = delete;
    CAvFrameDecoder& operator=(const CAvFrameDecoder&) = delete;

    // Decodes one whole frame. On QDX_DEC_OK *ppFrame is the picture, valid until the next call
    // or Reset; otherwise an error number of QDX_DEC_RESULT. Frames after a bad frame, and before
    // the first key frame, give QDX_DEC_ERR_WAIT_KEY until a key frame decodes cleanly.
    int Decode(const BYTE* pData, DWORD dwLen, const AVFrame** ppFrame);

    // Drops the context: the next frame opens a new one (a new picture size, a new file).
    void Reset();

private:
    struct ContextFree {
        void operator()(AVCodecContext* p) const;
    };
    struct FrameFree {
        void operator()(AVFrame* p) const;
    };
    struct PacketFree {
        void operator()(AVPacket* p) const;
    };

    bool Open();

    int m_nCodecId;                                       // AVCodecID of this decoder
    std::unique_ptr<AVCodecContext, ContextFree> m_pCtx;  // open context, null until the first frame
    std::unique_ptr<AVFrame, FrameFree> m_pFrame;         // the last picture handed out
    std::unique_ptr<AVFrame, FrameFree> m_pSpare;         // receives pictures before they are kept
    std::unique_ptr<AVPacket, PacketFree> m_pPacket;      // reused for every frame
    bool m_bNeedKey = true;                               // pictures are withheld until a clean key frame
};

}  // namespace qdxvdec
