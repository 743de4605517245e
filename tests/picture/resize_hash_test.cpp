// Whole-output fingerprints of the main resize driver: every method, element type and layout over
// one table of geometries (odd widths, one-pixel sources and extents, large factors, interior and
// edge regions, the step form, shifts), top-down and bottom-up. The whole destination buffer goes
// into the fingerprint, bytes beyond the extent and the fourth element of three-of-four pixels
// included, so a faster kernel that changes one value anywhere changes the fingerprint.
// The sources end (top-down) or begin (bottom-up) at a page that faults, so no read past the
// picture goes unnoticed either.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "picture/cpu_features.h"
#include "picture/resize_clones.h"
#include "picture/resize_driver.h"
#include "tests/picture/resize_test_util.h"

// The kernels make their per-call column tables with new (std::nothrow)[] and fall back to their
// plain loops without them. This binary's array allocations all go through malloc so that a test
// can refuse the non-throwing ones.
namespace {
std::atomic<bool> g_bRefuseNothrowArrays{false};
}  // namespace

void* operator new[](size_t n) {
    if (void* p = std::malloc(n != 0 ? n : 1)) {
        return p;
    }
    throw std::bad_alloc();
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
    return g_bRefuseNothrowArrays.load() ? nullptr : std::malloc(n != 0 ? n : 1);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}

namespace {

struct HashGeometry {
    int w, h;       // source picture
    PicRect rc;     // region
    int dw, dh;     // destination size
    double fx, fy;  // factors; 0 means destination size / region size
    double sx, sy;  // shifts
    int32_t scale;  // 1: scale factors, 0: step form
};

const HashGeometry kHashGeometries[] = {
    {16, 12, {0, 0, 16, 12}, 33, 25, 0, 0, 0, 0, 1},            // enlarge about 2, odd extents
    {40, 30, {0, 0, 40, 30}, 13, 11, 0, 0, 0, 0, 1},            // shrink about 3
    {19, 9, {0, 0, 19, 9}, 7, 23, 0, 0, 0, 0, 1},               // shrink one way, enlarge the other
    {31, 27, {3, 5, 20, 15}, 39, 8, 0, 0, 0, 0, 1},             // interior region
    {24, 20, {14, 12, 10, 8}, 21, 17, 0, 0, 0, 0, 1},           // region at the bottom-right edge
    {9, 9, {0, 0, 9, 9}, 9, 9, 0, 0, 0, 0, 1},                  // factor 1
    {37, 23, {0, 0, 37, 23}, 18, 11, 0, 0, 0, 0, 1},            // odd shrink by about 2
    {35, 29, {0, 0, 35, 29}, 71, 59, 0, 0, 0, 0, 1},            // odd enlarge by about 2
    {101, 13, {0, 0, 101, 13}, 50, 9, 0, 0, 0, 0, 1},           // long rows, many SIMD blocks
    {1, 17, {0, 0, 1, 17}, 1, 29, 0, 0, 0, 0, 1},               // one-pixel-wide picture
    {13, 1, {0, 0, 13, 1}, 29, 1, 0, 0, 0, 0, 1},               // one-row picture
    {20, 16, {7, 2, 1, 12}, 1, 19, 0, 0, 0, 0, 1},              // one-pixel-wide region
    {20, 16, {0, 0, 20, 16}, 1, 1, 0, 0, 0, 0, 1},              // extent 1 x 1
    {20, 16, {19, 0, 1, 16}, 3, 7, 0, 0, 0, 0, 1},              // last column only
    {4, 5, {0, 0, 4, 5}, 150, 97, 0, 0, 0, 0, 1},               // very large enlargement
    {211, 157, {0, 0, 211, 157}, 3, 2, 0, 0, 0, 0, 1},          // very large shrink
    {8, 8, {0, 0, 8, 8}, 64, 64, 0, 0, 0, 0, 1},                // smallest picture keeping Lanczos
    {30, 20, {0, 0, 30, 20}, 17, 13, 0.37, 0.61, 0, 0, 1},      // factors that are not the extent's
    {30, 20, {2, 3, 25, 15}, 40, 30, 1.7, 1.3, 0.25, -0.5, 1},  // shifts
    {30, 20, {0, 0, 30, 20}, 45, 25, 0.66, 1.5, 0, 0, 0},       // step form
    {18, 14, {0, 0, 18, 14}, 1, 14, 0, 0, 0, 0, 1},             // one destination column
    {17, 15, {0, 0, 17, 15}, 2, 3, 0, 0, 0, 0, 1},              // two destination columns
    {33, 21, {0, 0, 33, 21}, 5, 21, 0, 0, 0, 0, 1},             // widths around the vector blocks
    {33, 21, {0, 0, 33, 21}, 6, 20, 0, 0, 0, 0, 1},
    {33, 21, {0, 0, 33, 21}, 15, 19, 0, 0, 0, 0, 1},
    {33, 21, {0, 0, 33, 21}, 16, 18, 0, 0, 0, 0, 1},
    {33, 21, {0, 0, 33, 21}, 17, 17, 0, 0, 0, 0, 1},
    {33, 21, {0, 0, 33, 21}, 31, 9, 0, 0, 0, 0, 1},
    {33, 21, {0, 0, 33, 21}, 65, 42, 0, 0, 0, 0, 1},
};

struct Layout {
    const char* name;
    int32_t stride;  // pixel stride (elements)
    int32_t channels;
    int32_t planar;  // 1: `channels` planes of one element per pixel
};

const Layout kLayouts[] = {
    {"c1", 1, 1, 0}, {"c3", 3, 3, 0}, {"c3s4", 4, 3, 0}, {"c4", 4, 4, 0}, {"p3", 1, 3, 1}, {"p4", 1, 4, 1},
};

uint64_t Fnv(uint64_t h, const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < n; ++i) {
        h = (h ^ p[i]) * 1099511628211ULL;
    }
    return h;
}

