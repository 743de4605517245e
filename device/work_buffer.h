// The work buffer of one command exchange: zeroed when allocated, wiped and freed when the
// exchange returns (it held the request with its Authorization line).
#pragma once

#include <cstdlib>
#include <cstring>

#include "device/device_text.h"
#include "device/http_reply.h"

class CommandWorkBuffer {
public:
    CommandWorkBuffer() : m_p(static_cast<BYTE*>(calloc(1, kCommandWorkBuffer))) {}
    ~CommandWorkBuffer() {
        if (m_p != nullptr) {
            SecureWipe(m_p, kCommandWorkBuffer);
            free(m_p);
        }
    }
    CommandWorkBuffer(const CommandWorkBuffer&) = delete;
    CommandWorkBuffer& operator=(const CommandWorkBuffer&) = delete;

    BYTE* Get() const { return m_p; }
    char* Text() const { return reinterpret_cast<char*>(m_p); }
    void Clear() const { memset(m_p, 0, kCommandWorkBuffer); }

private:
    BYTE* m_p;
};
