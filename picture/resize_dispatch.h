// Processor-level dispatch of the picture primitives. Levels 1 to 3 differ from the generic build
// only in their super-sampling shrink (picture/super_sse.h); the system stays at the generic level.
#pragma once

#include <cstdint>

#include "picture/pic_types.h"

typedef int32_t CpuLevel;
enum : CpuLevel {
    CPU_LEVEL_GENERIC = 0,  // plain C++, the build the system runs
    CPU_LEVEL_SSE = 1,
    CPU_LEVEL_SSE2 = 2,
    CPU_LEVEL_SSE3 = 3,
};
constexpr int kCpuLevelCount = 4;

// The level in force: CPU_LEVEL_GENERIC from start-up, and nothing in the system changes it.
// A value outside 0..3 is treated as CPU_LEVEL_GENERIC.
extern CpuLevel g_nCpuLevel;

typedef PicStatus (*PfnResizePicture)(const uint8_t* pSrc, PicSize szSrc, int32_t nSrcStep, PicRect rcRegion,
                                      uint8_t* pDst, int32_t nDstStep, PicSize szDst, double dXFactor, double dYFactor,
                                      int32_t nMethod);

// Rows 0 and 1 of the primitives' dispatch, one entry per CpuLevel: the two resize entries. The
// other primitives (deblocking, colour conversion, mirror) keep their own entry points.
struct PrimitiveDispatchTable {
    PfnResizePicture pfnResizePicture24[kCpuLevelCount];
    PfnResizePicture pfnResizePicture32[kCpuLevelCount];
};
extern const PrimitiveDispatchTable g_primitiveDispatch;

// The resize entries: 8-bit pictures of three (24) or four (32) interleaved channels.
PicStatus ResizePicture24(const uint8_t* pSrc, PicSize szSrc, int32_t nSrcStep, PicRect rcRegion, uint8_t* pDst,
                          int32_t nDstStep, PicSize szDst, double dXFactor, double dYFactor, int32_t nMethod);
PicStatus ResizePicture32(const uint8_t* pSrc, PicSize szSrc, int32_t nSrcStep, PicRect rcRegion, uint8_t* pDst,
                          int32_t nDstStep, PicSize szDst, double dXFactor, double dYFactor, int32_t nMethod);
