/*
 * Writes and removes the registry entries through which hosts find the filters of a module, and
 * converts filter setup data to and from a binary blob. Registration walks the templates: each
 * gets a class key with its module path, and those with setup data also get an instance entry
 * holding the encoded blob. The encoder appends fields through small Put helpers, and the decoder
 * reads them back in the same order through a bounds-checked cursor, so a layout change has to be
 * made on both sides.
 */
#include "platform/dshow_register.h"

#include <cstring>

#include "platform/registry.h"

namespace {
// Shifting out the low byte first fixes the byte order whatever the host uses: 0x00600000 is
// stored as 00 00 60 00.
void PutU32(std::vector<BYTE>& v, DWORD dw) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<BYTE>(dw >> (8 * i)));
}
void PutGuid(std::vector<BYTE>& v, const GUID& g) {
    const auto* p = reinterpret_cast<const BYTE*>(&g);
    v.insert(v.end(), p, p + sizeof(GUID));
}
// Names are wide texts of ASCII characters in the setup data; others become '?'.
std::string Narrow(const wchar_t* sz) {
    // A null text gives an empty string, so optional names need no check by the caller.
    std::string s;
    for (; sz != nullptr && *sz != 0; ++sz) s.push_back(*sz < 0x80 ? static_cast<char>(*sz) : '?');
    return s;
}
void PutText(std::vector<BYTE>& v, const std::string& s) {
    PutU32(v, static_cast<DWORD>(s.size()));
    v.insert(v.end(), s.begin(), s.end());
}

// A cursor over p with n bytes left. Each read checks n before touching the data and reports false
// when too little remains. A failed Text may already have consumed its length field, so a caller
// has to stop at the first failure.
struct Reader {
    const BYTE* p;
    size_t n;
    bool U32(DWORD* pdw) {
        if (n < 4) return false;
        *pdw = static_cast<DWORD>(p[0]) | static_cast<DWORD>(p[1]) << 8 | static_cast<DWORD>(p[2]) << 16 |
               static_cast<DWORD>(p[3]) << 24;
        p += 4;
        n -= 4;
        return true;
    }
    bool Guid(GUID* pg) {
        if (n < sizeof(GUID)) return false;
        std::memcpy(pg, p, sizeof(GUID));
        p += sizeof(GUID);
        n -= sizeof(GUID);
        return true;
    }
    bool Text(std::string* ps) {
        DWORD cb = 0;
        // The length is compared with what remains after its own four bytes: with 10 bytes left
        // and a stored length of 7, only 6 remain and the read fails.
        if (!U32(&cb) || n < cb) return false;
        ps->assign(reinterpret_cast<const char*>(p), cb);
        p += cb;
        n -= cb;
        return true;
    }
};
}  // namespace

