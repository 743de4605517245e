// Reference models of the resize methods, written from the method definitions in double
// precision with exact rational positions: corner-aligned positions i (n - 1) / (m - 1) for
// linear, cubic and Lanczos, pixel centres (2i + 1) n / 2m for nearest.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace rmodel {

// Exact position of destination index i of m over n source samples, as base + frac.
struct Pos {
    int64_t base;
    double frac;
};
inline Pos Corner(int64_t i, int64_t n, int64_t m) {
    if (m <= 1) {
        return {0, 0.0};
    }
    const int64_t num = i * (n - 1);
    return {num / (m - 1), static_cast<double>(num % (m - 1)) / static_cast<double>(m - 1)};
}
inline int64_t NearestIndex(int64_t i, int64_t n, int64_t m) {
    return ((2 * i + 1) * n) / (2 * m);
}

inline double LanczosKernel(double x) {
    if (std::fabs(x) >= 3.0) {
        return 0.0;
    }
    if (x == 0.0) {
        return 1.0;
    }
    const double pi = 3.14159265358979323846;
    return (std::sin(pi * x) / (pi * x)) * (std::sin(pi * x / 3.0) / (pi * x / 3.0));
}

// Taps and weights of one destination index in one direction, in absolute picture coordinates.
struct Taps {
    std::vector<int64_t> at;
    std::vector<double> w;
};

enum Method { kLinear, kCubic, kLanczos };

// origin/region: the region in this direction; size: the picture's size; m: the extent.
inline Taps TapsOf(Method method, int64_t i, int64_t origin, int64_t region, int64_t size, int64_t m) {
    const Pos p = Corner(i, region, m);
    Taps t;
    const int64_t g0 = origin + p.base;
    if (method == kLinear) {
        int64_t g = g0;
        double f = p.frac;
        if (g == size - 1) {
            g -= 1;
            f = 1.0;
        }
        t.at = {g, g + 1};
        t.w = {1.0 - f, f};
    } else if (method == kCubic) {
        int64_t g = g0;
        if (g == 0) {
            g = 1;
        } else if (g == size - 2) {
            g = size - 3;
        } else if (g == size - 1) {
            g = size - 3;
        }
        const double x = static_cast<double>(g0 - g) + p.frac;  // position from node g
        // Lagrange basis through nodes -1, 0, 1, 2.
        const double nodes[4] = {-1, 0, 1, 2};
        for (int k = 0; k < 4; ++k) {
            double l = 1.0;
            for (int j = 0; j < 4; ++j) {
                if (j != k) {
                    l *= (x - nodes[j]) / (nodes[k] - nodes[j]);
                }
            }
            t.at.push_back(g - 1 + k);
            t.w.push_back(l);
        }
    } else {
        double s = 0.0;
        for (int k = 0; k < 6; ++k) {
            int64_t a = g0 - 2 + k;
            a = a < 0 ? 0 : a > size - 1 ? size - 1 : a;
            t.at.push_back(a);
            t.w.push_back(LanczosKernel((k - 2) - p.frac));
            s += t.w.back();
        }
        for (double& w : t.w) {
            w /= s;
        }
    }
    return t;
}

// Separable model: get(x, y, c) reads the picture in absolute coordinates.
inline double Model(Method method, const std::function<double(int64_t, int64_t, int)>& get, int c, int64_t ox,
                    int64_t oy, int64_t rw, int64_t rh, int64_t W, int64_t H, int64_t mw, int64_t mh, int64_t dx,
                    int64_t dy) {
    const Taps tx = TapsOf(method, dx, ox, rw, W, mw);
    const Taps ty = TapsOf(method, dy, oy, rh, H, mh);
    double v = 0.0;
    for (size_t r = 0; r < ty.at.size(); ++r) {
        double h = 0.0;
        for (size_t k = 0; k < tx.at.size(); ++k) {
            h += tx.w[k] * get(tx.at[k], ty.at[r], c);
        }
        v += ty.w[r] * h;
    }
    return v;
}

}  // namespace rmodel
