/*
 * Picks the download reader for a device and the values that go with it. ChooseDownloadReader
 * weighs the product code and words found in the product name; the resulting kind then selects the
 * stream format and two names. The audio codec is decided from the product name alone, not from
 * the kind. Nothing is stored between calls.
 */
#include "device/reader_choice.h"

#include <cstring>

#include "device/product_family.h"
#include "device/product_table.h"

namespace {
// Finds the word anywhere in the name, not just at its start. strnlen bounds the search for a
// field without a closing zero, and a null name contains no word.
bool HasWord(const char* szName, size_t cchField, const char* szWord) {
    if (szName == nullptr) return false;
    return memmem(szName, strnlen(szName, cchField), szWord, strlen(szWord)) != nullptr;
}
}  // namespace

DownloadReaderKind ChooseDownloadReader(WORD wProductCode, const char* szProductName, size_t cchField) {
    if (wProductCode == kProductCodeFourCamera || HasWord(szProductName, cchField, kProductWordFjel))
        return DownloadReaderKind::FjelDWReader;
    if (HasWord(szProductName, cchField, kProductWordGorm)) return DownloadReaderKind::GormDWReader;
    // The family test stands before the extension word, so code 8 with "XR-" in its name still
    // gets the Hask reader.
    if (ProductCodeToFamily(wProductCode) == 2) return DownloadReaderKind::HaskDWReader;
    if (HasWord(szProductName, cchField, kProductWordExtension)) return DownloadReaderKind::ExtensionDWReader;
    return DownloadReaderKind::DWReader1;
}

BYTE DownloadStreamFormat(DownloadReaderKind kind) {
    return kind == DownloadReaderKind::GormDWReader ? 2 : 0;
}

// Gorm is tested before Fjel here, the reverse of the reader choice: a name holding both words
// gets the Fjel reader and codec 7. Code 31 without any of the words gets codec 3.
BYTE DownloadAudioCodec(const char* szProductName, size_t cchField) {
    if (HasWord(szProductName, cchField, kProductWordGorm)) return 7;
    if (HasWord(szProductName, cchField, kProductWordFjel)) return 9;
    if (HasWord(szProductName, cchField, kProductWordExtension)) return 6;
    return 3;
}

const char* DownloadReaderClassName(DownloadReaderKind kind) {
    switch (kind) {
        case DownloadReaderKind::HaskDWReader: return "QDXHaskDWReader";
        case DownloadReaderKind::FjelDWReader: return "QDXFjelDWReader";
        case DownloadReaderKind::GormDWReader: return "QDXGormDWReader";
        case DownloadReaderKind::ExtensionDWReader: return "_DWReader";
        case DownloadReaderKind::DWReader1: break;
    }
    return "QDXDWReader1";
}

const char* DownloadReaderKindWord(DownloadReaderKind kind) {
    switch (kind) {
        case DownloadReaderKind::HaskDWReader: return "hask";
        case DownloadReaderKind::FjelDWReader: return "fjel";
        case DownloadReaderKind::GormDWReader: return "gorm";
        case DownloadReaderKind::ExtensionDWReader: return "dw";
        case DownloadReaderKind::DWReader1: break;
    }
    return "dw1";
}
