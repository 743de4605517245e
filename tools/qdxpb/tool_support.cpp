/*
 * Gives the subcommands their common groundwork: errors printed and turned into exit codes, the
 * choice of log target, the filter made through COM, and trial writes. CreateRegisteredFilter asks
 * for the object first and looks into the registry only after a failure, so that its message can
 * name the cause. The two path checks really open or create a file, which lets the system itself
 * answer, and remove what they created. RouteModuleLog works through the process environment, so
 * it has to run before the log routine reads the variable.
 */
#include "tools/qdxpb/tool_support.h"

#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "host/com_host.h"
#include "include/qdxpb.h"
#include "platform/registry.h"

namespace qdxpb_tool {

int Fail(const std::string& message) {
    std::fprintf(stderr, "qdxpb: %s\n", message.c_str());
    return kExitFailed;
}

int UsageError(const std::string& message) {
    std::fprintf(stderr, "qdxpb: %s\n", message.c_str());
    return kExitUsage;
}

void RouteModuleLog(bool verbose, const std::string& logFile) {
    if (!logFile.empty()) {
        setenv("QDXPB_LOG_FILE", logFile.c_str(), 1);
    } else if (verbose) {
        unsetenv("QDXPB_LOG_FILE");  // the log routine's own default: standard error
    } else {
        const char* set = std::getenv("QDXPB_LOG_FILE");
        // An empty value counts as unset, so it too is replaced by /dev/null.
        if (set == nullptr || set[0] == '\0') setenv("QDXPB_LOG_FILE", "/dev/null", 1);
    }
}

std::string HexResult(HRESULT hr) {
    char text[16];
    // HRESULT is signed while %X takes an unsigned value, hence the cast; E_FAIL comes out as
    // 0x80004005.
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}

void* CreateRegisteredFilter(REFIID riid, std::string* error) {
    void* object = nullptr;
    const HRESULT hr = CoCreateInstance(CLSID_QDXPB_SF, nullptr, CLSCTX_INPROC_SERVER, riid, &object);
    if (SUCCEEDED(hr) && object != nullptr) return object;
    std::string path;
    // This lookup supplies the stored path for the messages and tells a missing registration from
    // a refused store, which is why its result is tested before hr.
    const HRESULT lookUp = host::LookUpInprocServer(CLSID_QDXPB_SF, &path);
    const std::string store = platform::GetRegistryFile();
    if (lookUp == REGDB_E_CLASSNOTREG) {
        *error = "the module is not registered in " + store + "; run \"qdxpb register\"";
    } else if (lookUp == E_ACCESSDENIED) {
        *error = "the registry store " + store +
                 " may be written by others or names a relative module path, so it is not used; "
                 "remove it and run \"qdxpb register\"";
    } else if (hr == CO_E_DLLNOTFOUND) {
        *error = "the registered module " + path + " cannot be loaded; build it, or run \"qdxpb register\" again";
    } else {
        *error = "the registered module " + path + " cannot make the filter (" + HexResult(hr) +
                 "); run \"qdxpb register\" again";
    }
    return nullptr;
}

bool CanWriteFile(const std::string& path, std::string* error) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        *error = std::strerror(EISDIR);
        return false;
    }
    const bool existed = std::filesystem::exists(path, ec);
    // Appending changes nothing of a file that exists; "x" never takes over one that appears.
    std::FILE* f = std::fopen(path.c_str(), existed ? "ab" : "wbx");
    if (f == nullptr) {
        *error = std::strerror(errno);
        return false;
    }
    std::fclose(f);
    // A file that was there before must stay; just the one created by this probe is taken away.
    if (!existed) std::remove(path.c_str());
    return true;
}

bool MakeWritableFolder(const std::string& path, std::string* error) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) {
        *error = ec.message();
        return false;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string probe =
            (std::filesystem::path(path) / (".qdxpb-probe-" + std::to_string(std::rand()))).string();
        if (std::FILE* f = std::fopen(probe.c_str(), "wbx")) {
            std::fclose(f);
            std::remove(probe.c_str());
            return true;
        }
        // A taken name is worth another random try. Other errors would come back with the next
        // name too, so the loop ends while errno still holds the reason.
        if (errno != EEXIST) break;
    }
    *error = std::strerror(errno);
    return false;
}

}  // namespace qdxpb_tool
