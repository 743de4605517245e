// Elementary streams cut into frames, one access unit each, and the frame type a device reader
// would report for each (1 key frame, 2 other, 3 H.264 frame carrying a sequence parameter
// set, MPEG-4: the VOP coding type + 1).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct EsFrame {
    size_t nOffset;
    size_t nLength;
    uint8_t bFrameType;
};

// H.264 Annex B: a new access unit starts at an access unit delimiter, at a parameter set or
// SEI after a picture, or at a slice with first_mb_in_slice 0 after a picture.
std::vector<EsFrame> SplitH264AnnexB(const uint8_t* pData, size_t nLen);
// MPEG-4 part 2: each frame ends with its VOP; headers before a VOP belong to it.
std::vector<EsFrame> SplitMpeg4Es(const uint8_t* pData, size_t nLen);

// The frame types of one coded frame.
uint8_t H264FrameTypeOf(const uint8_t* pData, size_t nLen);
uint8_t Mpeg4FrameTypeOf(const uint8_t* pData, size_t nLen);
