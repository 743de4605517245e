/*
 * Scans a frame for device records and picture headers in one pass over its start codes, moving on
 * after a time record and stopping at audio or an object plane. The offset returned tells the
 * caller where the data goes on. Outputs are filled along the way, so a time may already be
 * written when the result is 0.
 */
#include "readers/mpeg4_user_data.h"

#include "readers/device_time.h"
#include "readers/mpeg4_info.h"
#include "readers/start_code.h"
#include "support/byte_order.h"

DWORD GetMpeg4UserDataInfo(const BYTE* pBuffer, DWORD dwLen, WORD* pwWidth, WORD* pwHeight, BYTE* pbFrameType,
                           DWORD* pdwAudioLen, BYTE* pbVideo, SYSTEMTIME* pTime, DWORD* pdwTimeMs) {
    if (pBuffer == nullptr || dwLen < 4 || pBuffer[0] != 0 || pBuffer[1] != 0 || pBuffer[2] != 1) return 0;
    const BYTE bHigh = pBuffer[3] >> 4;
    if (!(bHigh == 0xB || (bHigh == 0x0 && dwLen >= 1024))) return 0;
    // Stands for "no audio record" until one supplies its length, and stays so for a picture.
    if (pdwAudioLen != nullptr) *pdwAudioLen = 0xFFFFFFFFu;
    for (DWORD i = NextStartCode(pBuffer, dwLen, 3); i < dwLen;) {
        const BYTE bId = pBuffer[i];
        if (bId == 0xB2) {
            // i + 1 is the tag.
            if (!Holds(dwLen, i + 1, 2)) return 0;
            const WORD wTag = GetShortFromBytePtr(pBuffer + i + 1);
            if (wTag == kUserDataTagTime) {
                if (!Holds(dwLen, i + 1, 10)) return 0;
                TakeLittleDeviceTime(pBuffer + i + 3, pTime, pdwTimeMs);
                // The identifier byte and the 10-byte record are stepped over, so field bytes that
                // happen to read 00 00 01 are not taken for a start code.
                i = NextStartCode(pBuffer, dwLen, i + 11);
                continue;
            }
            if (wTag == kUserDataTagAudio || wTag == kUserDataTagAudio2) {
                if (!Holds(dwLen, i + 1, 14)) return 0;
                if (pbVideo != nullptr) *pbVideo = 0;
                if (pdwAudioLen != nullptr) *pdwAudioLen = LittleLong(pBuffer + i + 3);
                TakeLittleDeviceTime(pBuffer + i + 7, pTime, pdwTimeMs);
                return i + 15;
            }
        } else if (bId == 0x00) {
            if (pwWidth != nullptr && pwHeight != nullptr) {
                Mpeg4SizeFromVideoObject(pBuffer + i - 3, dwLen - (i - 3), pwWidth, pwHeight);
            }
            // Unlike the other two results, this offset is that of the identifier byte itself, not
            // the one behind it.
            if (pbFrameType == nullptr) return i;
            i = NextStartCode(pBuffer, dwLen, i + 8);
            continue;
        } else if (bId == 0xB6) {
            if (i + 1 >= dwLen) return 0;
            if (pbFrameType != nullptr) *pbFrameType = static_cast<BYTE>((pBuffer[i + 1] >> 6) + 1);
            if (pbVideo != nullptr) *pbVideo = 1;
            return i + 1;
        }
        i = NextStartCode(pBuffer, dwLen, i + 1);
    }
    return 0;
}
