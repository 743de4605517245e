/*
 * Wraps malloc and free, with an atomic countdown shared by all threads.
 */
#include "filter/pin_alloc.h"

#include <atomic>
#include <cstdlib>

namespace {
std::atomic<int> g_nFailCountdown{0};
}  // namespace

namespace qdxfilter {
void* AllocatePin(size_t cb) noexcept {
    int n = g_nFailCountdown.load();
    while (n > 0 && !g_nFailCountdown.compare_exchange_weak(n, n - 1)) {
    }
    // n is the count before this call's decrement: armed with 2, the second call fails.
    if (n == 1) return nullptr;
    return std::malloc(cb);
}

void FreePin(void* p) noexcept {
    std::free(p);
}

void FailPinAllocation(int nNth) {
    g_nFailCountdown.store(nNth);
}
}  // namespace qdxfilter
