// Values shared by the MPEG-4 and H.264 decoder libraries: the output colour spaces a caller asks
// for and the error numbers `QDX_Decoder` returns in place of 1.
#pragma once

#include "platform/win_types.h"

// Output picture of `QDX_Decoder`. The video pin passes 0 or 1 only; the planar forms give the
// decoder's own samples untouched, for hosts and tests that convert themselves.
enum _COLOR_SPACE : int {
    QDX_CS_BGR24 = 0,  // 3 bytes a pixel in memory order B, G, R; last row first (bottom-up)
    QDX_CS_RGB32 = 1,  // 4 bytes a pixel in memory order R, G, B, 0; last row first (bottom-up)
    QDX_CS_I420 = 2,   // planar 4:2:0, Y then U (Cb) then V (Cr), top row first, no padding
    QDX_CS_YV12 = 3,   // planar 4:2:0, Y then V (Cr) then U (Cb), top row first, no padding
};

// Results of `QDX_Decoder` (1 is success; every other value is one of these).
enum QDX_DEC_RESULT : int {
    QDX_DEC_OK = 1,
    QDX_DEC_ERR_ARGUMENT = -1,    // null pointer, empty frame or unknown colour space
    QDX_DEC_ERR_OPEN = -2,        // the decoder could not be set up (memory, missing codec)
    QDX_DEC_ERR_DATA = -3,        // the frame could not be decoded (corrupt or truncated)
    QDX_DEC_ERR_NO_PICTURE = -4,  // the frame was taken but gave no picture
    QDX_DEC_ERR_WAIT_KEY = -5,    // a predicted frame before the first good key frame (or after a bad one)
    QDX_DEC_ERR_TOO_LARGE = -6,   // the picture does not fit the output buffer
    QDX_DEC_ERR_FORMAT = -7,      // the picture is not 8-bit 4:2:0
    QDX_DEC_ERR_CONVERT = -8,     // the colour conversion failed
};

// Flag byte of `QDX_Decoder`: post-processing options as the video pin sets them.
enum QDX_DEC_FLAG : BYTE {
    QDX_DEC_FLAG_DEINTERLACE = 0x01,   // not applied by these decoders
    QDX_DEC_FLAG_DEBLOCK = 0x02,       // not applied by these decoders (H.264 filters in its own loop)
    QDX_DEC_FLAG_FRAME_OPTION = 0x04,  // the frame's option byte; no meaning for decoding
    QDX_DEC_FLAG_TURN_180 = 0x08,      // turn the picture by 180 degrees (3-byte output only)
};

// The video pin's media sample holds 720 x 576 pixels of 4 bytes; a caller that does not say
// otherwise gets this bound on what `QDX_Decoder` writes.
constexpr DWORD QDX_DEC_DEFAULT_CAPACITY = 720u * 576u * 4u;

#if defined(__GNUC__)
#define QDX_VDEC_API __attribute__((visibility("default")))
#else
#define QDX_VDEC_API
#endif
