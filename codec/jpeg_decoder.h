// The JPEG picture path: a JPEG frame decoded by the sibling JPEG library straight into the
// video pin's sample buffer, then, by the pin's output selector, turned by 180 degrees (3-byte
// pictures) or post-filtered and converted to 4-byte pixels (planar pictures).
#pragma once

#include <cstdint>

#include "picture/pic_types.h"
#include "platform/win_types.h"

// The video pin's sample buffer: 720 x 576 pixels of 4 bytes.
constexpr DWORD kJpegOutputBytes = 720 * 576 * 4;

class CJpegDecoder {
public:
    CJpegDecoder() = default;
    virtual ~CJpegDecoder() = default;

    // Decoding one frame.
    // dwSelector picks the library colour code (0: 3-byte B, G, R rows, bottom-up; 1: planar,
    // post-filtered, converted to B, G, R, 0 rows, bottom-up; 2..9 planar only). bFlags: bit 0 row
    // filter, bit 1 deblocking (planar codes only), bit 3 turn by 180 degrees (3-byte code only).
    // pwWidth/pwHeight receive the picture's size once its header is read. dwOutSize is what pOut
    // holds: a picture that would not fit is refused (0) before anything is written. Returns 1
    // when decoded, 0 when the library failed or the picture does not fit.
    int DecodeJpegFrame(DWORD dwSelector, const BYTE* pData, DWORD dwLength, BYTE* pOut, WORD* pwWidth, WORD* pwHeight,
                        BYTE bFlags, DWORD dwOutSize = kJpegOutputBytes);
};

// The steps of the path, free so they can be tested with no pin.

// Decodes with the library's colour code into pOut. The size outputs stay written once the
// header is read, whatever follows. dwOutPixelBytes: bytes per pixel the caller will write into
// pOut after the decode; the picture must fit dwOutSize for that and for the library's own output.
int ReadJpegImage(DWORD dwColour, const BYTE* pData, DWORD dwLength, BYTE* pOut, WORD* pwWidth, WORD* pwHeight,
                  DWORD dwOutSize, DWORD dwOutPixelBytes);

// The edge filters DeblockPicture calls; tests put spies in their place.
struct DeblockEdgeFunctions {
    PicStatus (*pfnHorizontal)(uint8_t*, int32_t, int32_t, int32_t, int32_t);
    PicStatus (*pfnVertical)(uint8_t*, int32_t, int32_t, int32_t, int32_t);
};

// Filters every interior block edge of the whole 16 x 16 macroblocks of a planar picture (layout
// 4: 4:2:0 planes as the library lays them out; 7: chroma filtered at luma steps; other codes:
// luma only). Stops at the first non-zero status and returns it.
PicStatus DeblockPicture(int32_t nLayout, BYTE* pPicture, int32_t nWidth, int32_t nHeight, BYTE bQP, BYTE bThr1,
                         BYTE bThr2);
PicStatus DeblockPictureWith(const DeblockEdgeFunctions& edges, int32_t nLayout, BYTE* pPicture, int32_t nWidth,
                             int32_t nHeight, BYTE bQP, BYTE bThr1, BYTE bThr2);

// Rebuilds the odd rows that lie between two even rows where the three rows comb (interlace).
// The selector is not read.
void DeinterlacePicture(int32_t nSelector, BYTE* pPlane, WORD wStep, DWORD dwRowBytes, int32_t nRows);

// Converts a planar picture in the library's layout (format 1: to B, G, R, 0; 0: to B, G, R;
// 6: 4:4:4 to B, G, R; 7: 4:1:1 to B, G, R; others: nothing). A negative height reads the picture
// bottom-up, so the destination's first row is the picture's last. Returns the conversion's status.
PicStatus ConvertPictureToRgb(int32_t nFormat, const BYTE* pSrc, BYTE* pDst, int32_t nWidth, int32_t nHeight);