namespace dshow {
std::vector<BYTE> EncodeFilterData(const AMOVIESETUP_FILTER& filter) {
    std::vector<BYTE> v;
    // DecodeFilterData accepts this version number only, so both places must change together.
    PutU32(v, 2);
    PutU32(v, filter.dwMerit);
    PutU32(v, filter.nPins);
    for (UINT i = 0; i < filter.nPins; ++i) {
        const AMOVIESETUP_PIN& pin = filter.lpPin[i];
        // The BOOL members are folded into one bit each: a pin that is both output and many gives
        // 2 | 8 = 10.
        DWORD dwFlags = (pin.bRendered ? kPinRendered : 0) | (pin.bOutput ? kPinOutput : 0) |
                        (pin.bZero ? kPinZero : 0) | (pin.bMany ? kPinMany : 0);
        PutU32(v, dwFlags);
        PutText(v, Narrow(pin.strName));
        // Null class and type pointers are written as all-zero GUIDs, because the layout has a
        // fixed 16-byte slot for each.
        PutGuid(v, pin.clsConnectsToFilter != nullptr ? *pin.clsConnectsToFilter : CLSID_NULL);
        PutText(v, Narrow(pin.strConnectsToPin));
        PutU32(v, pin.nMediaTypes);
        for (UINT t = 0; t < pin.nMediaTypes; ++t) {
            const AMOVIESETUP_MEDIATYPE& type = pin.lpMediaType[t];
            PutGuid(v, type.clsMajorType != nullptr ? *type.clsMajorType : GUID_NULL);
            PutGuid(v, type.clsMinorType != nullptr ? *type.clsMinorType : GUID_NULL);
        }
    }
    return v;
}

// Parses into a local value and moves it to pOut at the very end, so a malformed blob leaves the
// caller's data unchanged.
bool DecodeFilterData(const BYTE* pData, size_t cbData, FilterData* pOut) {
    if (pData == nullptr || pOut == nullptr) return false;
    Reader r{pData, cbData};
    FilterData fd;
    DWORD dwPins = 0;
    if (!r.U32(&fd.dwVersion) || fd.dwVersion != 2 || !r.U32(&fd.dwMerit) || !r.U32(&dwPins)) return false;
    // Each pin needs at least 36 bytes; a count beyond what the blob holds is malformed.
    if (dwPins > r.n / 36) return false;
    for (DWORD i = 0; i < dwPins; ++i) {
        FilterDataPin pin;
        DWORD dwTypes = 0;
        // A media type takes 32 bytes, two GUIDs of 16, so the count is checked against the
        // remainder before the loop: with 70 bytes left, a count of 3 is refused because 70 / 32
        // is 2.
        if (!r.U32(&pin.dwFlags) || !r.Text(&pin.strName) || !r.Guid(&pin.clsConnectsToFilter) ||
            !r.Text(&pin.strConnectsToPin) || !r.U32(&dwTypes) || dwTypes > r.n / 32)
            return false;
        for (DWORD t = 0; t < dwTypes; ++t) {
            GUID major{}, minor{};
            if (!r.Guid(&major) || !r.Guid(&minor)) return false;
            pin.aTypes.emplace_back(major, minor);
        }
        fd.aPins.push_back(std::move(pin));
    }
    // Bytes left over after the last pin make the blob malformed.
    if (r.n != 0) return false;
    *pOut = std::move(fd);
    return true;
}
}  // namespace dshow

namespace {
std::string ClassKeyPath(const CLSID& clsid) {
    return "CLSID\\" + platform::GuidToString(clsid);
}

std::string InstanceKeyPath(const CLSID& clsid) {
    return "CLSID\\" + platform::GuidToString(CLSID_LegacyAmFilterCategory) + "\\Instance\\" +
           platform::GuidToString(clsid);
}

LSTATUS SetText(HKEY hKey, const char* szName, const std::string& strValue) {
    // The length includes the terminating null, as REG_SZ data requires. A null szName sets the
    // key's default value.
    return RegSetValueExA(hKey, szName, 0, REG_SZ, reinterpret_cast<const BYTE*>(strValue.c_str()),
                          static_cast<DWORD>(strValue.size() + 1));
}

// Creates (or opens) root\path and hands the key to fn; the key is closed afterwards.
template <typename Fn>
LSTATUS WithKey(const std::string& strPath, Fn fn) {
    HKEY hKey = nullptr;
    LSTATUS ls = RegCreateKeyExA(HKEY_CLASSES_ROOT, strPath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                 KEY_ALL_ACCESS, nullptr, &hKey, nullptr);
    // fn runs only with an open key, and its own result becomes the result of the whole call.
    if (ls != ERROR_SUCCESS) return ls;
    ls = fn(hKey);
    RegCloseKey(hKey);
    return ls;
}

LSTATUS RegisterClass(const CFactoryTemplate& tmpl, const char* szModulePath) {
    std::string strClass = ClassKeyPath(*tmpl.m_ClsID);
    LSTATUS ls = WithKey(strClass, [&](HKEY h) { return SetText(h, nullptr, Narrow(tmpl.m_Name)); });
    if (ls != ERROR_SUCCESS) return ls;
    return WithKey(strClass + "\\InprocServer32", [&](HKEY h) {
        LSTATUS lsSet = SetText(h, nullptr, szModulePath);
        return lsSet != ERROR_SUCCESS ? lsSet : SetText(h, "ThreadingModel", "Both");
    });
}

// The entry is keyed by the filter's clsID, whereas removal looks it up by the template's m_ClsID,
// so setup data must carry the same class id in both.
LSTATUS RegisterFilter(const AMOVIESETUP_FILTER& filter) {
    std::vector<BYTE> data = dshow::EncodeFilterData(filter);
    return WithKey(InstanceKeyPath(*filter.clsID), [&](HKEY h) {
        LSTATUS ls = SetText(h, "FriendlyName", Narrow(filter.strName));
        // Each write depends on the one before, so ls ends up holding the first error and later
        // values are not attempted.
        if (ls == ERROR_SUCCESS) ls = SetText(h, "CLSID", platform::GuidToString(*filter.clsID));
        DWORD dwMerit = filter.dwMerit;
        if (ls == ERROR_SUCCESS)
            ls = RegSetValueExA(h, "Merit", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dwMerit), sizeof dwMerit);
        if (ls == ERROR_SUCCESS)
            ls = RegSetValueExA(h, "FilterData", 0, REG_BINARY, data.data(), static_cast<DWORD>(data.size()));
        return ls;
    });
}

