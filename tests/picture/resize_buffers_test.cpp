// Aligned work buffers, the row copies, the zero-fill and the column sums.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "picture/aligned_buffers.h"
#include "picture/super_column_sum.h"

namespace {

// Drives the aligned allocators through replaceable heap hooks, and checks the copies, the
// zero-fill and the column sums on small buffers. The counting hook leaves the number of requests,
// the last size and the last raw pointer in globals, which the allocator test reads to tie an
// aligned pointer to the block it came from. The byte copy and fill tests paint the destination
// with a marker and then check each byte inside and outside the range.
size_t g_lastRequest = 0;
int g_requests = 0;
void* g_lastRaw = nullptr;
void* CountingAlloc(size_t n) {
    ++g_requests;
    g_lastRequest = n;
    g_lastRaw = std::malloc(n);
    return g_lastRaw;
}
void* FailingAlloc(size_t) {
    return nullptr;
}

class HeapHooks : public ::testing::Test {
protected:
    void SetUp() override {
        g_requests = 0;
        g_lastRequest = 0;
        const AlignedHeapHooks hooks{&CountingAlloc, &std::free};
        SetAlignedHeapHooks(&hooks);
    }
    // gtest runs TearDown even after an ASSERT has left the test early, so the hooks are taken
    // back then too.
    void TearDown() override { SetAlignedHeapHooks(nullptr); }
};

TEST_F(HeapHooks, AllocatorsAlignAndStoreTheRawBlockBelow) {
    struct Allocator {
        void* (*fn)(int32_t);
        size_t elem;
    };
    const Allocator allocators[] = {{&AlignedAllocBytes, 1}, {&AlignedAllocWords, 2}, {&AlignedAllocDwords, 4}};
    for (const Allocator& al : allocators) {
        for (int32_t n : {-5, 0, 1, 7, 1000}) {
            SCOPED_TRACE(testing::Message() << "elem " << al.elem << " n " << n);
            // SetUp clears the counter once per test, but each allocation here is counted on its
            // own.
            g_requests = 0;
            void* p = al.fn(n);
            if (n < 1) {
                EXPECT_EQ(p, nullptr);
                EXPECT_EQ(g_requests, 0) << "no heap request for a count below 1";
                continue;
            }
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(g_requests, 1);
            // For 7 dwords the request is 7 * 4 = 28 bytes plus kAlignedBlockExtra.
            EXPECT_EQ(g_lastRequest, n * al.elem + kAlignedBlockExtra);
            const uintptr_t a = reinterpret_cast<uintptr_t>(p);
            const uintptr_t raw = reinterpret_cast<uintptr_t>(g_lastRaw);
            EXPECT_EQ(a % 32, 0u);
            // The gap must hold one pointer, because the raw address is stored directly below p.
            EXPECT_GE(a - raw, sizeof(void*));
            EXPECT_LE(a - raw, kAlignedBlockExtra - 1);
            // The caller's whole area lies inside the block.
            EXPECT_LE(a + n * al.elem, raw + g_lastRequest - 1);
            void* stored = nullptr;
            std::memcpy(&stored, static_cast<uint8_t*>(p) - sizeof(void*), sizeof(void*));
            EXPECT_EQ(stored, g_lastRaw);
            std::memset(p, 0xA5, n * al.elem);  // ASan checks the area is really ours
            AlignedFree(p);
        }
    }
    AlignedFree(nullptr);  // ignored
}

TEST_F(HeapHooks, RefusedHeapGivesNull) {
    // Replaces the hooks SetUp installed. An allocator that aligned before testing for null would
    // turn the refusal into a small non-null address.
    const AlignedHeapHooks hooks{&FailingAlloc, &std::free};
    SetAlignedHeapHooks(&hooks);
    EXPECT_EQ(AlignedAllocBytes(10), nullptr);
    EXPECT_EQ(AlignedAllocWords(10), nullptr);
    EXPECT_EQ(AlignedAllocDwords(10), nullptr);
}

TEST(CopyFloats, StatusesCheckPointersBeforeSize) {
    float a[4] = {1, 2, 3, 4};
    float b[4] = {};
    EXPECT_EQ(CopyFloats(nullptr, b, 0), PIC_ERR_NULL_PTR);
    EXPECT_EQ(CopyFloats(a, nullptr, 4), PIC_ERR_NULL_PTR);
    EXPECT_EQ(CopyFloats(a, b, 0), PIC_ERR_SIZE);
    EXPECT_EQ(b[0], 0.0f);
    EXPECT_EQ(CopyFloats(a, b, 4), PIC_OK);
    EXPECT_EQ(std::memcmp(a, b, sizeof a), 0);
}

// dst is 32-byte aligned, so the four offsets give every remainder modulo 4. The lengths include
// some shorter than a 4-byte word, the neighbours of 32, and 70 = 2 * 32 + 6.
TEST(CopyBytes, EveryHeadAndTailCutCopiesExactlyTheRange) {
    alignas(32) uint8_t src[128];
    for (int i = 0; i < 128; ++i) {
        // 7 is odd, so the 128 values are all different modulo 256 and a copy shifted by any
        // amount is noticed.
        src[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    for (int off = 0; off < 4; ++off) {
        for (int n : {1, 2, 3, 31, 32, 33, 70}) {
            alignas(32) uint8_t dst[128];
            std::memset(dst, 0xCC, sizeof dst);
            void* r = CopyBytes(src + 1, dst + 4 + off, n);  // source deliberately unaligned
            EXPECT_EQ(r, dst + 4 + off);
            for (int i = 0; i < 128; ++i) {
                const bool inside = i >= 4 + off && i < 4 + off + n;
                // With off 1 and n 2, bytes 5 and 6 must hold src[1] and src[2].
                ASSERT_EQ(dst[i], inside ? src[1 + i - 4 - off] : 0xCC) << "off " << off << " n " << n << " i " << i;
            }
        }
    }
    uint8_t one = 9;
    EXPECT_EQ(CopyBytes(&one, &one, 0), &one);
}

TEST(ZeroFill, StatusesAndExactRange) {
    alignas(32) uint8_t buf[160];
    std::memset(buf, 0x77, sizeof buf);
    EXPECT_EQ(ZeroFill(nullptr, 10), PIC_ERR_NULL_PTR);
    EXPECT_EQ(ZeroFill(nullptr, 0), PIC_ERR_NULL_PTR);
    EXPECT_EQ(ZeroFill(buf, 0), PIC_ERR_SIZE);
    EXPECT_EQ(ZeroFill(buf, -3), PIC_ERR_SIZE);
    for (uint8_t b : buf) {
        ASSERT_EQ(b, 0x77);
    }
    for (int off = 0; off < 4; ++off) {
        for (int n : {1, 3, 4, 31, 32, 100}) {
            std::memset(buf, 0x77, sizeof buf);
            ASSERT_EQ(ZeroFill(buf + 8 + off, n), PIC_OK);
            for (int i = 0; i < 160; ++i) {
                const bool inside = i >= 8 + off && i < 8 + off + n;
                ASSERT_EQ(buf[i], inside ? 0 : 0x77) << "off " << off << " n " << n << " i " << i;
            }
        }
    }
}

TEST(SuperColumnSum, MembersAddRowsAndLeaveSpareSlots) {
    // 8-bit C4: rows 1,2,3,4 and 5,6,7,8.
    const uint8_t c4[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint32_t acc[4] = {};
    SuperColumnSum_8u_C4(c4, 4, 1, 2, acc);
    EXPECT_EQ(acc[0], 6u);
    EXPECT_EQ(acc[1], 8u);
    EXPECT_EQ(acc[2], 10u);
    EXPECT_EQ(acc[3], 12u);
    SuperColumnSum_8u_C4(c4, 4, 1, 0, acc);  // no rows: unchanged
    EXPECT_EQ(acc[0], 6u);

    // 8-bit C3 at stride 4: slot 3 neither read nor written.
    const uint8_t c3[16] = {1, 2, 3, 200, 4, 5, 6, 200, 10, 20, 30, 200, 40, 50, 60, 200};
    // Each sum slot starts at 0 and each spare slot at 99; the first pixel gives 1 + 10 = 11, the
    // second 4 + 40 = 44.
    uint32_t acc3[8] = {0, 0, 0, 99, 0, 0, 0, 99};
    SuperColumnSum_8u_C3(c3, 8, 2, 2, acc3, 4);
    const uint32_t want3[8] = {11, 22, 33, 99, 44, 55, 66, 99};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(acc3[i], want3[i]) << i;
    }

    // A negative step walks up through the picture.
    const uint16_t rows16[3] = {1000, 2000, 65535};
    uint32_t acc16 = 0;
    // Steps are in bytes, so -2 goes back one uint16_t. Starting at the last row, 65535 + 2000 +
    // 1000 = 68535, which needs more than 16 bits.
    SuperColumnSum_16u_C1(rows16 + 2, -2, 1, 3, &acc16);
    EXPECT_EQ(acc16, 68535u);

    // Float sums are rounded to float at every add, in row order.
    const float f[3] = {1e8f, 1.0f, -1e8f};
    // Neighbouring floats near 1e8 are 8 apart, so the 1 is lost; a double accumulator would end
    // at 1.
    float accf = 0.0f;
    SuperColumnSum_32f_C1(f, 4, 1, 3, &accf);
    EXPECT_EQ(accf, 0.0f) << "1e8 + 1 rounds back to 1e8 in float before -1e8 is added";
}

}  // namespace
