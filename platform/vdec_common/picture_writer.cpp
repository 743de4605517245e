#include "platform/vdec_common/picture_writer.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "platform/vdec_common/vdec_types.h"

namespace qdxvdec {

namespace {

bool IsPlanar420(int fmt) {
    return fmt == AV_PIX_FMT_YUV420P || fmt == AV_PIX_FMT_YUVJ420P;
}

void CopyPlane(BYTE* dst, const uint8_t* src, int srcStep, int w, int h) {
    for (int y = 0; y < h; ++y)
        std::memcpy(dst + static_cast<size_t>(y) * w, src + static_cast<ptrdiff_t>(y) * srcStep, w);
}

// Turns each row of 3-byte pixels end for end; with the rows already written top row first
// into a bottom-up picture's place, that is the whole 180-degree turn.
void MirrorRows24(BYTE* p, int w, int h) {
    for (int y = 0; y < h; ++y) {
        BYTE* a = p + static_cast<size_t>(y) * w * 3;
        BYTE* b = a + static_cast<size_t>(w - 1) * 3;
        while (a < b) {
            std::swap_ranges(a, a + 3, b);
            a += 3;
            b -= 3;
        }
    }
}

}  // namespace

CPictureWriter::~CPictureWriter() {
    sws_freeContext(m_pSws);
}

size_t CPictureWriter::OutputSize(int colorSpace, int w, int h) {
    const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
    const size_t c = static_cast<size_t>((w + 1) / 2) * static_cast<size_t>((h + 1) / 2);
    switch (colorSpace) {
        case QDX_CS_BGR24: return n * 3;
        case QDX_CS_RGB32: return n * 4;
        case QDX_CS_I420:
        case QDX_CS_YV12: return n + 2 * c;
        default: return 0;
    }
}

int CPictureWriter::Write(const AVFrame* f, int colorSpace, BYTE bFlags, BYTE* pOut, DWORD dwCapacity) {
    if (!IsPlanar420(f->format)) return QDX_DEC_ERR_FORMAT;
    const int w = f->width;
    const int h = f->height;
    if (w <= 0 || h <= 0 || w > 0xFFFF || h > 0xFFFF) return QDX_DEC_ERR_FORMAT;
    const size_t need = OutputSize(colorSpace, w, h);
    if (need == 0) return QDX_DEC_ERR_ARGUMENT;
    if (need > dwCapacity) return QDX_DEC_ERR_TOO_LARGE;

    if (colorSpace == QDX_CS_I420 || colorSpace == QDX_CS_YV12) {
        const int cw = (w + 1) / 2;
        const int ch = (h + 1) / 2;
        BYTE* pU = pOut + static_cast<size_t>(w) * h;
        BYTE* pV = pU + static_cast<size_t>(cw) * ch;
        if (colorSpace == QDX_CS_YV12) std::swap(pU, pV);
        CopyPlane(pOut, f->data[0], f->linesize[0], w, h);
        CopyPlane(pU, f->data[1], f->linesize[1], cw, ch);
        CopyPlane(pV, f->data[2], f->linesize[2], cw, ch);
        return QDX_DEC_OK;
    }
    return WriteRgb(f, colorSpace, bFlags, pOut);
}

int CPictureWriter::WriteRgb(const AVFrame* f, int colorSpace, BYTE bFlags, BYTE* pOut) {
    const int w = f->width;
    const int h = f->height;
    const AVPixelFormat dstFmt = colorSpace == QDX_CS_BGR24 ? AV_PIX_FMT_BGR24 : AV_PIX_FMT_RGB0;
    // Same conversion the ffmpeg command uses by default, so a host sees the pictures it would get
    // from FFmpeg itself.
    m_pSws = sws_getCachedContext(m_pSws, w, h, static_cast<AVPixelFormat>(f->format), w, h, dstFmt, SWS_BICUBIC,
                                  nullptr, nullptr, nullptr);
    if (m_pSws == nullptr) return QDX_DEC_ERR_CONVERT;

    const int bpp = colorSpace == QDX_CS_BGR24 ? 3 : 4;
    const int step = w * bpp;
    const bool bTurn = colorSpace == QDX_CS_BGR24 && (bFlags & QDX_DEC_FLAG_TURN_180) != 0;
    // Bottom-up: the picture's top row goes to the buffer's last row. Turned: top row first,
    // each row then mirrored.
    uint8_t* dst[4] = {bTurn ? pOut : pOut + static_cast<size_t>(h - 1) * step, nullptr, nullptr, nullptr};
    int dstStep[4] = {bTurn ? step : -step, 0, 0, 0};
    const int rows = sws_scale(m_pSws, f->data, f->linesize, 0, h, dst, dstStep);
    if (rows != h) return QDX_DEC_ERR_CONVERT;
    if (bTurn) MirrorRows24(pOut, w, h);
    if (colorSpace == QDX_CS_RGB32) {
        // libswscale fills the fourth byte with 255; the system's 4-byte pictures carry 0 there.
        const size_t n = static_cast<size_t>(w) * h * 4;
        for (size_t i = 3; i < n; i += 4) pOut[i] = 0;
    }
    return QDX_DEC_OK;
}

}  // namespace qdxvdec
