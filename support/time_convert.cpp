/*
 * Converts dates to and from Julian day numbers and builds the conversions between SYSTEMTIME and
 * seconds since 1900 on that pair. Seconds are split into or built from whole days plus a time of
 * day, with kJulianDay19000101 as the zero point. Parsing and range testing are separate steps:
 * the parser stores whatever numbers it reads, so a caller that needs a plausible time runs
 * IsValidSystemTime on the result. Nothing here keeps state between calls.
 */
#include "support/time_convert.h"

#include <cstdint>
#include <cstring>

#include "support/decimal_text.h"

namespace {
constexpr DWORD kSecondsPerDay = 86400;
// The divisor is 2^32 - 1, so the largest fraction, 0xFFFFFFFF, converts to exactly one second,
// 1000 ms.
constexpr double kFractionUnitsPerSecond = 4294967295.0;
}  // namespace

DWORD DateToDayNumber(WORD wYear, WORD wMonth, WORD wDay) {
    // Signed 64-bit throughout: the month shift takes the year below zero for year 0, and the
    // products exceed 32 bits for large years.
    int64_t y = wYear;
    int64_t m = wMonth;
    if (m > 2) {
        m -= 3;
    } else {
        // Years are counted from March here: January and February become months 10 and 11 of the
        // year before, which puts a leap day at the very end of the counted year.
        m += 9;
        y -= 1;
    }
    const int64_t c = y / 100;
    const int64_t ya = y - 100 * c;
    // Days of whole centuries, of years within the century and of months since March, then the
    // day. For 2000-01-01, y = 1999 and m = 10, so 693960 + 36159 + 306 + 1 + 1721119 = 2451545.
    const int64_t j = (146097 * c) / 4 + (1461 * ya) / 4 + (153 * m + 2) / 5 + wDay + 1721119;
    return static_cast<DWORD>(j);
}

void DayNumberToDate(DWORD dwDayNumber, WORD* pwYear, WORD* pwMonth, WORD* pwDay) {
    if (pwYear == nullptr || pwMonth == nullptr || pwDay == nullptr) {
        return;
    }
    int64_t j = static_cast<int64_t>(dwDayNumber) - 1721119;
    // Undoes the sum century first, then year, month and day. 2451545 leaves j = 730426, which
    // yields century 19, year 99, month 10 and day 1; the final shift turns that into 2000-01-01.
    int64_t y = (4 * j - 1) / 146097;
    j = 4 * j - 1 - 146097 * y;
    int64_t d = j / 4;
    j = (4 * d + 3) / 1461;
    d = 4 * d + 3 - 1461 * j;
    d = (d + 4) / 4;
    int64_t m = (5 * d - 3) / 153;
    d = 5 * d - 3 - 153 * m;
    d = (d + 5) / 5;
    y = 100 * y + j;
    if (m < 10) {
        m += 3;
    } else {
        m -= 9;
        y += 1;
    }
    *pwYear = static_cast<WORD>(y);
    *pwMonth = static_cast<WORD>(m);
    *pwDay = static_cast<WORD>(d);
}

void SecondsSince1900ToSystemTime(const QDX_TIME1900* pValue, SYSTEMTIME* pTime) {
    if (pValue == nullptr || pTime == nullptr) {
        return;
    }
    const DWORD s = pValue->dwSeconds;
    pTime->wSecond = static_cast<WORD>(s % 60);
    pTime->wMinute = static_cast<WORD>((s / 60) % 60);
    pTime->wHour = static_cast<WORD>((s / 3600) % 24);
    // 1900-01-01 was a Monday: one day past a Sunday in the day-number count.
    pTime->wDayOfWeek = static_cast<WORD>((s / kSecondsPerDay + kJulianDay19000101 + 1) % 7);
    WORD wYear = 0;
    WORD wMonth = 0;
    WORD wDay = 0;
    DayNumberToDate(s / kSecondsPerDay + kJulianDay19000101, &wYear, &wMonth, &wDay);
    pTime->wYear = wYear;
    pTime->wMonth = wMonth;
    pTime->wDay = wDay;
    pTime->wMilliseconds =
        static_cast<WORD>(static_cast<double>(pValue->dwFraction) * 1000.0 / kFractionUnitsPerSecond + 0.5);
}

