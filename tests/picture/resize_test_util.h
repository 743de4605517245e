// Helpers of the resize tests: seeded pictures, guard-page buffers.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace rtest {

// A natural-looking test picture: gradient, a hard edge and seeded noise, bytes per pixel bpp.
inline std::vector<uint8_t> MakePicture(int w, int h, int bpp, int step, uint32_t seed) {
    std::vector<uint8_t> p(static_cast<size_t>(step) * h, 0xEE);
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < bpp; ++c) {
                int v = (x * 255 / (w > 1 ? w - 1 : 1) + y * 97 / (h > 1 ? h : 1) + c * 40) % 256;
                if (x > w / 2 && y < h / 3) {
                    v = 255 - v / 4;
                }
                v += static_cast<int>(rng() % 31) - 15;
                p[static_cast<size_t>(y) * step + x * bpp + c] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
            }
        }
    }
    return p;
}

inline std::vector<uint8_t> Noise(size_t n, uint32_t seed) {
    std::vector<uint8_t> p(n);
    std::mt19937 rng(seed);
    for (auto& b : p) {
        b = static_cast<uint8_t>(rng());
    }
    return p;
}

// `bytes` usable bytes that end exactly at a PROT_NONE page (or, with before = true, start just
// after one), so any read past the picture faults.
class GuardedBuffer {
public:
    GuardedBuffer(size_t bytes, bool before = false) : m_bytes(bytes) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t dataPages = (bytes + page - 1) / page;
        m_len = (dataPages + 2) * page;
        m_base =
            static_cast<uint8_t*>(mmap(nullptr, m_len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(m_base, page, PROT_NONE);
        mprotect(m_base + (dataPages + 1) * page, page, PROT_NONE);
        m_data = before ? m_base + page : m_base + (dataPages + 1) * page - bytes;
    }
    ~GuardedBuffer() { munmap(m_base, m_len); }
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;
    uint8_t* data() { return m_data; }
    size_t size() const { return m_bytes; }

private:
    size_t m_bytes;
    size_t m_len = 0;
    uint8_t* m_base = nullptr;
    uint8_t* m_data = nullptr;
};

}  // namespace rtest
