// Hex text to bytes for expected values written out by hand from the file layouts.
#pragma once

#include <cctype>
#include <string>
#include <vector>

#include "platform/win_types.h"

inline std::vector<BYTE> Hex(const std::string& s) {
    std::vector<BYTE> v;
    int hi = -1;
    for (char c : s) {
        if (!isxdigit(static_cast<unsigned char>(c))) continue;
        int d = isdigit(static_cast<unsigned char>(c)) ? c - '0' : (tolower(c) - 'a' + 10);
        if (hi < 0) {
            hi = d;
        } else {
            v.push_back(static_cast<BYTE>(hi * 16 + d));
            hi = -1;
        }
    }
    return v;
}
