// The device family of a logged-in device's product code, on which login, the command
// exchange, the download session and the record writer branch; the product code of the model
// texts a device reports; the source counts a login assumes when the device does not say.
#pragma once

#include "platform/win_types.h"

// 1 for 1, 4-6; 2 for 2, 7-9, 14-16; 3 for 3, 10-13; 4 for 39, 40, 46, 47, 52, 53; else 0.
int ProductCodeToFamily(WORD wProductCode);

// The product code of ProductIdTable (device/product_table.h) for a product id and minor id,
// each read within cchField bytes (the record's 32-byte fields need not end). Texts are
// compared whole, with letter case. No match gives kProductCodeUnknown, and the hybrid family
// word with an unlisted minor id kProductCodeUnknownHybrid.
WORD ProductCodeFromIds(const char* szProductId, const char* szMinorId, size_t cchField = 32);

// The video and audio source counts of a model whose login reply gave none: video 16, 8, 4 or 1;
// audio 1, 2, 4 or 0.
DWORD DefaultVideoSources(WORD wProductCode);
DWORD DefaultAudioSources(WORD wProductCode);
