// The kernel members of the SSE, SSE2 and SSE3 builds of the super-sampling shrink, as one
// template over a build policy. Included only by the builds' own sources, each compiled for its
// instruction set: everything here has internal linkage, so no build's code is shared with
// another through the linker.
//
// The steps, buffers, bounds and decisions are the generic kernel's (super_sample_kernel.cpp),
// including its bounds on rows and pixels past the region. The arithmetic differs:
//   - a whole row adds e = e + float(p) in single precision (the generic result);
//   - a weighted row adds e = e + float(p x w), the product in double rounded to single;
//   - a horizontal sum runs in single precision from float(e x w0) or 0, whole elements in order
//     (lane sums in the one-channel members), then float(e x f) of the partly used last pixel;
//   - float members in C1 and C4 run the weighted rows and the output four-wide in single
//     precision (weight and norm rounded to single once), cut at the written row's 16-byte
//     boundaries.
// Whole ratios on 8- and 16-bit pictures stay 32-bit integer sums: their output is the generic
// output. Where a 32-bit sum could wrap, the generic member (64-bit sums) runs instead.
#pragma once

#include <emmintrin.h>
#include <mmintrin.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "picture/aligned_buffers.h"
#include "picture/super_column_sum.h"
#include "picture/super_sample.h"
#include "picture/super_sse.h"

namespace {

constexpr double kSseGuard = 1e-7;

// Pictures need only their elements' alignment (a float destination may even lie off 4 bytes,
// where the four-wide loops stay scalar), so picture elements go through memcpy.
template <typename T>
inline T LoadAt(const void* base, int64_t index) {
    T v;
    std::memcpy(&v, static_cast<const uint8_t*>(base) + index * static_cast<int64_t>(sizeof(T)), sizeof(T));
    return v;
}
template <typename T>
inline void StoreAt(void* base, int64_t index, T v) {
    std::memcpy(static_cast<uint8_t*>(base) + index * static_cast<int64_t>(sizeof(T)), &v, sizeof(T));
}

// Elements before the first 16-byte boundary at or after p, or -1 when p is not on 4 bytes (the
// run is then computed one element at a time).
inline int64_t HeadOf(const void* p) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(p);
    if ((a & 3) != 0) {
        return -1;
    }
    return static_cast<int64_t>(((16 - (a & 15)) & 15) / 4);
}

inline bool Disjoint(const void* a, int64_t aBytes, const void* b, int64_t bBytes) {
    const uintptr_t pa = reinterpret_cast<uintptr_t>(a);
    const uintptr_t pb = reinterpret_cast<uintptr_t>(b);
    return pa + static_cast<uintptr_t>(aBytes) <= pb || pb + static_cast<uintptr_t>(bBytes) <= pa;
}

// Four source elements as floats (exact for 8- and 16-bit values).
template <typename T>
inline __m128 Widen4(const T* p) {
    if constexpr (std::is_same_v<T, float>) {
        return _mm_loadu_ps(p);
    } else if constexpr (std::is_same_v<T, uint16_t>) {
        const __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
        return _mm_cvtepi32_ps(_mm_unpacklo_epi16(x, _mm_setzero_si128()));
    } else {
        int32_t four;
        std::memcpy(&four, p, 4);
        const __m128i x = _mm_unpacklo_epi8(_mm_cvtsi32_si128(four), _mm_setzero_si128());
        return _mm_cvtepi32_ps(_mm_unpacklo_epi16(x, _mm_setzero_si128()));
    }
}

// Lane combination shared by the SSE and SSE2 builds: (L0 + L2) + (L1 + L3).
struct PairLanes {
    static float Sum(__m128 l) {
        const __m128 t = _mm_add_ps(l, _mm_movehl_ps(l, l));
        return _mm_cvtss_f32(_mm_add_ss(t, _mm_shuffle_ps(t, t, 1)));
    }
};

inline uint32_t OrderedSum(const uint32_t* e, int32_t n) {
    uint32_t s = 0;
    for (int32_t i = 0; i < n; ++i) {
        s += e[i];
    }
    return s;
}

// SSE2 and SSE3 builds: the exact floor by adding and subtracting 2^52 with the value's sign,
// 128-bit integer group sums, the SSE3 build's column sums and zero-fill.
template <class Lanes>
struct Sse2FamilyBuild {
    static constexpr bool kWideIntegerRows = true;

