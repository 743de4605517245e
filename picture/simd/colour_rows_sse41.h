// SSE4.1 rows of the 4:2:0 conversions (built with their own flags; called only when the
// processor has SSE4.1). nPairs is a multiple of 8: each step converts 16 pixels of both rows.
#pragma once

#include <cstdint>

void Yuv420PairRowRgbxSse41(const uint8_t* pY0, const uint8_t* pY1, const uint8_t* pU, const uint8_t* pV, uint8_t* pD0,
                            uint8_t* pD1, int32_t nPairs);
void Yuv420PairRowBgrxSse41(const uint8_t* pY0, const uint8_t* pY1, const uint8_t* pU, const uint8_t* pV, uint8_t* pD0,
                            uint8_t* pD1, int32_t nPairs);
