// Writes a decoded 4:2:0 picture into a caller's buffer in the colour space the caller asks for,
// never past the buffer's stated capacity.
#pragma once

#include <cstddef>

#include "platform/win_types.h"

extern "C" {
struct AVFrame;
struct SwsContext;
}

namespace qdxvdec {

class CPictureWriter {
public:
    CPictureWriter() = default;
    ~CPictureWriter();
    CPictureWriter(const CPictureWriter&) = delete;
    CPictureWriter& operator=(const CPictureWriter&) = delete;

    // Bytes a picture of w x h takes in the colour space; 0 for an unknown colour space.
    static size_t OutputSize(int colorSpace, int w, int h);

    // Converts the frame into pOut (dwCapacity bytes). QDX_DEC_OK or an error number.
    int Write(const AVFrame* pFrame, int colorSpace, BYTE bFlags, BYTE* pOut, DWORD dwCapacity);

private:
    int WriteRgb(const AVFrame* pFrame, int colorSpace, BYTE bFlags, BYTE* pOut);

    SwsContext* m_pSws = nullptr;  // cached for the last size and formats
};

}  // namespace qdxvdec
