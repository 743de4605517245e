/*
 * Provides Windows-style sleeping, tick, counter and calendar calls on top of the POSIX clocks.
 * Tick and counter reads first look for a replacement source held in an atomic pointer and fall
 * back to the monotonic clock when it is null. Wall-clock reads go through the C library's
 * breakdown and one shared routine that fills the SYSTEMTIME. The FILETIME conversions use neither
 * clock: both directions pass through a count of days since 1970, shifted to the 1601 epoch.
 */
#include "platform/clock.h"

#include "platform/kernel.h"
#include "platform/test_hooks.h"

#include <time.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

std::atomic<platform::TickSource> g_pfnTickSource{nullptr};
std::atomic<platform::CounterSource> g_pfnCounterSource{nullptr};

// 369 years of 365 days plus 89 leap days: 134685 + 89 = 134774.
constexpr int64_t kDaysFrom1601To1970 = 134774;
constexpr int64_t kTicksPerMillisecond = 10000;  // FILETIME ticks are 100 ns
constexpr int64_t kMillisecondsPerDay = 86400000;

int64_t MonotonicNanoseconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // The year is counted from March, so a leap day comes last and January and February belong to
    // the year before.
    y -= m <= 2;
    // Rounds down for negative years too, which keeps yoe within 0..399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Days since 1 March, with month lengths folded into the 153/5 step: 1 April gives (153 * 1 +
    // 2) / 5 + 1 - 1 = 31.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // A 400-year era has 146097 days, and 719468 moves day 0 from 0000-03-01 to 1970-01-01. For
    // that date era is 4 and doe 135080, so 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The date of a count of days since 1970-01-01.
void CivilFromDays(int64_t z, int64_t* py, unsigned* pm, unsigned* pd) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days before dividing by 365. The last term matters only on the final day
    // of an era: doe 146096 gives 145999 / 365 = 399, where 146000 would give 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Undoes the 153/5 step of DaysFromCivil, with March as 0: doy 31 gives 157 / 153 = 1, April.
    const unsigned mp = (5 * doy + 2) / 153;
    *pd = doy - (153 * mp + 2) / 5 + 1;
    *pm = mp < 10 ? mp + 3 : mp - 9;
    *py = static_cast<int64_t>(yoe) + era * 400 + (*pm <= 2);
}

bool IsLeapYear(unsigned y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

unsigned DaysInMonth(unsigned y, unsigned m) {
    static constexpr unsigned char kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must be 1..12, since it indexes the table directly.
    return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

void FillFromTm(const tm& t, long nNanoseconds, LPSYSTEMTIME pst) {
    // tm counts years from 1900 and months from 0, so 124 and 0 become January 2024.
    pst->wYear = static_cast<WORD>(t.tm_year + 1900);
    pst->wMonth = static_cast<WORD>(t.tm_mon + 1);
    pst->wDayOfWeek = static_cast<WORD>(t.tm_wday);
    pst->wDay = static_cast<WORD>(t.tm_mday);
    pst->wHour = static_cast<WORD>(t.tm_hour);
    pst->wMinute = static_cast<WORD>(t.tm_min);
    // A leap second shows as second 60 in some zones' data; SYSTEMTIME has no room for it.
    pst->wSecond = static_cast<WORD>(t.tm_sec > 59 ? 59 : t.tm_sec);
    pst->wMilliseconds = static_cast<WORD>(nNanoseconds / 1000000);
}

}  // namespace

namespace platform {

void SetTickSource(TickSource pfnSource) {
    g_pfnTickSource.store(pfnSource);
}

void SetCounterSource(CounterSource pfnSource) {
    g_pfnCounterSource.store(pfnSource);
}

}  // namespace platform

void Sleep(DWORD dwMilliseconds) {
    // Scaling comes first, so the zero and INFINITE tests below see the scaled wait.
    const DWORD dwWait = platform::ScaleWait(dwMilliseconds);
    if (dwWait == 0) {
        std::this_thread::yield();
        return;
    }
    // INFINITE is the largest DWORD; taken as plain milliseconds it would end after about 49.7
    // days, so this branch loops and never returns.
    if (dwWait == INFINITE) {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::hours(24));
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(dwWait));
}

