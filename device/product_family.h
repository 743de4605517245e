// The device family of a logged-in device's product code, on which login, the command
// exchange, the download session and the record writer branch.
#pragma once

#include "platform/win_types.h"

// 1 for 1, 4-6; 2 for 2, 7-9, 14-16; 3 for 3, 10-13; 4 for 39, 40, 46, 47, 52, 53; else 0.
int ProductCodeToFamily(WORD wProductCode);
