/*
 * Reads a number in one pass: white space, sign, digits, then saturation and the cut to 32 bits.
 * Empty or digitless input gives 0.
 */
#include "support/decimal_text.h"

#include <limits>

int32_t DecimalPieceToInt(const char* pBegin, const char* pEnd) {
    const char* p = pBegin;
    while (p < pEnd && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) {
        ++p;
    }
    bool bNegative = false;
    if (p < pEnd && (*p == '+' || *p == '-')) {
        bNegative = (*p == '-');
        ++p;
    }
    constexpr uint64_t kLimit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    uint64_t qwValue = 0;
    bool bSaturated = false;
    for (; p < pEnd && *p >= '0' && *p <= '9'; ++p) {
        const uint64_t qwDigit = static_cast<uint64_t>(*p - '0');
        // The division rounds down, so a value that passes cannot exceed kLimit after the multiply
        // and add. Once set, the flag holds for the remaining digits.
        if (bSaturated || qwValue > (kLimit - qwDigit) / 10) {
            bSaturated = true;
        } else {
            qwValue = qwValue * 10 + qwDigit;
        }
    }
    int64_t llValue;
    if (bSaturated) {
        // After narrowing, the maximum becomes -1 and the minimum 0.
        llValue = bNegative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    } else {
        llValue = bNegative ? -static_cast<int64_t>(qwValue) : static_cast<int64_t>(qwValue);
    }
    return static_cast<int32_t>(llValue);  // modular narrowing, as the C library's atoi does
}
