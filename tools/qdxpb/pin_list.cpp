/*
 * Walks a filter's pins and the media types each one offers and turns them into one text line per
 * pin. Enumerators, pins and media types obtained on the way are given back in the same loop or
 * right after it. If the pins cannot be enumerated, the list is empty.
 */
#include "tools/qdxpb/pin_list.h"

#include <cstdio>

#include "platform/dshow.h"

namespace {
// A GUID outside this short list is printed as the GUID itself.
std::string TypeName(const GUID& g) {
    if (g == MEDIATYPE_Video) return "Video";
    if (g == MEDIATYPE_Audio) return "Audio";
    if (g == MEDIASUBTYPE_RGB32) return "RGB32";
    if (g == MEDIASUBTYPE_RGB24) return "RGB24";
    if (g == MEDIASUBTYPE_PCM) return "PCM";
    if (g == GUID_NULL) return "any";
    return platform::GuidToString(g);
}

std::string Narrow(const wchar_t* sz) {
    std::string s;
    // Characters outside ASCII become a question mark, so the line is plain ASCII.
    for (; *sz != 0; ++sz) s.push_back(*sz < 0x80 ? static_cast<char>(*sz) : '?');
    return s;
}
}  // namespace

namespace qdxpb_tool {
std::string DescribeMediaType(const AM_MEDIA_TYPE& mt) {
    std::string s = TypeName(mt.majortype) + "/" + TypeName(mt.subtype);
    char sz[160];
    // The block's size is tested as well as its type, so a short format block is not read past its
    // end.
    if (mt.formattype == FORMAT_VideoInfo && mt.cbFormat >= sizeof(VIDEOINFOHEADER)) {
        const auto* pvi = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
        std::snprintf(sz, sizeof sz, " VIDEOINFOHEADER %dx%d, %d bits, image %u bytes",
                      static_cast<int>(pvi->bmiHeader.biWidth), static_cast<int>(pvi->bmiHeader.biHeight),
                      pvi->bmiHeader.biBitCount, static_cast<unsigned>(pvi->bmiHeader.biSizeImage));
        s += sz;
    } else if (mt.formattype == FORMAT_WaveFormatEx && mt.cbFormat >= sizeof(WAVEFORMATEX)) {
        const auto* pwfx = reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat);
        std::snprintf(sz, sizeof sz, " WAVEFORMATEX tag %u, %u Hz, %u channel(s), %u bits", pwfx->wFormatTag,
                      static_cast<unsigned>(pwfx->nSamplesPerSec), pwfx->nChannels, pwfx->wBitsPerSample);
        s += sz;
    }
    if (mt.bFixedSizeSamples) s += ", samples of " + std::to_string(mt.lSampleSize) + " bytes";
    return s;
}

std::vector<std::string> DescribePins(IBaseFilter* pFilter) {
    std::vector<std::string> lines;
    IEnumPins* pEnum = nullptr;
    if (FAILED(pFilter->EnumPins(&pEnum))) return lines;
    IPin* pPin = nullptr;
    // At the end Next returns S_FALSE, which SUCCEEDED would accept, so the result is compared
    // with S_OK.
    for (int n = 0; pEnum->Next(1, &pPin, nullptr) == S_OK; ++n) {
        PIN_INFO info{};
        pPin->QueryPinInfo(&info);
        // QueryPinInfo adds a reference to the filter, which the caller has to release.
        if (info.pFilter != nullptr) info.pFilter->Release();
        std::string s = std::to_string(n) + ": \"" + Narrow(info.achName) + "\" " +
                        (info.dir == PINDIR_OUTPUT ? "output" : "input");
        IEnumMediaTypes* pTypes = nullptr;
        if (SUCCEEDED(pPin->EnumMediaTypes(&pTypes))) {
            AM_MEDIA_TYPE* pmt = nullptr;
            while (pTypes->Next(1, &pmt, nullptr) == S_OK) {
                s += "  " + DescribeMediaType(*pmt);
                // Frees the format block along with the structure.
                DeleteMediaType(pmt);
            }
            pTypes->Release();
        }
        lines.push_back(s);
        pPin->Release();
    }
    pEnum->Release();
    return lines;
}
}  // namespace qdxpb_tool
