// SSE build of the super-sampling shrink: the six 16-bit and float kernel members. The float C1
// and C4 members run their weighted rows and their output four-wide in single precision; the
// one-channel members sum their horizontal runs in four lanes.
#include "picture/super_sse.h"
#include "picture/super_sse_kernel.h"

namespace super_sse {

PicStatus SuperSampleKernel_16u_C1(const SuperKernelArgs& a) { return SseSuperKernel<uint16_t, 1, SseBuild>(a).Run(); }
PicStatus SuperSampleKernel_16u_C3(const SuperKernelArgs& a) { return SseSuperKernel<uint16_t, 3, SseBuild>(a).Run(); }
PicStatus SuperSampleKernel_16u_C4(const SuperKernelArgs& a) { return SseSuperKernel<uint16_t, 4, SseBuild>(a).Run(); }
PicStatus SuperSampleKernel_32f_C1(const SuperKernelArgs& a) { return SseSuperKernel<float, 1, SseBuild>(a).Run(); }
PicStatus SuperSampleKernel_32f_C3(const SuperKernelArgs& a) { return SseSuperKernel<float, 3, SseBuild>(a).Run(); }
PicStatus SuperSampleKernel_32f_C4(const SuperKernelArgs& a) { return SseSuperKernel<float, 4, SseBuild>(a).Run(); }

}  // namespace super_sse
