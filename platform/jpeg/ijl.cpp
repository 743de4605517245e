// The JPEG library calls over TurboJPEG. Every failure of libjpeg-turbo, its warnings included
// (corrupt or truncated data it would paper over), is an error result: the caller then knows the
// picture is not whole.
#include "platform/jpeg/ijl.h"

#include <turbojpeg.h>

#include <cstdlib>
#include <cstring>

namespace {

struct CodedHeader {
    int nWidth = 0;
    int nHeight = 0;
    int nSubsamp = 0;
    int nColourspace = 0;
};

IJLERR ReadHeader(tjhandle hDec, const JPEG_CORE_PROPERTIES& props, CodedHeader& hdr) {
    if (props.JPGBytes == nullptr || props.JPGSizeBytes == 0) {
        return IJL_ERR_DATA;
    }
    if (tjDecompressHeader3(hDec, props.JPGBytes, props.JPGSizeBytes, &hdr.nWidth, &hdr.nHeight, &hdr.nSubsamp,
                            &hdr.nColourspace) != 0) {
        return IJL_ERR_DATA;
    }
    if (hdr.nWidth < 1 || hdr.nHeight < 1 || hdr.nSubsamp < 0 || hdr.nSubsamp >= TJ_NUMSAMP) {
        return IJL_ERR_DATA;
    }
    return IJL_OK;
}

int32_t SubSamplingCode(int nSubsamp) {
    switch (nSubsamp) {
        case TJSAMP_444: return IJL_SAMP_444;
        case TJSAMP_422: return IJL_SAMP_422;
        case TJSAMP_420: return IJL_SAMP_420;
        case TJSAMP_GRAY: return IJL_SAMP_GRAY;
        case TJSAMP_440: return IJL_SAMP_440;
        default: return IJL_SAMP_411;
    }
}

uint64_t PlanarBytes(uint64_t w, uint64_t h) {
    return w * h + 2 * (w / 2) * (h / 2);
}

// Chroma of the coded picture brought to (w / 2) x (h / 2): each output sample covers pixels
// 2j, 2j + 1 of rows 2i, 2i + 1 and averages the coded samples that cover them.
void DownsampleChroma(const uint8_t* pSrc, int nSrcStride, int nSx, int nSy, uint8_t* pDst, int nCw, int nCh) {
    for (int i = 0; i < nCh; ++i) {
        const int r0 = (2 * i) / nSy, r1 = (2 * i + 1) / nSy;
        const uint8_t* pRow0 = pSrc + static_cast<size_t>(r0) * nSrcStride;
        const uint8_t* pRow1 = pSrc + static_cast<size_t>(r1) * nSrcStride;
        uint8_t* pOut = pDst + static_cast<size_t>(i) * nCw;
        for (int j = 0; j < nCw; ++j) {
            const int c0 = (2 * j) / nSx, c1 = (2 * j + 1) / nSx;
            if (r0 == r1 && c0 == c1) {
                pOut[j] = pRow0[c0];
            } else if (r0 == r1) {
                pOut[j] = static_cast<uint8_t>((pRow0[c0] + pRow0[c1] + 1) >> 1);
            } else if (c0 == c1) {
                pOut[j] = static_cast<uint8_t>((pRow0[c0] + pRow1[c0] + 1) >> 1);
            } else {
                pOut[j] = static_cast<uint8_t>((pRow0[c0] + pRow0[c1] + pRow1[c0] + pRow1[c1] + 2) >> 2);
            }
        }
    }
}

IJLERR DecodePlanar(tjhandle hDec, const JPEG_CORE_PROPERTIES& props, const CodedHeader& hdr) {
    const int w = hdr.nWidth, h = hdr.nHeight, cw = w / 2, ch = h / 2;
    uint8_t* pY = props.DIBBytes;
    uint8_t* pC1 = pY + static_cast<size_t>(w) * h;     // Cr
    uint8_t* pC2 = pC1 + static_cast<size_t>(cw) * ch;  // Cb
    // Even 4:2:0 pictures have exactly the planes asked for: decode straight into them.
    if (hdr.nSubsamp == TJSAMP_420 && w % 2 == 0 && h % 2 == 0) {
        unsigned char* planes[3] = {pY, pC2, pC1};
        int strides[3] = {w, cw, cw};
        return tjDecompressToYUVPlanes(hDec, props.JPGBytes, props.JPGSizeBytes, planes, w, strides, h, 0) == 0
                   ? IJL_OK
                   : IJL_ERR_DATA;
    }
    const bool bGrey = hdr.nSubsamp == TJSAMP_GRAY;
    const int nPlanes = bGrey ? 1 : 3;
    int pw[3] = {}, ph[3] = {};
    size_t nTotal = 0;
    for (int i = 0; i < nPlanes; ++i) {
        pw[i] = tjPlaneWidth(i, w, hdr.nSubsamp);
        ph[i] = tjPlaneHeight(i, h, hdr.nSubsamp);
        if (pw[i] < 1 || ph[i] < 1) {
            return IJL_ERR_DATA;
        }
        nTotal += static_cast<size_t>(pw[i]) * ph[i];
    }
    uint8_t* pWork = static_cast<uint8_t*>(std::malloc(nTotal));
    if (pWork == nullptr) {
        return IJL_ERR_NO_MEMORY;
    }
    unsigned char* planes[3] = {pWork, nullptr, nullptr};
    for (int i = 1; i < nPlanes; ++i) {
        planes[i] = planes[i - 1] + static_cast<size_t>(pw[i - 1]) * ph[i - 1];
    }
    IJLERR err = IJL_OK;
    if (tjDecompressToYUVPlanes(hDec, props.JPGBytes, props.JPGSizeBytes, planes, w, pw, h, 0) != 0) {
        err = IJL_ERR_DATA;
    } else {
        for (int r = 0; r < h; ++r) {
            std::memcpy(pY + static_cast<size_t>(r) * w, planes[0] + static_cast<size_t>(r) * pw[0], w);
        }
        if (bGrey) {
            std::memset(pC1, 128, 2 * static_cast<size_t>(cw) * ch);
        } else {
            const int nSx = tjMCUWidth[hdr.nSubsamp] / 8, nSy = tjMCUHeight[hdr.nSubsamp] / 8;
            DownsampleChroma(planes[2], pw[2], nSx, nSy, pC1, cw, ch);
            DownsampleChroma(planes[1], pw[1], nSx, nSy, pC2, cw, ch);
        }
    }
    std::free(pWork);
    return err;
}

IJLERR ReadWholeImage(tjhandle hDec, JPEG_CORE_PROPERTIES& props) {
    CodedHeader hdr;
    if (const IJLERR err = ReadHeader(hDec, props, hdr); err != IJL_OK) {
        return err;
    }
    const int32_t nRows = props.DIBHeight < 0 ? -props.DIBHeight : props.DIBHeight;
    if (props.DIBBytes == nullptr || props.DIBWidth != hdr.nWidth || nRows != hdr.nHeight || props.DIBChannels != 3 ||
        props.DIBPadBytes < 0 || props.DIBPadBytes > 3) {
        return IJL_ERR_ARGS;
    }
    const uint64_t w = static_cast<uint64_t>(hdr.nWidth), h = static_cast<uint64_t>(hdr.nHeight);
    switch (props.DIBColor) {
        case IJL_BGR: {
            const uint64_t nPitch = 3 * w + static_cast<uint64_t>(props.DIBPadBytes);
            if (nPitch * h > props.DIBSizeBytes) {
                return IJL_ERR_BUFFER_SMALL;
            }
            const int nFlags = props.DIBHeight < 0 ? TJFLAG_BOTTOMUP : 0;
            return tjDecompress2(hDec, props.JPGBytes, props.JPGSizeBytes, props.DIBBytes, hdr.nWidth,
                                 static_cast<int>(nPitch), hdr.nHeight, TJPF_BGR, nFlags) == 0
                       ? IJL_OK
                       : IJL_ERR_DATA;
        }
        case IJL_YUV420_PLANAR:
            if (PlanarBytes(w, h) > props.DIBSizeBytes) {
                return IJL_ERR_BUFFER_SMALL;
            }
            return DecodePlanar(hDec, props, hdr);
        default: return IJL_ERR_UNSUPPORTED;
    }
}

}  // namespace