    static int32_t Floor(double v) {
        const __m128d x = _mm_set_sd(v);
        const __m128d big = _mm_or_pd(_mm_set_sd(4503599627370496.0), _mm_and_pd(x, _mm_set_sd(-0.0)));
        __m128d r = x;
        if (std::fabs(v) < 4503599627370496.0) {
            r = _mm_sub_sd(_mm_add_sd(x, big), big);  // rounded to the nearest integer
        }
        if (_mm_cvtsd_f64(r) > v) {
            r = _mm_sub_sd(r, _mm_set_sd(1.0));
        }
        return _mm_cvttsd_si32(r);
    }

    static float SumLanes(__m128 l) { return Lanes::Sum(l); }
    static void Prefetch(const void*) {}

    // Four 32-bit lanes once a group has 7 elements: head to the 16-byte boundary, body of whole
    // vectors, then the lanes and the tail; sums wrap as the generic ones do.
    static uint32_t GroupSumC1(const uint32_t* e, int32_t n) {
        const int64_t h = HeadOf(e);
        if (n < 7 || h < 0 || h >= n) {
            return OrderedSum(e, n);
        }
        uint32_t s = OrderedSum(e, static_cast<int32_t>(h));
        const int64_t end = h + ((n - h) / 4) * 4;
        __m128i l = _mm_setzero_si128();
        for (int64_t i = h; i < end; i += 4) {
            l = _mm_add_epi32(l, _mm_load_si128(reinterpret_cast<const __m128i*>(e + i)));
        }
        uint32_t lanes[4];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), l);
        s += lanes[0] + lanes[1] + lanes[2] + lanes[3];
        return s + OrderedSum(e + end, static_cast<int32_t>(n - end));
    }

    static PicStatus Zero(void* p, int32_t n) { return super_sse3::ZeroFill(p, n); }

    template <typename T, int Ch, typename A>
    static void ColumnSum(const T* s, int32_t step, int32_t w, int32_t rows, A* acc, int32_t stride) {
        namespace b = super_sse3;
        if constexpr (std::is_same_v<T, uint8_t>) {
            if constexpr (Ch == 1)
                b::SuperColumnSum_8u_C1(s, step, w, rows, acc);
            else if constexpr (Ch == 3)
                b::SuperColumnSum_8u_C3(s, step, w, rows, acc, stride);
            else
                b::SuperColumnSum_8u_C4(s, step, w, rows, acc);
        } else if constexpr (std::is_same_v<T, uint16_t>) {
            if constexpr (Ch == 1)
                b::SuperColumnSum_16u_C1(s, step, w, rows, acc);
            else if constexpr (Ch == 3)
                b::SuperColumnSum_16u_C3(s, step, w, rows, acc, stride);
            else
                b::SuperColumnSum_16u_C4(s, step, w, rows, acc);
        } else {
            if constexpr (Ch == 1)
                b::SuperColumnSum_32f_C1(s, step, w, rows, acc);
            else if constexpr (Ch == 3)
                b::SuperColumnSum_32f_C3(s, step, w, rows, acc, stride);
            else
                b::SuperColumnSum_32f_C4(s, step, w, rows, acc);
        }
    }
};

// SSE build: the library floor, two-lane MMX group sums, its own column sums (the generic ones
// for 8- and 16-bit C3) and zero-fill. Integer rows are added one element at a time.
struct SseBuild {
    static constexpr bool kWideIntegerRows = false;

    static int32_t Floor(double v) { return static_cast<int32_t>(std::floor(v)); }
    static float SumLanes(__m128 l) { return PairLanes::Sum(l); }
    static void Prefetch(const void* p) { _mm_prefetch(static_cast<const char*>(p), _MM_HINT_NTA); }

