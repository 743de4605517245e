// libQDX_MPEG4.so: the MPEG-4 Visual decoder class the video pins and the stream probes call.
// One object is one decoder that serves frame after frame of one stream.
#pragma once

#include <memory>

#include "platform/vdec_common/vdec_types.h"
#include "platform/win_types.h"

namespace qdxvdec {
class CFrameDecoderCore;
}

class QDX_VDEC_API CMPEG4Ipp5Dec {
public:
    // Life: Create makes an object into a null handle and leaves a set one alone; Delete destroys
    // it and nulls the handle (a null handle is fine). Both return 1, or an error number.
    static int Create(CMPEG4Ipp5Dec** phDecoder);
    static int Delete(CMPEG4Ipp5Dec** phDecoder);

    // Size probe: the picture size from the first video object layer header in the bytes
    // (which start at a video object start code). 1 with the size written, else an error number.
    int GetRes(const BYTE* pData, DWORD dwLen, WORD* pwWidth, WORD* pwHeight);

    // Decodes one frame (the bytes behind its private header) into pOut in the colour space asked
    // (_COLOR_SPACE) and writes the picture's size. 1 on success, else a QDX_DEC_RESULT error
    // number, with the size left as it was. Nothing is written past dwOutCapacity bytes of pOut.
    // m_bSizeValid 0 makes a fresh decoder first.
    int QDX_Decoder(int colorSpace, const BYTE* pData, DWORD dwLen, BYTE* pOut, WORD* pwWidth, WORD* pwHeight,
                    BYTE bFlags, DWORD dwOutCapacity = QDX_DEC_DEFAULT_CAPACITY);

    ~CMPEG4Ipp5Dec();
    CMPEG4Ipp5Dec(const CMPEG4Ipp5Dec&) = delete;
    CMPEG4Ipp5Dec& operator=(const CMPEG4Ipp5Dec&) = delete;

    // Written by the video pin before each frame.
    BYTE m_bVariant = 0;     // 0 for codec byte 1, 1 for codec byte 4; both decode alike
    BYTE m_bSizeValid = 0;   // 0: the picture size changed, start a fresh decoder; set to 1 once done
    WORD m_wWidth = 0;       // the slot's width in; the pin passes its address as the width out
    WORD m_wHeight = 0;      // the slot's height in; the pin passes its address as the height out
    WORD m_wPrevWidth = 0;   // the width of the frame before, kept by the pin
    WORD m_wPrevHeight = 0;  // the height of the frame before, kept by the pin

private:
    CMPEG4Ipp5Dec();

    std::unique_ptr<qdxvdec::CFrameDecoderCore> m_pCore;  // null when it could not be made
};
