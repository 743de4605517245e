// DirectShow subset: server registration over the registry store. Writes what a Windows
// registration writes, in our own documented layout for the filter data:
//
//   HKCR\CLSID\{clsid}                  default value: the template's name
//   HKCR\CLSID\{clsid}\InprocServer32   default value: absolute module path; "ThreadingModel" = "Both"
//   HKCR\CLSID\{083863F1-70DE-11D0-BD40-00A0C911CE86}\Instance\{clsid}
//       "FriendlyName" (text), "CLSID" (text), "Merit" (dword), "FilterData" (binary, below)
//
// FilterData, little-endian: u32 version 2, u32 merit, u32 pin count; then per pin: u32 flags
// (bit 0 rendered, bit 1 output, bit 2 zero, bit 3 many), u32 name length in UTF-8 bytes and the
// name, 16-byte connects-to filter class, u32 length and the connects-to pin name, u32 type
// count, then per type a 16-byte major type and a 16-byte subtype (GUIDs as stored in memory).
#pragma once

#include <string>
#include <vector>

#include "platform/dshow_factory.h"

// Registers (bRegister TRUE) or unregisters every template that has setup data. Unregistering
// removes the filter entry, then the class tree. Registry failures come back as
// HRESULT_FROM_WIN32 of the store's code; a relative or empty module path is refused.
HRESULT AMovieDllRegisterServer2(BOOL bRegister, const CFactoryTemplate* pTemplates, int cTemplates,
                                 const char* szModulePath);

namespace dshow {
// The FilterData blob of a filter's setup data, and its reading (false on a malformed blob).
std::vector<BYTE> EncodeFilterData(const AMOVIESETUP_FILTER& filter);
struct FilterDataPin {
    DWORD dwFlags = 0;
    std::string strName;
    CLSID clsConnectsToFilter{};
    std::string strConnectsToPin;
    std::vector<std::pair<GUID, GUID>> aTypes;
};
struct FilterData {
    DWORD dwVersion = 0;
    DWORD dwMerit = 0;
    std::vector<FilterDataPin> aPins;
};
bool DecodeFilterData(const BYTE* pData, size_t cbData, FilterData* pOut);
inline constexpr DWORD kPinRendered = 1, kPinOutput = 2, kPinZero = 4, kPinMany = 8;
}  // namespace dshow
