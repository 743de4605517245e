// Synthetic input of the recording maker: a moving test pattern with a frame counter, and a
// tone sweep.
#pragma once

#include <cstdint>
#include <vector>

// One picture in planar 4:2:0 (Y, then U and V at half size).
struct Yuv420Picture {
    int nWidth = 0;
    int nHeight = 0;
    std::vector<uint8_t> y, u, v;
};

// Colour bars moving one step per frame, a bouncing box, and the frame number as digits.
void DrawTestPattern(int nFrame, Yuv420Picture* pPicture);

// 16-bit samples at 8,000 Hz of a sweep from 300 Hz up to 3,000 Hz and back, over 4 s;
// nFirstSample is the running sample count, so consecutive calls continue the tone.
void MakeToneSweep(int64_t nFirstSample, int nCount, int16_t* pOut);