    // Two 32-bit MMX lanes once a group has 9 elements: an element off 8 bytes first into lane 0,
    // steps of 8 elements, then the lanes and the rest. The MMX state is cleared after the group.
    static uint32_t GroupSumC1(const uint32_t* e, int32_t n) {
        if (n < 9) {
            return OrderedSum(e, n);
        }
        int32_t i = 0;
        __m64 l = _mm_setzero_si64();
        if ((reinterpret_cast<uintptr_t>(e) & 7) != 0) {
            l = _mm_cvtsi32_si64(static_cast<int>(e[0]));
            i = 1;
        }
        const int32_t end = n - ((n - i) % 8);
        for (; i < end; i += 8) {
            Prefetch(e + i + 16);
            for (int k = 0; k < 8; k += 2) {
                __m64 two;
                std::memcpy(&two, e + i + k, 8);
                l = _mm_add_pi32(l, two);
            }
        }
        const uint32_t lo = static_cast<uint32_t>(_mm_cvtsi64_si32(l));
        const uint32_t hi = static_cast<uint32_t>(_mm_cvtsi64_si32(_mm_srli_si64(l, 32)));
        _mm_empty();
        return lo + hi + OrderedSum(e + i, n - i);
    }

    static PicStatus Zero(void* p, int32_t n) { return super_sse::ZeroFill(p, n); }

    template <typename T, int Ch, typename A>
    static void ColumnSum(const T* s, int32_t step, int32_t w, int32_t rows, A* acc, int32_t stride) {
        namespace b = super_sse;
        if constexpr (std::is_same_v<T, uint8_t>) {
            if constexpr (Ch == 1)
                b::SuperColumnSum_8u_C1(s, step, w, rows, acc);
            else if constexpr (Ch == 3)
                ::SuperColumnSum_8u_C3(s, step, w, rows, acc, stride);
            else
                b::SuperColumnSum_8u_C4(s, step, w, rows, acc);
        } else if constexpr (std::is_same_v<T, uint16_t>) {
            if constexpr (Ch == 1)
                b::SuperColumnSum_16u_C1(s, step, w, rows, acc);
            else if constexpr (Ch == 3)
                ::SuperColumnSum_16u_C3(s, step, w, rows, acc, stride);
            else
                b::SuperColumnSum_16u_C4(s, step, w, rows, acc);
        } else {
            if constexpr (Ch == 1)
                b::SuperColumnSum_32f_C1(s, step, w, rows, acc);
            else if constexpr (Ch == 3)
                b::SuperColumnSum_32f_C3(s, step, w, rows, acc, stride);
            else
                b::SuperColumnSum_32f_C4(s, step, w, rows, acc);
        }
    }
};

// The generic member of the same element type and layout.
template <typename T, int Ch>
PicStatus GenericMember(const SuperKernelArgs& a) {
    if constexpr (std::is_same_v<T, uint8_t>) {
        return Ch == 1 ? SuperSampleKernel_8u_C1(a) : Ch == 3 ? SuperSampleKernel_8u_C3(a) : SuperSampleKernel_8u_C4(a);
    } else if constexpr (std::is_same_v<T, uint16_t>) {
        return Ch == 1   ? SuperSampleKernel_16u_C1(a)
               : Ch == 3 ? SuperSampleKernel_16u_C3(a)
                         : SuperSampleKernel_16u_C4(a);
    } else {
        return Ch == 1   ? SuperSampleKernel_32f_C1(a)
               : Ch == 3 ? SuperSampleKernel_32f_C3(a)
                         : SuperSampleKernel_32f_C4(a);
    }
}

template <typename T, int Ch, class B>
class SseSuperKernel {
    static constexpr bool kFloat = std::is_floating_point_v<T>;
    using Sum = std::conditional_t<kFloat, float, uint32_t>;

public:
    explicit SseSuperKernel(const SuperKernelArgs& a)
        : m_a(a), m_E(Ch == 3 ? a.pixelStride : Ch), m_rowElems(static_cast<int64_t>(a.srcWidth) * m_E) {
        m_ix = Count(a.xRatio, std::numeric_limits<int32_t>::max());
        m_iy = Count(a.yRatio, std::numeric_limits<int32_t>::max());
        m_fx = a.xRatio - m_ix;
        m_fy = a.yRatio - m_iy;
    }

    PicStatus Run() {
        if (m_a.mode < SUPER_MODE_WHOLE || m_a.mode > SUPER_MODE_FRAC_XY) {
            return PIC_OK;
        }
        if (m_a.mode != SUPER_MODE_WHOLE) {
            return RunFractional();
        }
        if constexpr (!kFloat) {
            const double maxSum = static_cast<double>(m_ix) * m_iy * std::numeric_limits<T>::max();
            if (maxSum >= 4294967296.0) {
                return GenericMember<T, Ch>(m_a);  // 64-bit sums; the same output where nothing wraps
            }
        }
        return RunWhole();
    }

private:
    // floor(v) for the counts, bounded like the generic build's so that no conversion overflows.
    static int32_t Count(double v, int32_t limit) {
        if (!(v > 0.0)) {
            return 0;
        }
        if (v >= limit) {
            return limit;
        }
        return B::Floor(v);
    }

