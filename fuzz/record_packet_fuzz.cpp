// Packet headers from memory, as the push loop parses its read-ahead buffer.
#include <cstdint>
#include <cstring>
#include <memory>

#include "record/packet_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so any read past the given bytes is caught.
    std::unique_ptr<uint8_t[]> p(new uint8_t[size ? size : 1]);
    if (size) memcpy(p.get(), data, size);
    QDX_PACKET_INFO info;
    DWORD dwLen = 0;
    if (ParseStreamPacketHeader(p.get(), static_cast<DWORD>(size), &info, &dwLen) == 1) {
        // An accepted header encodes back to the same length.
        uint8_t out[QDX_PACKET_HEADER_MAX + 2];
        if (BuildStreamPacketHeader(&info, out, sizeof(out)) != dwLen + 2) __builtin_trap();
    }
    return 0;
}
