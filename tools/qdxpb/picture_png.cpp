/*
 * Turns bottom-up B,G,R pictures into upright R,G,B ones, writes those as PNG files through libpng
 * and tiles several into one sheet. The functions share the packed layout of RgbPicture, where
 * pixel (x, y) starts at byte (y * nWidth + x) * 3. They keep no state between calls, so several
 * threads can write different files at once.
 */
#include "tools/qdxpb/picture_png.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace qdxpb_tool {

RgbPicture UprightFromBottomUpBgr(const uint8_t* pBgr, int nWidth, int nHeight) {
    RgbPicture pic;
    pic.nWidth = nWidth;
    pic.nHeight = nHeight;
    pic.rgb.resize(static_cast<size_t>(nWidth) * nHeight * 3);
    const size_t cbRow = static_cast<size_t>(nWidth) * 3;
    for (int y = 0; y < nHeight; ++y) {
        // Rows are read without padding, so pBgr must hold nWidth * nHeight * 3 bytes. With 288
        // rows, output row 0 comes from source row 287.
        const uint8_t* pSrc = pBgr + static_cast<size_t>(nHeight - 1 - y) * cbRow;
        uint8_t* pDst = pic.rgb.data() + static_cast<size_t>(y) * cbRow;
        for (int x = 0; x < nWidth; ++x) {
            pDst[3 * x] = pSrc[3 * x + 2];
            pDst[3 * x + 1] = pSrc[3 * x + 1];
            pDst[3 * x + 2] = pSrc[3 * x];
        }
    }
    return pic;
}

bool WritePng(const std::string& strPath, const RgbPicture& pic, std::string* pError) {
    // Checked before the file is opened, so a refused picture leaves no empty file behind.
    if (pic.nWidth <= 0 || pic.nHeight <= 0 || pic.rgb.size() < static_cast<size_t>(pic.nWidth) * pic.nHeight * 3) {
        *pError = "empty picture";
        return false;
    }
    FILE* f = std::fopen(strPath.c_str(), "wb");
    if (f == nullptr) {
        *pError = "cannot create " + strPath;
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    bool bOk = false;
    // On an error libpng jumps back to this setjmp with a non-zero value; the block is then
    // skipped, bOk is still false and the cleanup below runs.
    if (info != nullptr && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, f);
        png_set_compression_level(png, 3);
        png_set_IHDR(png, info, static_cast<png_uint_32>(pic.nWidth), static_cast<png_uint_32>(pic.nHeight), 8,
                     PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int y = 0; y < pic.nHeight; ++y)
            png_write_row(png, pic.rgb.data() + static_cast<size_t>(y) * pic.nWidth * 3);
        png_write_end(png, nullptr);
        bOk = true;
    }
    png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    // Closing flushes the last buffered bytes, so a full disk may show up only here.
    if (std::fclose(f) != 0) bOk = false;
    if (!bOk) *pError = "cannot write " + strPath;
    return bOk;
}

// Each cell is as big as the largest shrunken picture, and smaller ones sit at its top left. Ten
// pictures of 352x288 with 5 columns and shrink 2 give cells of 176x144 and a sheet of 904x300.
RgbPicture ContactSheet(const std::vector<RgbPicture>& pics, int nColumns, int nShrink) {
    RgbPicture sheet;
    if (pics.empty() || nColumns <= 0 || nShrink <= 0) return sheet;
    int nCellW = 0, nCellH = 0;
    for (const RgbPicture& p : pics) {
        nCellW = std::max(nCellW, p.nWidth / nShrink);
        nCellH = std::max(nCellH, p.nHeight / nShrink);
    }
    constexpr int kGap = 4;
    const int nCols = std::min<int>(nColumns, static_cast<int>(pics.size()));
    // Rounds up: 11 pictures in 5 columns take (11 + 4) / 5 = 3 rows.
    const int nRows = (static_cast<int>(pics.size()) + nCols - 1) / nCols;
    sheet.nWidth = nCols * (nCellW + kGap) + kGap;
    sheet.nHeight = nRows * (nCellH + kGap) + kGap;
    sheet.rgb.assign(static_cast<size_t>(sheet.nWidth) * sheet.nHeight * 3, 64);
    for (size_t i = 0; i < pics.size(); ++i) {
        const RgbPicture& p = pics[i];
        const int x0 = kGap + static_cast<int>(i % nCols) * (nCellW + kGap);
        const int y0 = kGap + static_cast<int>(i / nCols) * (nCellH + kGap);
        for (int y = 0; y < p.nHeight / nShrink; ++y)
            for (int x = 0; x < p.nWidth / nShrink; ++x)
                std::memcpy(&sheet.rgb[(static_cast<size_t>(y0 + y) * sheet.nWidth + x0 + x) * 3],
                            &p.rgb[(static_cast<size_t>(y * nShrink) * p.nWidth + x * nShrink) * 3], 3);
    }
    return sheet;
}

}  // namespace qdxpb_tool
