/*
 * Builds the subcommands that register the module, unregister it and list the filter's pins. Each
 * Add function only declares options and returns the subcommand with a lambda; the work sits in
 * that lambda. Register and Unregister take the same path: check the file, make its path absolute,
 * call host::RegisterServer, then show the effect through DescribeRegistration. Pins needs the
 * registration to exist already, because it creates the filter from the registered class.
 */
#include "tools/qdxpb/register_commands.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "host/com_host.h"
#include "include/qdxpb.h"
#include "platform/registry.h"
#include "tools/qdxpb/pin_list.h"
#include "tools/qdxpb/registry_view.h"
#include "tools/qdxpb/tool_support.h"

namespace qdxpb_tool {

namespace {

// realpath resolves links and relative parts; if it fails, the path is used as given. With a null
// buffer it allocates the result, which is therefore copied before being freed.
std::string AbsolutePath(const std::string& path) {
    char* real = realpath(path.c_str(), nullptr);
    if (real == nullptr) return path;
    std::string s = real;
    std::free(real);
    return s;
}

void PrintLines(const std::vector<std::string>& lines, const char* prefix) {
    for (const auto& line : lines) std::printf("%s%s\n", prefix, line.c_str());
}

// A module path that names no file is a mistake of the command line, not a failed registration.
bool CheckModule(const std::string& module, int* exitCode) {
    std::error_code ec;
    // The error_code overload does not throw, so a missing file, a directory and a failed lookup
    // all end in the same message.
    if (std::filesystem::is_regular_file(module, ec)) return true;
    *exitCode = Fail("no module at " + module + "; build it (make release) or give its path");
    return false;
}

int Register(const std::string& module) {
    int exitCode = kExitOk;
    if (!CheckModule(module, &exitCode)) return exitCode;
    const std::string path = AbsolutePath(module);
    const HRESULT hr = host::RegisterServer(path.c_str(), true);
    if (FAILED(hr)) return Fail("registering " + path + " failed, " + HexResult(hr));
    std::printf("registered %s in %s\n", path.c_str(), platform::GetRegistryFile().c_str());
    PrintLines(DescribeRegistration(CLSID_QDXPB_SF), "  written: ");
    return kExitOk;
}

int Unregister(const std::string& module) {
    int exitCode = kExitOk;
    if (!CheckModule(module, &exitCode)) return exitCode;
    const std::string path = AbsolutePath(module);
    // Read before the call, because afterwards the entries to be shown as removed can no longer be
    // queried.
    const auto before = DescribeRegistration(CLSID_QDXPB_SF);
    const HRESULT hr = host::RegisterServer(path.c_str(), false);
    if (FAILED(hr)) return Fail("unregistering " + path + " failed, " + HexResult(hr));
    std::printf("unregistered %s from %s\n", path.c_str(), platform::GetRegistryFile().c_str());
    PrintLines(before, "  removed: ");
    const auto after = DescribeRegistration(CLSID_QDXPB_SF);
    // Success is judged by the registry and not by the HRESULT alone: one remaining line makes the
    // command fail.
    if (after.empty()) return kExitOk;
    PrintLines(after, "  still there: ");
    return Fail("the registration was not removed completely");
}

int Pins() {
    std::string error;
    auto* filter = static_cast<IBaseFilter*>(CreateRegisteredFilter(IID_IBaseFilter, &error));
    if (filter == nullptr) return Fail("cannot create the filter: " + error);
    const auto lines = DescribePins(filter);
    std::printf("%zu pins\n", lines.size());
    // The role comes from the position alone: index 0 is playback 1, index 16 gives 101 + 16 - 16
    // = 101, index 31 gives 116, and from index 32 on it is audio.
    for (size_t i = 0; i < lines.size(); ++i) {
        // The filter orders its pins: playback 1..16, download 101..116, then audio.
        const std::string role = i < 16   ? "playback " + std::to_string(i + 1)
                                 : i < 32 ? "download " + std::to_string(101 + i - 16)
                                          : "audio";
        std::printf("  %-12s %s\n", role.c_str(), lines[i].c_str());
    }
    filter->Release();
    return kExitOk;
}

}  // namespace

Command AddRegisterCommand(CLI::App& app, const std::string& defaultModule) {
    // CLI11 keeps a reference to this string and fills it while parsing, after this function has
    // returned. The lambda's copy of the shared pointer keeps it alive until then.
    auto module = std::make_shared<std::string>(defaultModule);
    CLI::App* sub = app.add_subcommand("register", "register the module in the registry store");
    sub->add_option("module", *module, "path of libQDXPB_SF.so (default: the one built beside this tool)");
    return {sub, [module] { return Register(*module); }};
}

Command AddUnregisterCommand(CLI::App& app, const std::string& defaultModule) {
    auto module = std::make_shared<std::string>(defaultModule);
    CLI::App* sub = app.add_subcommand("unregister", "remove the module's registration");
    sub->add_option("module", *module, "path of libQDXPB_SF.so (default: the one built beside this tool)");
    return {sub, [module] { return Unregister(*module); }};
}

Command AddPinsCommand(CLI::App& app) {
    CLI::App* sub = app.add_subcommand("pins", "create the filter through the registry and list its pins");
    return {sub, [] { return Pins(); }};
}

}  // namespace qdxpb_tool
