// The JPEG picture path: library decode, turn, deblocking, row filter and RGB conversion.
#include "codec/jpeg_decoder.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "picture/colour_convert.h"
#include "picture/deblock.h"
#include "picture/mirror.h"
#include "platform/jpeg/ijl.h"
#include "support/log.h"

namespace {

// Library colour code of each output selector.
constexpr DWORD kSelectorColour[10] = {IJL_BGR,           IJL_YUV420_PLANAR, IJL_YUV420_PLANAR, IJL_YUV420_PLANAR,
                                       IJL_YCBCR,         IJL_YUV420_PLANAR, IJL_YUV420_PLANAR, IJL_YUV420_PLANAR,
                                       IJL_YUV420_PLANAR, IJL_YUV420_PLANAR};

uint64_t PlanarBytes(uint64_t w, uint64_t h) {
    return w * h + 2 * (w / 2) * (h / 2);
}

// Bytes the conversion may read past the library's planes: for an odd width the last chroma
// sample of the first chroma row lies one byte beyond them.
constexpr size_t kConvertSlack = 16;

}  // namespace

int ReadJpegImage(DWORD dwColour, const BYTE* pData, DWORD dwLength, BYTE* pOut, WORD* pwWidth, WORD* pwHeight,
                  DWORD dwOutSize, DWORD dwOutPixelBytes) {
    if (pwWidth == nullptr || pwHeight == nullptr) {
        return 0;
    }
    // The record lives for this one decode and is released on every way out.
    JPEG_CORE_PROPERTIES props;
    std::memset(&props, 0, sizeof(props));
    if (ijlInit(&props) != IJL_OK) {
        ijlFree(&props);
        return 0;
    }
    props.JPGBytes = pData;
    props.JPGSizeBytes = dwLength;
    if (ijlRead(&props, IJL_JBUFF_READPARAMS) != IJL_OK) {
        ijlFree(&props);
        return 0;
    }
    *pwWidth = static_cast<WORD>(props.JPGWidth);
    *pwHeight = static_cast<WORD>(props.JPGHeight);

    // The header comes from the recording or the device: its size must fit the buffer we were
    // given, both for the library's output and for what the caller writes afterwards.
    const uint64_t w = static_cast<uint64_t>(props.JPGWidth), h = static_cast<uint64_t>(props.JPGHeight);
    uint64_t nNeed = dwColour == IJL_YUV420_PLANAR ? PlanarBytes(w, h) : w * h * 3;
    if (w * h * dwOutPixelBytes > nNeed) {
        nNeed = w * h * dwOutPixelBytes;
    }
    if (pOut == nullptr) {
        ijlFree(&props);
        return 0;
    }
    if (nNeed > dwOutSize) {
        WriteLog("??#%d QDXPB: JPEG picture %dx%d needs %llu bytes, the output holds %u\n", __LINE__, props.JPGWidth,
                 props.JPGHeight, static_cast<unsigned long long>(nNeed), dwOutSize);
        ijlFree(&props);
        return 0;
    }

    props.DIBWidth = props.JPGWidth;
    props.DIBHeight = dwColour == IJL_YCBCR ? props.JPGHeight : -props.JPGHeight;
    props.DIBChannels = 3;
    props.DIBColor = static_cast<IJL_COLOR>(dwColour);
    props.DIBBytes = pOut;
    props.DIBPadBytes = 0;
    props.DIBSizeBytes = dwOutSize;
    if (ijlRead(&props, IJL_JBUFF_READWHOLEIMAGE) != IJL_OK) {
        ijlFree(&props);
        return 0;
    }
    return ijlFree(&props) == IJL_OK ? 1 : 0;
}

