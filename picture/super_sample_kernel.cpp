// Super-sampling kernel members: the source rows of each destination row are summed into one work
// row (vertical pass), the row is reduced in place to destination pixels (horizontal pass) and
// scaled by the factors into the destination (output pass).
#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

#include "picture/aligned_buffers.h"
#include "picture/resize_clones.h"
#include "picture/super_column_sum.h"
#include "picture/super_sample.h"

namespace {

constexpr double kGuard = 1e-7;

// floor() of a double known to lie in [0, limit]; the limit keeps the conversion defined.
int32_t FloorCount(double v, int32_t limit) {
    if (!(v > 0.0)) {
        return 0;
    }
    if (v >= limit) {
        return limit;
    }
    return static_cast<int32_t>(v);  // truncation is the floor for the positive values left here
}

template <typename T>
const T* RowAt(const T* p, int64_t rows, int32_t step) {
    return reinterpret_cast<const T*>(reinterpret_cast<const uint8_t*>(p) + rows * step);
}

// The stored value: the low 8 or 16 bits of trunc(v x norm + 0.5), or the float v x norm.
template <typename T>
T OutputOf(double sum, double norm) {
    if constexpr (std::is_floating_point_v<T>) {
        return static_cast<T>(sum * norm);
    } else {
        const double v = sum * norm + 0.5;
        if (!(v > -9.0e18 && v < 9.0e18)) {
            return 0;  // not reachable from sums of the picture's own values
        }
        return static_cast<T>(static_cast<int64_t>(v));
    }
}

// Packed rows: whole add element = float(element + value), weighted add element =
// float(value x w + element), each formed in double, one run of elements.
template <typename T>
QDX_RESIZE_AVX2_CLONES void AddRunWhole(float* __restrict work, const T* __restrict src, int64_t n) {
    for (int64_t i = 0; i < n; ++i) {
        work[i] = static_cast<float>(static_cast<double>(work[i]) + static_cast<double>(src[i]));
    }
}
template <typename T>
QDX_RESIZE_AVX2_CLONES void AddRunWeighted(float* __restrict work, const T* __restrict src, int64_t n, double w) {
    for (int64_t i = 0; i < n; ++i) {
        work[i] = static_cast<float>(static_cast<double>(src[i]) * w + static_cast<double>(work[i]));
    }
}

template <typename T, int Ch>
class SuperKernel {
public:
    explicit SuperKernel(const SuperKernelArgs& a)
        : m_a(a), m_E(Ch == 3 ? a.pixelStride : Ch), m_rowElems(static_cast<int64_t>(a.srcWidth) * m_E) {
        m_ix = FloorCount(a.xRatio, std::numeric_limits<int32_t>::max());
        m_iy = FloorCount(a.yRatio, std::numeric_limits<int32_t>::max());
        m_fx = a.xRatio - m_ix;
        m_fy = a.yRatio - m_iy;
    }

    PicStatus Run() {
        if (m_a.mode < SUPER_MODE_WHOLE || m_a.mode > SUPER_MODE_FRAC_XY) {
            return PIC_OK;
        }
        if (m_a.mode == SUPER_MODE_WHOLE) {
            if constexpr (std::is_floating_point_v<T>) {
                return RunWhole<float>();
            } else {
                // 32-bit sums as long as no destination pixel's sum can pass 2^32; 64-bit beyond,
                // where 32-bit sums would wrap. Both give the same results where nothing wraps.
                const double maxSum = static_cast<double>(m_ix) * m_iy * std::numeric_limits<T>::max();
                if (maxSum < 4294967296.0) {
                    return RunWhole<uint32_t>();
                }
                return RunWhole<uint64_t>();
            }
        }
        return RunFractional();
    }

private:
    template <typename A>
    PicStatus RunWhole() {
        const int64_t bytes = m_rowElems * static_cast<int64_t>(sizeof(A));
        if (bytes > std::numeric_limits<int32_t>::max()) {
            return PIC_ERR_NO_MEMORY;
        }
        A* acc = static_cast<A*>(AlignedAllocBytes(static_cast<int32_t>(bytes)));
        if (acc == nullptr) {
            return PIC_ERR_NO_MEMORY;
        }
        const T* s = static_cast<const T*>(m_a.pSrc);
        int64_t rowIdx = 0;
        uint8_t* dstRow = static_cast<uint8_t*>(m_a.pDst);
        for (int32_t r = 0; r < m_a.dstHeight; ++r) {
            (void)ZeroFill(acc, static_cast<int32_t>(bytes));
            const int64_t rows = std::min<int64_t>(m_iy, m_a.srcRows - rowIdx);
            if (rows > 0) {
                SuperColumnSumT<T, A, Ch>(s, m_a.srcStep, m_a.srcWidth, static_cast<int32_t>(rows), acc, m_E);
            }
            s = RowAt(s, m_iy, m_a.srcStep);
            rowIdx += m_iy;
            // Groups of ix pixels, reduced in place; a group only forms inside the row.
            for (int64_t k = 0, start = 0; start <= int64_t{m_a.srcWidth} - m_ix; ++k, start += m_ix) {
                for (int c = 0; c < Ch; ++c) {
                    if constexpr (std::is_floating_point_v<A>) {
                        double sum = 0.0;
                        for (int32_t i = 0; i < m_ix; ++i) {
                            sum += acc[(start + i) * m_E + c];
                        }
                        acc[k * m_E + c] = static_cast<A>(sum);
                    } else {
                        A sum = 0;
                        for (int32_t i = 0; i < m_ix; ++i) {
                            sum += acc[(start + i) * m_E + c];
                        }
                        acc[k * m_E + c] = sum;
                    }
                }
            }
            Output(acc, reinterpret_cast<T*>(dstRow));
            dstRow += m_a.dstStep;
        }
        AlignedFree(acc);
        return PIC_OK;
    }

