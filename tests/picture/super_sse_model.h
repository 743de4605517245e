// A scalar model of the super-sampling kernels, written from the arithmetic each build states:
// the generic build sums in double and rounds once when it stores; the SSE builds add in single
// precision after every step, round weighted terms to single before adding them, sum one-channel
// runs of 11 or more in four lanes, and run the float C1/C4 weighted rows and outputs in single
// precision on the blocks of 8 that follow the written row's first 16-byte boundary.
//
// The model works on the kernel's arguments and leaves out, as every build does, rows past the
// region (srcRows) and pixels past the used width. It records each output's value before the
// final conversion (v = sum x norm + 0.5 for integer outputs), so a test can say how close to a
// rounding boundary a difference between builds lies.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "picture/super_sample.h"

namespace smodel {

enum class Lanes { kNone, kHadd, kPairs };

struct Arith {
    bool single = false;         // false: the generic build's double sums
    Lanes lanes = Lanes::kNone;  // one-channel runs of 11 or more
    bool colTailDouble = false;  // 32f C1 column sums: columns past the blocks of 16 in double
};
inline Arith Generic() {
    return {};
}
inline Arith Sse3() {
    return {true, Lanes::kHadd, true};
}
inline Arith Sse2() {
    return {true, Lanes::kPairs, true};
}
inline Arith Sse() {
    return {true, Lanes::kPairs, false};
}

template <typename T>
struct Result {
    std::vector<T> out;     // dstHeight rows of dstWidth x E elements (slots past Ch untouched: 0)
    std::vector<double> v;  // the value before the final conversion, same layout
};

template <typename T>
T Read(const uint8_t* row, int64_t idx) {
    T t;
    std::memcpy(&t, row + idx * int64_t(sizeof(T)), sizeof(T));
    return t;
}

// a: the kernel's arguments; Ch channels; dstAddr: the destination row addresses' base, which
// decides the float output cut (row r lies at dstAddr + r x dstStep).
template <typename T>
Result<T> Run(const SuperKernelArgs& a, int Ch, Arith ar, uintptr_t dstAddr) {
    constexpr bool kFloat = std::is_floating_point_v<T>;
    const int E = Ch == 3 ? a.pixelStride : Ch;
    const int64_t W = int64_t(a.srcWidth) * E;
    const int ix = int(std::floor(a.xRatio));
    const int iy = int(std::floor(a.yRatio));
    const double fx = a.xRatio - ix;
    const double fy = a.yRatio - iy;
    const bool vecRows = ar.single && Ch != 3;  // four-wide loops exist in C1 and C4 only

    Result<T> res;
    res.out.assign(size_t(a.dstHeight) * a.dstWidth * E, T(0));
    res.v.assign(res.out.size(), 0.0);
    auto srcRow = [&](int64_t r) { return static_cast<const uint8_t*>(a.pSrc) + r * a.srcStep; };
    auto channelIdx = [&](int64_t px, int c) { return px * E + c; };

    // Sum of consecutive one-channel elements row[first..first+len-1], added to s.
    auto runSum = [&](const std::vector<float>& row, int64_t first, int64_t len, float s) -> float {
        if (ar.lanes == Lanes::kNone || len < 11) {
            for (int64_t i = 0; i < len; ++i) {
                s = s + row[first + i];
            }
            return s;
        }
        const int64_t h = (4 - first % 4) % 4;  // the row starts on a 16-byte boundary
        for (int64_t i = 0; i < h; ++i) {
            s = s + row[first + i];
        }
        const int64_t end = len - (len - h) % 8;
        float L[4] = {s, 0.0f, 0.0f, 0.0f};
        for (int64_t g = h; g < end; g += 8) {
            for (int j = 0; j < 4; ++j) {
                L[j] = L[j] + row[first + g + j];
            }
            for (int j = 0; j < 4; ++j) {
                L[j] = L[j] + row[first + g + 4 + j];
            }
        }
        s = ar.lanes == Lanes::kHadd ? (L[0] + L[1]) + (L[2] + L[3]) : (L[0] + L[2]) + (L[1] + L[3]);
        for (int64_t i = end; i < len; ++i) {
            s = s + row[first + i];
        }
        return s;
    };

    // The output of one row buffer (float or integer sums) into destination row r.
    auto output = [&](int r, auto&& get) {
        const int64_t n = int64_t(a.dstWidth) * E;
        const uintptr_t addr = dstAddr + uintptr_t(int64_t(r) * a.dstStep);
        int64_t bodyFrom = 0, bodyTo = 0;
        if (kFloat && vecRows && n >= 11 && addr % 4 == 0) {
            bodyFrom = int64_t((16 - addr % 16) % 16) / 4;
            bodyTo = bodyFrom + (n - bodyFrom) / 8 * 8;
        }
        for (int64_t k = 0; k < a.dstWidth; ++k) {
            for (int c = 0; c < Ch; ++c) {
                const int64_t i = channelIdx(k, c);
                const double e = get(i);
                const size_t at = size_t(r) * n + size_t(i);
                if constexpr (kFloat) {
                    const bool body = i >= bodyFrom && i < bodyTo;
                    const float f = body ? float(e) * float(a.norm) : float(e * a.norm);
                    res.out[at] = f;
                    res.v[at] = f;
                } else {
                    const double v = e * a.norm + 0.5;
                    res.v[at] = v;
                    res.out[at] = T(int64_t(v));
                }
            }
        }
    };

    int64_t rowIdx = 0;
    if (a.mode == SUPER_MODE_WHOLE) {
        for (int r = 0; r < a.dstHeight; ++r) {
            const int64_t rows = std::min<int64_t>(iy, a.srcRows - rowIdx);
            std::vector<uint32_t> isum(size_t(W), 0);
            std::vector<float> fsum(size_t(W), 0.0f);
            for (int64_t px = 0; px < a.srcWidth; ++px) {
                for (int c = 0; c < Ch; ++c) {
                    const int64_t i = channelIdx(px, c);
                    // The SSE2/SSE3 one-channel float column sums take blocks of 16 columns.
                    const bool wide = Ch == 1 && ar.colTailDouble && px >= a.srcWidth / 16 * 16;
                    double d = 0.0;
                    for (int64_t y = 0; y < rows; ++y) {
                        const T p = Read<T>(srcRow(rowIdx + y), i);
                        if constexpr (kFloat) {
                            if (wide) {
                                d += double(p);
                            } else {
                                fsum[i] = fsum[i] + p;
                            }
                        } else {
                            isum[i] += uint32_t(p);
                        }
                    }
                    if (wide) {
                        fsum[i] = float(d);
                    }
                }
            }
            rowIdx += iy;
            for (int64_t k = 0, start = 0; start <= a.srcWidth - ix; ++k, start += ix) {
                for (int c = 0; c < Ch; ++c) {
                    if constexpr (kFloat) {
                        float s = 0.0f;
                        if (!ar.single) {
                            double d = 0.0;
                            for (int i = 0; i < ix; ++i) {
                                d += fsum[channelIdx(start + i, c)];
                            }
                            s = float(d);
                        } else if (Ch == 1) {
                            s = runSum(fsum, start, ix, 0.0f);
                        } else {
                            for (int i = 0; i < ix; ++i) {
                                s = s + fsum[channelIdx(start + i, c)];
                            }
                        }
                        fsum[channelIdx(k, c)] = s;
                    } else {
                        uint32_t s = 0;
                        for (int i = 0; i < ix; ++i) {
                            s += isum[channelIdx(start + i, c)];
                        }
                        isum[channelIdx(k, c)] = s;
                    }
                }
            }
            output(r, [&](int64_t i) { return kFloat ? double(fsum[i]) : double(isum[i]); });
        }
        return res;
    }

    const bool fracY = a.mode == SUPER_MODE_FRAC_Y || a.mode == SUPER_MODE_FRAC_XY;
    const bool fracX = a.mode == SUPER_MODE_FRAC_X || a.mode == SUPER_MODE_FRAC_XY;
    std::vector<float> e(static_cast<size_t>(W));
    auto addRow = [&](double w, bool whole) {
        if (rowIdx >= a.srcRows) {
            return;
        }
        const uint8_t* row = srcRow(rowIdx);
        // Float C1/C4 weighted rows of 11 or more: the first blocks of 8 in single precision.
        const int64_t singleTo = (kFloat && vecRows && !whole && W >= 11) ? W / 8 * 8 : 0;
        for (int64_t px = 0; px < a.srcWidth; ++px) {
            for (int c = 0; c < Ch; ++c) {
                const int64_t i = channelIdx(px, c);
                const double p = double(Read<T>(row, i));
                if (whole) {
                    e[i] = float(double(e[i]) + p);
                } else if (!ar.single) {
                    e[i] = float(p * w + double(e[i]));
                } else if (i < singleTo) {
                    e[i] = e[i] + float(p) * float(w);
                } else {
                    e[i] = e[i] + float(p * w);
                }
            }
        }
    };
    double p = fy;
    for (int r = 0; r < a.dstHeight; ++r) {
        std::fill(e.begin(), e.end(), 0.0f);
        if (!fracY || r == 0) {
            for (int i = 0; i < iy; ++i) {
                addRow(1.0, true);
                ++rowIdx;
            }
            if (fracY) {
                addRow(fy, false);
            }
        } else {
            const double w0 = 1.0 - p;
            const double rest = a.yRatio - w0;
            const int n = int(std::floor(rest + 1e-7));
            const double pNext = rest - n;
            if (w0 > 1e-7) {
                addRow(w0, false);
            }
            ++rowIdx;
            for (int i = 0; i < n; ++i) {
                addRow(1.0, true);
                ++rowIdx;
            }
            if (pNext > 1e-7) {
                addRow(pNext, false);
            }
            p = pNext;
        }
        if (!fracX) {
            for (int64_t k = 0, start = 0; start <= a.srcWidth - ix; ++k, start += ix) {
                for (int c = 0; c < Ch; ++c) {
                    float s = 0.0f;
                    if (!ar.single) {
                        double d = 0.0;
                        for (int i = 0; i < ix; ++i) {
                            d += e[channelIdx(start + i, c)];
                        }
                        s = float(d);
                    } else if (Ch == 1) {
                        s = runSum(e, start, ix, 0.0f);
                    } else {
                        for (int i = 0; i < ix; ++i) {
                            s = s + e[channelIdx(start + i, c)];
                        }
                    }
                    e[channelIdx(k, c)] = s;
                }
            }
        } else {
            // One destination pixel from an optional leading share, whole pixels and a trailing
            // share; pixels past the used width are left out.
            const int64_t width = a.srcWidth;
            auto pixel = [&](int64_t k, int64_t lead, double w0, int64_t first, int64_t last, int64_t trail,
                             double wt) {
                float out[4];
                for (int c = 0; c < Ch; ++c) {
                    if (!ar.single) {
                        double d = 0.0;
                        if (lead >= 0 && lead < width) {
                            d += double(e[channelIdx(lead, c)]) * w0;
                        }
                        for (int64_t x = first; x <= last && x < width; ++x) {
                            d += e[channelIdx(x, c)];
                        }
                        if (trail >= 0 && trail < width) {
                            d += double(e[channelIdx(trail, c)]) * wt;
                        }
                        out[c] = float(d);
                        continue;
                    }
                    float s = 0.0f;
                    if (lead >= 0 && lead < width) {
                        s = float(double(e[channelIdx(lead, c)]) * w0);
                    }
                    const int64_t to = std::min(last, width - 1);
                    if (Ch == 1) {
                        s = to >= first ? runSum(e, first, to - first + 1, s) : s;
                    } else {
                        for (int64_t x = first; x <= to; ++x) {
                            s = s + e[channelIdx(x, c)];
                        }
                    }
                    if (trail >= 0 && trail < width) {
                        s = s + float(double(e[channelIdx(trail, c)]) * wt);
                    }
                    out[c] = s;
                }
                for (int c = 0; c < Ch; ++c) {
                    e[channelIdx(k, c)] = out[c];
                }
            };
            pixel(0, -1, 0.0, 0, ix - 1, ix, fx);
            int64_t j = ix;
            double q = fx;
            for (int64_t k = 1; k < a.dstWidth; ++k) {
                const double w0 = 1.0 - q;
                const double rest = a.xRatio - w0;
                const int n = int(std::min<double>(std::floor(rest + 1e-7), a.srcWidth));
                const double qNext = rest - n;
                const int64_t trail = qNext > 1e-7 ? j + n + 1 : -1;
                pixel(k, w0 > 1e-7 ? j : -1, w0, j + 1, j + n, trail, qNext);
                j += n + 1;
                q = qNext;
            }
        }
        output(r, [&](int64_t i) { return double(e[i]); });
    }
    return res;
}

}  // namespace smodel
