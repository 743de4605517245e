/*
 * Translates between a simulated device's kind, its identity strings and its product code, and
 * derives the behaviour that depends on them. An id and minor id become a code through the product
 * table, and the code together with the product name selects the reader kind. The default
 * identities are chosen so that this path leads back to the kind they were made for. The functions
 * keep no state and can be called in any order.
 */
#include "tools/qdxdevsim/device_kinds.h"

#include <cstring>

#include "device/product_family.h"
#include "device/product_table.h"

namespace qdxdevsim {

namespace {
struct KindRow {
    DeviceKind eKind;
    const char* szName;
};
// Both name lookups search this table. A kind without a row would print as "?" and could not be
// parsed.
constexpr KindRow kKinds[] = {
    {DeviceKind::kDw1, "dw1"},   {DeviceKind::kHask, "hask"}, {DeviceKind::kFjel, "fjel"},
    {DeviceKind::kGorm, "gorm"}, {DeviceKind::kDw, "dw"},
};

bool Contains(const std::string& s, const char* szWord) {
    return s.find(szWord) != std::string::npos;
}
}  // namespace

const char* KindName(DeviceKind eKind) {
    for (const KindRow& r : kKinds)
        if (r.eKind == eKind) return r.szName;
    return "?";
}

// The match is exact and case-sensitive, and *peKind is left untouched on failure.
bool ParseKind(const std::string& s, DeviceKind* peKind) {
    for (const KindRow& r : kKinds) {
        if (s == r.szName) {
            *peKind = r.eKind;
            return true;
        }
    }
    return false;
}

// Each default names a row of the product table whose reader is the kind's, with a product name
// that holds the kind's word (or none of the words).
DeviceIdentity DefaultIdentity(DeviceKind eKind) {
    const std::string strRecorder = kProductFamilyWordRecorder;
    switch (eKind) {
        case DeviceKind::kDw1: return {strRecorder, "R04A", "QX-R04A", "1047"};
        case DeviceKind::kHask: return {"HK-0402", "", "HK-0402", "1047"};
        case DeviceKind::kFjel: return {strRecorder, "F04A", "QX-F04A", "1047"};  // product code 31
        case DeviceKind::kGorm: return {strRecorder, "R08A", std::string(kProductWordGorm) + "R08A", "1047"};
        case DeviceKind::kDw: return {strRecorder, "R16A", std::string(kProductWordExtension) + "R16A", "1047"};
    }
    return {};
}

// Rows without a minor id match on the id alone and are tried first. Rows with one need both parts
// to match, and are consulted just for the recorder and hybrid words.
uint16_t ProductCodeOf(const std::string& strId, const std::string& strMinor) {
    for (const QDX_PRODUCT_ROW& row : kProductIdTable)
        if (row.szMinor == nullptr && strId == row.szId) return row.wCode;
    const bool bRecorder = strId == kProductFamilyWordRecorder;
    const bool bHybrid = strId == kProductFamilyWordHybrid;
    if (bRecorder || bHybrid) {
        for (const QDX_PRODUCT_ROW& row : kProductIdTable)
            if (row.szMinor != nullptr && strId == row.szId && strMinor == row.szMinor) return row.wCode;
    }
    return bHybrid ? kProductCodeUnknownHybrid : kProductCodeUnknown;
}

int FamilyOfCode(uint16_t wCode) {
    return ProductCodeToFamily(wCode);
}

// The order decides when several tests apply: a name holding both the Fjel and the Gorm word gives
// kFjel, and family 2 wins over the extension word.
DeviceKind ReaderKindFor(uint16_t wCode, const std::string& strName) {
    if (wCode == kProductCodeFourCamera || Contains(strName, kProductWordFjel)) return DeviceKind::kFjel;
    if (Contains(strName, kProductWordGorm)) return DeviceKind::kGorm;
    if (ProductCodeToFamily(wCode) == 2) return DeviceKind::kHask;
    if (Contains(strName, kProductWordExtension)) return DeviceKind::kDw;
    return DeviceKind::kDw1;
}

// Goes by the name alone, so a product code that selects a reader has no influence here.
uint8_t ClientAudioCodec(const std::string& strName) {
    if (Contains(strName, kProductWordGorm)) return 7;
    if (Contains(strName, kProductWordFjel)) return 9;
    if (Contains(strName, kProductWordExtension)) return 6;
    return 3;
}

int ParseThreshold(DeviceKind eKind) {
    return eKind == DeviceKind::kGorm || eKind == DeviceKind::kDw ? 256 : 1024;
}

bool IsTarnKind(DeviceKind eKind) {
    return eKind != DeviceKind::kHask;
}

// An explicit kSend makes even a kDw device send sound; kAuto leaves it out for that kind.
bool SendsAudio(const SimOptions& opt) {
    return opt.eAudio == AudioChoice::kSend || (opt.eAudio == AudioChoice::kAuto && opt.eKind != DeviceKind::kDw);
}

std::vector<std::string> RequestScript(DeviceKind eKind, uint16_t wProductCode) {
    if (eKind == DeviceKind::kHask) return {"login", "deviceinfo", "getvideo", "networkbk", "closeplay"};
    // Network storage reports the title "NAS" and is asked for none.
    if (wProductCode == kProductCodeNas) return {"login", "download"};
    return {"login", "title", "download"};
}

}  // namespace qdxdevsim