    PicStatus RunWhole() {
        const int64_t bytes = m_rowElems * 4;
        if (bytes > std::numeric_limits<int32_t>::max()) {
            return PIC_ERR_NO_MEMORY;
        }
        Sum* acc = static_cast<Sum*>(AlignedAllocBytes(static_cast<int32_t>(bytes)));
        if (acc == nullptr) {
            return PIC_ERR_NO_MEMORY;
        }
        const T* s = static_cast<const T*>(m_a.pSrc);
        int64_t rowIdx = 0;
        uint8_t* dstRow = static_cast<uint8_t*>(m_a.pDst);
        for (int32_t r = 0; r < m_a.dstHeight; ++r) {
            (void)B::Zero(acc, static_cast<int32_t>(bytes));
            const int64_t rows = std::min<int64_t>(m_iy, m_a.srcRows - rowIdx);
            if (rows > 0) {
                B::template ColumnSum<T, Ch>(s, m_a.srcStep, m_a.srcWidth, static_cast<int32_t>(rows), acc, m_E);
            }
            s = reinterpret_cast<const T*>(reinterpret_cast<const uint8_t*>(s) + int64_t{m_iy} * m_a.srcStep);
            rowIdx += m_iy;
            for (int64_t k = 0, start = 0; start <= int64_t{m_a.srcWidth} - m_ix; ++k, start += m_ix) {
                for (int c = 0; c < Ch; ++c) {
                    Sum v = 0;
                    if constexpr (Ch == 1 && kFloat) {
                        v = RunSum(acc, start, m_ix, 0.0f);
                    } else if constexpr (Ch == 1) {
                        v = B::GroupSumC1(acc + start, m_ix);
                    } else {
                        for (int32_t i = 0; i < m_ix; ++i) {
                            v = v + acc[(start + i) * m_E + c];
                        }
                    }
                    acc[k * m_E + c] = v;
                }
            }
            Output(acc, dstRow);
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
            (void)B::Zero(work, static_cast<int32_t>(m_rowElems * 4));
            if (!fracY || r == 0) {
                for (int32_t i = 0; i < m_iy; ++i) {
                    AddWhole(work);
                    Advance();
                }
                if (fracY) {
                    AddWeighted(work, m_fy);  // made whatever the size of fy; S stays on the row
                }
            } else {
                const double w0 = 1.0 - p;
                const double rest = m_a.yRatio - w0;
                const int32_t n = Count(rest + kSseGuard, m_a.srcRows);
                const double pNext = rest - n;
                if (w0 > kSseGuard) {
                    AddWeighted(work, w0);
                }
                Advance();
                for (int32_t i = 0; i < n; ++i) {
                    AddWhole(work);
                    Advance();
                }
                if (pNext > kSseGuard) {
                    AddWeighted(work, pNext);
                }
                p = pNext;
            }
            if (fracX) {
                ReduceFractional(work);
            } else {
                ReduceWhole(work);
            }
            Output(work, dstRow);
            dstRow += m_a.dstStep;
        }
        AlignedFree(work);
        return PIC_OK;
    }

    void Advance() {
        m_s = reinterpret_cast<const T*>(reinterpret_cast<const uint8_t*>(m_s) + m_a.srcStep);
        ++m_rowIdx;
    }

    // e = e + float(p). A row past the region is left out, as in the generic build.
    void AddWhole(float* work) const {
        if (m_rowIdx >= m_a.srcRows) {
            return;
        }
        if constexpr (Ch == 3) {
            for (int64_t at = 0; at < m_rowElems; at += m_E) {
                for (int c = 0; c < 3; ++c) {
                    work[at + c] = work[at + c] + static_cast<float>(LoadAt<T>(m_s, at + c));
                }
            }
            return;
        }
        const int64_t n = m_rowElems;
        int64_t i = 0;
        if constexpr (kFloat || B::kWideIntegerRows) {
            const int64_t h = HeadOf(work);
            if (n >= 11 && h >= 0 && Disjoint(m_s, n * int64_t{sizeof(T)}, work, n * 4)) {
                for (; i < h; ++i) {
                    work[i] = work[i] + static_cast<float>(LoadAt<T>(m_s, i));
                }
                for (const int64_t end = h + (n - h) / 8 * 8; i < end; i += 4) {
                    _mm_store_ps(work + i, _mm_add_ps(_mm_load_ps(work + i), Widen4(m_s + i)));
                }
            }
        }
        for (; i < n; ++i) {
            work[i] = work[i] + static_cast<float>(LoadAt<T>(m_s, i));
        }
    }

