/*
 * Turns a class id into an object: the id leads through the registry store to a module path, the
 * module is opened, and its exported entry point is asked for the class object. CoCreateInstance
 * builds on CoGetClassObject, which chains the lookup and the call into the module. Activation,
 * counting and unloading share one map of loaded modules, guarded by g_lock; registration bypasses
 * that map and uses a handle of its own.
 */
#include "host/com_host.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <map>
#include <mutex>

#include "platform/registry.h"
#include "support/log.h"

namespace {
typedef HRESULT (*PFN_GETCLASSOBJECT)(REFCLSID, REFIID, void**);
typedef HRESULT (*PFN_CANUNLOADNOW)();
typedef HRESULT (*PFN_REGISTER)();

// In a stored entry pfnGetClassObject is never null, because LoadModule turns away a module
// without it. pfnCanUnloadNow may be null, and such a module stays loaded.
struct LoadedModule {
    void* hModule = nullptr;
    PFN_GETCLASSOBJECT pfnGetClassObject = nullptr;
    PFN_CANUNLOADNOW pfnCanUnloadNow = nullptr;
};

std::mutex g_lock;
// Keyed by the path as given, not by the file: two spellings of one path make two entries, each
// with a dlopen reference of its own to close.
std::map<std::string, LoadedModule> g_modules;

// Loads szPath (absolute only) or finds it loaded; the caller holds g_lock.
HRESULT LoadModule(const std::string& strPath, LoadedModule** ppModule) {
    if (strPath.empty() || strPath[0] != '/') return E_ACCESSDENIED;
    auto it = g_modules.find(strPath);
    if (it == g_modules.end()) {
        // RTLD_NOW makes an unresolved function fail here, as a load error, and not in the middle
        // of a later call into the module.
        void* h = dlopen(strPath.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (h == nullptr) {
            WriteLog("???#%d host: cannot load %s: %s \n", __LINE__, strPath.c_str(), dlerror());
            return CO_E_DLLNOTFOUND;
        }
        LoadedModule mod;
        mod.hModule = h;
        mod.pfnGetClassObject = reinterpret_cast<PFN_GETCLASSOBJECT>(dlsym(h, "DllGetClassObject"));
        mod.pfnCanUnloadNow = reinterpret_cast<PFN_CANUNLOADNOW>(dlsym(h, "DllCanUnloadNow"));
        if (mod.pfnGetClassObject == nullptr) {
            dlclose(h);
            return CO_E_ERRORINDLL;
        }
        // Map entries do not move when others are added, so the pointer handed out stays valid
        // until CoFreeUnusedLibraries erases this entry.
        it = g_modules.emplace(strPath, mod).first;
    }
    *ppModule = &it->second;
    return S_OK;
}

bool StoreFileIsSafe() {
    std::string strFile = platform::GetRegistryFile();
    struct stat st {};
    if (strFile.empty() || stat(strFile.c_str(), &st) != 0) return true;  // no file: an empty store
    // Mode 0644 passes; 0664 has S_IWGRP set and is refused.
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}
}  // namespace

namespace host {
HRESULT LookUpInprocServer(REFCLSID rclsid, std::string* pstrPath) {
    if (pstrPath == nullptr) return E_POINTER;
    if (!StoreFileIsSafe()) {
        WriteLog("???#%d host: registry file %s is writable by others, refused. \n", __LINE__,
                 platform::GetRegistryFile().c_str());
        return E_ACCESSDENIED;
    }
    std::string strKey = "CLSID\\" + platform::GuidToString(rclsid) + "\\InprocServer32";
    HKEY hKey = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, strKey.c_str(), 0, KEY_READ, &hKey) != ERROR_SUCCESS)
        return REGDB_E_CLASSNOTREG;
    char szPath[4096] = {};
    // One byte is held back from the zeroed buffer, so the path ends in a null even if the value
    // was stored without one.
    DWORD cb = sizeof szPath - 1;
    DWORD dwType = 0;
    LSTATUS ls = RegQueryValueExA(hKey, nullptr, nullptr, &dwType, reinterpret_cast<BYTE*>(szPath), &cb);
    RegCloseKey(hKey);
    if (ls != ERROR_SUCCESS || dwType != REG_SZ) return REGDB_E_CLASSNOTREG;
    if (szPath[0] != '/') {
        WriteLog("???#%d host: module path %s is not absolute, refused. \n", __LINE__, szPath);
        return E_ACCESSDENIED;
    }
    *pstrPath = szPath;
    return S_OK;
}

HRESULT GetClassObjectFromModule(const char* szPath, REFCLSID rclsid, REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    // Held through the call into the module, so CoFreeUnusedLibraries cannot close it between
    // lookup and use. The mutex is not recursive: the module must not call back into a function
    // here that takes it.
    std::lock_guard<std::mutex> guard(g_lock);
    LoadedModule* pModule = nullptr;
    HRESULT hr = LoadModule(szPath != nullptr ? szPath : "", &pModule);
    if (FAILED(hr)) return hr;
    return pModule->pfnGetClassObject(rclsid, riid, ppv);
}

HRESULT RegisterServer(const char* szPath, bool bRegister) {
    if (szPath == nullptr || szPath[0] != '/') return E_INVALIDARG;
    // The registry store inside the module keeps its state for the life of the image; the image
    // stays mapped after registering (as regsvr's process would simply end) so that state is
    // never orphaned. The module starts nothing while it registers.
    void* h = dlopen(szPath, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (h == nullptr) {
        WriteLog("???#%d host: cannot load %s: %s \n", __LINE__, szPath, dlerror());
        return CO_E_DLLNOTFOUND;
    }
    auto pfn = reinterpret_cast<PFN_REGISTER>(dlsym(h, bRegister ? "DllRegisterServer" : "DllUnregisterServer"));
    HRESULT hr = pfn != nullptr ? pfn() : CO_E_ERRORINDLL;
    dlclose(h);
    return hr;
}

size_t LoadedModuleCount() {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_modules.size();
}
}  // namespace host

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, void*, REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if ((dwClsContext & CLSCTX_INPROC_SERVER) == 0) return REGDB_E_CLASSNOTREG;
    std::string strPath;
    HRESULT hr = host::LookUpInprocServer(rclsid, &strPath);
    if (FAILED(hr)) return hr;
    return host::GetClassObjectFromModule(strPath.c_str(), rclsid, riid, ppv);
}

HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    IClassFactory* pFactory = nullptr;
    HRESULT hr =
        CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&pFactory));
    if (FAILED(hr)) return hr;
    hr = pFactory->CreateInstance(pUnkOuter, riid, ppv);
    // The factory is dropped whether or not the object was created; hr already holds the outcome.
    pFactory->Release();
    return hr;
}

void CoFreeUnusedLibraries() {
    std::lock_guard<std::mutex> guard(g_lock);
    for (auto it = g_modules.begin(); it != g_modules.end();) {
        LoadedModule& mod = it->second;
        // The handle lives in the map entry, so it is closed before the entry is erased; erase
        // then gives the next position to go on from.
        if (mod.pfnCanUnloadNow != nullptr && mod.pfnCanUnloadNow() == S_OK) {
            dlclose(mod.hModule);
            it = g_modules.erase(it);
        } else {
            ++it;
        }
    }
}
