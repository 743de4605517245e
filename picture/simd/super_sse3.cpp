// SSE3 build of the super-sampling shrink. Compiled with -msse3 for the horizontal adds that
// combine the one-channel lane sums; its column sums and zero-fill use nothing beyond SSE2 and
// live in super_sse_rows.cpp.
#include <pmmintrin.h>

#include "picture/simd/super_sse_kernel.h"

namespace {

// Two horizontal adds: (L0 + L1) + (L2 + L3).
struct HaddLanes {
    static float Sum(__m128 l) {
        const __m128 t = _mm_hadd_ps(l, l);
        return _mm_cvtss_f32(_mm_hadd_ps(t, t));
    }
};

}  // namespace

const SuperKernelSet super_sse3::g_superKernels = SseKernelSet<Sse2FamilyBuild<HaddLanes>>();
