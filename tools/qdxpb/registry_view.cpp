/*
 * Reads back the registry entries of one class and turns them into printable lines.
 * DescribeRegistration asks for each value through QueryText or QueryBinary, which open the key,
 * read one value and close the key again. A value that is absent or has the wrong type just yields
 * no line, so a partial registration shows as a shorter list and an empty list means that nothing
 * was found.
 */
#include "tools/qdxpb/registry_view.h"

#include <cstdio>

#include "platform/dshow_register.h"
#include "platform/dshow_types.h"
#include "platform/registry.h"

namespace {
// Leaves *pstrValue untouched on failure, so the caller may use it only after a true result. A
// null szName reads the key's default value.
bool QueryText(const std::string& strKey, const char* szName, std::string* pstrValue) {
    HKEY hKey = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, strKey.c_str(), 0, KEY_READ, &hKey) != ERROR_SUCCESS) return false;
    char sz[4096] = {};
    // One byte less than the zeroed buffer is offered, so the text stays terminated even if it was
    // stored without its final zero.
    DWORD cb = sizeof sz - 1;
    DWORD dwType = 0;
    LSTATUS ls = RegQueryValueExA(hKey, szName, nullptr, &dwType, reinterpret_cast<BYTE*>(sz), &cb);
    RegCloseKey(hKey);
    if (ls != ERROR_SUCCESS || dwType != REG_SZ) return false;
    *pstrValue = sz;
    return true;
}

// Returns the raw bytes of any value type; checking *pdwType is left to the caller.
bool QueryBinary(const std::string& strKey, const char* szName, std::vector<BYTE>* pData, DWORD* pdwType) {
    HKEY hKey = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, strKey.c_str(), 0, KEY_READ, &hKey) != ERROR_SUCCESS) return false;
    DWORD cb = 0;
    // The first query has no buffer and only learns the size; the second fetches the data into a
    // vector of that size.
    LSTATUS ls = RegQueryValueExA(hKey, szName, nullptr, pdwType, nullptr, &cb);
    if (ls == ERROR_SUCCESS) {
        pData->resize(cb);
        ls = RegQueryValueExA(hKey, szName, nullptr, pdwType, pData->data(), &cb);
    }
    RegCloseKey(hKey);
    return ls == ERROR_SUCCESS;
}

std::string Hex32(DWORD dw) {
    char sz[16];
    std::snprintf(sz, sizeof sz, "0x%08X", static_cast<unsigned>(dw));
    return sz;
}
}  // namespace

namespace qdxpb_tool {
std::vector<std::string> DescribeRegistration(const CLSID& clsid) {
    std::vector<std::string> lines;
    std::string strClass = "HKCR\\CLSID\\" + platform::GuidToString(clsid);
    std::string strKey = "CLSID\\" + platform::GuidToString(clsid);
    std::string strValue;
    if (QueryText(strKey, nullptr, &strValue)) lines.push_back(strClass + " = \"" + strValue + "\"");
    if (QueryText(strKey + "\\InprocServer32", nullptr, &strValue))
        lines.push_back(strClass + "\\InprocServer32 = \"" + strValue + "\"");
    if (QueryText(strKey + "\\InprocServer32", "ThreadingModel", &strValue))
        lines.push_back(strClass + "\\InprocServer32 ThreadingModel = \"" + strValue + "\"");

    // The filter's category entry is a separate key from its class key, so one can exist without
    // the other.
    std::string strInstance = "CLSID\\" + platform::GuidToString(CLSID_LegacyAmFilterCategory) + "\\Instance\\" +
                              platform::GuidToString(clsid);
    std::string strShown = "HKCR\\" + strInstance;
    if (QueryText(strInstance, "FriendlyName", &strValue))
        lines.push_back(strShown + " FriendlyName = \"" + strValue + "\"");
    if (QueryText(strInstance, "CLSID", &strValue)) lines.push_back(strShown + " CLSID = \"" + strValue + "\"");
    std::vector<BYTE> data;
    DWORD dwType = 0;
    if (QueryBinary(strInstance, "Merit", &data, &dwType) && dwType == REG_DWORD && data.size() == 4) {
        // The bytes are stored lowest first: 00 00 60 00 gives 0x00600000. The top byte is cast
        // before the shift because 0x80 or more shifted by 24 does not fit a signed int.
        DWORD dwMerit = data[0] | data[1] << 8 | data[2] << 16 | static_cast<DWORD>(data[3]) << 24;
        lines.push_back(strShown + " Merit = " + Hex32(dwMerit));
    }
    dshow::FilterData fd;
    // The type is tested before decoding, and a block that DecodeFilterData rejects adds no line.
    if (QueryBinary(strInstance, "FilterData", &data, &dwType) && dwType == REG_BINARY &&
        dshow::DecodeFilterData(data.data(), data.size(), &fd)) {
        lines.push_back(strShown + " FilterData: version " + std::to_string(fd.dwVersion) + ", merit " +
                        Hex32(fd.dwMerit) + ", " + std::to_string(fd.aPins.size()) + " pin(s)");
        for (const auto& pin : fd.aPins) {
            std::string s = "  pin \"" + pin.strName + "\":";
            // Direction is a single flag: a pin without kPinOutput is listed as an input.
            s += (pin.dwFlags & dshow::kPinOutput) ? " output" : " input";
            if (pin.dwFlags & dshow::kPinRendered) s += ", rendered";
            if (pin.dwFlags & dshow::kPinZero) s += ", zero";
            if (pin.dwFlags & dshow::kPinMany) s += ", many";
            s += ", connects to " + platform::GuidToString(pin.clsConnectsToFilter) + " \"" + pin.strConnectsToPin +
                 "\"";
            for (const auto& type : pin.aTypes)
                s += ", type " + platform::GuidToString(type.first) + "/" + platform::GuidToString(type.second);
            lines.push_back(s);
        }
    }
    return lines;
}
}  // namespace qdxpb_tool