    PicStatus RunFractional() {
        if (m_rowElems > std::numeric_limits<int32_t>::max() / 4) {
            return PIC_ERR_NO_MEMORY;
        }
        float* work = static_cast<float*>(AlignedAllocDwords(static_cast<int32_t>(m_rowElems)));
        if (work == nullptr) {
            return PIC_ERR_NO_MEMORY;
        }
        const bool fracY = m_a.mode == SUPER_MODE_FRAC_Y || m_a.mode == SUPER_MODE_FRAC_XY;
        const bool fracX = m_a.mode == SUPER_MODE_FRAC_X || m_a.mode == SUPER_MODE_FRAC_XY;
        m_s = static_cast<const T*>(m_a.pSrc);
        m_rowIdx = 0;
        double p = m_fy;  // share of row S that the previous destination row took
        uint8_t* dstRow = static_cast<uint8_t*>(m_a.pDst);
        for (int32_t r = 0; r < m_a.dstHeight; ++r) {
            (void)ZeroFill(work, static_cast<int32_t>(m_rowElems * 4));
            if (!fracY) {
                for (int32_t i = 0; i < m_iy; ++i) {
                    AddRow(work, 1.0, true);
                    Advance();
                }
            } else if (r == 0) {
                for (int32_t i = 0; i < m_iy; ++i) {
                    AddRow(work, 1.0, true);
                    Advance();
                }
                AddRow(work, m_fy, false);  // made whatever the size of fy; S stays on the row
            } else {
                const double w0 = 1.0 - p;
                const double rest = m_a.yRatio - w0;
                const int32_t n = FloorCount(rest + kGuard, m_a.srcRows);
                const double pNext = rest - n;
                if (w0 > kGuard) {
                    AddRow(work, w0, false);
                }
                Advance();
                for (int32_t i = 0; i < n; ++i) {
                    AddRow(work, 1.0, true);
                    Advance();
                }
                if (pNext > kGuard) {
                    AddRow(work, pNext, false);
                }
                p = pNext;
            }
            if (fracX) {
                ReduceFractional(work);
            } else {
                ReduceWhole(work);
            }
            Output(work, reinterpret_cast<T*>(dstRow));
            dstRow += m_a.dstStep;
        }
        AlignedFree(work);
        return PIC_OK;
    }

    void Advance() {
        m_s = RowAt(m_s, 1, m_a.srcStep);
        ++m_rowIdx;
    }

    // Whole add: float(element + value); weighted: float(value x w + element), both in double.
    // A row past the region is left out: its weight is below 1e-7.
    void AddRow(float* work, double w, bool whole) {
        if (m_rowIdx >= m_a.srcRows) {
            return;
        }
        if (m_E == Ch) {
            // Packed pixels: one run of elements, each with the same operation.
            if (whole) {
                AddRunWhole(work, m_s, m_rowElems);
            } else {
                AddRunWeighted(work, m_s, m_rowElems, w);
            }
            return;
        }
        for (int32_t x = 0; x < m_a.srcWidth; ++x) {
            const int64_t at = static_cast<int64_t>(x) * m_E;
            for (int c = 0; c < Ch; ++c) {
                const double v = static_cast<double>(m_s[at + c]);
                const double e = work[at + c];
                work[at + c] = static_cast<float>(whole ? e + v : v * w + e);
            }
        }
    }

