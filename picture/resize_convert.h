// Conversions the resize kernels share: a filtered double value to the destination element.
#pragma once

#include <cstdint>

// Integer results: v + 0.5000001 truncated toward zero, clamped to the type's range. The clamp
// is made in double first, so no out-of-range double is ever converted.
template <typename T, int Max>
inline T RoundClamp(double v) {
    double x = v + 0.5000001;
    // Clamping before the truncation gives the same value as clamping after it, and keeps the
    // loop free of branches (a value that does not compare becomes 0).
    x = x > 0.0 ? x : 0.0;
    x = x < Max ? x : static_cast<double>(Max);
    return static_cast<T>(static_cast<int32_t>(x));
}

struct Store8u {
    using Elem = uint8_t;
    static Elem Store(double v) { return RoundClamp<uint8_t, 255>(v); }
};
struct Store16u {
    using Elem = uint16_t;
    static Elem Store(double v) { return RoundClamp<uint16_t, 65535>(v); }
};
// Float results are stored as computed: no bias, no clamp.
struct Store32f {
    using Elem = float;
    static Elem Store(double v) { return static_cast<float>(v); }
};