// One plane (or interleaved picture) of elements in a guarded block. Rows hold `rowElems`
// elements and are `stepBytes` apart; the last row in memory ends at the guard page (top-down),
// or the first begins right after one (bottom-up).
class HashSource {
public:
    HashSource(const HashGeometry& g, int rowElems, int elemBytes, int stepBytes, bool bottomUp, uint32_t seed,
               int32_t elemType)
        : m_buf(static_cast<size_t>(stepBytes) * (g.h - 1) + static_cast<size_t>(rowElems) * elemBytes, bottomUp),
          m_step(bottomUp ? -stepBytes : stepBytes) {
        std::mt19937 rng(seed);
        uint8_t* base = m_buf.data();
        std::memset(base, 0x5A, m_buf.size());
        for (int y = 0; y < g.h; ++y) {
            // Picture row y is stored at row h - 1 - y when bottom-up, so both orders hold the
            // same picture.
            uint8_t* row = base + static_cast<size_t>(stepBytes) * (bottomUp ? g.h - 1 - y : y);
            for (int i = 0; i < rowElems; ++i) {
                const uint32_t r = rng();
                if (elemType == ELEM_8U) {
                    // Smooth ramp plus noise, with saturated stretches so clamping is exercised.
                    int v = (i * 11 + y * 7) % 300 - 20 + static_cast<int>(r % 41) - 20;
                    row[i] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
                } else if (elemType == ELEM_16U) {
                    const uint16_t v = (r & 7) == 0 ? 65535 : (r & 7) == 1 ? 0 : static_cast<uint16_t>(r >> 8);
                    std::memcpy(row + 2 * i, &v, 2);
                } else {
                    const float v = static_cast<float>(static_cast<int32_t>(r % 200001) - 100000) / 97.0f;
                    std::memcpy(row + 4 * i, &v, 4);
                }
            }
        }
        m_origin = bottomUp ? base + static_cast<size_t>(stepBytes) * (g.h - 1) : base;
    }
    const void* Origin() const { return m_origin; }
    int32_t Step() const { return m_step; }

private:
    rtest::GuardedBuffer m_buf;
    int32_t m_step;
    const uint8_t* m_origin = nullptr;
};

