// atoi of one piece of a longer text, without copying the piece out.
//
// The date-time and address helpers split texts that come from hosts and devices; reading each
// piece in place keeps them reentrant and bounded by the piece instead of by a scratch copy.
#pragma once

#include <cstdint>

// As atoi over [pBegin, pEnd): leading white space, an optional sign, then digits up to the
// first other character. Values beyond the 64-bit range saturate (as strtol does) before the
// result is narrowed to 32 bits, so no input is undefined behaviour.
int32_t DecimalPieceToInt(const char* pBegin, const char* pEnd);
