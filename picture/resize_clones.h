// Row loops that GCC also builds for AVX2, picked when the module loads (an ifunc): the same
// per-element operations on wider registers, so the same pixels. The ThreadSanitizer runtime
// cannot start under an ifunc resolver, so its builds keep the one plain loop.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define QDX_RESIZE_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
#define QDX_RESIZE_HAS_CLONES 1
#else
#define QDX_RESIZE_AVX2_CLONES
#endif

// True when the loader picked the AVX2 builds of the cloned loops (never in builds without
// clones) and AVX2 counts as present (CpuHas: a test's feature mask without AVX2 answers false,
// so the SSE2 gathering runs on any processor). A cloned loop asks it once per call to choose
// how to gather its bytes: a byte shuffle that is one instruction in the AVX2 build (and a slow
// emulation in the plain one), or SSE2 unpacking. Both give the same values.
bool ResizeByteShuffleRuns();
