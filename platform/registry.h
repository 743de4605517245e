// The registry as the system uses it: keys with string, dword and binary values, created,
// queried and deleted (with whole sub-trees) through the Windows calls. Stands in for advapi32's
// registry calls, as a small key store kept in one text file.
//
// Deliberate differences:
// - The store lives in the file named by QDXPB_REGISTRY (SetRegistryFile overrides it); the
//   default is $XDG_CONFIG_HOME/qdxpb/registry, else ~/.config/qdxpb/registry. Every change
//   rewrites the file atomically (a temporary file, then rename), owner-only (0600); a change of
//   the file by another process is read before the next call.
// - Tests may switch to a store in memory only (UseMemoryRegistry).
// - Access masks are accepted and not enforced; key and value names compare without case.
#pragma once

#include <string>

#include "platform/win_errors.h"
#include "platform/win_types.h"

struct HKEY__;
typedef HKEY__* HKEY;
typedef HKEY* PHKEY;
typedef DWORD REGSAM;
typedef LONG LSTATUS;

#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000000u)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u)))
#define HKEY_USERS (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000003u)))

inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_MULTI_SZ = 7;

inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

// Keys. Sub-key paths use '\' between names. Results are Windows error codes (ERROR_SUCCESS 0).
LSTATUS RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass, DWORD dwOptions, REGSAM samDesired,
                        LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult, LPDWORD lpdwDisposition);
LSTATUS RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
LSTATUS RegCloseKey(HKEY hKey);
// Deletes a key without sub-keys (ERROR_ACCESS_DENIED when it has some).
LSTATUS RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey);
// Deletes the sub-key with everything below it; a null or empty sub-key empties hKey itself.
LSTATUS RegDeleteTreeA(HKEY hKey, LPCSTR lpSubKey);
// The name of sub-key dwIndex (in name order); ERROR_NO_MORE_ITEMS past the last.
LSTATUS RegEnumKeyA(HKEY hKey, DWORD dwIndex, LPSTR lpName, DWORD cchName);

// Values. A null or empty name is the key's default value. The bytes are stored as given
// (REG_SZ callers include the terminating NUL in cbData).
LSTATUS RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData, DWORD cbData);
// With lpData null only the type and size are returned; a buffer too small gives
// ERROR_MORE_DATA with the size needed in *lpcbData.
LSTATUS RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData);
LSTATUS RegDeleteValueA(HKEY hKey, LPCSTR lpValueName);

namespace platform {
// The store's file; an empty text returns to QDXPB_REGISTRY or the default.
void SetRegistryFile(const char* szPath);
std::string GetRegistryFile();
// true: an empty store in memory, never read from or written to a file (for tests);
// false: back to the file.
void UseMemoryRegistry(bool bMemory);
}  // namespace platform
