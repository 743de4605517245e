// The device tables this module chooses for itself: the model texts a device reports at login
// (Product-ID, Product-ID-Minor) with the product code each selects, the two family words
// under which the minor id is compared, the product-type words searched in Product-Name that
// choose the download reader, and the Hask-family model codes that speak the newer stream
// header. The login, the download session, the simulator, `qdxpb kinds` and the tests all read
// these tables from here, so a device that one of them accepts the others accept too.
#pragma once

#include <cstddef>
#include <cstdint>

// One row of the product table. szMinor is null for a row keyed by the product id alone; such
// a row is compared with the product id. A row with a minor id applies when the product id
// equals szId (one of the two family words) and is compared with the minor id.
struct QDX_PRODUCT_ROW {
    const char* szId;
    const char* szMinor;
    uint16_t wCode;
};

// The first family word: the recorders whose minor id tells the model. An unlisted minor id
// under it, or a product id that matches no row, gives kProductCodeUnknown.
inline constexpr const char* kProductFamilyWordRecorder = "QXR";
// The second family word: the hybrid models. An unlisted minor id under it gives
// kProductCodeUnknownHybrid.
inline constexpr const char* kProductFamilyWordHybrid = "QXH";
inline constexpr uint16_t kProductCodeUnknown = 17;
inline constexpr uint16_t kProductCodeUnknownHybrid = 22;

// Product codes with a meaning of their own elsewhere in the module.
inline constexpr uint16_t kProductCodeFourCamera = 31;  // the four-camera recorder (Fjel reader, four titles)
inline constexpr uint16_t kProductCodeNas = 54;         // network storage: title "NAS", no title request

// 59 rows: 16 keyed by the product id, 39 under the recorder word, 4 under the hybrid word.
// Codes run from 1 to 57 without 3; codes 2, 22 and 31 have two rows each. Texts are compared
// whole and with letter case.
inline constexpr QDX_PRODUCT_ROW kProductIdTable[] = {
    // Keyed by the product id alone: the older recorders of families 1 to 3.
    {"QX-0401", nullptr, 1},
    {"HK-0401", nullptr, 2},
    {"HK-0401A", nullptr, 2},
    {"QX-0801", nullptr, 4},
    {"QX-1601", nullptr, 5},
    {"QX-0101", nullptr, 6},
    {"HK-0402", nullptr, 7},
    {"HK-0802", nullptr, 8},
    {"HK-1602", nullptr, 9},
    {"BN-0401", nullptr, 10},
    {"BN-0801", nullptr, 11},
    {"BN-1601", nullptr, 12},
    {"BN-0101", nullptr, 13},
    {"HK-0104", nullptr, 14},
    {"HK-0404", nullptr, 15},
    {"HK-0804", nullptr, 16},
    // Under the recorder word, keyed by the minor id.
    {kProductFamilyWordRecorder, "R16A", 17},
    {kProductFamilyWordRecorder, "R16B", 18},
    {kProductFamilyWordRecorder, "R08A", 19},
    {kProductFamilyWordRecorder, "R04A", 20},
    {kProductFamilyWordRecorder, "R04B", 21},
    {kProductFamilyWordRecorder, "R01A", 23},
    {kProductFamilyWordRecorder, "R01B", 24},
    {kProductFamilyWordRecorder, "R01C", 25},
    {kProductFamilyWordRecorder, "R08B", 26},
    {kProductFamilyWordRecorder, "R04C", 27},
    {kProductFamilyWordRecorder, "R08C", 28},
    {kProductFamilyWordRecorder, "R04D", 29},
    {kProductFamilyWordRecorder, "R16C", 30},
    {kProductFamilyWordRecorder, "F04A", 31},
    {kProductFamilyWordRecorder, "F04B", 31},
    {kProductFamilyWordRecorder, "R01D", 32},
    {kProductFamilyWordRecorder, "R01E", 33},
    {kProductFamilyWordRecorder, "R04E", 34},
    {kProductFamilyWordRecorder, "R01F", 35},
    {kProductFamilyWordRecorder, "R04F", 36},
    {kProductFamilyWordRecorder, "R04G", 37},
    {kProductFamilyWordRecorder, "R04H", 38},
    {kProductFamilyWordRecorder, "T16A", 39},
    {kProductFamilyWordRecorder, "T08A", 40},
    {kProductFamilyWordRecorder, "R04J", 41},
    {kProductFamilyWordRecorder, "R04K", 42},
    {kProductFamilyWordRecorder, "R04L", 43},
    {kProductFamilyWordRecorder, "R04M", 44},
    {kProductFamilyWordRecorder, "R04N", 45},
    {kProductFamilyWordRecorder, "T08B", 46},
    {kProductFamilyWordRecorder, "T16B", 47},
    {kProductFamilyWordRecorder, "R08D", 48},
    {kProductFamilyWordRecorder, "R16D", 49},
    {kProductFamilyWordRecorder, "R04P", 50},
    {kProductFamilyWordRecorder, "R04Q", 51},
    {kProductFamilyWordRecorder, "T16C", 52},
    {kProductFamilyWordRecorder, "T08C", 53},
    {kProductFamilyWordRecorder, "NAS1", 54},
    {kProductFamilyWordRecorder, "R16E", 55},
    // Under the hybrid word, keyed by the minor id.
    {kProductFamilyWordHybrid, "H04A", 22},
    {kProductFamilyWordHybrid, "H04B", 22},
    {kProductFamilyWordHybrid, "H08A", 56},
    {kProductFamilyWordHybrid, "H04C", 57},
};
static_assert(sizeof(kProductIdTable) / sizeof(kProductIdTable[0]) == 59);

