/*
 * Hands out 32-byte aligned blocks by over-allocating from the heap and hiding the raw address
 * just below the pointer returned, where AlignedFree finds it again. Both directions go through a
 * replaceable pair of heap functions, so a block must be freed under the same pair that allocated
 * it. The copy routines are independent of the allocators and accept any source alignment.
 */
#include "picture/aligned_buffers.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<void* (*)(size_t)> g_pfnHeapAlloc{&std::malloc};
std::atomic<void (*)(void*)> g_pfnHeapFree{&std::free};

// n elements of elemSize bytes: the byte count is formed in size_t, where n < 2^31 cannot wrap.
void* AlignedAlloc(int32_t n, size_t elemSize) {
    // Tested before the cast below, which would turn a negative count into a huge size.
    if (n < 1) {
        return nullptr;
    }
    const size_t bytes = static_cast<size_t>(n) * elemSize + kAlignedBlockExtra;
    void* raw = g_pfnHeapAlloc.load(std::memory_order_relaxed)(bytes);
    if (raw == nullptr) {
        return nullptr;
    }
    // Lowest multiple of 32 that leaves room for the address slot below it.
    const uintptr_t a = (reinterpret_cast<uintptr_t>(raw) + kAlignedBlockExtra - 1) & ~uintptr_t{31};
    // With 8-byte pointers the result lies 8 to 39 bytes above raw, inside the 40 extra bytes. For
    // example raw 0x1010 gives a = 0x1020 and the slot at 0x1018.
    std::memcpy(reinterpret_cast<void*>(a - sizeof(void*)), &raw, sizeof(void*));
    return reinterpret_cast<void*>(a);
}

}  // namespace

void* AlignedAllocBytes(int32_t n) {
    return AlignedAlloc(n, 1);
}
void* AlignedAllocWords(int32_t n) {
    return AlignedAlloc(n, 2);
}
void* AlignedAllocDwords(int32_t n) {
    return AlignedAlloc(n, 4);
}

void AlignedFree(void* p) {
    if (p == nullptr) {
        return;
    }
    void* raw = nullptr;
    std::memcpy(&raw, static_cast<unsigned char*>(p) - sizeof(void*), sizeof(void*));
    g_pfnHeapFree.load(std::memory_order_relaxed)(raw);
}

void SetAlignedHeapHooks(const AlignedHeapHooks* pHooks) {
    g_pfnHeapAlloc.store(pHooks != nullptr ? pHooks->pfnAlloc : &std::malloc);
    g_pfnHeapFree.store(pHooks != nullptr ? pHooks->pfnFree : &std::free);
}

PicStatus CopyFloats(const float* pSrc, float* pDst, int32_t n) {
    if (pSrc == nullptr || pDst == nullptr) {
        return PIC_ERR_NULL_PTR;
    }
    if (n < 1) {
        return PIC_ERR_SIZE;
    }
    if (n > INT32_MAX / 4) {
        return PIC_ERR_SIZE;  // the byte count would not fit the copy's 32-bit count
    }
    CopyBytes(pSrc, pDst, 4 * n);
    return PIC_OK;
}

void* CopyBytes(const void* pSrc, void* pDst, int32_t n) {
    if (n < 1) {
        return pDst;
    }
    const unsigned char* s = static_cast<const unsigned char*>(pSrc);
    unsigned char* d = static_cast<unsigned char*>(pDst);
    int32_t left = n;
    // Runs at most three times; the inner test ends the copy when n runs out before the
    // destination is aligned.
    while ((reinterpret_cast<uintptr_t>(d) & 3) != 0) {
        *d++ = *s++;
        if (--left == 0) {
            return pDst;
        }
    }
    // For n = 70 and a destination address of 1 mod 4, three bytes go first, leaving 67: two
    // blocks and a tail of 3.
    const int32_t tail = left % 32;
    for (int32_t blocks = left / 32; blocks > 0; --blocks) {
        for (int w = 0; w < 8; ++w) {
            uint32_t word;
            std::memcpy(&word, s + 4 * w, 4);  // the source may lie anywhere
            std::memcpy(d + 4 * w, &word, 4);
        }
        s += 32;
        d += 32;
    }
    for (int32_t i = 0; i < tail; ++i) {
        d[i] = s[i];
    }
    return pDst;
}
