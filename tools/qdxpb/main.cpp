// qdxpb: the example host. "register" and "unregister" run the module's registration and show
// what it wrote or removed; "pins" creates the filter through the registry like any host and
// lists its pins; "play" and "info" play or describe a recording; "demo" registers the module
// built beside the tool, plays a sample recording through it and writes a contact sheet;
// "resize" scales a PNG picture through the control interface's Resize; "repair" mends a
// damaged recording through the module's repair job.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <CLI/CLI.hpp>

#include "host/com_host.h"
#include "include/qdxpb.h"
#include "platform/registry.h"
#include "tools/qdxpb/cmd_play.h"
#include "tools/qdxpb/kinds_command.h"
#include "tools/qdxpb/pin_list.h"
#include "tools/qdxpb/registry_view.h"
#include "tools/qdxpb/repair_command.h"
#include "tools/qdxpb/resize_command.h"

namespace {
std::string AbsolutePath(const std::string& strPath) {
    char* szReal = realpath(strPath.c_str(), nullptr);
    if (szReal == nullptr) return strPath;
    std::string s = szReal;
    std::free(szReal);
    return s;
}

void PrintLines(const std::vector<std::string>& lines, const char* szPrefix) {
    for (const auto& line : lines) std::printf("%s%s\n", szPrefix, line.c_str());
}

int Register(const std::string& strModule) {
    std::string strPath = AbsolutePath(strModule);
    HRESULT hr = host::RegisterServer(strPath.c_str(), true);
    if (FAILED(hr)) {
        std::fprintf(stderr, "qdxpb: registering %s failed, 0x%08X\n", strPath.c_str(), static_cast<unsigned>(hr));
        return 1;
    }
    std::printf("registered %s in %s\n", strPath.c_str(), platform::GetRegistryFile().c_str());
    PrintLines(qdxpb_tool::DescribeRegistration(CLSID_QDXPB_SF), "  written: ");
    return 0;
}

int Unregister(const std::string& strModule) {
    std::string strPath = AbsolutePath(strModule);
    auto before = qdxpb_tool::DescribeRegistration(CLSID_QDXPB_SF);
    HRESULT hr = host::RegisterServer(strPath.c_str(), false);
    if (FAILED(hr)) {
        std::fprintf(stderr, "qdxpb: unregistering %s failed, 0x%08X\n", strPath.c_str(),
                     static_cast<unsigned>(hr));
        return 1;
    }
    std::printf("unregistered %s from %s\n", strPath.c_str(), platform::GetRegistryFile().c_str());
    PrintLines(before, "  removed: ");
    auto after = qdxpb_tool::DescribeRegistration(CLSID_QDXPB_SF);
    PrintLines(after, "  still there: ");
    return after.empty() ? 0 : 1;
}

int Pins() {
    IBaseFilter* pFilter = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_QDXPB_SF, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  reinterpret_cast<void**>(&pFilter));
    if (FAILED(hr)) {
        std::fprintf(stderr, "qdxpb: cannot create the filter, 0x%08X (is the module registered?)\n",
                     static_cast<unsigned>(hr));
        return 1;
    }
    auto lines = qdxpb_tool::DescribePins(pFilter);
    std::printf("%zu pins\n", lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        // The filter orders its pins: playback 1..16, download 101..116, then audio.
        std::string strRole = i < 16 ? "playback " + std::to_string(i + 1)
                              : i < 32 ? "download " + std::to_string(101 + i - 16)
                                       : "audio";
        std::printf("  %-12s %s\n", strRole.c_str(), lines[i].c_str());
    }
    pFilter->Release();
    CoFreeUnusedLibraries();
    return 0;
}
}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"qdxpb: example host of the QDXPB_SF source filter"};
    app.require_subcommand(1);
    std::string strModule = QDXPB_DEFAULT_MODULE;

    auto* pRegister = app.add_subcommand("register", "register the module in the registry store");
    pRegister->add_option("module", strModule, "path of libQDXPB_SF.so")->check(CLI::ExistingFile);
    auto* pUnregister = app.add_subcommand("unregister", "remove the module's registration");
    pUnregister->add_option("module", strModule, "path of libQDXPB_SF.so")->check(CLI::ExistingFile);
    auto* pPins = app.add_subcommand("pins", "create the filter through the registry and list its pins");
    auto* pDemo = app.add_subcommand("demo", "register the module built here and play a sample recording through it");
    std::string strDemoDir = "demo";
    pDemo->add_option("--dir", strDemoDir, "folder for the sample recording and the contact sheet");
    qdxpb_tool::PlayCommandArgs playArgs;
    CLI::App* pPlay = nullptr;
    CLI::App* pInfo = nullptr;
    qdxpb_tool::AddPlayCommands(app, &playArgs, &pPlay, &pInfo);
    qdxpb_tool::ResizeRequest resize;
    resize.strModule = QDXPB_DEFAULT_MODULE;
    auto* pResize = app.add_subcommand("resize", "scale a PNG picture through the module's Resize");
    pResize->add_option("in", resize.strIn, "PNG to read")->required()->check(CLI::ExistingFile);
    pResize->add_option("out", resize.strOut, "PNG to write")->required();
    pResize->add_option("--method", resize.strMethod, "nearest, cubic, lanczos or super")->default_val("lanczos");
    auto* pSize = pResize->add_option("--size", resize.strSize, "destination size WxH");
    pResize->add_option("--scale", resize.dScale, "scale factor for both directions")->excludes(pSize);
    pResize->add_option("--module", resize.strModule, "module to load when the class is not registered");

    std::string strRepairPath;
    auto* pRepair = app.add_subcommand("repair", "repair a damaged recorded media file and rebuild its index");
    pRepair->add_option("file", strRepairPath, "media file to repair")->required()->check(CLI::ExistingFile);

    // kinds: the device tables of the download reader choice; it prints and ends the run itself.
    qdxpb_tool::AddKindsCommand(app);

    // A command line that does not parse exits with 2, whichever item was wrong.
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : 2;
    }

    if (pRegister->parsed()) return Register(strModule);
    if (pUnregister->parsed()) return Unregister(strModule);
    if (pPins->parsed()) return Pins();
    if (pPlay->parsed()) return qdxpb_tool::RunPlay(playArgs);
    if (pInfo->parsed()) return qdxpb_tool::RunInfo(playArgs.strRecording);
    if (pResize->parsed()) return qdxpb_tool::ResizeCommand(resize);
    if (pRepair->parsed()) return qdxpb_tool::RepairCommand(AbsolutePath(strRepairPath));
    if (pDemo->parsed()) return qdxpb_tool::RunDemo(AbsolutePath(strModule), strDemoDir);
    return 1;
}