int CJpegDecoder::DecodeJpegFrame(DWORD dwSelector, const BYTE* pData, DWORD dwLength, BYTE* pOut, WORD* pwWidth,
                                  WORD* pwHeight, BYTE bFlags, DWORD dwOutSize) {
    // The colour table has ten entries; a selector beyond it names no colour code.
    if (dwSelector >= sizeof(kSelectorColour) / sizeof(kSelectorColour[0])) {
        return 0;
    }
    const DWORD dwColour = kSelectorColour[dwSelector];
    const DWORD dwPixelBytes = dwSelector == 1 ? 4 : 0;
    if (ReadJpegImage(dwColour, pData, dwLength, pOut, pwWidth, pwHeight, dwOutSize, dwPixelBytes) == 0) {
        return 0;
    }
    const int32_t w = *pwWidth, h = *pwHeight;

    if (dwColour == IJL_BGR) {
        if (bFlags & 0x08) {
            // The mirror needs a separate source: the temporary holds the picture for the turn.
            const size_t nBytes = static_cast<size_t>(w) * h * 3;
            BYTE* pTemp = static_cast<BYTE*>(std::malloc(nBytes));
            if (pTemp == nullptr) {
                return 0;
            }
            std::memcpy(pTemp, pOut, nBytes);
            MirrorPicture24(pTemp, 3 * w, pOut, 3 * w, w, h, 2);
            std::free(pTemp);
        }
        return 1;
    }

    if (bFlags & 0x02) {
        DeblockPicture(4, pOut, w, h, 10, 2, 6);
    }
    if (bFlags & 0x01) {
        DeinterlacePicture(9, pOut, static_cast<WORD>(w), static_cast<DWORD>(w), h);
    }
    if (dwSelector == 1) {
        // The conversion writes 4-byte pixels over the planes it reads: it reads a copy.
        const size_t nPlanar = static_cast<size_t>(PlanarBytes(w, h));
        BYTE* pTemp = static_cast<BYTE*>(std::malloc(nPlanar + kConvertSlack));
        if (pTemp == nullptr) {
            return 0;
        }
        std::memcpy(pTemp, pOut, nPlanar);
        std::memset(pTemp + nPlanar, 128, kConvertSlack);
        ConvertPictureToRgb(1, pTemp, pOut, w, -h);
        std::free(pTemp);
    }
    return 1;
}

PicStatus DeblockPicture(int32_t nLayout, BYTE* pPicture, int32_t nWidth, int32_t nHeight, BYTE bQP, BYTE bThr1,
                         BYTE bThr2) {
    static const DeblockEdgeFunctions kEdges = {&DeblockHorizontalEdge, &DeblockVerticalEdge};
    return DeblockPictureWith(kEdges, nLayout, pPicture, nWidth, nHeight, bQP, bThr1, bThr2);
}

PicStatus DeblockPictureWith(const DeblockEdgeFunctions& edges, int32_t nLayout, BYTE* pPicture, int32_t nWidth,
                             int32_t nHeight, BYTE bQP, BYTE bThr1, BYTE bThr2) {
    if (pPicture == nullptr) {
        return PIC_ERR_NULL_PTR;
    }
    // A negative size would wrap into a large macroblock count below.
    if (nWidth < 0 || nHeight < 0) {
        return PIC_OK;
    }
    const int32_t mbCols = static_cast<uint8_t>(nWidth / 16);
    const int32_t mbRows = static_cast<uint8_t>(nHeight / 16);
    const ptrdiff_t w = nWidth;
    BYTE* pC1 = pPicture + w * nHeight;
    BYTE* pC2 = pC1 + static_cast<ptrdiff_t>(nHeight / 2) * (nWidth / 2);
    PicStatus st = PIC_OK;

    // Luma-sized grid on one or two planes with one step: horizontal then vertical edges.
    auto lumaGrid = [&](BYTE* pA, BYTE* pB) -> PicStatus {
        for (int32_t r = 1; r <= 2 * mbRows - 1; ++r) {
            for (int32_t c = 0; c <= 2 * mbCols - 1; ++c) {
                const ptrdiff_t off = 8 * r * w + 8 * c;
                for (BYTE* p : {pA, pB}) {
                    if (p != nullptr && (st = edges.pfnHorizontal(p + off, nWidth, bQP, bThr1, bThr2)) != PIC_OK) {
                        return st;
                    }
                }
            }
        }
        for (int32_t r = 0; r <= 2 * mbRows - 1; ++r) {
            for (int32_t c = 1; c <= 2 * mbCols - 1; ++c) {
                const ptrdiff_t off = 8 * r * w + 8 * c;
                for (BYTE* p : {pA, pB}) {
                    if (p != nullptr && (st = edges.pfnVertical(p + off, nWidth, bQP, bThr1, bThr2)) != PIC_OK) {
                        return st;
                    }
                }
            }
        }
        return PIC_OK;
    };

    if ((st = lumaGrid(pPicture, nullptr)) != PIC_OK) {
        return st;
    }
    if (nLayout == 4) {
        const int32_t cw = nWidth / 2;
        for (int32_t r = 1; r <= mbRows - 1; ++r) {
            for (int32_t c = 0; c <= mbCols - 1; ++c) {
                const ptrdiff_t off = static_cast<ptrdiff_t>(8 * r) * cw + 8 * c;
                for (BYTE* p : {pC1, pC2}) {
                    if ((st = edges.pfnHorizontal(p + off, cw, bQP, bThr1, bThr2)) != PIC_OK) {
                        return st;
                    }
                }
            }
        }
        for (int32_t r = 0; r <= mbRows - 1; ++r) {
            for (int32_t c = 1; c <= mbCols - 1; ++c) {
                const ptrdiff_t off = static_cast<ptrdiff_t>(8 * r) * cw + 8 * c;
                for (BYTE* p : {pC1, pC2}) {
                    if ((st = edges.pfnVertical(p + off, cw, bQP, bThr1, bThr2)) != PIC_OK) {
                        return st;
                    }
                }
            }
        }
    } else if (nLayout == 7) {
        return lumaGrid(pC1, pC2);
    }
    return PIC_OK;
}

