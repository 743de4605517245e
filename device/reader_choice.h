// Which download reader serves a logged-in device, by its product code and the product-type
// words in its product name (first match wins):
//   product code 31, or word A            QDXFjelDWReader   (MPEG-4 with user-data records)
//   word B                                QDXGormDWReader   (H.264 with private records)
//   ProductCodeToFamily(code) == 2        QDXHaskDWReader   (block stream, Hask login)
//   word C                                _DWReader         (extension-record runs)
//   otherwise                             QDXDWReader1
// The download session builds the reader this names; `qdxpb kinds` and the device simulator
// list and follow the same rule.
#pragma once

#include <cstddef>

#include "platform/win_types.h"

enum class DownloadReaderKind : BYTE {
    DWReader1,
    HaskDWReader,
    FjelDWReader,
    GormDWReader,
    ExtensionDWReader,
};
inline constexpr DownloadReaderKind kAllDownloadReaderKinds[] = {
    DownloadReaderKind::DWReader1, DownloadReaderKind::HaskDWReader, DownloadReaderKind::FjelDWReader,
    DownloadReaderKind::GormDWReader, DownloadReaderKind::ExtensionDWReader};

// szProductName is read within cchField bytes (the record's field need not end).
DownloadReaderKind ChooseDownloadReader(WORD wProductCode, const char* szProductName, size_t cchField = 32);
// The stream format the session gives the reader's record: 2 (H.264) for Gorm, else 0.
BYTE DownloadStreamFormat(DownloadReaderKind kind);
// The audio codec of the download's record, first match: word B 7, word A 9, word C 6, else 3.
BYTE DownloadAudioCodec(const char* szProductName, size_t cchField = 32);

// "QDXDWReader1", "QDXHaskDWReader", "QDXFjelDWReader", "QDXGormDWReader", "_DWReader".
const char* DownloadReaderClassName(DownloadReaderKind kind);
// The simulator's --kind words: "dw1", "hask", "fjel", "gorm", "dw".
const char* DownloadReaderKindWord(DownloadReaderKind kind);
