// Byte strings for the device layouts the readers' tests build.
#pragma once

#include <initializer_list>
#include <vector>

#include "platform/win_types.h"

namespace qdxtest {

using Bytes = std::vector<BYTE>;

// Joins the parts in the order given; an empty part adds nothing.
inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}
// Keeps just the low 16 bits of v, high byte first: 0x1234 goes in as 12 34.
inline void PutBig16(Bytes& b, DWORD v) {
    b.push_back(static_cast<BYTE>(v >> 8));
    b.push_back(static_cast<BYTE>(v));
}
inline void PutBig32(Bytes& b, DWORD v) {
    PutBig16(b, v >> 16);
    PutBig16(b, v & 0xFFFF);
}
inline void PutLittle16(Bytes& b, DWORD v) {
    b.push_back(static_cast<BYTE>(v));
    b.push_back(static_cast<BYTE>(v >> 8));
}
// Low half first, each half low byte first, so 0x12345678 goes in as 78 56 34 12.
inline void PutLittle32(Bytes& b, DWORD v) {
    PutLittle16(b, v & 0xFFFF);
    PutLittle16(b, v >> 16);
}

}  // namespace qdxtest