    // e = e + float(p x w), the product in double; the float members' four-wide body multiplies
    // in single precision by the weight rounded to single once.
    void AddWeighted(float* work, double w) const {
        if (m_rowIdx >= m_a.srcRows) {
            return;
        }
        auto one = [&](int64_t i) {
            work[i] = work[i] + static_cast<float>(static_cast<double>(LoadAt<T>(m_s, i)) * w);
        };
        if constexpr (Ch == 3) {
            for (int64_t at = 0; at < m_rowElems; at += m_E) {
                for (int c = 0; c < 3; ++c) {
                    one(at + c);
                }
            }
            return;
        }
        const int64_t n = m_rowElems;
        int64_t i = 0;
        if constexpr (kFloat) {
            const int64_t h = HeadOf(work);
            if (n >= 11 && h >= 0 && Disjoint(m_s, n * 4, work, n * 4)) {
                for (; i < h; ++i) {
                    one(i);
                }
                const __m128 ws = _mm_set1_ps(static_cast<float>(w));
                for (const int64_t end = h + (n - h) / 8 * 8; i < end; i += 4) {
                    const __m128 prod = _mm_mul_ps(_mm_loadu_ps(m_s + i), ws);
                    _mm_store_ps(work + i, _mm_add_ps(_mm_load_ps(work + i), prod));
                }
            }
        }
        for (; i < n; ++i) {
            one(i);
        }
    }

    // A one-channel run of len elements from row[first], added to s: in order below 11 elements;
    // else the head to the 16-byte boundary in order, four lanes (s, 0, 0, 0) over blocks of 8,
    // the build's lane combination, then the tail in order.
    float RunSum(const float* row, int64_t first, int64_t len, float s) const {
        const float* e = row + first;
        const int64_t h = HeadOf(e);
        if (len < 11 || h < 0) {
            for (int64_t i = 0; i < len; ++i) {
                s = s + e[i];
            }
            return s;
        }
        for (int64_t i = 0; i < h; ++i) {
            s = s + e[i];
        }
        const int64_t end = len - (len - h) % 8;
        __m128 lanes = _mm_set_ss(s);
        for (int64_t g = h; g < end; g += 8) {
            B::Prefetch(e + g + 16);
            lanes = _mm_add_ps(lanes, _mm_load_ps(e + g));
            lanes = _mm_add_ps(lanes, _mm_load_ps(e + g + 4));
        }
        s = B::SumLanes(lanes);
        for (int64_t i = end; i < len; ++i) {
            s = s + e[i];
        }
        return s;
    }

    // Groups of ix pixels of a whole x ratio (fractional y), summed from 0 in single precision.
    void ReduceWhole(float* work) const {
        for (int64_t k = 0, start = 0; start <= int64_t{m_a.srcWidth} - m_ix; ++k, start += m_ix) {
            for (int c = 0; c < Ch; ++c) {
                float s = 0.0f;
                if constexpr (Ch == 1) {
                    s = RunSum(work, start, m_ix, 0.0f);
                } else {
                    for (int32_t i = 0; i < m_ix; ++i) {
                        s = s + work[(start + i) * m_E + c];
                    }
                }
                work[k * m_E + c] = s;
            }
        }
    }

