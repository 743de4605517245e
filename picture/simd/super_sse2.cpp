// SSE2 build of the super-sampling shrink: the SSE3 build's kernels with the one-channel lane
// sums paired the other way round and no SSE3 instruction. Its column sums and zero-fill are the
// SSE3 build's (super_sse_rows.cpp).
#include "picture/simd/super_sse_kernel.h"

const SuperKernelSet super_sse2::g_superKernels = SseKernelSet<Sse2FamilyBuild<PairLanes>>();
