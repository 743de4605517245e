// A connected pair of stream sockets in the process, standing for the device's data connection:
// the test writes the device's bytes at one end and the composer receives them at the other.
#pragma once

#include <cstdint>

namespace qdxtest {
// Both ends as socket values of the platform layer (descriptors above 2); false on failure.
bool MakeSocketPair(uint32_t* pReader, uint32_t* pWriter);
}  // namespace qdxtest
