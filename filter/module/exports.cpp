// The module's exported functions and its load-time entry. Only these four names leave the
// shared object (module/qdxpb_sf.map).
#include <dlfcn.h>
#include <sys/utsname.h>

#include <cstring>

#include "download/tarn_load_playback.h"
#include "filter/factory.h"
#include "platform/dshow_register.h"

namespace {
char g_szModulePath[4096];
char g_szPlatformVersion[256];
}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
    return dshow::GetClassObject(g_Templates, g_cTemplates, rclsid, riid, ppv);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
    return dshow::CanUnloadNow();
}

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
    return AMovieDllRegisterServer2(TRUE, g_Templates, g_cTemplates, g_szModulePath);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
    return AMovieDllRegisterServer2(FALSE, g_Templates, g_cTemplates, g_szModulePath);
}

// The entry of the module: records where it was loaded from and the platform version, and
// gives the filter its download sessions. It starts no thread and does no heavy work.
__attribute__((constructor)) static void ModuleEntry() {
    RegisterDownloadSessions();
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&DllGetClassObject), &info) != 0 && info.dli_fname != nullptr) {
        std::strncpy(g_szModulePath, info.dli_fname, sizeof g_szModulePath - 1);
    }
    struct utsname name {};
    if (uname(&name) == 0) {
        std::strncpy(g_szPlatformVersion, name.release, sizeof g_szPlatformVersion - 1);
    }
}
