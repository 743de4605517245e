#include "tools/qdxpb/resize_command.h"

#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/com_host.h"
#include "include/qdxpb.h"

namespace qdxpb_tool {

namespace {

// Row bytes raised to a multiple of 4, as the control interface lays out host pictures.
int32_t StepOf(uint32_t width, uint32_t bytesPerPixel)
{
    return static_cast<int32_t>((width * bytesPerPixel + 3) & ~3u);
}

bool ParseSize(const std::string& s, uint32_t* pW, uint32_t* pH)
{
    unsigned w = 0;
    unsigned h = 0;
    char x = 0;
    char extra = 0;
    if (std::sscanf(s.c_str(), "%u%c%u%c", &w, &x, &h, &extra) != 3 || (x != 'x' && x != 'X')) {
        return false;
    }
    *pW = w;
    *pH = h;
    return true;
}

// The control interface: from the registered class, else straight from the module file.
IQDXPBControl* OpenControl(const std::string& strModule)
{
    IQDXPBControl* pControl = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_QDXPB_SF, nullptr, CLSCTX_INPROC_SERVER, IID_IQDXPBControl,
                                  reinterpret_cast<void**>(&pControl));
    if (SUCCEEDED(hr)) {
        return pControl;
    }
    IClassFactory* pFactory = nullptr;
    hr = host::GetClassObjectFromModule(strModule.c_str(), CLSID_QDXPB_SF, IID_IClassFactory,
                                        reinterpret_cast<void**>(&pFactory));
    if (FAILED(hr)) {
        std::fprintf(stderr, "qdxpb: cannot load %s, 0x%08X\n", strModule.c_str(), static_cast<unsigned>(hr));
        return nullptr;
    }
    hr = pFactory->CreateInstance(nullptr, IID_IQDXPBControl, reinterpret_cast<void**>(&pControl));
    pFactory->Release();
    if (FAILED(hr)) {
        std::fprintf(stderr, "qdxpb: cannot create the filter, 0x%08X\n", static_cast<unsigned>(hr));
        return nullptr;
    }
    return pControl;
}

}  // namespace

int ResizeQualityCode(const std::string& strMethod)
{
    if (strMethod == "nearest") return 1;
    if (strMethod == "cubic") return 2;
    if (strMethod == "lanczos") return 3;
    if (strMethod == "super") return 8;  // passed through unchanged: area averaging
    return -1;
}

int ResizeCommand(const ResizeRequest& req)
{
    const int code = ResizeQualityCode(req.strMethod);
    if (code < 0) {
        if (req.strMethod == "linear") {
            std::fprintf(stderr, "qdxpb: linear has no quality code on the control interface (2 means cubic); "
                                 "the module uses it only for sources under 4 pixels\n");
        } else {
            std::fprintf(stderr, "qdxpb: unknown method '%s' (nearest, cubic, lanczos, super)\n", req.strMethod.c_str());
        }
        return 1;
    }

    png_image in;
    std::memset(&in, 0, sizeof in);
    in.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&in, req.strIn.c_str()) == 0) {
        std::fprintf(stderr, "qdxpb: cannot read %s: %s\n", req.strIn.c_str(), in.message);
        return 1;
    }
    const bool alpha = (in.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    in.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    const uint32_t bpp = alpha ? 4 : 3;
    const uint32_t srcW = in.width;
    const uint32_t srcH = in.height;
    if (srcW < 1 || srcH < 1 || srcW > 65535 || srcH > 65535) {
        png_image_free(&in);
        std::fprintf(stderr, "qdxpb: %s is %ux%u; the control interface takes 1 to 65535 pixels a side\n",
                     req.strIn.c_str(), srcW, srcH);
        return 1;
    }
    uint32_t dstW = 0;
    uint32_t dstH = 0;
    if (!req.strSize.empty()) {
        if (!ParseSize(req.strSize, &dstW, &dstH)) {
            png_image_free(&in);
            std::fprintf(stderr, "qdxpb: --size wants WxH, got '%s'\n", req.strSize.c_str());
            return 1;
        }
    } else {
        if (!(req.dScale > 0.0) || !std::isfinite(req.dScale)) {
            png_image_free(&in);
            std::fprintf(stderr, "qdxpb: give --size WxH or a --scale above 0\n");
            return 1;
        }
        dstW = static_cast<uint32_t>(std::fmax(1.0, std::fmin(65536.0, std::floor(srcW * req.dScale + 0.5))));
        dstH = static_cast<uint32_t>(std::fmax(1.0, std::fmin(65536.0, std::floor(srcH * req.dScale + 0.5))));
    }
    if (dstW < 1 || dstH < 1 || dstW > 65535 || dstH > 65535) {
        png_image_free(&in);
        std::fprintf(stderr, "qdxpb: the destination must be 1 to 65535 pixels a side, not %ux%u\n", dstW, dstH);
        return 1;
    }

    const int32_t srcStep = StepOf(srcW, bpp);
    const int32_t dstStep = StepOf(dstW, bpp);
    std::vector<uint8_t> src(static_cast<size_t>(srcStep) * srcH);
    std::vector<uint8_t> dst(static_cast<size_t>(dstStep) * dstH);
    if (png_image_finish_read(&in, nullptr, src.data(), srcStep, nullptr) == 0) {
        std::fprintf(stderr, "qdxpb: cannot decode %s: %s\n", req.strIn.c_str(), in.message);
        png_image_free(&in);
        return 1;
    }

    IQDXPBControl* pControl = OpenControl(req.strModule);
    if (pControl == nullptr) {
        return 1;
    }
    // The steps are given: the equal-size copy then keeps the padded rows too.
    const int32_t ok = pControl->Resize(static_cast<BYTE>(alpha ? 0 : 1), static_cast<BYTE>(code), src.data(),
                                        static_cast<WORD>(srcW), static_cast<WORD>(srcH), dst.data(),
                                        static_cast<WORD>(dstW), static_cast<WORD>(dstH), srcStep, dstStep);
    pControl->Release();
    CoFreeUnusedLibraries();
    if (ok != 1) {
        std::fprintf(stderr, "qdxpb: Resize of %ux%u to %ux%u with %s failed\n", srcW, srcH, dstW, dstH,
                     req.strMethod.c_str());
        return 1;
    }
    png_image out;
    std::memset(&out, 0, sizeof out);
    out.version = PNG_IMAGE_VERSION;
    out.width = dstW;
    out.height = dstH;
    out.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    if (png_image_write_to_file(&out, req.strOut.c_str(), 0, dst.data(), dstStep, nullptr) == 0) {
        std::fprintf(stderr, "qdxpb: cannot write %s: %s\n", req.strOut.c_str(), out.message);
        return 1;
    }
    std::printf("%s: %ux%u -> %ux%u (%s)\n", req.strOut.c_str(), srcW, srcH, dstW, dstH, req.strMethod.c_str());
    return 0;
}

}  // namespace qdxpb_tool