    void ReduceWhole(float* work) const {
        for (int64_t k = 0, start = 0; start <= int64_t{m_a.srcWidth} - m_ix; ++k, start += m_ix) {
            for (int c = 0; c < Ch; ++c) {
                double sum = 0.0;
                for (int32_t i = 0; i < m_ix; ++i) {
                    sum += work[(start + i) * m_E + c];
                }
                work[k * m_E + c] = static_cast<float>(sum);
            }
        }
    }

    // Pixels past the used width are left out of the sums: their weight is below 1e-7.
    void ReduceFractional(float* work) const {
        const int64_t width = m_a.srcWidth;
        double acc[4];
        auto add = [&](int64_t px, double w, bool whole) {
            if (px >= width) {
                return;
            }
            for (int c = 0; c < Ch; ++c) {
                const double v = work[px * m_E + c];
                acc[c] = whole ? acc[c] + v : acc[c] + v * w;
            }
        };
        auto store = [&](int64_t k) {
            for (int c = 0; c < Ch; ++c) {
                work[k * m_E + c] = static_cast<float>(acc[c]);
            }
        };
        for (int c = 0; c < Ch; ++c) {
            acc[c] = 0.0;
        }
        for (int32_t i = 0; i < m_ix; ++i) {
            add(i, 1.0, true);
        }
        add(m_ix, m_fx, false);
        store(0);
        int64_t j = m_ix;
        double q = m_fx;
        for (int64_t k = 1; k < m_a.dstWidth; ++k) {
            const double w0 = 1.0 - q;
            const double rest = m_a.xRatio - w0;
            const int32_t n = FloorCount(rest + kGuard, m_a.srcWidth);
            const double qNext = rest - n;
            for (int c = 0; c < Ch; ++c) {
                acc[c] = 0.0;
            }
            if (w0 > kGuard) {
                add(j, w0, false);
            }
            for (int32_t i = 1; i <= n; ++i) {
                add(j + i, 1.0, true);
            }
            j += int64_t{n} + 1;
            if (qNext > kGuard) {
                add(j, qNext, false);
            }
            store(k);
            q = qNext;
        }
    }

    template <typename B>
    void Output(const B* buf, T* dst) const {
        for (int64_t k = 0; k < m_a.dstWidth; ++k) {
            for (int c = 0; c < Ch; ++c) {
                dst[k * m_E + c] = OutputOf<T>(static_cast<double>(buf[k * m_E + c]), m_a.norm);
            }
        }
    }

    const SuperKernelArgs& m_a;
    const int32_t m_E;         // element slots per pixel
    const int64_t m_rowElems;  // work row elements
    int32_t m_ix = 0;
    int32_t m_iy = 0;
    double m_fx = 0.0;
    double m_fy = 0.0;
    const T* m_s = nullptr;  // source row cursor S
    int64_t m_rowIdx = 0;    // rows consumed from the region's top
};

}  // namespace

PicStatus SuperSampleKernel_8u_C1(const SuperKernelArgs& a) {
    return SuperKernel<uint8_t, 1>(a).Run();
}
PicStatus SuperSampleKernel_8u_C3(const SuperKernelArgs& a) {
    return SuperKernel<uint8_t, 3>(a).Run();
}
PicStatus SuperSampleKernel_8u_C4(const SuperKernelArgs& a) {
    return SuperKernel<uint8_t, 4>(a).Run();
}
PicStatus SuperSampleKernel_16u_C1(const SuperKernelArgs& a) {
    return SuperKernel<uint16_t, 1>(a).Run();
}
PicStatus SuperSampleKernel_16u_C3(const SuperKernelArgs& a) {
    return SuperKernel<uint16_t, 3>(a).Run();
}
PicStatus SuperSampleKernel_16u_C4(const SuperKernelArgs& a) {
    return SuperKernel<uint16_t, 4>(a).Run();
}
PicStatus SuperSampleKernel_32f_C1(const SuperKernelArgs& a) {
    return SuperKernel<float, 1>(a).Run();
}
PicStatus SuperSampleKernel_32f_C3(const SuperKernelArgs& a) {
    return SuperKernel<float, 3>(a).Run();
}
PicStatus SuperSampleKernel_32f_C4(const SuperKernelArgs& a) {
    return SuperKernel<float, 4>(a).Run();
}