IJLERR ijlInit(JPEG_CORE_PROPERTIES* pProps) {
    if (pProps == nullptr) {
        return IJL_ERR_ARGS;
    }
    if (pProps->pInternal != nullptr) {
        return IJL_OK;  // already prepared
    }
    tjhandle hDec = tjInitDecompress();
    if (hDec == nullptr) {
        return IJL_ERR_NO_MEMORY;
    }
    pProps->pInternal = hDec;
    return IJL_OK;
}

IJLERR ijlRead(JPEG_CORE_PROPERTIES* pProps, IJLIOTYPE ioType) {
    if (pProps == nullptr) {
        return IJL_ERR_ARGS;
    }
    tjhandle hDec = pProps->pInternal;
    if (hDec == nullptr) {
        return IJL_ERR_NOT_INIT;
    }
    switch (ioType) {
        case IJL_JBUFF_READPARAMS: {
            CodedHeader hdr;
            if (const IJLERR err = ReadHeader(hDec, *pProps, hdr); err != IJL_OK) {
                return err;
            }
            pProps->JPGWidth = hdr.nWidth;
            pProps->JPGHeight = hdr.nHeight;
            pProps->JPGChannels = hdr.nSubsamp == TJSAMP_GRAY ? 1 : 3;
            pProps->JPGSubSampling = SubSamplingCode(hdr.nSubsamp);
            return IJL_OK;
        }
        case IJL_JBUFF_READWHOLEIMAGE: return ReadWholeImage(hDec, *pProps);
        default: return IJL_ERR_ARGS;
    }
}

IJLERR ijlFree(JPEG_CORE_PROPERTIES* pProps) {
    if (pProps == nullptr) {
        return IJL_ERR_ARGS;
    }
    if (pProps->pInternal != nullptr) {
        tjDestroy(pProps->pInternal);
        pProps->pInternal = nullptr;
    }
    return IJL_OK;
}
