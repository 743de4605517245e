// Row loops that GCC also builds for AVX2, picked when the module loads (an ifunc): the same
// per-element operations on wider registers, so the same pixels. The ThreadSanitizer runtime
// cannot start under an ifunc resolver, so its builds keep the one plain loop.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define QDX_RESIZE_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define QDX_RESIZE_AVX2_CLONES
#endif
