// The SSE builds read nothing past the picture or their work row and write nothing past the
// destination, also for ratios a hair off a whole number; and the dispatch table's levels 1 to 3
// reach these builds for RESIZE_SUPER and the generic build for everything else.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "picture/aligned_buffers.h"
#include "picture/resize_dispatch.h"
#include "picture/resize_driver.h"
#include "tests/picture/resize_test_util.h"
#include "tests/picture/super_sse_builds.h"

namespace {

using sbuild::Build;

// A heap whose blocks put the end of the caller's area within 32 bytes of a page that faults (the
// area starts on 32 bytes), with the bytes in between set to all ones: a NaN as a float, the
// largest value as an integer. A read past the work row faults or changes the result.
struct Mapping {
    uint8_t* base;
    size_t len;
    void* raw;
};
std::vector<Mapping> g_maps;

void* GuardAlloc(size_t bytes) {
    const size_t area = bytes - kAlignedBlockExtra;
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const size_t dataPages = (bytes + 64 + page - 1) / page;
    const size_t len = (dataPages + 1) * page;
    void* m = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) {
        return nullptr;
    }
    uint8_t* base = static_cast<uint8_t*>(m);
    uint8_t* guard = base + dataPages * page;
    std::memset(base, 0xFF, dataPages * page);
    mprotect(guard, page, PROT_NONE);
    // The allocator rounds raw + its slot up to 32 bytes: this raw block yields `aligned`.
    const uintptr_t aligned = (reinterpret_cast<uintptr_t>(guard) - area) & ~uintptr_t{31};
    void* raw = reinterpret_cast<void*>(aligned - sizeof(void*));
    g_maps.push_back({base, len, raw});
    return raw;
}

void GuardFree(void* raw) {
    auto it = std::find_if(g_maps.begin(), g_maps.end(), [&](const Mapping& m) { return m.raw == raw; });
    if (it != g_maps.end()) {
        munmap(it->base, it->len);
        g_maps.erase(it);
    }
}

template <typename T>
constexpr int32_t ElemOf() {
    return sizeof(T) == 1 ? ELEM_8U : sizeof(T) == 2 ? ELEM_16U : ELEM_32F;
}

struct Geometry {
    int w, h, dw, dh;
    double fx = 0.0, fy = 0.0;  // 0: dw / w and dh / h
};