void SystemTimeToSecondsSince1900(QDX_TIME1900* pValue, const SYSTEMTIME* pTime) {
    if (pValue == nullptr || pTime == nullptr) {
        return;
    }
    const DWORD d = DateToDayNumber(pTime->wYear, pTime->wMonth, pTime->wDay) - kJulianDay19000101;
    // 1900-01-02 00:00:01 has d = 1 and gives 86401.
    pValue->dwSeconds = ((d * 24 + pTime->wHour) * 60 + pTime->wMinute) * 60 + pTime->wSecond;
    pValue->dwFraction = 0;
}

int ParseDateTimeText(const char* szText, SYSTEMTIME* pTime, size_t cchField) {
    if (szText == nullptr || pTime == nullptr) {
        return 0;
    }
    // Each piece runs up to its separator inside the field; the last runs to the field's end.
    struct Piece {
        char chSeparator;
        WORD SYSTEMTIME::*pField;
    };
    // The order is both the order in the text and the order of storing. '\0' marks the last piece,
    // for which no separator is searched.
    static constexpr Piece kPieces[] = {
        {'/', &SYSTEMTIME::wYear}, {'/', &SYSTEMTIME::wMonth},  {' ', &SYSTEMTIME::wDay},
        {':', &SYSTEMTIME::wHour}, {':', &SYSTEMTIME::wMinute}, {'\0', &SYSTEMTIME::wSecond},
    };
    const char* p = szText;
    const char* const pEnd = szText + strnlen(szText, cchField);
    for (const Piece& piece : kPieces) {
        const char* pStop = pEnd;
        if (piece.chSeparator != '\0') {
            pStop = static_cast<const char*>(std::memchr(p, piece.chSeparator, static_cast<size_t>(pEnd - p)));
            if (pStop == nullptr) {
                return 0;
            }
        }
        pTime->*piece.pField = static_cast<WORD>(DecimalPieceToInt(p, pStop));
        // Steps over the separator without passing pEnd, so the next memchr length cannot go
        // negative.
        p = pStop < pEnd ? pStop + 1 : pEnd;
    }
    return 1;
}

int IsValidSystemTime(const SYSTEMTIME* pTime) {
    if (pTime == nullptr) {
        return 0;
    }
    // The fields are unsigned, so hour, minute and second need no lower bound.
    const bool bValid = pTime->wYear >= 1970 && pTime->wYear <= 2500 && pTime->wMonth >= 1 && pTime->wMonth <= 12 &&
                        pTime->wDay >= 1 && pTime->wDay <= 31 && pTime->wHour <= 24 && pTime->wMinute <= 60 &&
                        pTime->wSecond <= 60;
    return bValid ? 1 : 0;
}

SYSTEMTIME SystemTimeFromTm(const std::tm& calendar) {
    SYSTEMTIME time{};
    time.wYear = static_cast<WORD>(calendar.tm_year + 1900);
    time.wMonth = static_cast<WORD>(calendar.tm_mon + 1);
    time.wDayOfWeek = static_cast<WORD>(calendar.tm_wday);
    time.wDay = static_cast<WORD>(calendar.tm_mday);
    time.wHour = static_cast<WORD>(calendar.tm_hour);
    time.wMinute = static_cast<WORD>(calendar.tm_min);
    time.wSecond = static_cast<WORD>(calendar.tm_sec);
    return time;
}

std::tm TmFromSystemTime(const SYSTEMTIME& time) {
    std::tm calendar{};
    calendar.tm_year = time.wYear - 1900;
    calendar.tm_mon = time.wMonth - 1;
    calendar.tm_mday = time.wDay;
    calendar.tm_hour = time.wHour;
    calendar.tm_min = time.wMinute;
    calendar.tm_sec = time.wSecond;
    // A negative value makes mktime decide whether daylight saving applies; 0 would declare the
    // time to be standard time.
    calendar.tm_isdst = -1;
    return calendar;
}
