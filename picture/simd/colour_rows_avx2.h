// AVX2 rows of the 4:2:0 conversions (built with their own flags; called only when the processor
// has AVX2). nPairs is a multiple of 16: each step converts 32 pixels of both rows.
#pragma once

#include <cstdint>

void Yuv420PairRowRgbxAvx2(const uint8_t* pY0, const uint8_t* pY1, const uint8_t* pU, const uint8_t* pV, uint8_t* pD0,
                           uint8_t* pD1, int32_t nPairs);
void Yuv420PairRowBgrxAvx2(const uint8_t* pY0, const uint8_t* pY1, const uint8_t* pU, const uint8_t* pV, uint8_t* pD0,
                           uint8_t* pD1, int32_t nPairs);