template <typename T>
void CheckBounds(const Build& b) {
    // Factors a hair short of 3 / 10: the extent is still 3, and the last pixel's or row's trailing
    // share (just above 1e-7) falls on the one past the region.
    const double shy = (3.0 - 0.5e-7) / 10.0;
    std::vector<Geometry> geometries = {{73, 41, 35, 18},
                                        {23, 4, 2, 2},
                                        {20, 3, 7, 3},
                                        {36, 4, 3, 2},
                                        {33, 9, 3, 3},
                                        {10, 3, 3, 1, shy, 1.0 / 3},
                                        {3, 10, 1, 3, 1.0 / 3, shy},
                                        {10, 10, 3, 3, shy, shy}};
    for (int n : {49, 98, 103, 107, 196, 197}) {
        for (Geometry g : {Geometry{n, 3, 1, 1}, Geometry{3, n, 1, 1}, Geometry{n, n, 1, 1}, Geometry{n, n, 2, 2}}) {
            geometries.push_back(g);
        }
    }
    const AlignedHeapHooks guarded{&GuardAlloc, &GuardFree};
    for (const Geometry& g : geometries) {
        // C1, C3 at strides 3 and 4, C4 (layout word, pixel stride).
        for (auto [layout, E] : {std::pair{1, 1}, std::pair{3, 3}, std::pair{3, 4}, std::pair{4, 4}}) {
            const int32_t step = int32_t(g.w * E * sizeof(T));
            const int32_t dstStep = int32_t(g.dw * E * sizeof(T));
            std::vector<uint8_t> plain(size_t(step) * g.h);
            for (size_t i = 0; i < plain.size() / sizeof(T); ++i) {
                T v;
                if constexpr (std::is_floating_point_v<T>) {
                    v = float(i % 1000) / 8.0f;
                } else {
                    v = static_cast<T>(((i * 2654435761u) >> 13) & 0xFFFF);
                }
                std::memcpy(&plain[i * sizeof(T)], &v, sizeof(T));
            }
            const double fx = g.fx != 0.0 ? g.fx : double(g.dw) / g.w;
            const double fy = g.fy != 0.0 ? g.fy : double(g.dh) / g.h;
            const size_t dstBytes = size_t(dstStep) * g.dh;
            for (bool bottomUp : {false, true}) {
                // The picture ends at a faulting page (bottom-up: starts just after one), and so
                // does the destination.
                rtest::GuardedBuffer src(plain.size(), bottomUp);
                rtest::GuardedBuffer dst(dstBytes);
                // The reference at the same address modulo 16: float outputs are cut by address.
                std::vector<uint8_t> wantBuf(dstBytes + 16, 0xCD);
                uint8_t* want =
                    wantBuf.data() +
                    ((reinterpret_cast<uintptr_t>(dst.data()) - reinterpret_cast<uintptr_t>(wantBuf.data())) & 15);
                ASSERT_EQ(b.driver(plain.data(), {g.w, g.h}, step, {0, 0, g.w, g.h}, want, dstStep, {g.dw, g.dh}, fx,
                                   fy, E, layout, ElemOf<T>(), 0),
                          PIC_OK);
                const uint8_t* first = src.data();
                if (bottomUp) {
                    for (int y = 0; y < g.h; ++y) {
                        std::memcpy(src.data() + size_t(g.h - 1 - y) * step, &plain[size_t(y) * step], size_t(step));
                    }
                    first = src.data() + size_t(step) * (g.h - 1);
                } else {
                    std::memcpy(src.data(), plain.data(), plain.size());
                }
                std::memset(dst.data(), 0xCD, dst.size());
                SetAlignedHeapHooks(&guarded);
                const PicStatus st = b.driver(first, {g.w, g.h}, bottomUp ? -step : step, {0, 0, g.w, g.h}, dst.data(),
                                              dstStep, {g.dw, g.dh}, fx, fy, E, layout, ElemOf<T>(), 0);
                SetAlignedHeapHooks(nullptr);
                ASSERT_EQ(st, PIC_OK);
                ASSERT_TRUE(g_maps.empty()) << "work row not freed";
                ASSERT_EQ(std::memcmp(dst.data(), want, dstBytes), 0)
                    << b.name << " " << g.w << "x" << g.h << "->" << g.dw << "x" << g.dh << " E " << E << " elem "
                    << sizeof(T) << (bottomUp ? " bottom-up" : "");
            }
        }
    }
}

TEST(SuperSseBounds, NoReadPastThePictureOrTheWorkRow) {
    const std::vector<Build> builds = sbuild::Runnable();
    if (builds.empty()) {
        GTEST_SKIP() << "this processor runs none of the SSE builds";
    }
    for (const Build& b : builds) {
        CheckBounds<uint8_t>(b);
        CheckBounds<uint16_t>(b);
        CheckBounds<float>(b);
    }
}

// ---- Dispatch ----

