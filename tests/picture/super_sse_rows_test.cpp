// Column sums and zero-fill of the SSE builds: the SSE3/SSE2 column sums store what the generic
// ones add into a zeroed row (the one-channel float tail columns summed in double), the SSE build's
// add exactly as the generic ones do at any accumulator alignment and with overlapping rows; every
// zero-fill body clears exactly its bytes, at every alignment and remainder and on both sides of
// its non-temporal threshold.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "picture/super_column_sum.h"
#include "picture/super_sse.h"
#include "tests/picture/resize_test_util.h"
#include "tests/picture/super_sse_builds.h"

namespace {

// Index 0 of the shared build list is taken to be the SSE build and index 1 the SSE2 one, so
// reordering that list would make these guards test the wrong processor feature. Each test asks
// before it calls a member, because running an instruction the processor lacks would end the whole
// test program.
bool RunsSse() {
    return sbuild::Runs(sbuild::All()[0]);
}
bool RunsSse2() {
    return sbuild::Runs(sbuild::All()[1]);
}

// The generator is seeded by the caller, so the same count and seed give the same contents again
// and a failing case can be repeated. Integers take the low bits of a draw and so spread over the
// full range of T.
template <typename T>
std::vector<T> Values(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<T> v(n);
    for (T& x : v) {
        if constexpr (std::is_same_v<T, float>) {
            // Large and small values, so that per-row rounding and a double sum come apart.
            x = rng() % 4 == 0 ? 16777216.0f : float(rng() % 3);
        } else {
            x = T(rng());
        }
    }
    return v;
}

// The members of one element type, as (generic, SSE3/SSE2, SSE) column sums of one layout.
template <typename T, typename A>
struct Members {
    using Fn = void (*)(const T*, int32_t, int32_t, int32_t, A*, int32_t);
    Fn generic, stored, added;
};

// Brings nine sets of functions to one signature so that a single check can drive them all. The
// one- and four-channel members take no pixel stride, so lambdas without captures, which convert
// to plain function pointers, accept the sixth argument and drop it. The three-channel members do
// take the stride and are used by address.
template <typename T, typename A, int Ch>
Members<T, A> MembersOf() {
    if constexpr (std::is_same_v<T, uint8_t>) {
        if constexpr (Ch == 1) {
            return {[](const T* s, int32_t st, int32_t w, int32_t r, A* a, int32_t) {
                        SuperColumnSum_8u_C1(s, st, w, r, a);
                    },
                    [](const T* s, int32_t st, int32_t w, int32_t r, A* a, int32_t) {
                        super_sse3::SuperColumnSum_8u_C1(s, st, w, r, a);
                    },
                    [](const T* s, int32_t st, int32_t w, int32_t r, A* a, int32_t) {
                        super_sse::SuperColumnSum_8u_C1(s, st, w, r, a);
                    }};
        } else if constexpr (Ch == 3) {
            // The third entry repeats the generic member just to fill the struct, since the adding
            // check leaves out three channels.
            return {&SuperColumnSum_8u_C3, &super_sse3::SuperColumnSum_8u_C3, &SuperColumnSum_8u_C3};
        } else {
            return {[](const T* s, int32_t st, int32_t w, int32_t r, A* a, int32_t) {
                        SuperColumnSum_8u_C4(s, st, w, r, a);
                    },
                    [](const T* s, int32_t st, int32_t w, int32_t r, A* a, int32_t) {
                        super_sse3::SuperColumnSum_8u_C4(s, st, w, r, a);
                    },
                    [](const T* s, int32_t st, int32_t w, int32_t r, A* a, int32_t) {
                        super_sse::SuperColumnSum_8u_C4(s, st, w, r, a);
                    }};
        }
    } else if constexpr (std::is_same_v<T, uint16_t>) {
        if constexpr (Ch == 1) {
            return {[](const T* s, int32_t st, int32_t w, int32_t r, A* a, int32_t) {
                        SuperColumnSum_16u_C1(s, st, w, r, a);
                    },
                    [](const T* s, int32_t st, int32_t w, int32_t r, A* a, int32_t) {
                        super_sse3::SuperColumnSum_16u_C1(s, st, w, r, a);
                    },
                    [](const T* s, int32_t st, int32_t w, int32_t r, A* a, int32_t) {
                        super_sse::SuperColumnSum_16u_C1(s, st, w, r, a);
                    }};
        } else if constexpr (Ch == 3) {
            return {&SuperColumnSum_16u_C3, &super_sse3::SuperColumnSum_16u_C3, &SuperColumnSum_16u_C3};
        } else {
            return {[](const T* s, int32_t st, int32_t w, int32_t r, A* a, int32_t) {
                        SuperColumnSum_16u_C4(s, st, w, r, a);
                    },
                    [](const T* s, int32_t st, int32_t w, int32_t r, A* a, int32_t) {
                        super_sse3::SuperColumnSum_16u_C4(s, st, w, r, a);
                    },
                    [](const T* s, int32_t st, int32_t w, int32_t r, A* a, int32_t) {
                        super_sse::SuperColumnSum_16u_C4(s, st, w, r, a);
                    }};
        }
    } else {
        if constexpr (Ch == 1) {
            return {[](const T* s, int32_t st, int32_t w, int32_t r, A* a, int32_t) {
                        SuperColumnSum_32f_C1(s, st, w, r, a);
                    },
                    [](const T* s, int32_t st, int32_t w, int32_t r, A* a, int32_t) {
                        super_sse3::SuperColumnSum_32f_C1(s, st, w, r, a);
                    },
                    [](const T* s, int32_t st, int32_t w, int32_t r, A* a, int32_t) {
                        super_sse::SuperColumnSum_32f_C1(s, st, w, r, a);
                    }};
        } else if constexpr (Ch == 3) {
            return {&SuperColumnSum_32f_C3, &super_sse3::SuperColumnSum_32f_C3, &super_sse::SuperColumnSum_32f_C3};
        } else {
            return {[](const T* s, int32_t st, int32_t w, int32_t r, A* a, int32_t) {
                        SuperColumnSum_32f_C4(s, st, w, r, a);
                    },
                    [](const T* s, int32_t st, int32_t w, int32_t r, A* a, int32_t) {
                        super_sse3::SuperColumnSum_32f_C4(s, st, w, r, a);
                    },
                    [](const T* s, int32_t st, int32_t w, int32_t r, A* a, int32_t) {
                        super_sse::SuperColumnSum_32f_C4(s, st, w, r, a);
                    }};
        }
    }
}

// A source of `rows` rows of w pixels that ends at a page that faults (a negative step starts at
// the last row, so the first row read is the one next to the page).
template <typename T>
struct GuardedRows {
    rtest::GuardedBuffer buf;
    // Points into buf, so it is valid only as long as this object lives.
    const T* first;
    int32_t step;
    // The buffer holds exactly the bytes of v with no slack, so that a read past the picture can
    // reach the faulting page. There must be at least one row.
    GuardedRows(const std::vector<T>& v, int rowElems, int rows, bool bottomUp) : buf(v.size() * sizeof(T), bottomUp) {
        std::memcpy(buf.data(), v.data(), v.size() * sizeof(T));
        const int32_t bytes = int32_t(rowElems * sizeof(T));
        // With three rows of 12 bytes, bottom-up starts at byte 24 with a step of -12 and reads
        // offsets 24, 12 and 0; top-down starts at 0 and steps by +12.
        first = reinterpret_cast<const T*>(buf.data() + (bottomUp ? size_t(bytes) * (rows - 1) : 0));
        step = bottomUp ? -bytes : bytes;
    }
};

// The generic member, run into a zeroed row, gives the reference for the storing build. The adding
// build is compared with a second generic run that starts from the same non-zero row. Both checks
// share one guarded source, so reads beyond the picture can show up as a fault as well as a wrong
// sum.
template <typename T, typename A, int Ch>
void CheckColumnSums() {
    const Members<T, A> m = MembersOf<T, A, Ch>();
    // Only three-channel members have a free pixel stride; 4 and 5 leave one and two spare slots
    // per pixel. The others are tied to a stride equal to their channel count.
    for (int E : Ch == 3 ? std::vector<int>{3, 4, 5} : std::vector<int>{Ch}) {
        // The widths lie on, just below and just above multiples of 4, 8 and 16, so that block
        // loops and their remainders both run. Width 0 must leave the accumulator alone.
        for (int w : {0, 1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12, 15, 16, 17, 19, 20, 33, 47}) {
            for (int rows : {1, 2, 3, 5}) {
                for (bool bottomUp : {false, true}) {
                    // Width 0 still gets rows of one element, which keeps the source buffer and
                    // the step from being empty.
                    const int rowElems = std::max(1, w * E);
                    // The direction is not part of the seed, so the bottom-up run sees the same
                    // values with the rows in reverse order.
                    const std::vector<T> v = Values<T>(size_t(rowElems) * rows, uint32_t(w * 100 + rows * 10 + E));
                    const GuardedRows<T> src(v, rowElems, rows, bottomUp);
                    const std::string what = "width " + std::to_string(w) + " rows " + std::to_string(rows) + " E " +
                                             std::to_string(E) + (bottomUp ? " bottom-up" : "");
                    std::vector<A> zeroed(size_t(rowElems) + 8, A(0));
                    m.generic(src.first, src.step, w, rows, zeroed.data(), E);

                    if (RunsSse2()) {
                        // Storing: the previous contents are overwritten, spare slots kept.
                        std::vector<A, std::allocator<A>> raw(size_t(rowElems) + 16);
                        // Rounds up to the next 16-byte boundary, since the storing members are
                        // given aligned accumulators throughout these tests. That costs at most 15
                        // bytes, and the 16 extra 4-byte elements cover it together with the four
                        // elements checked behind the row.
                        A* acc = reinterpret_cast<A*>((reinterpret_cast<uintptr_t>(raw.data()) + 15) & ~uintptr_t{15});
                        // Random old contents tell storing from adding: a member that added to
                        // them would miss the reference, and a write to a spare slot would change
                        // a known value.
                        const std::vector<A> junk = Values<A>(size_t(rowElems) + 4, 99);
                        std::memcpy(acc, junk.data(), (size_t(rowElems) + 4) * sizeof(A));
                        m.stored(src.first, src.step, w, rows, acc, E);
                        for (int i = 0; i < rowElems + 4; ++i) {
                            // An element is expected to change only if it lies within the width
                            // and in a channel slot. The limit is 1 for one channel, 3 for three
                            // channels and 4 for four, so at three channels with stride 5, slots 3
                            // and 4 of each pixel keep the junk. So do the elements past w * E.
                            A want = i < w * E && i % E < std::min(E, 3 + (Ch != 3)) ? zeroed[i] : junk[i];
                            // The tail begins at the last multiple of 16: at width 47 columns 32
                            // to 46 are tail, and below width 16 every column is. The reference
                            // from the generic member rounds after each row, so it has to be
                            // replaced here.
                            if (std::is_same_v<T, float> && Ch == 1 && i >= w / 16 * 16 && i < w) {
                                double d = 0.0;  // tail columns: one rounding of the double sum
                                for (int r = 0; r < rows; ++r) {
                                    // Rows are taken in the order the member reads them. With at
                                    // most five rows of 2^24 or small whole numbers the double sum
                                    // is exact, so the conversion to A below is the only rounding.
                                    d += double(v[size_t(bottomUp ? rows - 1 - r : r) * rowElems + i]);
                                }
                                want = A(d);
                            }
                            ASSERT_EQ(acc[i], want) << "stored sums, " << what << " element " << i;
                        }
                    }
                    // Runs independently of the check above, so a processor with SSE but no SSE2
                    // still gets this half.
                    if (RunsSse() && Ch != 3) {
                        // Adding, at accumulator offsets of 16, 4 (not 8), 8 (not 16) and 1 byte.
                        for (int off : {0, 4, 8, 1}) {
                            // Integer start values cover all 32 bits, so a sum may wrap; both
                            // members have to wrap alike.
                            const std::vector<A> start = Values<A>(size_t(rowElems), 7);
                            std::vector<A> want = start;
                            m.generic(src.first, src.step, w, rows, want.data(), E);
                            // The 48 extra bytes cover up to 15 lost to alignment plus an offset
                            // of up to 8.
                            std::vector<uint8_t> raw(size_t(rowElems) * sizeof(A) + 48, 0xEE);
                            uint8_t* at = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(raw.data()) + 15) &
                                                                     ~uintptr_t{15}) +
                                          off;
                            // At offset 1 the accumulator is not aligned for its own type, so the
                            // test itself only touches it through memcpy and memcmp.
                            std::memcpy(at, start.data(), start.size() * sizeof(A));
                            m.added(src.first, src.step, w, rows, reinterpret_cast<A*>(at), E);
                            ASSERT_EQ(std::memcmp(at, want.data(), want.size() * sizeof(A)), 0)
                                << "added sums, " << what << " offset " << off;
                        }
                    }
                }
            }
        }
    }
}