// The product-type words, searched as substrings of Product-Name (with letter case), first
// match in this order: four-camera or Fjel models, then Gorm, then (after the Hask family)
// the extension-record models. Each is named after the reader it selects.
inline constexpr const char* kProductWordFjel = "FJ-";       // word A: QDXFjelDWReader
inline constexpr const char* kProductWordGorm = "GM-";       // word B: QDXGormDWReader
inline constexpr const char* kProductWordExtension = "XR-";  // word C: _DWReader

// The Hask-family models that speak the newer stream header (NEWHR) from firmware "1046" on.
inline constexpr const char* kNewHeaderProductIds[3] = {"HK-0104", "HK-0404", "HK-0804"};

// The CGI live login's model ids (compared whole, with letter case, like the newer-header ids):
// the fourth model asks for the older new header (NEWHR 1, from firmware "1006") and its own
// channel layout (CH 1); the three further models take CH 2.
inline constexpr const char* kCgiFourthModelId = "HK-0401A";
inline constexpr const char* kCgiFurtherModelIds[3] = {"HK-0402", "HK-0802", "HK-1602"};

// The stream settings the session login's configuration check writes into configuration
// section 14 of the device: fifteen bytes at these offsets (frame rates, picture sizes, quality
// marks). Each setting has two variants: the device's frame-rate byte (offset 16) 15 or 30
// chooses the first, 18 or 36 the second, and each variant writes its own rate there, so the
// choice holds from one login to the next.
inline constexpr size_t kStreamSettingBytes = 15;
inline constexpr uint8_t kStreamSettingOffsets[kStreamSettingBytes] = {2,  3,  4,  13, 14, 15, 16, 17,
                                                                       20, 95, 96, 97, 98, 99, 100};
inline constexpr uint8_t kStreamSettingRateOffset = 16;
inline constexpr uint8_t kStreamSettingMpeg4Quality = 17;  // set from the host's quality afterwards
inline constexpr uint8_t kStreamSettingJpegQuality = 97;
inline constexpr uint8_t kStreamSettingAudioFlag = 25;  // read, not written: the device has audio on
struct QDX_STREAM_SETTING {
    const char* szName;
    uint8_t abVariant[2][kStreamSettingBytes];
};
// Indexed by StreamSettingIndex: MPEG-4 full and reduced size, each with and without audio,
// then JPEG full and reduced size (audio does not change a JPEG setting).
// Bytes in offset order: MPEG-4 rate, JPEG rate, audio on, MPEG-4 width / 16, height / 16,
// JPEG size code, rate base, MPEG-4 quality, bit-rate code, JPEG width / 16, height / 16,
// JPEG quality, JPEG rate, key-frame interval, stream mark.
inline constexpr QDX_STREAM_SETTING kVerifySystemSettings[6] = {
    {"mpeg4-full-audio",
     {{30, 15, 1, 44, 30, 0, 30, 2, 6, 22, 15, 2, 15, 30, 1}, {25, 12, 1, 44, 36, 0, 36, 2, 6, 22, 18, 2, 12, 25, 1}}},
    {"mpeg4-full",
     {{30, 15, 0, 44, 30, 0, 30, 2, 6, 22, 15, 2, 15, 30, 1}, {25, 12, 0, 44, 36, 0, 36, 2, 6, 22, 18, 2, 12, 25, 1}}},
    {"mpeg4-reduced-audio",
     {{30, 15, 1, 22, 15, 1, 30, 2, 4, 22, 15, 2, 15, 30, 1}, {25, 12, 1, 22, 18, 1, 36, 2, 4, 22, 18, 2, 12, 25, 1}}},
    {"mpeg4-reduced",
     {{30, 15, 0, 22, 15, 1, 30, 2, 4, 22, 15, 2, 15, 30, 1}, {25, 12, 0, 22, 18, 1, 36, 2, 4, 22, 18, 2, 12, 25, 1}}},
    {"jpeg-full",
     {{15, 30, 0, 44, 30, 0, 30, 2, 6, 44, 30, 2, 30, 30, 2}, {12, 25, 0, 44, 36, 0, 36, 2, 6, 44, 36, 2, 25, 25, 2}}},
    {"jpeg-reduced",
     {{15, 30, 0, 22, 15, 1, 30, 2, 4, 22, 15, 2, 30, 30, 2}, {12, 25, 0, 22, 18, 1, 36, 2, 4, 22, 18, 2, 25, 25, 2}}},
};
// The setting for a stream format (0 MPEG-4, else JPEG), the host's resolution setting (1 or 3
// the full size, as the CGI login's "RES" reads it) and the device's audio flag.
inline constexpr size_t StreamSettingIndex(uint8_t bStreamFormat, uint8_t bResolutionSetting, bool bAudio) {
    const bool bFull = bResolutionSetting == 1 || bResolutionSetting == 3;
    if (bStreamFormat != 0) return bFull ? 4 : 5;
    return (bFull ? 0 : 2) + (bAudio ? 0 : 1);
}
