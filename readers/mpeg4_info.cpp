/*
 * Probes one MPEG-4 frame by hopping between start codes, with i on the identifier byte behind
 * each 00 00 01, and uses a short-lived decoder handle to read the picture size on the way to the
 * first object plane.
 */
#include "readers/mpeg4_info.h"

#include "platform/mpeg4/mpeg4_dec.h"
#include "readers/start_code.h"

int Mpeg4SizeFromVideoObject(const BYTE* pVideoObject, DWORD dwLen, WORD* pwWidth, WORD* pwHeight) {
    CMPEG4Ipp5Dec* hDecoder = nullptr;
    if (CMPEG4Ipp5Dec::Create(&hDecoder) != QDX_DEC_OK || hDecoder == nullptr) return 0;
    const int nResult = hDecoder->GetRes(pVideoObject, dwLen, pwWidth, pwHeight);
    CMPEG4Ipp5Dec::Delete(&hDecoder);
    return nResult == QDX_DEC_OK ? 1 : 0;
}

int QDX_GetMP4Info(const BYTE* pBuffer, DWORD dwLen, WORD* pwWidth, WORD* pwHeight, BYTE* pbFrameType, BYTE* pbVideo) {
    if (pBuffer == nullptr || dwLen < 4 || pBuffer[0] != 0 || pBuffer[1] != 0 || pBuffer[2] != 1) return 0;
    const BYTE bHigh = pBuffer[3] >> 4;
    if (!((bHigh == 0x0 && dwLen > 4) || bHigh == 0xB)) return 0;
    for (DWORD i = NextStartCode(pBuffer, dwLen, 3); i < dwLen;) {
        const BYTE bId = pBuffer[i];
        if (bId == 0x00) {
            if (pwWidth != nullptr && pwHeight != nullptr) {
                // i - 3 steps back to the 00 00 01 prefix. The result is ignored, so a failed size
                // read does not stop the search for the frame type.
                Mpeg4SizeFromVideoObject(pBuffer + i - 3, dwLen - (i - 3), pwWidth, pwHeight);
            }
            if (pbFrameType == nullptr) return 1;
            i = NextStartCode(pBuffer, dwLen, i + 8);
            continue;
        }
        if (bId == 0xB6) {
            if (i + 1 >= dwLen) return 0;
            // The coding type is the top two bits: 0x40 gives 1, stored as 2 (predicted).
            if (pbFrameType != nullptr) *pbFrameType = static_cast<BYTE>((pBuffer[i + 1] >> 6) + 1);
            if (pbVideo != nullptr) *pbVideo = 1;
            return 1;
        }
        i = NextStartCode(pBuffer, dwLen, i + 1);
    }
    return 0;
}
