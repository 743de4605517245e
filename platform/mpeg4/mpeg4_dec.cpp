/*
 * Puts a handle interface over one decoder core. Create hands out an object only once its core
 * exists, QDX_Decoder passes each frame to that core, and Delete frees both together. GetRes
 * stands apart: it reads the header bytes alone and leaves the decoder's state as it was. Between
 * frames the caller steers the object through m_bSizeValid, which decides whether the next decode
 * starts from a reset core.
 */
#include "platform/mpeg4/mpeg4_dec.h"

#include <new>

#include "platform/mpeg4/vol_header.h"
#include "platform/vdec_common/frame_decoder_core.h"

using qdxvdec::CFrameDecoderCore;

CMPEG4Ipp5Dec::CMPEG4Ipp5Dec() : m_pCore(new (std::nothrow) CFrameDecoderCore(CFrameDecoderCore::Codec::Mpeg4)) {}

// Defined here, where CFrameDecoderCore is a complete type, since unique_ptr cannot delete the
// type the header only declares.
CMPEG4Ipp5Dec::~CMPEG4Ipp5Dec() = default;

int CMPEG4Ipp5Dec::Create(CMPEG4Ipp5Dec** phDecoder) {
    if (phDecoder == nullptr) return QDX_DEC_ERR_ARGUMENT;
    if (*phDecoder != nullptr) return QDX_DEC_OK;
    CMPEG4Ipp5Dec* p = new (std::nothrow) CMPEG4Ipp5Dec();
    if (p == nullptr) return QDX_DEC_ERR_OPEN;
    // A constructor cannot return an error, so a failed core allocation shows up here, before the
    // caller's handle is set.
    if (!p->m_pCore) {
        delete p;
        return QDX_DEC_ERR_OPEN;
    }
    *phDecoder = p;
    return QDX_DEC_OK;
}

int CMPEG4Ipp5Dec::Delete(CMPEG4Ipp5Dec** phDecoder) {
    if (phDecoder == nullptr) return QDX_DEC_ERR_ARGUMENT;
    delete *phDecoder;  // the handle owned the object
    *phDecoder = nullptr;
    return QDX_DEC_OK;
}

int CMPEG4Ipp5Dec::GetRes(const BYTE* pData, DWORD dwLen, WORD* pwWidth, WORD* pwHeight) {
    if (pData == nullptr || pwWidth == nullptr || pwHeight == nullptr) return QDX_DEC_ERR_ARGUMENT;
    return qdxvdec::ReadVolPictureSize(pData, dwLen, pwWidth, pwHeight) ? QDX_DEC_OK : QDX_DEC_ERR_DATA;
}

int CMPEG4Ipp5Dec::QDX_Decoder(int colorSpace, const BYTE* pData, DWORD dwLen, BYTE* pOut, WORD* pwWidth,
                               WORD* pwHeight, BYTE bFlags, DWORD dwOutCapacity) {
    try {
        // If Reset throws, the flag stays 0 and the next call resets again; a decode that fails
        // later does not cause another reset.
        if (m_bSizeValid == 0) {
            m_pCore->Reset();
            m_bSizeValid = 1;
        }
        return m_pCore->DecodeFrame(colorSpace, pData, dwLen, pOut, pwWidth, pwHeight, bFlags, dwOutCapacity);
    } catch (...) {
        // Only an allocation can throw here; the caller sees an error number, never an exception.
        return QDX_DEC_ERR_OPEN;
    }
}