TEST(SuperSseColumnSums, EightBitMembers) {
    CheckColumnSums<uint8_t, uint32_t, 1>();
    CheckColumnSums<uint8_t, uint32_t, 3>();
    CheckColumnSums<uint8_t, uint32_t, 4>();
}
TEST(SuperSseColumnSums, SixteenBitMembers) {
    CheckColumnSums<uint16_t, uint32_t, 1>();
    CheckColumnSums<uint16_t, uint32_t, 3>();
    CheckColumnSums<uint16_t, uint32_t, 4>();
}
// Here the accumulator is float as well, so the order of the additions and the moment of rounding
// affect the result, which the integer members cannot show.
TEST(SuperSseColumnSums, FloatMembers) {
    CheckColumnSums<float, float, 1>();
    CheckColumnSums<float, float, 3>();
    CheckColumnSums<float, float, 4>();
}

TEST(SuperSseColumnSums, StatedFloatTailAndSpareSlots) {
    if (!RunsSse2()) {
        GTEST_SKIP() << "no SSE2 on this processor";
    }
    // Width 20, rows 2^24, 1, 1: columns 0 to 15 round after every row (2^24 + 1 is 2^24), the
    // tail columns 16 to 19 sum in double (2^24 + 2).
    std::vector<float> rows(60, 1.0f);
    // The 60 floats are three rows of 20; only the first row is large, so the two ones that follow
    // are what rounding can lose.
    std::fill(rows.begin(), rows.begin() + 20, 16777216.0f);
    // Left without initial values on purpose of the check: the result is right only if the member
    // stores its sums and does not add to what was there.
    alignas(16) float acc[20];
    super_sse3::SuperColumnSum_32f_C1(rows.data(), 80, 20, 3, acc);
    for (int i = 0; i < 20; ++i) {
        // Floats from 2^24 up are 2 apart, so each added 1 falls halfway and rounds back to
        // 16777216. The double sum 16777218 can be held by a float and survives the final
        // conversion.
        EXPECT_EQ(acc[i], i < 16 ? 16777216.0f : 16777218.0f) << i;
    }
    // Three channels at a stride of 4: the fourth slot of each pixel keeps its value.
    const uint8_t px[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    alignas(16) uint32_t sums[8] = {9, 9, 9, 77, 9, 9, 9, 77};
    // Two rows of 8 bytes hold two pixels each, so slot 0 is 1 + 9 = 10. The nines already in the
    // accumulator must be replaced, while 77 stays and the source bytes 4, 8, 12 and 16 are
    // ignored.
    super_sse3::SuperColumnSum_8u_C3(px, 8, 2, 2, sums, 4);
    const uint32_t want[8] = {1 + 9, 2 + 10, 3 + 11, 77, 5 + 13, 6 + 14, 7 + 15, 77};
    EXPECT_EQ(std::memcmp(sums, want, sizeof(want)), 0);
}

// When the accumulator lies inside the source, a sum written early is read again later as input.
// The result then depends on how loads and stores follow each other, so equal output shows that
// the SSE member keeps the generic sequence. Widening a block or moving a load ahead of a store
// could break this without failing the other tests.
TEST(SuperSseColumnSums, OverlappingRowsAddInTheGenericOrder) {
    if (!RunsSse()) {
        GTEST_SKIP() << "no SSE on this processor";
    }
    // The shift is the distance in elements from the source start to the accumulator start.
    // Negative shifts put the accumulator before the source, positive ones inside it.
    for (int shift : {-3, -1, 1, 2, 5}) {
        for (int w : {12, 20, 33}) {
            std::vector<float> a = Values<float>(200, uint32_t(w + shift + 50));
            std::vector<float> b = a;
            SuperColumnSum_32f_C1(a.data() + 40, 4 * w, w, 2, a.data() + 40 + shift);
            super_sse::SuperColumnSum_32f_C1(b.data() + 40, 4 * w, w, 2, b.data() + 40 + shift);
            EXPECT_EQ(a, b) << "C1 shift " << shift << " width " << w;
            // Continues on the buffers the one-channel call has already changed. They are still a
            // fair pair only if the comparison above held.
            SuperColumnSum_32f_C4(a.data() + 40, 4 * w, w / 4, 2, a.data() + 40 + shift);
            super_sse::SuperColumnSum_32f_C4(b.data() + 40, 4 * w, w / 4, 2, b.data() + 40 + shift);
            EXPECT_EQ(a, b) << "C4 shift " << shift << " width " << w;
            // Bytes read as the accumulator's own words.
            std::vector<uint32_t> wa(64, 0x01020304u);
            std::vector<uint32_t> wb = wa;
            // Here the source moves and the accumulator stays at word 8. With a shift of 1 the
            // first source byte lies in word 9, which is also where the sum of column 1 goes, so
            // later reads see bytes of fresh sums.
            const uint8_t* sa = reinterpret_cast<const uint8_t*>(wa.data() + 8) + 4 * shift;
            const uint8_t* sb = reinterpret_cast<const uint8_t*>(wb.data() + 8) + 4 * shift;
            SuperColumnSum_8u_C1(sa, w, w, 2, wa.data() + 8);
            super_sse::SuperColumnSum_8u_C1(sb, w, w, 2, wb.data() + 8);
            EXPECT_EQ(wa, wb) << "8u C1 shift " << shift << " width " << w;
        }
    }
}

// ---- Zero-fill ----

struct Filler {
    const char* name;
    // Returns the start pointer it was given; the tests compare against that.
    void* (*body)(void*, int32_t);
};

// Lists only what this processor can run. The entry functions return a status, so they are wrapped
// to return the pointer on success and null otherwise, which lets one assertion serve bodies and
// entries alike.
std::vector<Filler> Fillers() {
    std::vector<Filler> f;
    if (RunsSse2()) {
        f.push_back({"sse2/sse3 body", &super_sse3::ZeroFillBody});
        f.push_back({"sse2/sse3 entry",
                     [](void* p, int32_t n) -> void* { return super_sse3::ZeroFill(p, n) == PIC_OK ? p : nullptr; }});
    }
    if (RunsSse()) {
        f.push_back({"sse body", &super_sse::ZeroFillBody});
        f.push_back({"sse stream body", &super_sse::ZeroFillStreamBody});
        f.push_back({"sse entry",
                     [](void* p, int32_t n) -> void* { return super_sse::ZeroFill(p, n) == PIC_OK ? p : nullptr; }});
    }
    return f;
}

TEST(SuperSseZeroFill, SmallCountsAtEveryAlignmentClearExactlyTheirBytes) {
    // Aligned to 64 bytes, so off alone sets the start's position within a 16-byte block. The
    // largest case ends at byte 165, which leaves known bytes on both sides of most ranges.
    alignas(64) uint8_t buf[256];
    for (const Filler& f : Fillers()) {
        for (int off = 0; off < 16; ++off) {
            // Starts at 1 because the entry functions refuse a count of 0 and their wrappers would
            // then return null.
            for (int n = 1; n <= 150; ++n) {
                std::memset(buf, 0xEE, sizeof(buf));
                ASSERT_EQ(f.body(buf + off, n), buf + off);
                for (int i = 0; i < int(sizeof(buf)); ++i) {
                    ASSERT_EQ(buf[i], i >= off && i < off + n ? 0 : 0xEE)
                        << f.name << " offset " << off << " count " << n << " byte " << i;
                }
            }
        }
    }
}

TEST(SuperSseZeroFill, LargeCountsOnBothSidesOfTheStreamingThresholds) {
    // Each range ends at a page that faults; the bytes before it keep their values.
    struct Case {
        int off, n;
    };
    const Case cases[] = {{0, 20479},  {0, 20480},  {3, 20480},  {0, 524288},      {0, 524304},
                          {0, 524305}, {7, 524305}, {5, 600003}, {12, 1048576 + 9}};
    for (const Filler& f : Fillers()) {
        for (const Case& c : cases) {
            // The 64 spare bytes allow the range to move back by up to 15 and still leave at least
            // 49 bytes in front to check for stray writes.
            rtest::GuardedBuffer g(size_t(c.n) + 64);
            // Put the range's start c.off bytes past a 16-byte boundary, and its end at the page.
            uint8_t* end = g.data() + g.size();
            uint8_t* p = end - c.n;
            // Moving back by this much makes the start equal c.off modulo 16. If p ends in hex 9
            // and off is 3, the shift is 6 and the start ends in 3. The range then stops up to 15
            // bytes before the page, and those bytes are checked too.
            const size_t shift = (reinterpret_cast<uintptr_t>(p) - c.off) & 15;
            std::memset(g.data(), 0xEE, g.size());
            p -= shift;
            ASSERT_EQ(f.body(p, c.n), p);
            const std::vector<uint8_t> zeros(size_t(c.n), 0);
            EXPECT_EQ(std::memcmp(p, zeros.data(), zeros.size()), 0) << f.name << " count " << c.n;
            for (uint8_t* q = g.data(); q < p; ++q) {
                ASSERT_EQ(*q, 0xEE) << f.name << " count " << c.n;
            }
            for (uint8_t* q = p + c.n; q < end; ++q) {
                ASSERT_EQ(*q, 0xEE) << f.name << " count " << c.n;
            }
        }
    }
}

TEST(SuperSseZeroFill, EntryStatuses) {
    // One guard is enough for all three entries, since a processor with SSE2 also has SSE.
    if (!RunsSse2()) {
        GTEST_SKIP() << "no SSE2 on this processor";
    }
    uint8_t b[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    for (auto zf : {&super_sse3::ZeroFill, &super_sse2::ZeroFill, &super_sse::ZeroFill}) {
        EXPECT_EQ(zf(nullptr, 8), PIC_ERR_NULL_PTR);
        // A null pointer with a zero count reports the pointer, which fixes the order of the two
        // checks.
        EXPECT_EQ(zf(nullptr, 0), PIC_ERR_NULL_PTR);
        EXPECT_EQ(zf(b, 0), PIC_ERR_SIZE);
        EXPECT_EQ(zf(b, -5), PIC_ERR_SIZE);
        // A refused call must not have written anything.
        for (uint8_t v : b) {
            EXPECT_EQ(v, 1);
        }
        EXPECT_EQ(zf(b, 3), PIC_OK);
        EXPECT_EQ(b[2], 0);
        EXPECT_EQ(b[3], 1);
        // Puts back the three cleared bytes, because the next entry starts by expecting all ones.
        b[0] = b[1] = b[2] = 1;
    }
}

}  // namespace
