/*
 * Checks CStopWatch against a counter the test moves by hand, and once against the real one.
 * InjectedCounter installs its Read function for its lifetime, so the watch sees s_llNow, while
 * Read also records the thread's affinity mask. Elapsed(1) starts the watch and returns 1;
 * Elapsed(0) returns the milliseconds since the start.
 */
#include "support/stopwatch.h"

#include <gtest/gtest.h>

#include "platform/kernel.h"
#include "platform/test_hooks.h"

namespace {
// The injected counter in nanoseconds (the counter frequency is 1e9).
struct InjectedCounter {
    static inline LONGLONG s_llNow = 0;
    static inline DWORD_PTR s_dwMaskSeen = 0;
    static LONGLONG Read() {
        // Setting mask 1 reports the mask in force while the watch reads the counter.
        s_dwMaskSeen = SetThreadAffinityMask(GetCurrentThread(), 1);
        return s_llNow;
    }
    explicit InjectedCounter(LONGLONG llStart) {
        s_llNow = llStart;
        s_dwMaskSeen = 0;
        platform::SetCounterSource(&Read);
    }
    ~InjectedCounter() { platform::SetCounterSource(nullptr); }
};

constexpr LONGLONG kMs = 1000000;

TEST(CStopWatch, ReportsWholeMillisecondsSinceTheStart) {
    InjectedCounter counter(5000 * kMs);
    CStopWatch sw;
    EXPECT_EQ(sw.Elapsed(1), 1u);
    struct Step {
        LONGLONG llAdvance;
        DWORD dwElapsed;
    };
    const Step kSteps[] = {
        {0, 0},
        {kMs - 1, 0},  // just under 1 ms
        {1, 1},
        {1233 * kMs + 999999, 1234},  // truncated, never rounded
        {60000 * kMs, 61234},
    };
    for (const Step& s : kSteps) {
        // Advances add up: 999,999 ns still gives 0, one more gives 1, and 1,234,999,999 ns gives
        // 1234.
        InjectedCounter::s_llNow += s.llAdvance;
        EXPECT_EQ(sw.Elapsed(0), s.dwElapsed);
    }
    // A restart counts from the new start.
    EXPECT_EQ(sw.Elapsed(1), 1u);
    InjectedCounter::s_llNow += 40 * kMs;
    EXPECT_EQ(sw.Elapsed(0), 40u);
}

TEST(CStopWatch, AFreshWatchStartsOnItsFirstReading) {
    InjectedCounter counter(777 * kMs);
    CStopWatch sw;
    // Without a start call the first reading becomes the start, so it gives 0 and not 777.
    EXPECT_EQ(sw.Elapsed(0), 0u);
    InjectedCounter::s_llNow += 25 * kMs;
    EXPECT_EQ(sw.Elapsed(0), 25u);
}

TEST(CStopWatch, LongRunsAreTruncatedTo32BitsWithoutWrappingTheProduct) {
    struct Case {
        ULONGLONG qwMs;  // run length
    };
    // 2^32 + 5 ms; and 300 days, where ticks x 1,000 no longer fits 64 bits.
    const Case kCases[] = {{(1ull << 32) + 5}, {300ull * 86400 * 1000}, {12345}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.qwMs);
        InjectedCounter counter(1);
        CStopWatch sw;
        sw.Elapsed(1);
        // The extra half millisecond must be cut off. 2^32 + 5 ms comes back as 5, and 300 days,
        // 25,920,000,000 ms, as 150,196,224.
        InjectedCounter::s_llNow += static_cast<LONGLONG>(c.qwMs) * kMs + kMs / 2;
        EXPECT_EQ(sw.Elapsed(0), static_cast<DWORD>(c.qwMs));
    }
}

TEST(CStopWatch, PinsToProcessorZeroOnlyForTheCall) {
    InjectedCounter counter(1000 * kMs);
    // Mask 0x6 leaves out processor 0, so the pinned mask and the caller's mask cannot be
    // confused.
    SetThreadAffinityMask(GetCurrentThread(), 0x6);
    CStopWatch sw;
    sw.Elapsed(1);
    EXPECT_EQ(InjectedCounter::s_dwMaskSeen, 1u);
    // The call returns the previous mask, which shows that the watch restored the caller's.
    EXPECT_EQ(SetThreadAffinityMask(GetCurrentThread(), 0x6), 0x6u);
    // Cleared so that the next check proves the second call pinned the thread too.
    InjectedCounter::s_dwMaskSeen = 0;
    sw.Elapsed(0);
    EXPECT_EQ(InjectedCounter::s_dwMaskSeen, 1u);
    EXPECT_EQ(SetThreadAffinityMask(GetCurrentThread(), 0x6), 0x6u);
}

TEST(CStopWatch, FollowsTheRealCounter) {
    CStopWatch sw;
    sw.Elapsed(1);
    Sleep(30);
    const DWORD dwElapsed = sw.Elapsed(0);
    EXPECT_GE(dwElapsed, 30u);
    // Generous, so a busy machine does not fail the test.
    EXPECT_LT(dwElapsed, 5000u);
}
}  // namespace