    // Fractional x ratio. Pixels past the used width are left out: their weight is below 1e-7.
    void ReduceFractional(float* work) const {
        const int64_t width = m_a.srcWidth;
        float acc[4] = {};
        // The whole pixels first..last (clipped to the row) of every channel, added to acc.
        auto wholeRun = [&](int64_t first, int64_t last) {
            last = std::min(last, width - 1);
            const int64_t len = last - first + 1;
            if (len < 1) {
                return;
            }
            for (int c = 0; c < Ch; ++c) {
                if constexpr (Ch == 1) {
                    acc[0] = RunSum(work, first, len, acc[0]);
                } else {
                    for (int64_t px = first; px <= last; ++px) {
                        acc[c] = acc[c] + work[px * m_E + c];
                    }
                }
            }
        };
        auto partial = [&](int64_t px, double w) {
            if (px >= width) {
                return;
            }
            for (int c = 0; c < Ch; ++c) {
                acc[c] = acc[c] + static_cast<float>(static_cast<double>(work[px * m_E + c]) * w);
            }
        };
        auto store = [&](int64_t k) {
            for (int c = 0; c < Ch; ++c) {
                work[k * m_E + c] = acc[c];
                acc[c] = 0.0f;
            }
        };
        wholeRun(0, int64_t{m_ix} - 1);
        partial(m_ix, m_fx);
        store(0);
        int64_t j = m_ix;
        double q = m_fx;
        for (int64_t k = 1; k < m_a.dstWidth; ++k) {
            const double w0 = 1.0 - q;
            const double rest = m_a.xRatio - w0;
            const int32_t n = Count(rest + kSseGuard, m_a.srcWidth);
            const double qNext = rest - n;
            if (w0 > kSseGuard && j < width) {
                for (int c = 0; c < Ch; ++c) {
                    acc[c] = static_cast<float>(static_cast<double>(work[j * m_E + c]) * w0);
                }
            }
            wholeRun(j + 1, j + n);
            j += int64_t{n} + 1;
            if (qNext > kSseGuard) {
                partial(j, qNext);
            }
            store(k);
            q = qNext;
        }
    }

    template <typename Buf>
    static T OutputOf(Buf a, double norm) {
        if constexpr (kFloat) {
            return static_cast<float>(static_cast<double>(a) * norm);
        } else {
            const double v = static_cast<double>(a) * norm + 0.5;
            if (!(v > -9.0e18 && v < 9.0e18)) {
                return 0;  // not reachable from sums of the picture's own values
            }
            return static_cast<T>(static_cast<int64_t>(v));
        }
    }

    template <typename Buf>
    void Output(const Buf* buf, uint8_t* dst) const {
        if constexpr (Ch == 3) {
            for (int64_t k = 0; k < m_a.dstWidth; ++k) {
                for (int c = 0; c < 3; ++c) {
                    StoreAt<T>(dst, k * m_E + c, OutputOf(buf[k * m_E + c], m_a.norm));
                }
            }
            return;
        }
        const int64_t n = int64_t{m_a.dstWidth} * Ch;
        int64_t i = 0;
        if constexpr (kFloat && std::is_same_v<Buf, float>) {
            const int64_t h = HeadOf(dst);
            if (n >= 11 && h >= 0 && Disjoint(buf, n * 4, dst, n * 4)) {
                for (; i < h; ++i) {
                    StoreAt<T>(dst, i, OutputOf(buf[i], m_a.norm));
                }
                const __m128 ns = _mm_set1_ps(static_cast<float>(m_a.norm));
                float* out = reinterpret_cast<float*>(dst);  // on 16 bytes from the head on
                for (const int64_t end = h + (n - h) / 8 * 8; i < end; i += 4) {
                    _mm_store_ps(out + i, _mm_mul_ps(_mm_loadu_ps(buf + i), ns));
                }
            }
        }
        for (; i < n; ++i) {
            StoreAt<T>(dst, i, OutputOf(buf[i], m_a.norm));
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

// One kernel member of a build.
template <typename T, int Ch, class B>
PicStatus SseMember(const SuperKernelArgs& a) {
    return SseSuperKernel<T, Ch, B>(a).Run();
}

// The nine members of a build, by element type and layout: each build's table is this template
// over its policy, made in its own source under its own instruction set.
template <class B>
constexpr SuperKernelSet SseKernelSet() {
    return {{
        {&SseMember<uint8_t, 1, B>, &SseMember<uint8_t, 3, B>, &SseMember<uint8_t, 4, B>},
        {&SseMember<uint16_t, 1, B>, &SseMember<uint16_t, 3, B>, &SseMember<uint16_t, 4, B>},
        {&SseMember<float, 1, B>, &SseMember<float, 3, B>, &SseMember<float, 4, B>},
    }};
}

}  // namespace
