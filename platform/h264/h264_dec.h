// libQDX_H264.so: the H.264 decoder class the video pins and the stream probes call.
// One object is one decoder that serves frame after frame of one stream.
#pragma once

#include <memory>

#include "platform/vdec_common/vdec_types.h"
#include "platform/win_types.h"

namespace qdxvdec {
class CFrameDecoderCore;
}

class QDX_VDEC_API CH264Ipp5Dec {
public:
    // Life: Create makes an object into a null handle and leaves a set one alone; Delete destroys
    // it and nulls the handle (a null handle is fine). Both return 1, or an error number.
    static int Create(CH264Ipp5Dec** phDecoder);
    static int Delete(CH264Ipp5Dec** phDecoder);

    // Size probe: the picture size from the first sequence parameter set in the bytes. Bytes
    // without one (a slice alone) get the size of the last parameter set this object read.
    // pReserved is not used (callers pass null). 1 with the size written, else an error number.
    int GetInfo(const BYTE* pData, DWORD dwLen, WORD* pwWidth, WORD* pwHeight, void* pReserved);

    // Decodes one frame (Annex B, behind its private header) into pOut in the colour space asked
    // (_COLOR_SPACE) and writes the picture's size. 1 on success, else a QDX_DEC_RESULT error
    // number, with the size left as it was. Nothing is written past dwOutCapacity bytes of pOut.
    int QDX_Decoder(int colorSpace, const BYTE* pData, DWORD dwLen, BYTE* pOut, WORD* pwWidth, WORD* pwHeight,
                    BYTE bFlags, DWORD dwOutCapacity = QDX_DEC_DEFAULT_CAPACITY);

    ~CH264Ipp5Dec();
    CH264Ipp5Dec(const CH264Ipp5Dec&) = delete;
    CH264Ipp5Dec& operator=(const CH264Ipp5Dec&) = delete;

private:
    CH264Ipp5Dec();

    std::unique_ptr<qdxvdec::CFrameDecoderCore> m_pCore;  // null when it could not be made
    WORD m_wInfoWidth = 0;  // size from the last parameter set GetInfo read (0 before any)
    WORD m_wInfoHeight = 0;
};