TEST(SuperSseDispatch, LevelsOneToThreeRunTheirBuildForSuperSamplingOnly) {
    const std::vector<Build> builds = sbuild::Runnable();
    if (builds.empty()) {
        GTEST_SKIP() << "this processor runs none of the SSE builds";
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Shrink {
        int w, h, dw, dh;
    };
    const Shrink shrinks[] = {{97, 61, 40, 29}, {720, 576, 352, 288}, {100, 75, 33, 31}, {640, 480, 320, 240}};
    for (const Build& b : builds) {
        int differFromGeneric = 0;
        for (int bpp : {3, 4}) {
            const PfnResizePicture slot = bpp == 3 ? g_primitiveDispatch.pfnResizePicture24[b.level]
                                                   : g_primitiveDispatch.pfnResizePicture32[b.level];
            const PfnResizePicture generic = bpp == 3 ? &ResizePicture24Generic : &ResizePicture32Generic;
            for (const Shrink& s : shrinks) {
                const int32_t step = (s.w * bpp + 3) & ~3;
                const int32_t dstStep = (s.dw * bpp + 3) & ~3;
                const std::vector<uint8_t> src = rtest::MakePicture(s.w, s.h, bpp, step, uint32_t(s.w + bpp));
                const double fx = double(s.dw) / s.w;
                const double fy = double(s.dh) / s.h;
                std::vector<uint8_t> viaSlot(size_t(dstStep) * s.dh, 0), direct(viaSlot), viaGeneric(viaSlot);
                ASSERT_EQ(slot(src.data(), {s.w, s.h}, step, {0, 0, s.w, s.h}, viaSlot.data(), dstStep, {s.dw, s.dh},
                               fx, fy, RESIZE_SUPER),
                          PIC_OK);
                ASSERT_EQ(b.driver(src.data(), {s.w, s.h}, step, {0, 0, s.w, s.h}, direct.data(), dstStep, {s.dw, s.dh},
                                   fx, fy, bpp, bpp, ELEM_8U, 0),
                          PIC_OK);
                EXPECT_EQ(viaSlot, direct) << b.name;
                ASSERT_EQ(generic(src.data(), {s.w, s.h}, step, {0, 0, s.w, s.h}, viaGeneric.data(), dstStep,
                                  {s.dw, s.dh}, fx, fy, RESIZE_SUPER),
                          PIC_OK);
                for (size_t i = 0; i < viaSlot.size(); ++i) {
                    differFromGeneric += viaSlot[i] != viaGeneric[i];
                }
                // Every other request is the generic build's.
                for (int method : {RESIZE_NEAREST, RESIZE_LINEAR, RESIZE_CUBIC, RESIZE_LANCZOS}) {
                    std::fill(viaSlot.begin(), viaSlot.end(), 0);
                    std::fill(viaGeneric.begin(), viaGeneric.end(), 0);
                    EXPECT_EQ(slot(src.data(), {s.w, s.h}, step, {0, 0, s.w, s.h}, viaSlot.data(), dstStep,
                                   {s.dw, s.dh}, fx, fy, method),
                              generic(src.data(), {s.w, s.h}, step, {0, 0, s.w, s.h}, viaGeneric.data(), dstStep,
                                      {s.dw, s.dh}, fx, fy, method));
                    EXPECT_EQ(viaSlot, viaGeneric) << b.name << " method " << method;
                }
                for (double f : {2.0, nan, -1.0}) {
                    EXPECT_EQ(slot(src.data(), {s.w, s.h}, step, {0, 0, s.w, s.h}, viaSlot.data(), dstStep,
                                   {s.dw, s.dh}, f, 0.5, RESIZE_SUPER),
                              generic(src.data(), {s.w, s.h}, step, {0, 0, s.w, s.h}, viaGeneric.data(), dstStep,
                                      {s.dw, s.dh}, f, 0.5, RESIZE_SUPER));
                }
            }
        }
        // The level's own build ran: its single-precision sums show in a few pixels.
        EXPECT_GT(differFromGeneric, 0) << b.name;
    }
    EXPECT_EQ(g_nCpuLevel, CPU_LEVEL_GENERIC);
}

TEST(SuperSseDispatch, TheLevelInForcePicksTheSlot) {
    const std::vector<Build> builds = sbuild::Runnable();
    if (builds.empty()) {
        GTEST_SKIP() << "this processor runs none of the SSE builds";
    }
    const std::vector<uint8_t> src = rtest::MakePicture(720, 576, 4, 2880, 5);
    std::vector<uint8_t> want(352 * 4 * 288), got(want.size());
    for (const Build& b : builds) {
        ASSERT_EQ(b.driver(src.data(), {720, 576}, 2880, {0, 0, 720, 576}, want.data(), 352 * 4, {352, 288},
                           352.0 / 720, 0.5, 4, 4, ELEM_8U, 0),
                  PIC_OK);
        g_nCpuLevel = b.level;
        const PicStatus st = ResizePicture32(src.data(), {720, 576}, 2880, {0, 0, 720, 576}, got.data(), 352 * 4,
                                             {352, 288}, 352.0 / 720, 0.5, RESIZE_SUPER);
        g_nCpuLevel = CPU_LEVEL_GENERIC;
        ASSERT_EQ(st, PIC_OK);
        EXPECT_EQ(got, want) << b.name;
    }
}

}  // namespace