ULONGLONG GetTickCount64() {
    // Loaded once, so the null test and the call use the same pointer even if SetTickSource runs
    // in between.
    platform::TickSource pfnSource = g_pfnTickSource.load();
    if (pfnSource != nullptr) {
        return pfnSource();
    }
    return static_cast<ULONGLONG>(MonotonicNanoseconds() / 1000000);
}

DWORD GetTickCount() {
    // A replacement tick source shows here too. Unsigned subtraction gives the right interval
    // across one wrap: 5 - 0xFFFFFFFB = 10.
    return static_cast<DWORD>(GetTickCount64());  // wraps every 49.7 days, as on Windows
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount) {
    if (lpPerformanceCount == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    platform::CounterSource pfnSource = g_pfnCounterSource.load();
    lpPerformanceCount->QuadPart = pfnSource != nullptr ? pfnSource() : MonotonicNanoseconds();
    return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency) {
    if (lpFrequency == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Stays fixed when the counter source is replaced, so such a source has to count nanoseconds
    // for the quotient to be seconds.
    lpFrequency->QuadPart = 1000000000;
    return TRUE;
}

void GetLocalTime(LPSYSTEMTIME lpSystemTime) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm t{};
    localtime_r(&ts.tv_sec, &t);
    FillFromTm(t, ts.tv_nsec, lpSystemTime);
}

void GetSystemTime(LPSYSTEMTIME lpSystemTime) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm t{};
    gmtime_r(&ts.tv_sec, &t);
    FillFromTm(t, ts.tv_nsec, lpSystemTime);
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, FILETIME* lpFileTime) {
    if (lpSystemTime == nullptr || lpFileTime == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const SYSTEMTIME& st = *lpSystemTime;
    // The month test must stay ahead of DaysInMonth, which relies on it for its table index.
    if (st.wYear < 1601 || st.wYear > 30827 || st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 ||
        st.wDay > DaysInMonth(st.wYear, st.wMonth) || st.wHour > 23 || st.wMinute > 59 || st.wSecond > 59 ||
        st.wMilliseconds > 999) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const int64_t days = DaysFromCivil(st.wYear, st.wMonth, st.wDay) + kDaysFrom1601To1970;
    // 1970-01-01 00:00 gives 134774 days, 11644473600000 ms and 116444736000000000 ticks. The year
    // limit keeps the ticks below 2^63, so FileTimeToSystemTime accepts every result.
    const int64_t ms = days * kMillisecondsPerDay +
                       ((static_cast<int64_t>(st.wHour) * 60 + st.wMinute) * 60 + st.wSecond) * 1000 + st.wMilliseconds;
    const uint64_t ticks = static_cast<uint64_t>(ms) * kTicksPerMillisecond;
    lpFileTime->dwLowDateTime = static_cast<DWORD>(ticks);
    lpFileTime->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime) {
    if (lpFileTime == nullptr || lpSystemTime == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const uint64_t ticks = (static_cast<uint64_t>(lpFileTime->dwHighDateTime) << 32) | lpFileTime->dwLowDateTime;
    if (ticks >= (uint64_t{1} << 63)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Drops what is below a millisecond: 19999 ticks become 1 ms.
    const int64_t ms = static_cast<int64_t>(ticks / kTicksPerMillisecond);
    const int64_t days = ms / kMillisecondsPerDay;
    int64_t msOfDay = ms % kMillisecondsPerDay;
    int64_t year;
    unsigned month;
    unsigned day;
    CivilFromDays(days - kDaysFrom1601To1970, &year, &month, &day);
    lpSystemTime->wYear = static_cast<WORD>(year);
    lpSystemTime->wMonth = static_cast<WORD>(month);
    lpSystemTime->wDay = static_cast<WORD>(day);
    lpSystemTime->wDayOfWeek = static_cast<WORD>((days + 1) % 7);  // 1601-01-01 was a Monday
    // msOfDay changes unit with each division, so the order matters: 3661001 leaves 1 ms, then
    // 3661 s leaves 1 s, then 61 min splits into 01:01.
    lpSystemTime->wMilliseconds = static_cast<WORD>(msOfDay % 1000);
    msOfDay /= 1000;
    lpSystemTime->wSecond = static_cast<WORD>(msOfDay % 60);
    msOfDay /= 60;
    lpSystemTime->wMinute = static_cast<WORD>(msOfDay % 60);
    lpSystemTime->wHour = static_cast<WORD>(msOfDay / 60);
    return TRUE;
}