// A key that is already gone counts as removed.
LSTATUS DeleteTree(const std::string& strPath) {
    LSTATUS ls = RegDeleteTreeA(HKEY_CLASSES_ROOT, strPath.c_str());
    if (ls == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
    if (ls != ERROR_SUCCESS) return ls;
    // Only a denied deletion is reported; other results, such as the key having gone with its
    // tree, count as removed.
    return RegDeleteKeyA(HKEY_CLASSES_ROOT, strPath.c_str()) == ERROR_ACCESS_DENIED ? ERROR_ACCESS_DENIED
                                                                                    : ERROR_SUCCESS;
}
}  // namespace

HRESULT AMovieDllRegisterServer2(BOOL bRegister, const CFactoryTemplate* pTemplates, int cTemplates,
                                 const char* szModulePath) {
    // A count of zero is accepted and does nothing.
    if (pTemplates == nullptr || cTemplates < 0) return E_POINTER;
    // Hosts load what this path names, so only an absolute path is written.
    if (bRegister && (szModulePath == nullptr || szModulePath[0] != '/')) return E_INVALIDARG;
    for (int i = 0; i < cTemplates; ++i) {
        const CFactoryTemplate& tmpl = pTemplates[i];
        LSTATUS ls = ERROR_SUCCESS;
        if (bRegister) {
            ls = RegisterClass(tmpl, szModulePath);
            if (ls == ERROR_SUCCESS && tmpl.m_pAMovieSetup_Filter != nullptr)
                ls = RegisterFilter(*tmpl.m_pAMovieSetup_Filter);
        } else {
            // The instance entry goes first, so if its removal fails the class key it refers to is
            // still there.
            if (tmpl.m_pAMovieSetup_Filter != nullptr) ls = DeleteTree(InstanceKeyPath(*tmpl.m_ClsID));
            if (ls == ERROR_SUCCESS) ls = DeleteTree(ClassKeyPath(*tmpl.m_ClsID));
        }
        // Stops at the first failing template; those before it keep their changes. A store code of
        // 5 becomes 0x80070005.
        if (ls != ERROR_SUCCESS) return HRESULT_FROM_WIN32(static_cast<uint32_t>(ls));
        // The template's hook runs for both directions, told apart by bRegister, and only after
        // the registry work for that template has succeeded.
        if (tmpl.m_lpfnInit != nullptr) tmpl.m_lpfnInit(bRegister, tmpl.m_ClsID);
    }
    return S_OK;
}
