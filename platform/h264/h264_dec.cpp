#include "platform/h264/h264_dec.h"

#include <new>

#include "platform/h264/sps_header.h"
#include "platform/vdec_common/frame_decoder_core.h"

using qdxvdec::CFrameDecoderCore;

CH264Ipp5Dec::CH264Ipp5Dec() : m_pCore(new (std::nothrow) CFrameDecoderCore(CFrameDecoderCore::Codec::H264)) {}

CH264Ipp5Dec::~CH264Ipp5Dec() = default;

int CH264Ipp5Dec::Create(CH264Ipp5Dec** phDecoder) {
    if (phDecoder == nullptr) return QDX_DEC_ERR_ARGUMENT;
    if (*phDecoder != nullptr) return QDX_DEC_OK;
    CH264Ipp5Dec* p = new (std::nothrow) CH264Ipp5Dec();
    if (p == nullptr) return QDX_DEC_ERR_OPEN;
    if (!p->m_pCore) {
        delete p;
        return QDX_DEC_ERR_OPEN;
    }
    *phDecoder = p;
    return QDX_DEC_OK;
}

int CH264Ipp5Dec::Delete(CH264Ipp5Dec** phDecoder) {
    if (phDecoder == nullptr) return QDX_DEC_ERR_ARGUMENT;
    delete *phDecoder;  // the handle owned the object
    *phDecoder = nullptr;
    return QDX_DEC_OK;
}

int CH264Ipp5Dec::GetInfo(const BYTE* pData, DWORD dwLen, WORD* pwWidth, WORD* pwHeight, void* /*pReserved*/) {
    if (pData == nullptr || pwWidth == nullptr || pwHeight == nullptr) return QDX_DEC_ERR_ARGUMENT;
    try {
        WORD w = 0;
        WORD h = 0;
        if (qdxvdec::ReadSpsPictureSize(pData, dwLen, &w, &h)) {
            m_wInfoWidth = w;
            m_wInfoHeight = h;
        } else if (m_wInfoWidth == 0) {
            return QDX_DEC_ERR_DATA;
        }
        *pwWidth = m_wInfoWidth;
        *pwHeight = m_wInfoHeight;
        return QDX_DEC_OK;
    } catch (...) {
        return QDX_DEC_ERR_OPEN;
    }
}

int CH264Ipp5Dec::QDX_Decoder(int colorSpace, const BYTE* pData, DWORD dwLen, BYTE* pOut, WORD* pwWidth, WORD* pwHeight,
                              BYTE bFlags, DWORD dwOutCapacity) {
    try {
        return m_pCore->DecodeFrame(colorSpace, pData, dwLen, pOut, pwWidth, pwHeight, bFlags, dwOutCapacity);
    } catch (...) {
        // Only an allocation can throw here; the caller sees an error number, never an exception.
        return QDX_DEC_ERR_OPEN;
    }
}
