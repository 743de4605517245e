// Feeding a fuzz input to a receive step through a socket pair: whole writes at the device's
// end, and a readiness test so that a step is called only when its receive will not wait.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/winsock.h"

namespace fuzzfeed {

inline bool Readable(SOCKET s) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval tv{0, 0};
    return select(0, &set, nullptr, nullptr, &tv) > 0;
}

inline void Write(SOCKET s, const uint8_t* p, size_t n) {
    while (n > 0) {
        const int k = send(s, reinterpret_cast<const char*>(p), static_cast<int>(n), 0);
        if (k <= 0) return;
        p += k;
        n -= static_cast<size_t>(k);
    }
}

}  // namespace fuzzfeed
