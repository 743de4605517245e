// The COM activation a Windows host gets from the system: classes are looked up in the registry
// store, their modules loaded with dlopen and asked for a class factory; modules that answer
// DllCanUnloadNow with S_OK are unloaded by CoFreeUnusedLibraries.
//
// The registry decides which shared object runs inside the host, so the host refuses a store
// file that its group or others can write, and module paths that are not absolute.
#pragma once

#include <string>

#include "platform/com.h"

inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr HRESULT CO_E_DLLNOTFOUND = MakeHresult(0x800401F8u);
inline constexpr HRESULT CO_E_ERRORINDLL = MakeHresult(0x800401F9u);

// Looks the class up, loads its module (once; later calls reuse it), creates the object through
// the module's class factory and releases the factory.
HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid, void** ppv);
HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, void* pvReserved, REFIID riid, void** ppv);
// Unloads every loaded module whose DllCanUnloadNow answers S_OK.
void CoFreeUnusedLibraries();

namespace host {
// The module path registered for a class: S_OK, REGDB_E_CLASSNOTREG when the store has none,
// E_ACCESSDENIED for a store file others can write or a relative path.
HRESULT LookUpInprocServer(REFCLSID rclsid, std::string* pstrPath);
// The class factory (or another riid) straight from a module file, bypassing the store.
HRESULT GetClassObjectFromModule(const char* szPath, REFCLSID rclsid, REFIID riid, void** ppv);
// dlopens the module and calls its DllRegisterServer (bRegister) or DllUnregisterServer.
HRESULT RegisterServer(const char* szPath, bool bRegister);
// How many modules are loaded now.
size_t LoadedModuleCount();
}  // namespace host