void DeinterlacePicture(int32_t /*nSelector*/, BYTE* pPlane, WORD wStep, DWORD dwRowBytes, int32_t nRows) {
    if (pPlane == nullptr) {
        return;
    }
    const ptrdiff_t nStep = wStep;
    const DWORD dwBytes = dwRowBytes & ~3u;  // the last 0..3 bytes of a row stay
    for (int32_t k = 0; k <= nRows / 2 - 2; ++k) {
        const BYTE* pA = pPlane + 2 * k * nStep;
        BYTE* pB = pPlane + (2 * k + 1) * nStep;
        const BYTE* pC = pPlane + (2 * k + 2) * nStep;
        for (DWORD x = 0; x < dwBytes; ++x) {
            const int32_t a = pA[x] / 2, b = pB[x] / 2, c = pC[x] / 2;
            const int32_t comb = (a - b) * (c - b) - 625 * (((a - c) * (a - c)) / 4096);
            if (comb > 73) {
                pB[x] = static_cast<BYTE>(a + c);
            }
        }
    }
}

PicStatus ConvertPictureToRgb(int32_t nFormat, const BYTE* pSrc, BYTE* pDst, int32_t nWidth, int32_t nHeight) {
    if (pSrc == nullptr || pDst == nullptr) {
        return PIC_ERR_NULL_PTR;
    }
    const int32_t w = nWidth;
    const int32_t H = nHeight < 0 ? -nHeight : nHeight;
    const BYTE* pC1 = pSrc + static_cast<ptrdiff_t>(w) * H;
    const BYTE* pC2 = pC1 + static_cast<ptrdiff_t>(H / 2) * (w / 2);
    // Bottom-up reading: each plane from the start of its last row, with negative steps.
    auto planes420 = [&](const BYTE* pU, const BYTE* pV, const BYTE* out[3], int32_t steps[3]) {
        if (nHeight <= 0) {
            out[0] = pSrc + static_cast<ptrdiff_t>(H - 1) * w;
            out[1] = pU + static_cast<ptrdiff_t>(H / 2 - 1) * (w / 2);
            out[2] = pV + static_cast<ptrdiff_t>(H / 2 - 1) * (w / 2);
            steps[0] = -w;
            steps[1] = steps[2] = -(w / 2);
        } else {
            out[0] = pSrc;
            out[1] = pU;
            out[2] = pV;
            steps[0] = w;
            steps[1] = steps[2] = w / 2;
        }
    };
    const BYTE* planes[3];
    int32_t steps[3];
    switch (nFormat) {
        case 1:
            // The library's C2 is Cb and C1 is Cr. The pins deliver RGB32, whose bytes are B, G, R, X:
            // the conversion writes them in that order.
            planes420(pC2, pC1, planes, steps);
            return Yuv420ToBgr32(planes, steps, pDst, 4 * w, w, H);
        case 0: planes420(pC1, pC2, planes, steps); return Yuv420ToBgr24(planes, steps, pDst, 3 * w, w, H);
        case 6: {
            const BYTE* p444[3] = {pSrc, pSrc + static_cast<ptrdiff_t>(w) * nHeight,
                                   pSrc + 2 * static_cast<ptrdiff_t>(w) * nHeight};
            return Ycbcr444ToBgr24(p444, w, pDst, 3 * w, w, nHeight);
        }
        case 7: {
            const BYTE* p411[3] = {pSrc, pC1, pC2};
            const int32_t s411[3] = {w, w / 2, w / 2};
            return Ycbcr411ToBgr24(p411, s411, pDst, 3 * w, w, nHeight);
        }
        default: return PIC_OK;
    }
}
