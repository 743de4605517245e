// JPEG fixtures made at test time by libjpeg-turbo from synthetic pictures, and libjpeg-turbo's
// own decodes of them as references.
#pragma once

#include <turbojpeg.h>

#include <cstdint>
#include <vector>

namespace jpegfix {

using Bytes = std::vector<uint8_t>;

// Colour bars with a gradient and some texture, RGB top-down: strong reds and blues included.
inline Bytes ColourBars(int w, int h) {
    static const uint8_t kBars[8][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                        {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {40, 40, 40}};
    Bytes rgb(size_t(w) * h * 3);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            const uint8_t* bar = kBars[(c * 8) / w];
            uint8_t* p = &rgb[3 * (size_t(r) * w + c)];
            for (int k = 0; k < 3; ++k) {
                const int shade = bar[k] * (h - r / 2) / h + ((r * 7 + c * 3) % 9);
                p[k] = uint8_t(shade > 255 ? 255 : shade);
            }
        }
    return rgb;
}

// One JPEG of the bars. samp is a TJSAMP_* code; TJSAMP_GRAY gives a greyscale file.
inline Bytes MakeJpeg(int w, int h, int samp, int quality = 90, bool bProgressive = false) {
    const Bytes rgb = ColourBars(w, h);
    tjhandle enc = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long n = 0;
    const int flags = bProgressive ? TJFLAG_PROGRESSIVE : 0;
    const int rc = tjCompress2(enc, rgb.data(), w, 3 * w, h, TJPF_RGB, &jpeg, &n, samp, quality, flags);
    tjDestroy(enc);
    Bytes out;
    if (rc == 0) out.assign(jpeg, jpeg + n);
    tjFree(jpeg);
    return out;
}

// libjpeg-turbo's own decode to packed pixels (pf a TJPF_* code), top-down or bottom-up.
inline Bytes TurboDecode(const Bytes& jpeg, int w, int h, int pf, bool bBottomUp) {
    tjhandle dec = tjInitDecompress();
    Bytes out(size_t(w) * h * tjPixelSize[pf]);
    const int rc = tjDecompress2(dec, jpeg.data(), jpeg.size(), out.data(), w, w * tjPixelSize[pf], h, pf,
                                 bBottomUp ? TJFLAG_BOTTOMUP : 0);
    tjDestroy(dec);
    if (rc != 0) out.clear();
    return out;
}

// libjpeg-turbo's own decode to its native planes (chroma at the file's subsampling, padded).
struct NativePlanes {
    int samp = 0;
    int pw[3] = {}, ph[3] = {};
    Bytes plane[3];
};
inline NativePlanes TurboPlanes(const Bytes& jpeg, int w, int h, int samp) {
    NativePlanes np;
    np.samp = samp;
    const int n = samp == TJSAMP_GRAY ? 1 : 3;
    unsigned char* planes[3] = {};
    for (int i = 0; i < n; ++i) {
        np.pw[i] = tjPlaneWidth(i, w, samp);
        np.ph[i] = tjPlaneHeight(i, h, samp);
        np.plane[i].resize(size_t(np.pw[i]) * np.ph[i]);
        planes[i] = np.plane[i].data();
    }
    tjhandle dec = tjInitDecompress();
    tjDecompressToYUVPlanes(dec, jpeg.data(), jpeg.size(), planes, w, np.pw, h, 0);
    tjDestroy(dec);
    return np;
}

}  // namespace jpegfix
