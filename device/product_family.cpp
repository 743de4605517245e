/*
 * Turns what a device reports about itself into numbers the rest of the module can branch on.
 * ProductCodeFromIds walks the product table from the top and yields a code; the other functions
 * map such a code to a family or to assumed source counts. Each switch has a default, so a code
 * without an entry of its own still gets an answer. No state is kept, so the calls depend on each
 * other only through the code passed along.
 */
#include "device/product_family.h"

#include <cstring>

#include "device/product_table.h"

int ProductCodeToFamily(WORD wProductCode) {
    switch (wProductCode) {
        case 1:
        case 4:
        case 5:
        case 6: return 1;
        case 2:
        case 7:
        case 8:
        case 9:
        case 14:
        case 15:
        case 16: return 2;
        case 3:
        case 10:
        case 11:
        case 12:
        case 13: return 3;
        case 39:
        case 40:
        case 46:
        case 47:
        case 52:
        case 53: return 4;
        // The two unknown codes, 17 and 22, land here too, so an unrecognised model has no family.
        default: return 0;
    }
}

namespace {
// The n + 1 takes the closing zero into the comparison: "QXR" compares 4 bytes, so "QXRA" does not
// match. Requiring n < cchField keeps that zero inside the field.
bool SameText(const char* pField, size_t cchField, const char* szText) {
    const size_t n = strlen(szText);
    return n < cchField && strncmp(pField, szText, n + 1) == 0;
}
}  // namespace

WORD ProductCodeFromIds(const char* szProductId, const char* szMinorId, size_t cchField) {
    if (szProductId == nullptr) return kProductCodeUnknown;
    for (const QDX_PRODUCT_ROW& row : kProductIdTable) {
        if (!SameText(szProductId, cchField, row.szId)) continue;
        if (row.szMinor == nullptr) return row.wCode;
        // A family word with a different minor id does not end the search; the next rows under the
        // same word are tried. A null szMinorId matches none of them.
        if (szMinorId != nullptr && SameText(szMinorId, cchField, row.szMinor)) return row.wCode;
    }
    return SameText(szProductId, cchField, kProductFamilyWordHybrid) ? kProductCodeUnknownHybrid : kProductCodeUnknown;
}

// Code 17, the unknown recorder, assumes 16 video sources here and 4 audio sources below; code 22
// gets the defaults, 1 and 0.
DWORD DefaultVideoSources(WORD wProductCode) {
    switch (wProductCode) {
        case 9:
        case 17:
        case 18:
        case 30:
        case 39:
        case 47:
        case 49:
        case 52:
        case 55: return 16;
        case 8:
        case 19:
        case 26:
        case 28:
        case 40:
        case 46:
        case 48:
        case 53:
        case 56: return 8;
        case 7:
        case 20:
        case 21:
        case 27:
        case 29:
        case 31:
        case 34:
        case 36:
        case 37:
        case 38:
        case 41:
        case 42:
        case 43:
        case 44:
        case 45:
        case 50:
        case 51:
        case 57: return 4;
        default: return 1;
    }
}

DWORD DefaultAudioSources(WORD wProductCode) {
    switch (wProductCode) {
        case 1:
        case 4:
        case 5:
        case 6:
        case 21:
        case 23:
        case 24:
        case 25:
        case 32:
        case 35:
        case 42:
        case 43:
        case 55:
        case 56: return 1;
        case 2:
        case 27:
        case 29: return 2;
        case 17:
        case 18:
        case 19:
        case 28:
        case 30:
        case 34:
        case 38:
        case 44:
        case 45:
        case 48:
        case 49: return 4;
        default: return 0;
    }
}
