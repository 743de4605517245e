// Pictures the example host writes: the pins' 3-byte bottom-up B,G,R pictures turned upright
// into R,G,B rows, PNG files of them, and a contact sheet of several.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qdxpb_tool {

struct RgbPicture {
    int nWidth = 0;
    int nHeight = 0;
    std::vector<uint8_t> rgb;  // top row first, 3 bytes a pixel
};

// From the video pin's default layout: B, G, R, last row first.
RgbPicture UprightFromBottomUpBgr(const uint8_t* pBgr, int nWidth, int nHeight);
// true when written; otherwise *pError says why.
bool WritePng(const std::string& strPath, const RgbPicture& pic, std::string* pError);
// The pictures in rows of nColumns, each scaled down by nShrink (nearest pixel), on grey.
RgbPicture ContactSheet(const std::vector<RgbPicture>& pics, int nColumns, int nShrink);

}  // namespace qdxpb_tool
