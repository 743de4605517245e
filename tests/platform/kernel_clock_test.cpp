// Tick count, high-resolution counter, wall-clock time and the FILETIME conversions. The
// conversions are checked against the C library's own gmtime_r, an independent calendar.
#include "platform/kernel.h"
#include "platform/test_hooks.h"

#include <gtest/gtest.h>

#include <time.h>

#include <chrono>
#include <cstdint>

namespace {

// 369 years with 89 leap days are 134,774 days, times 86,400 seconds.
constexpr int64_t kSecondsFrom1601To1970 = 11644473600;

// The high half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
uint64_t Ticks(const FILETIME& ft) {
    return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

// The inverse of Ticks: the first cast keeps the low 32 bits, the shift brings down the rest.
FILETIME FromTicks(uint64_t ticks) {
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(ticks);
    ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return ft;
}

// Leaves wDayOfWeek at zero. That does no harm to conversions to FILETIME, which ignore it, but
// expected weekdays have to be given separately.
SYSTEMTIME Make(WORD y, WORD mo, WORD d, WORD h = 0, WORD mi = 0, WORD s = 0, WORD ms = 0) {
    SYSTEMTIME st{};
    st.wYear = y;
    st.wMonth = mo;
    st.wDay = d;
    st.wHour = h;
    st.wMinute = mi;
    st.wSecond = s;
    st.wMilliseconds = ms;
    return st;
}

// Converts ticks to fields for every row and back again where the year allows it. The 1970 row,
// for instance, is 11,644,473,600 seconds times 10,000,000 ticks.
TEST(KernelFileTime, KnownInstants) {
    struct Case {
        SYSTEMTIME st;
        uint64_t ticks;
        WORD wDayOfWeek;
    };
    const Case cases[] = {
        {Make(1601, 1, 1), 0, 1},                      // the epoch, a Monday
        {Make(1601, 1, 1, 0, 0, 0, 1), 10000, 1},      // 1 ms = 10,000 ticks
        {Make(1900, 1, 1), 94354848000000000ull, 1},   // a Monday
        {Make(1970, 1, 1), 116444736000000000ull, 4},  // a Thursday
        {Make(2000, 1, 1), 125911584000000000ull, 6},  // a Saturday
        {Make(2000, 2, 29, 12, 30, 15, 250), 125963010152500000ull, 2},
        {Make(2038, 1, 19, 3, 14, 8), 137919572480000000ull, 2},        // past 32-bit time_t
        {Make(30828, 9, 14, 2, 48, 5, 477), 0x7FFFFFFFFFFFFFFFull, 4},  // the last value, a Thursday,
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.st.wYear << "-" << c.st.wMonth << "-" << c.st.wDay);
        SYSTEMTIME back{};
        FILETIME ft = FromTicks(c.ticks);
        ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
        EXPECT_EQ(back.wYear, c.st.wYear);
        EXPECT_EQ(back.wMonth, c.st.wMonth);
        EXPECT_EQ(back.wDay, c.st.wDay);
        EXPECT_EQ(back.wHour, c.st.wHour);
        EXPECT_EQ(back.wMinute, c.st.wMinute);
        EXPECT_EQ(back.wSecond, c.st.wSecond);
        EXPECT_EQ(back.wMilliseconds, c.st.wMilliseconds);
        EXPECT_EQ(back.wDayOfWeek, c.wDayOfWeek);
        // The two directions have different limits: a FILETIME can reach into 30828, but
        // SystemTimeToFileTime accepts years up to 30827 only, so the last row is checked one way.
        if (c.st.wYear <= 30827) {
            FILETIME out{};
            ASSERT_TRUE(SystemTimeToFileTime(&c.st, &out));
            EXPECT_EQ(Ticks(out), c.ticks);
        }
    }
}

// Rows sit in pairs on either side of a limit. The February rows cover the leap rule: 1900 has no
// 29th, 2000 has one. Second 60 is refused, so leap seconds cannot be expressed.
TEST(KernelFileTime, OutOfRangeFieldsAreRejected) {
    struct Case {
        SYSTEMTIME st;
        bool bValid;
    };
    const Case cases[] = {
        {Make(1600, 12, 31, 23, 59, 59, 999), false},
        {Make(1601, 1, 1), true},
        {Make(30827, 12, 31, 23, 59, 59, 999), true},
        {Make(30828, 1, 1), false},
        {Make(2024, 0, 1), false},
        {Make(2024, 13, 1), false},
        {Make(2024, 1, 0), false},
        {Make(2024, 1, 31), true},
        {Make(2024, 1, 32), false},
        {Make(2024, 4, 31), false},
        {Make(2023, 2, 29), false},
        {Make(2024, 2, 29), true},
        {Make(1900, 2, 29), false},
        {Make(2000, 2, 29), true},
        {Make(2024, 6, 1, 24), false},
        {Make(2024, 6, 1, 23, 60), false},
        {Make(2024, 6, 1, 23, 59, 60), false},
        {Make(2024, 6, 1, 23, 59, 59, 1000), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.st.wYear << "-" << c.st.wMonth << "-" << c.st.wDay << " " << c.st.wHour
                                        << ":" << c.st.wMinute << ":" << c.st.wSecond << "." << c.st.wMilliseconds);
        // A recognisable fill pattern shows whether a refused call wrote to its output.
        FILETIME ft{0xAAAAAAAA, 0xAAAAAAAA};
        SetLastError(0);
        EXPECT_EQ(SystemTimeToFileTime(&c.st, &ft) != FALSE, c.bValid);
        if (!c.bValid) {
            EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
            EXPECT_EQ(Ticks(ft), 0xAAAAAAAAAAAAAAAAull);  // left alone
        }
    }
}

// The second value, 77, is no weekday at all, yet it must neither fail the call nor change the
// result.
TEST(KernelFileTime, DayOfWeekIsIgnoredOnInput) {
    SYSTEMTIME st = Make(2024, 3, 1);
    FILETIME a{};
    FILETIME b{};
    st.wDayOfWeek = 0;
    ASSERT_TRUE(SystemTimeToFileTime(&st, &a));
    st.wDayOfWeek = 77;
    ASSERT_TRUE(SystemTimeToFileTime(&st, &b));
    EXPECT_EQ(Ticks(a), Ticks(b));
}

// Tries the smallest and the largest refused value. The one just below, 0x7FFFFFFFFFFFFFFF, is
// accepted in KnownInstants.
TEST(KernelFileTime, ValuesFromTwoToTheSixtyThreeAreRejected) {
    SYSTEMTIME st{};
    for (uint64_t ticks : {uint64_t{1} << 63, ~uint64_t{0}}) {
        FILETIME ft = FromTicks(ticks);
        SetLastError(0);
        EXPECT_FALSE(FileTimeToSystemTime(&ft, &st));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
}

TEST(KernelFileTime, AgreesWithTheCLibraryOverFourCenturies) {
    // Steps of a prime number of seconds walk every month, weekday and time of day.
    const int64_t kStep = 86400 * 37 + 3671;
    // The step is 37 days, 1 hour, 1 minute and 11 seconds, so date and time of day both shift on
    // every pass. Starting at the FILETIME epoch makes the earliest values negative as time_t.
    for (int64_t secs = -kSecondsFrom1601To1970; secs < 253402300799; secs += kStep) {
        time_t t = static_cast<time_t>(secs);
        tm ref{};
        ASSERT_NE(gmtime_r(&t, &ref), nullptr);
        // Adding the epoch distance first makes the sum zero or more before it is cast to
        // unsigned. The extra 1,230,000 ticks are the 123 ms expected below.
        const uint64_t ticks = static_cast<uint64_t>(secs + kSecondsFrom1601To1970) * 10000000 + 1230000;
        FILETIME ft = FromTicks(ticks);
        SYSTEMTIME st{};
        ASSERT_TRUE(FileTimeToSystemTime(&ft, &st));
        ASSERT_EQ(st.wYear, ref.tm_year + 1900) << secs;
        ASSERT_EQ(st.wMonth, ref.tm_mon + 1) << secs;
        ASSERT_EQ(st.wDay, ref.tm_mday) << secs;
        ASSERT_EQ(st.wDayOfWeek, ref.tm_wday) << secs;
        ASSERT_EQ(st.wHour, ref.tm_hour) << secs;
        ASSERT_EQ(st.wMinute, ref.tm_min) << secs;
        ASSERT_EQ(st.wSecond, ref.tm_sec) << secs;
        ASSERT_EQ(st.wMilliseconds, 123) << secs;
        // The way back is exact because the ticks hold whole milliseconds; anything finer has no
        // field in SYSTEMTIME.
        FILETIME back{};
        ASSERT_TRUE(SystemTimeToFileTime(&st, &back));
        ASSERT_EQ(Ticks(back), ticks) << secs;
    }
}

// Brackets the calls between two readings of the C library's clock, so the result must lie between
// them without guessing a tolerance.
TEST(KernelClock, WallClockMatchesTheCLibrary) {
    SYSTEMTIME utc{};
    SYSTEMTIME local{};
    // time() reads the coarse clock, which may lag by a tick; read the precise one.
    timespec before{};
    timespec after{};
    clock_gettime(CLOCK_REALTIME, &before);
    GetSystemTime(&utc);
    GetLocalTime(&local);
    clock_gettime(CLOCK_REALTIME, &after);
    FILETIME ft{};
    ASSERT_TRUE(SystemTimeToFileTime(&utc, &ft));
    // The division drops the fraction of a second, which matches comparing with tv_sec.
    const int64_t secs = static_cast<int64_t>(Ticks(ft) / 10000000) - kSecondsFrom1601To1970;
    EXPECT_GE(secs, before.tv_sec);
    EXPECT_LE(secs, after.tv_sec);
    tm ref{};
    time_t t = static_cast<time_t>(secs);
    gmtime_r(&t, &ref);
    EXPECT_EQ(utc.wDayOfWeek, ref.tm_wday);
    EXPECT_LT(utc.wMilliseconds, 1000);
    // The tests run with TZ=UTC, where local time is UTC.
    FILETIME ftLocal{};
    ASSERT_TRUE(SystemTimeToFileTime(&local, &ftLocal));
    // Local time was read second, so the difference is small and positive; if it were earlier, the
    // unsigned subtraction would wrap and fail the check. The limit is two seconds.
    EXPECT_LE(Ticks(ftLocal) - Ticks(ft), 20000000u);
}

TEST(KernelClock, LocalTimeFollowsTheZone) {
    // localtime_r must see TZ; a fixed zone two hours east shows as two hours later.
    const char* szOld = getenv("TZ");
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    std::string old = szOld != nullptr ? szOld : "";
    // In POSIX notation the sign counts westward, so -2 lies two hours east of UTC.
    setenv("TZ", "XXX-2", 1);
    tzset();
    SYSTEMTIME utc{};
    SYSTEMTIME local{};
    GetSystemTime(&utc);
    GetLocalTime(&local);
    // The zone is put back before the first assertion, because a failed ASSERT returns at once and
    // would leave the changed zone to later tests.
    if (szOld != nullptr) {
        setenv("TZ", old.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    // The C library has to reread TZ after the variable changes.
    tzset();
    FILETIME a{};
    FILETIME b{};
    ASSERT_TRUE(SystemTimeToFileTime(&utc, &a));
    ASSERT_TRUE(SystemTimeToFileTime(&local, &b));
    // Two hours are 7,200 seconds. One second of slack on each side allows for the two clocks
    // being read at different moments.
    const int64_t diff = static_cast<int64_t>(Ticks(b) - Ticks(a)) / 10000000;
    EXPECT_GE(diff, 7199);
    EXPECT_LE(diff, 7201);
}

// The fake clock stands still until a test assigns this value.
ULONGLONG g_ullFakeTick = 0;
ULONGLONG FakeTick() {
    return g_ullFakeTick;
}
// The same arrangement for the high-resolution counter, signed like QuadPart.
LONGLONG g_llFakeCounter = 0;
LONGLONG FakeCounter() {
    return g_llFakeCounter;
}

// Both tick functions read the one injected source; the 32-bit one keeps the low half, so
// 0x2FFFFFFF0 reads as 0xFFFFFFF0.
TEST(KernelClock, TickCountWrapsAtThirtyTwoBits) {
    platform::SetTickSource(FakeTick);
    struct Case {
        ULONGLONG ullTick;
        DWORD dwTick;
    };
    const Case cases[] = {{0, 0}, {0xFFFFFFFFull, 0xFFFFFFFFu}, {0x100000005ull, 5}, {0x2FFFFFFF0ull, 0xFFFFFFF0u}};
    for (const Case& c : cases) {
        g_ullFakeTick = c.ullTick;
        EXPECT_EQ(GetTickCount(), c.dwTick);
        EXPECT_EQ(GetTickCount64(), c.ullTick);
    }
    // Elapsed time across the wrap stays right in u32 arithmetic, as callers compute it.
    g_ullFakeTick = 0xFFFFFFF0ull;
    // The start is 0xFFFFFFF0 and the later reading 0x10. Subtracting modulo 2^32 gives 0x20, the
    // true distance.
    const DWORD dwStart = GetTickCount();
    g_ullFakeTick = 0x100000010ull;
    EXPECT_EQ(GetTickCount() - dwStart, 0x20u);
    // Null brings back the real clock. Without it, later tests would see time standing still.
    platform::SetTickSource(nullptr);
}

// The frequency of 1,000,000,000 makes one count a nanosecond, so a 20 ms sleep must show at least
// 20,000,000 counts.
TEST(KernelClock, CountersAreMonotonicAndInjectable) {
    LARGE_INTEGER freq{};
    ASSERT_TRUE(QueryPerformanceFrequency(&freq));
    EXPECT_EQ(freq.QuadPart, 1000000000);
    LARGE_INTEGER c0{};
    LARGE_INTEGER c1{};
    // The tick readings enclose the counter readings, so the tick span covers the whole sleep.
    const ULONGLONG t0 = GetTickCount64();
    ASSERT_TRUE(QueryPerformanceCounter(&c0));
    Sleep(20);
    ASSERT_TRUE(QueryPerformanceCounter(&c1));
    const ULONGLONG t1 = GetTickCount64();
    EXPECT_GE(c1.QuadPart - c0.QuadPart, 20000000);
    EXPECT_GE(t1 - t0, 19u);  // the ms count may straddle a boundary
    EXPECT_LT(t1 - t0, 5000u);
    EXPECT_FALSE(QueryPerformanceCounter(nullptr));
    EXPECT_FALSE(QueryPerformanceFrequency(nullptr));

    platform::SetCounterSource(FakeCounter);
    g_llFakeCounter = 123456789012345;
    LARGE_INTEGER fake{};
    ASSERT_TRUE(QueryPerformanceCounter(&fake));
    EXPECT_EQ(fake.QuadPart, 123456789012345);
    // After the fake source is removed the counter must continue from real time, at or beyond the
    // earlier real reading.
    platform::SetCounterSource(nullptr);
    LARGE_INTEGER real{};
    ASSERT_TRUE(QueryPerformanceCounter(&real));
    EXPECT_GE(real.QuadPart, c1.QuadPart);
}

// With a scale of 1/1000 a 15-second sleep takes about 15 ms. The 500 ms limit leaves room for a
// busy machine and is still far below the unscaled time.
TEST(KernelClock, SleepIsScaledFromOneSecondUp) {
    ASSERT_TRUE(platform::SetWaitScale(1, 1000));
    const auto t0 = std::chrono::steady_clock::now();
    Sleep(15000);
    const auto t1 = std::chrono::steady_clock::now();
    Sleep(30);  // below a second: real time
    const auto t2 = std::chrono::steady_clock::now();
    // The scale is process-wide, so it is reset before the checks.
    platform::SetWaitScale(1, 1);
    EXPECT_GE(t1 - t0, std::chrono::milliseconds(15));
    EXPECT_LT(t1 - t0, std::chrono::milliseconds(500));
    EXPECT_GE(t2 - t1, std::chrono::milliseconds(30));
}

}  // namespace
