// What every picture primitive shares: the status type, the interpolation codes, the element
// types and the picture sizes and regions passed by value.
#pragma once

#include <cstdint>

// 0 success, negative errors, positive warnings (the call did nothing).
typedef int32_t PicStatus;
enum : PicStatus {
    PIC_OK = 0,
    PIC_WARN_NO_OVERLAP = 29,     // resize region origin outside the source; nothing written
    PIC_ERR_SIZE = -6,            // width, height or region below 1, negative origin, 4:1:1 width < 4
    PIC_ERR_NULL_PTR = -8,        // null picture, plane, plane array or destination
    PIC_ERR_NO_MEMORY = -9,       // a work table or buffer could not be allocated
    PIC_ERR_STEP = -14,           // a row step below 1 (Ycbcr444ToBgr24)
    PIC_ERR_MIRROR_AXIS = -21,    // mirror axis not 0, 1 or 2
    PIC_ERR_INTERPOLATION = -22,  // resize method not 1, 2, 4 or 16 once area averaging is ruled out
    PIC_ERR_FACTOR = -23,         // a scale factor not above 0
    PIC_ERR_QUANTIZER = -192,     // deblocking quantiser outside 1..31
    PIC_ERR_EMPTY_RESULT = -201,  // region size x factor + 1e-7 below 0.5: empty destination
};

// Interpolation code of the resize entries.
typedef int32_t ResizeMethod;
enum : ResizeMethod {
    RESIZE_NEAREST = 1,
    RESIZE_LINEAR = 2,
    RESIZE_CUBIC = 4,
    RESIZE_SUPER = 8,
    RESIZE_LANCZOS = 16,
};

// Element type of a picture's samples; the system itself only resizes ELEM_8U.
typedef int32_t ElementType;
enum : ElementType {
    ELEM_8U = 0,
    ELEM_16U = 1,
    ELEM_32F = 2,
};

// Picture layouts: how a picture's pixels lie in memory.
enum PicLayout : int32_t {
    C1 = 1,           // one element per pixel; also each plane of a planar picture
    C3 = 3,           // three interleaved elements, pixel stride 3
    C4 = 4,           // four interleaved elements, all four processed
    Planar420 = 420,  // full Y, chroma half width and half height (rounded up)
    Planar411 = 411,  // full Y, chroma quarter width, full height
    Planar444 = 444,  // three full planes, one common step
};

struct PicSize {
    int32_t width;
    int32_t height;
};

struct PicRect {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
};
