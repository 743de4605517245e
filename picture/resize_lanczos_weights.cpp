// Lanczos-3 weights from the sampled kernel table, generic build.
#include <array>
#include <cmath>

#include "picture/resize_kernels.h"

namespace {

// L(x) = sinc(x) sinc(x/3) every 0.01 from 0 to 3; the zeros at 1, 2 and 3 and the 1 at 0 are set
// exactly, and 301..303 pad the table for wider readers.
std::array<float, 304> BuildLanczosTable() {
    std::array<float, 304> t{};
    const double pi = 3.14159265358979323846;
    for (int i = 0; i <= 300; ++i) {
        if (i == 0) {
            t[i] = 1.0f;
        } else if (i % 100 == 0) {
            t[i] = 0.0f;
        } else {
            const double x = i / 100.0;
            const double a = pi * x;
            const double b = a / 3.0;
            t[i] = static_cast<float>((std::sin(a) / a) * (std::sin(b) / b));
        }
    }
    return t;
}

}  // namespace

const float* GetLanczosTable() {
    static const std::array<float, 304> table = BuildLanczosTable();
    return table.data();
}

void LanczosWeights(const float* positions, int32_t count, float* weights) {
    if (count < 1) {
        return;
    }
    const float* T = GetLanczosTable();
    for (int32_t n = 0; n < count; ++n) {
        float* w = weights + 6 * static_cast<int64_t>(n);
        double x = -2.0 - static_cast<double>(positions[n]);
        double sum = 0.0;
        for (int k = 0; k < 6; ++k) {
            double wk = 0.0;  // also for a distance that does not compare
            if (x > -3.0 && x < 3.0) {
                const double a = std::fabs(x) * 100.0;
                const int32_t i = static_cast<int32_t>(a);  // truncation toward zero, 0..299
                wk = static_cast<double>(T[i]) + (a - i) * (static_cast<double>(T[i + 1]) - static_cast<double>(T[i]));
            }
            w[k] = static_cast<float>(wk);
            sum += wk;
            x += 1.0;
        }
        for (int k = 0; k < 6; ++k) {
            w[k] = static_cast<float>(static_cast<double>(w[k]) / sum);
        }
    }
}
