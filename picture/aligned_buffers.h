// Work buffers of the resize and super-sampling paths: 32-byte aligned blocks carved out of one
// heap block each, and the row copies the Lanczos kernels duplicate filtered rows with.
#pragma once

#include <cstddef>
#include <cstdint>

#include "picture/pic_types.h"

// Allocators: n elements of 1, 2 or 4 bytes on a 32-byte boundary, or null when n < 1 (the heap is
// then not asked) or the heap refuses. The raw block's address sits in the pointer-sized slot just
// below the returned address; the block carries 32 bytes of rounding room plus that slot.
void* AlignedAllocBytes(int32_t n);
void* AlignedAllocWords(int32_t n);
void* AlignedAllocDwords(int32_t n);
// Returns a block from one of the allocators to the heap; null is ignored.
void AlignedFree(void* p);

// Copies n floats: PIC_ERR_NULL_PTR for a null pointer (tested first), PIC_ERR_SIZE for n < 1.
PicStatus CopyFloats(const float* pSrc, float* pDst, int32_t n);
// Copies n bytes forward (no overlap): destination aligned to 4 first, then 32-byte blocks of
// 32-bit words, then the tail. Returns pDst; n < 1 copies nothing.
void* CopyBytes(const void* pSrc, void* pDst, int32_t n);

// Extra bytes requested from the heap beyond the caller's area: the address slot and the rounding.
constexpr size_t kAlignedBlockExtra = sizeof(void*) + 32;

// Test seam: the heap the allocators use (malloc/free by default). Tests count requests or make
// the n-th one fail; passing nullptr restores the default.
struct AlignedHeapHooks {
    void* (*pfnAlloc)(size_t bytes);
    void (*pfnFree)(void* p);
};
void SetAlignedHeapHooks(const AlignedHeapHooks* pHooks);