// Fingerprint of one method, element type and layout over every geometry, both row orders.
uint64_t Fingerprint(int32_t method, int32_t elemType, const Layout& L) {
    const int elemBytes = elemType == ELEM_8U ? 1 : elemType == ELEM_16U ? 2 : 4;
    const int planes = L.planar ? L.channels : 1;
    const int perPixel = L.planar ? 1 : L.stride;
    uint64_t h = 14695981039346656037ULL;
    uint32_t seed = 1;
    for (const HashGeometry& g : kHashGeometries) {
        for (bool bottomUp : {false, true}) {
            // Odd byte padding for 8-bit rows, so rows start at every alignment.
            const int pad = elemType == ELEM_8U ? 5 : 2 * elemBytes;
            const int srcStep = g.w * perPixel * elemBytes + pad;
            const int dstStep = g.dw * perPixel * elemBytes + pad + elemBytes;
            std::vector<std::unique_ptr<HashSource>> src;
            std::vector<std::vector<uint8_t>> dst;
            const void* srcPlanes[4] = {};
            void* dstPlanes[4] = {};
            for (int p = 0; p < planes; ++p) {
                src.push_back(
                    std::make_unique<HashSource>(g, g.w * perPixel, elemBytes, srcStep, bottomUp, seed++, elemType));
                dst.emplace_back(static_cast<size_t>(dstStep) * g.dh, static_cast<uint8_t>(0xC3 + p));
                srcPlanes[p] = src[p]->Origin();
                dstPlanes[p] = dst[p].data();
            }
            const double fx = g.fx != 0 ? g.fx : double(g.dw) / g.rc.width;
            const double fy = g.fy != 0 ? g.fy : double(g.dh) / g.rc.height;
            const void* s = L.planar ? static_cast<const void*>(srcPlanes) : srcPlanes[0];
            void* d = L.planar ? static_cast<void*>(dstPlanes) : dstPlanes[0];
            const PicStatus st = ResizeDriver(s, {g.w, g.h}, src[0]->Step(), g.rc, d, dstStep, {g.dw, g.dh}, fx, fy,
                                              g.sx, g.sy, L.stride, L.channels, elemType, L.planar, method, g.scale);
            EXPECT_EQ(st, PIC_OK) << g.w << "x" << g.h << " -> " << g.dw << "x" << g.dh;
            h = Fnv(h, &st, sizeof st);
            for (const auto& plane : dst) {
                h = Fnv(h, plane.data(), plane.size());
            }
        }
    }
    return h;
}

struct HashCase {
    int32_t method;
    int32_t elemType;
    const char* layout;
    uint64_t hash;
};

// Fingerprints of the plain C++ kernels, before any of them was vectorised.
const HashCase kHashes[] = {
#include "tests/picture/resize_hashes.inc"
};

std::string Row(const HashCase& c) {
    char line[96];
    std::snprintf(line, sizeof line, "    {%d, %d, \"%s\", 0x%016llxULL},", c.method, c.elemType, c.layout,
                  static_cast<unsigned long long>(c.hash));
    return line;
}

void ExpectRecordedFingerprints() {
    for (int32_t method : {RESIZE_NEAREST, RESIZE_LINEAR, RESIZE_CUBIC, RESIZE_LANCZOS}) {
        for (int32_t elemType : {ELEM_8U, ELEM_16U, ELEM_32F}) {
            for (const Layout& L : kLayouts) {
                const HashCase* want = nullptr;
                for (const HashCase& c : kHashes) {
                    if (c.method == method && c.elemType == elemType && std::strcmp(c.layout, L.name) == 0) {
                        want = &c;
                    }
                }
                const uint64_t got = Fingerprint(method, elemType, L);
                const HashCase row{method, elemType, L.name, got};
                if (want == nullptr) {
                    ADD_FAILURE() << "no recorded fingerprint; this build gives\n" << Row(row);
                    continue;
                }
                EXPECT_EQ(got, want->hash)
                    << "method " << method << " type " << elemType << " layout " << L.name << "; this build gives\n"
                    << Row(row);
            }
        }
    }
}

TEST(ResizeFingerprint, EveryMethodTypeAndLayoutGivesTheRecordedOutput) {
    ExpectRecordedFingerprints();
}

// The AVX2 build gathers bytes with a shuffle; the SSE2 unpacking other processors run must give
// the same outputs.
TEST(ResizeFingerprint, PlainByteGatheringGivesTheRecordedOutput) {
    ScopedCpuFeatureMask noAvx2(CPU_FEATURE_ALL & ~CPU_FEATURE_AVX2);
    ExpectRecordedFingerprints();
}

// Without memory for the per-call column tables the plain loops give the same outputs.
TEST(ResizeFingerprint, WithoutTheColumnTablesTheOutputIsTheRecordedOne) {
    g_bRefuseNothrowArrays.store(true);
    ExpectRecordedFingerprints();
    g_bRefuseNothrowArrays.store(false);
}

}  // namespace
