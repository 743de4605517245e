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
inline constexpr const char* kProductWordFjel = "FJ-";   // word A: QDXFjelDWReader
inline constexpr const char* kProductWordGorm = "GM-";   // word B: QDXGormDWReader
inline constexpr const char* kProductWordExtension = "XR-";  // word C: _DWReader

// The Hask-family models that speak the newer stream header (NEWHR) from firmware "1046" on.
inline constexpr const char* kNewHeaderProductIds[3] = {"HK-0104", "HK-0404", "HK-0804"};
