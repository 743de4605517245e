/*
 * Asks the processor for its features once, keeps the answer, and combines it at each query with a
 * mask that tests can change at run time.
 */
#include "picture/cpu_features.h"

#include <atomic>

namespace {

uint32_t ProcessorFeatures() {
    uint32_t u = 0;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("sse")) u |= CPU_FEATURE_SSE;
    if (__builtin_cpu_supports("sse2")) u |= CPU_FEATURE_SSE2;
    if (__builtin_cpu_supports("sse3")) u |= CPU_FEATURE_SSE3;
    if (__builtin_cpu_supports("sse4.1")) u |= CPU_FEATURE_SSE41;
    if (__builtin_cpu_supports("avx2")) u |= CPU_FEATURE_AVX2;
#endif
    return u;
}

std::atomic<uint32_t> g_uMask{CPU_FEATURE_ALL};

}  // namespace

uint32_t CpuFeatures() {
    // The mask stays outside the stored value, so a new mask counts from the next call.
    static const uint32_t uProcessor = ProcessorFeatures();
    return uProcessor & g_uMask.load(std::memory_order_relaxed);
}

bool CpuHas(uint32_t uFeatures) {
    return (CpuFeatures() & uFeatures) == uFeatures;
}

void SetCpuFeatureMaskForTest(uint32_t uMask) {
    g_uMask.store(uMask, std::memory_order_relaxed);
}
