/*
 * Scales a PNG file through the module's Resize and writes the result as another PNG. RunResize
 * checks the arguments, reads the picture's size with libpng, settles the destination size and
 * allocates both buffers before decoding, so that bad requests end before the filter is created.
 * OpenControl then supplies the control interface, which is initialised, used once, shut down and
 * released. The pixel format chosen at reading, RGB or RGBA, holds through to the written file.
 */
#include "tools/qdxpb/resize_command.h"

#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "host/com_host.h"
#include "include/qdxpb.h"
#include "tools/qdxpb/tool_support.h"

namespace qdxpb_tool {

namespace {

struct ResizeArgs {
    std::string in;   // PNG to read (RGB or RGBA after expansion)
    std::string out;  // PNG to write, same pixel format
    std::string method = "lanczos";
    std::string size;    // "WxH", or empty when scale is used
    // 0.0 also means that no scale was given.
    double scale = 0.0;  // both directions, when size is empty
    std::string module;  // loaded directly when the class is not registered
};

// The quality code the control interface takes for a method name, or -1.
int QualityCode(const std::string& method) {
    if (method == "nearest") return 1;
    if (method == "cubic") return 2;
    if (method == "lanczos") return 3;
    if (method == "super") return 8;  // passed through unchanged: area averaging
    return -1;
}

// Row bytes raised to a multiple of 4, as the control interface lays out host pictures.
uint32_t StepOf(uint32_t width, uint32_t bytesPerPixel) {
    // A row of 5 RGB pixels has 15 bytes: 15 + 3 = 18, and clearing the two low bits gives 16. A
    // row of 4 has 12 and stays 12.
    return (width * bytesPerPixel + 3) & ~3u;
}

bool ParseSize(const std::string& s, uint32_t* width, uint32_t* height) {
    unsigned w = 0;
    unsigned h = 0;
    char x = 0;
    char extra = 0;
    // Exactly three conversions must succeed: "640x480" gives 3, "640" gives 1, and "640x480p"
    // gives 4 because extra takes the trailing letter. Zero passes here and is turned away by the
    // range check in RunResize.
    if (std::sscanf(s.c_str(), "%u%c%u%c", &w, &x, &h, &extra) != 3 || (x != 'x' && x != 'X')) return false;
    *width = w;
    *height = h;
    return true;
}

// A picture buffer whose allocation failure is an answer, not an abort.
std::unique_ptr<uint8_t[]> Allocate(uint64_t bytes) {
    // On a 32-bit build the cast below would cut a larger size down and yield a buffer that is too
    // small.
    if (bytes > SIZE_MAX) return nullptr;
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[static_cast<size_t>(bytes)]);
}

// The control interface: from the registered class, else straight from the module file.
IQDXPBControl* OpenControl(const std::string& module, std::string* error) {
    std::string notRegistered;
    // A registered class wins, so the module path matters only when this creation fails. The
    // caller owns the returned interface in both cases and must release it.
    if (auto* control = static_cast<IQDXPBControl*>(CreateRegisteredFilter(IID_IQDXPBControl, &notRegistered)))
        return control;
    IClassFactory* factory = nullptr;
    HRESULT hr = host::GetClassObjectFromModule(module.c_str(), CLSID_QDXPB_SF, IID_IClassFactory,
                                                reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) {
        *error = notRegistered + " (and " + module + " cannot be loaded, " + HexResult(hr) + ")";
        return nullptr;
    }
    IQDXPBControl* control = nullptr;
    hr = factory->CreateInstance(nullptr, IID_IQDXPBControl, reinterpret_cast<void**>(&control));
    // The factory is needed only for the one call, so it is released before the result is checked
    // and neither outcome leaks it.
    factory->Release();
    if (FAILED(hr)) {
        *error = "cannot create the filter from " + module + ", " + HexResult(hr);
        return nullptr;
    }
    return control;
}

int RunResize(const ResizeArgs& args) {
    const int code = QualityCode(args.method);
    if (code < 0) {
        if (args.method == "linear")
            return UsageError(
                "linear has no quality code on the control interface (2 means cubic); the module uses it "
                "only for sources under 4 pixels");
        return UsageError("unknown --method \"" + args.method + "\" (nearest, cubic, lanczos, super)");
    }
    uint32_t dstW = 0;
    uint32_t dstH = 0;
    // A scale of 0.0 counts as not given, so --size with an explicit --scale 0 passes.
    if (!args.size.empty() && args.scale != 0.0) return UsageError("give --size or --scale, not both");
    if (!args.size.empty() && !ParseSize(args.size, &dstW, &dstH))
        return UsageError("--size wants WxH, as 640x480, not \"" + args.size + "\"");
    // Written as !(scale > 0.0) so that NaN is refused too, since every comparison with NaN is
    // false; infinity needs the separate test.
    if (args.size.empty() && (!(args.scale > 0.0) || !std::isfinite(args.scale)))
        return UsageError("give --size WxH or a --scale above 0");

    png_image in;
    // libpng's simplified interface requires a zeroed structure with the version set before the
    // first call.
    std::memset(&in, 0, sizeof in);
    in.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&in, args.in.c_str()) == 0)
        return Fail("cannot read " + args.in + ": " + in.message);
    const bool alpha = (in.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    // Setting the format between the two read calls makes libpng convert while decoding: palette,
    // grey and 16-bit pictures all arrive as 8-bit RGB or RGBA.
    in.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    const uint32_t bpp = alpha ? 4 : 3;
    const uint32_t srcW = in.width;
    const uint32_t srcH = in.height;
    const auto size = [](uint32_t w, uint32_t h) { return std::to_string(w) + "x" + std::to_string(h); };
    if (srcW < 1 || srcH < 1 || srcW > 65535 || srcH > 65535) {
        // From the successful begin until the finish call, libpng holds memory for the picture, so
        // each early return in between has to free it.
        png_image_free(&in);
        return Fail(args.in + " is " + size(srcW, srcH) + "; the control interface takes 1 to 65535 pixels a side");
    }
    if (args.size.empty()) {
        // Rounds to the nearest pixel: 101 * 0.5 + 0.5 = 51. The lower bound keeps a tiny scale at
        // 1 pixel. The upper bound is 65536, one above the limit, so an oversized result still
        // fits the cast and is then refused below instead of being silently reduced.
        dstW = static_cast<uint32_t>(std::fmax(1.0, std::fmin(65536.0, std::floor(srcW * args.scale + 0.5))));
        dstH = static_cast<uint32_t>(std::fmax(1.0, std::fmin(65536.0, std::floor(srcH * args.scale + 0.5))));
    }
    if (dstW < 1 || dstH < 1 || dstW > 65535 || dstH > 65535) {
        png_image_free(&in);
        return UsageError("the destination must be 1 to 65535 pixels a side, not " + size(dstW, dstH));
    }
    const uint32_t srcStep = StepOf(srcW, bpp);
    const uint32_t dstStep = StepOf(dstW, bpp);
    // libpng writes a picture only while its bytes fit in 32 bits: no use resizing into more.
    if (uint64_t{dstStep} * dstH > 0xFFFFFFFFu) {
        // A 40000x40000 RGB picture has a step of 120000 and needs 4800000000 bytes, so it ends
        // here, while 30000x30000 needs 2700000000 and passes.
        png_image_free(&in);
        return Fail("a " + size(dstW, dstH) + " picture is too large to write as PNG (more than 4 GiB)");
    }
    const uint64_t srcBytes = uint64_t{srcStep} * srcH;
    const uint64_t dstBytes = uint64_t{dstStep} * dstH;
    auto src = Allocate(srcBytes);
    auto dst = Allocate(dstBytes);
    if (src == nullptr || dst == nullptr) {
        png_image_free(&in);
        return Fail("cannot allocate " + std::to_string(srcBytes + dstBytes) + " bytes for the " + size(srcW, srcH) +
                    " and " + size(dstW, dstH) + " pictures");
    }
    // The row step passed to libpng must be the one given to Resize later, or the rows would be
    // read at the wrong offsets. After success libpng has released its own state, so the later
    // returns do not free the picture.
    if (png_image_finish_read(&in, nullptr, src.get(), static_cast<png_int_32>(srcStep), nullptr) == 0) {
        const std::string message = in.message;
        png_image_free(&in);
        return Fail("cannot decode " + args.in + ": " + message);
    }
    std::string error;
    IQDXPBControl* control = OpenControl(args.module, &error);
    if (control == nullptr) return Fail("cannot create the filter: " + error);
    // As every host: Initial first (no sound pin wanted) and Exit before the release, which
    // ends the filter's worker.
    QDXPB_CALLBACK callbacks{};
    if (control->Initial(&callbacks) != 1) {
        control->Release();
        return Fail("Initial failed");
    }
    // The steps are given: the equal-size copy then keeps the padded rows too.
    const int32_t ok =
        control->Resize(static_cast<BYTE>(alpha ? 0 : 1), static_cast<BYTE>(code), src.get(), static_cast<WORD>(srcW),
                        static_cast<WORD>(srcH), dst.get(), static_cast<WORD>(dstW), static_cast<WORD>(dstH),
                        static_cast<int32_t>(srcStep), static_cast<int32_t>(dstStep));
    // The pixels are already in dst, which belongs to this function, so the filter can go before
    // the result is checked and both outcomes share the cleanup.
    control->Exit();
    control->Release();
    if (ok != 1) {
        std::string why = "see the module's log (-v)";
        // The hint is given when either side grows, so 100x100 to 50x200 with super gets it as
        // well.
        if (code == 8 && (dstW > srcW || dstH > srcH))
            why = "super (area averaging) only shrinks; use nearest, cubic or lanczos to enlarge";
        return Fail("the module refused to resize " + size(srcW, srcH) + " to " + size(dstW, dstH) + " with " +
                    args.method + ": " + why);
    }
    png_image out;
    std::memset(&out, 0, sizeof out);
    out.version = PNG_IMAGE_VERSION;
    out.width = dstW;
    out.height = dstH;
    out.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    // The zero asks libpng for no conversion to 8 bits, as the samples already have that depth.
    // dstStep makes it skip the padding at the end of each row.
    if (png_image_write_to_file(&out, args.out.c_str(), 0, dst.get(), static_cast<png_int_32>(dstStep), nullptr) == 0)
        return Fail("cannot write " + args.out + ": " + out.message);
    std::printf("%s: %s -> %s (%s)\n", args.out.c_str(), size(srcW, srcH).c_str(), size(dstW, dstH).c_str(),
                args.method.c_str());
    return kExitOk;
}

}  // namespace

Command AddResizeCommand(CLI::App& app, const std::string& defaultModule) {
    // The options are bound to the fields of this shared object, which the lambda keeps alive
    // after this function returns. Fields without an option on the command line keep their
    // defaults.
    auto args = std::make_shared<ResizeArgs>();
    args->module = defaultModule;
    CLI::App* sub = app.add_subcommand("resize", "scale a PNG picture through the module's Resize");
    sub->add_option("in", args->in, "PNG to read")->required();
    sub->add_option("out", args->out, "PNG to write")->required();
    sub->add_option("--method", args->method, "nearest, cubic, lanczos (the default) or super (shrinks only)");
    sub->add_option("--size", args->size, "destination size WxH");
    sub->add_option("--scale", args->scale, "scale factor for both directions");
    sub->add_option("--module", args->module, "module to load when the class is not registered");
    return {sub, [args] { return RunResize(*args); }};
}

}  // namespace qdxpb_tool
