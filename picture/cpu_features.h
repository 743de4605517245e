// What the processor offers the picture primitives, asked in one place. Every choice of faster
// rows goes through CpuHas, so a test can take features away (SetCpuFeatureMaskForTest) and run
// the same primitive on the plain rows and on each faster build in turn.
#pragma once

#include <cstdint>

enum CpuFeature : uint32_t {
    CPU_FEATURE_SSE = 1u << 0,
    CPU_FEATURE_SSE2 = 1u << 1,
    CPU_FEATURE_SSE3 = 1u << 2,
    CPU_FEATURE_SSE41 = 1u << 3,
    CPU_FEATURE_AVX2 = 1u << 4,
};
inline constexpr uint32_t CPU_FEATURE_ALL = ~0u;

// The features of this processor (read once), less those the test mask takes away.
uint32_t CpuFeatures();
// true when every feature of uFeatures is there.
bool CpuHas(uint32_t uFeatures);

// Test seam: only the features in uMask count as present; CPU_FEATURE_ALL restores the
// processor's own answer. Process-wide; safe to set from any thread, and read at every choice.
void SetCpuFeatureMaskForTest(uint32_t uMask);

// Sets a mask for one scope and restores the processor's answer when it ends.
class ScopedCpuFeatureMask {
public:
    explicit ScopedCpuFeatureMask(uint32_t uMask) { SetCpuFeatureMaskForTest(uMask); }
    ~ScopedCpuFeatureMask() { SetCpuFeatureMaskForTest(CPU_FEATURE_ALL); }
    ScopedCpuFeatureMask(const ScopedCpuFeatureMask&) = delete;
    ScopedCpuFeatureMask& operator=(const ScopedCpuFeatureMask&) = delete;
};
