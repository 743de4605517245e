// The download reader chosen for every model of the product table and each product-type word.
#include "device/reader_choice.h"

#include <gtest/gtest.h>

#include <string>

#include "device/product_family.h"
#include "device/product_table.h"

namespace {

// The expected reader is worked out from each row's own code, so a row added to the table is
// tested without a change here.
TEST(ReaderChoice, EveryModelOfTheProductTable) {
    for (const QDX_PRODUCT_ROW& row : kProductIdTable) {
        const WORD wCode = ProductCodeFromIds(row.szId, row.szMinor);
        // The four-camera code is asked before the family, so it means the Fjel reader whatever
        // family that code belongs to; family 2 means the Hask reader, and the remaining codes
        // DWReader1.
        const DownloadReaderKind expected = wCode == kProductCodeFourCamera   ? DownloadReaderKind::FjelDWReader
                                            : ProductCodeToFamily(wCode) == 2 ? DownloadReaderKind::HaskDWReader
                                                                              : DownloadReaderKind::DWReader1;
        // The name "Recorder" is expected to match no product word, which leaves the choice to the
        // code. A row's minor id may be null and is then printed as empty text.
        EXPECT_EQ(ChooseDownloadReader(wCode, "Recorder"), expected)
            << row.szId << " " << (row.szMinor ? row.szMinor : "");
    }
}

// The reader depends on code and name together, the audio codec on the name alone. Both look for
// the words in their own order, so one name can give the reader of one word and the codec of
// another. An empty name with code 54 or 0 falls back to DWReader1 and codec 3.
TEST(ReaderChoice, TheProductWordsAndTheirOrder) {
    const std::string a = kProductWordFjel, b = kProductWordGorm, c = kProductWordExtension;
    struct Case {
        WORD wCode;
        std::string name;
        DownloadReaderKind kind;
        BYTE bAudio;
    } cases[] = {
        {17, "DVR " + a + "8", DownloadReaderKind::FjelDWReader, 9},
        {17, "DVR " + b + "8", DownloadReaderKind::GormDWReader, 7},
        {17, "DVR " + c + "8", DownloadReaderKind::ExtensionDWReader, 6},
        {17, a + b, DownloadReaderKind::FjelDWReader, 7},  // the reader by word A, the audio by word B
        {8, b, DownloadReaderKind::GormDWReader, 7},       // word B before the Hask family
        {8, c, DownloadReaderKind::HaskDWReader, 6},       // the Hask family before word C
        {31, c, DownloadReaderKind::FjelDWReader, 6},
        {54, "", DownloadReaderKind::DWReader1, 3},
        {0, "", DownloadReaderKind::DWReader1, 3},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(ChooseDownloadReader(k.wCode, k.name.c_str()), k.kind) << k.name;
        EXPECT_EQ(DownloadAudioCodec(k.name.c_str()), k.bAudio) << k.name;
    }
    EXPECT_EQ(DownloadStreamFormat(DownloadReaderKind::GormDWReader), 2);
    EXPECT_EQ(DownloadStreamFormat(DownloadReaderKind::FjelDWReader), 0);
}

TEST(ReaderChoice, TheNameIsReadWithinItsField) {
    char szName[40];
    // All 40 bytes are filled and no terminator is set, so only the field width can end the
    // search.
    memset(szName, 'x', sizeof szName);
    memcpy(szName + 32, kProductWordGorm, strlen(kProductWordGorm));  // behind the 32-byte field
    EXPECT_EQ(ChooseDownloadReader(17, szName), DownloadReaderKind::DWReader1);
    // Offset 29 is still inside the field, with three bytes left, so this time the word counts.
    memcpy(szName + 29, kProductWordGorm, strlen(kProductWordGorm));
    EXPECT_EQ(ChooseDownloadReader(17, szName), DownloadReaderKind::GormDWReader);
}

TEST(ReaderChoice, NamesOfTheKinds) {
    EXPECT_STREQ(DownloadReaderClassName(DownloadReaderKind::ExtensionDWReader), "_DWReader");
    EXPECT_STREQ(DownloadReaderClassName(DownloadReaderKind::HaskDWReader), "QDXHaskDWReader");
    EXPECT_STREQ(DownloadReaderKindWord(DownloadReaderKind::DWReader1), "dw1");
}

}  // namespace
