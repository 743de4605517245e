// The sibling JPEG library, libQDX_JPEG.so: the Intel-JPEG-Library-style calls the JPEG picture
// path makes, written from what that path expects, over libjpeg-turbo.
//
// Use: zero a JPEG_CORE_PROPERTIES, ijlInit it, give it the coded data and ijlRead it with
// IJL_JBUFF_READPARAMS (fills JPGWidth/JPGHeight), describe the output (DIB*) and ijlRead it with
// IJL_JBUFF_READWHOLEIMAGE, then ijlFree it. Every call returns IJL_OK (0) or a negative error.
// One record serves one thread at a time; the library keeps no other state.
#pragma once

#include <cstdint>

#define QDX_JPEG_API __attribute__((visibility("default")))

extern "C" {

typedef int32_t IJLERR;
enum : IJLERR {
    IJL_OK = 0,
    IJL_ERR_ARGS = -1,          // null record, unknown mode, output not described as required
    IJL_ERR_NOT_INIT = -2,      // the record was not prepared by ijlInit
    IJL_ERR_DATA = -3,          // coded data missing, unreadable, corrupt or truncated
    IJL_ERR_BUFFER_SMALL = -4,  // the picture does not fit DIBSizeBytes
    IJL_ERR_NO_MEMORY = -5,
    IJL_ERR_UNSUPPORTED = -6,  // a colour code or coded form this library does not deliver
};

// ijlRead modes: from a memory buffer only.
typedef int32_t IJLIOTYPE;
enum : IJLIOTYPE {
    IJL_JBUFF_READPARAMS = 1,
    IJL_JBUFF_READWHOLEIMAGE = 3,
};

// Output colour codes (DIBColor).
typedef int32_t IJL_COLOR;
enum : IJL_COLOR {
    // Planar 4:2:0, top row first whatever DIBHeight's sign: Y (w x h, step w), then C1 = Cr and
    // C2 = Cb, each (w / 2) x (h / 2) with step w / 2 (integer halves). Sources with other chroma
    // subsampling are brought to 4:2:0 by averaging; greyscale gets chroma 128.
    IJL_YUV420_PLANAR = 0,
    // 3-byte pixels B, G, R; DIBHeight < 0 asks for bottom-up rows (last picture row first).
    IJL_BGR = 2,
    // Three-channel YCbCr: not delivered (IJL_ERR_UNSUPPORTED); no caller asks for it.
    IJL_YCBCR = 3,
};

// Subsampling of the coded picture, as read by IJL_JBUFF_READPARAMS.
enum : int32_t {
    IJL_SAMP_444 = 0,
    IJL_SAMP_422 = 1,
    IJL_SAMP_420 = 2,
    IJL_SAMP_GRAY = 3,
    IJL_SAMP_440 = 4,
    IJL_SAMP_411 = 5,
};

struct JPEG_CORE_PROPERTIES {
    // Coded data, set by the caller.
    const uint8_t* JPGBytes;
    uint32_t JPGSizeBytes;
    // Filled by IJL_JBUFF_READPARAMS.
    int32_t JPGWidth;
    int32_t JPGHeight;
    int32_t JPGChannels;     // 1 greyscale, 3 colour
    int32_t JPGSubSampling;  // IJL_SAMP_*
    // Output, set by the caller before IJL_JBUFF_READWHOLEIMAGE. The picture is decoded at its
    // own size: DIBWidth must equal JPGWidth and |DIBHeight| JPGHeight.
    uint8_t* DIBBytes;
    int32_t DIBWidth;
    int32_t DIBHeight;
    int32_t DIBChannels;  // 3
    IJL_COLOR DIBColor;
    int32_t DIBPadBytes;  // extra bytes after each row of IJL_BGR output (0..3)
    // Bytes the caller has at DIBBytes. A decode whose output would not fit is refused before a
    // byte is written: coded data comes from outside and its header decides the size.
    uint32_t DIBSizeBytes;
    // The library's own state between ijlInit and ijlFree.
    void* pInternal;
};

QDX_JPEG_API IJLERR ijlInit(JPEG_CORE_PROPERTIES* pProps);
QDX_JPEG_API IJLERR ijlRead(JPEG_CORE_PROPERTIES* pProps, IJLIOTYPE ioType);
QDX_JPEG_API IJLERR ijlFree(JPEG_CORE_PROPERTIES* pProps);

}  // extern "C"
