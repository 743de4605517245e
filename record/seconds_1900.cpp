/*
 * Splits a time into a day number and the second of that day; both directions share one day
 * offset, so whole seconds convert back unchanged until the 32-bit count wraps.
 */
#include "record/seconds_1900.h"

#include <cstdint>

namespace {
constexpr uint32_t kDay1900 = 2415021;

uint32_t DayNumber(uint32_t year, uint32_t month, uint32_t day) {
    // Unsigned, as the calendar routine works: odd dates give odd but defined numbers.
    uint32_t m, y;
    // Years start in March here, which puts the leap day last: January 1900 becomes month 10 of
    // 1899, and its day 1 yields 657436 + 36159 + 306 + 1 + 1721119 = 2415021.
    if (month > 2) {
        m = month - 3;
        y = year;
    } else {
        m = month + 9;
        y = year - 1;
    }
    uint32_t c = y / 100;
    uint32_t ya = y - 100 * c;
    return (146097u * c) / 4 + (1461u * ya) / 4 + (153u * m + 2) / 5 + day + 1721119u;
}

void DayToDate(uint32_t jd, WORD* pYear, WORD* pMonth, WORD* pDay) {
    uint32_t j = jd - 1721119u;
    uint32_t y = (4 * j - 1) / 146097u;
    j = 4 * j - 1 - 146097u * y;
    uint32_t d = j / 4;
    j = (4 * d + 3) / 1461u;
    d = 4 * d + 3 - 1461u * j;
    d = (d + 4) / 4;
    uint32_t m = (5 * d - 3) / 153u;
    d = 5 * d - 3 - 153u * m;
    d = (d + 5) / 5;
    y = 100 * y + j;
    // Internal months 10 and 11 are January and February of the next calendar year.
    if (m < 10) {
        m += 3;
    } else {
        m -= 9;
        y += 1;
    }
    *pYear = static_cast<WORD>(y);
    *pMonth = static_cast<WORD>(m);
    *pDay = static_cast<WORD>(d);
}
}  // namespace

DWORD RecordTimeToSeconds1900(const SYSTEMTIME& st) {
    uint32_t d = DayNumber(st.wYear, st.wMonth, st.wDay) - kDay1900;
    return ((d * 24 + st.wHour) * 60 + st.wMinute) * 60 + st.wSecond;
}

void RecordSeconds1900ToTime(DWORD s, SYSTEMTIME* pst) {
    pst->wSecond = static_cast<WORD>(s % 60);
    pst->wMinute = static_cast<WORD>((s / 60) % 60);
    pst->wHour = static_cast<WORD>((s / 3600) % 24);
    // The offset is one above the day number, so day 0 gives 1, Monday, as SYSTEMTIME counts from
    // Sunday = 0.
    pst->wDayOfWeek = static_cast<WORD>((s / 86400 + 2415022u) % 7);
    DayToDate(s / 86400 + kDay1900, &pst->wYear, &pst->wMonth, &pst->wDay);
    pst->wMilliseconds = 0;
}
