// Where the filter's pins get their memory. Pins are allocated with new (std::nothrow) so a
// failure becomes E_OUTOFMEMORY; tests make one chosen allocation fail to reach that path.
#pragma once

#include <cstddef>

namespace qdxfilter {
void* AllocatePin(size_t cb) noexcept;  // null when the allocation fails
void FreePin(void* p) noexcept;
// Test seam: the nth pin allocation from now fails (1 = the next one); 0 switches it off.
void FailPinAllocation(int nNth);
}  // namespace qdxfilter
