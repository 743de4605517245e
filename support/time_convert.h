// Calendar conversions between SYSTEMTIME, Julian day numbers and the seconds-since-1900 time
// value of the recorded files and device streams; date-time texts; plausibility of a time.
#pragma once

#include <cstddef>
#include <ctime>

#include "platform/win_types.h"

// The time value of the recorded files and device streams (the NTP layout, fields in this
// order): a fraction of a second in units of 1/4,294,967,295 s, then whole seconds since
// 1900-01-01 00:00:00. The seconds word runs out on 2036-02-07 06:28:15.
struct QDX_TIME1900 {
    DWORD dwFraction;
    DWORD dwSeconds;
};
static_assert(sizeof(QDX_TIME1900) == 8, "two 32-bit words, as stored");
static_assert(offsetof(QDX_TIME1900, dwFraction) == 0 && offsetof(QDX_TIME1900, dwSeconds) == 4);

// Julian day numbers of the Gregorian calendar (1900-01-01 = 2,415,021, 2000-01-01 =
// 2,451,545), by Tantzen's algorithm (ACM Algorithm 199).
constexpr DWORD kJulianDay19000101 = 2415021;
DWORD DateToDayNumber(WORD wYear, WORD wMonth, WORD wDay);
void DayNumberToDate(DWORD dwDayNumber, WORD* pwYear, WORD* pwMonth, WORD* pwDay);

// Every field of pTime, day of week included (0 = Sunday). Milliseconds are the fraction
// rounded to the nearest millisecond, so a fraction near a whole second gives 1000: such a
// SYSTEMTIME is not valid for the file-time conversion and callers that need one clamp it.
void SecondsSince1900ToSystemTime(const QDX_TIME1900* pValue, SYSTEMTIME* pTime);

// Whole seconds of pTime's date and time of day in 32-bit unsigned arithmetic (dates outside
// 1900-01-01 .. 2036-02-07 wrap); fraction 0; milliseconds and day of week are ignored.
void SystemTimeToSecondsSince1900(QDX_TIME1900* pValue, const SYSTEMTIME* pTime);

// The size of the date-time text fields hosts and device records give us.
constexpr size_t kDateTimeTextField = 32;

// Reads "year/month/day hour:minute:second" into pTime, storing each number as soon as its
// piece is read (atoi rules, no range test; day of week and milliseconds are left alone).
// The text ends at its NUL or after cchField characters, whichever comes first, so a field
// that lacks its NUL never runs into what follows it. Returns 1, or 0 at the first missing
// separator with the pieces before it already stored.
int ParseDateTimeText(const char* szText, SYSTEMTIME* pTime, size_t cchField = kDateTimeTextField);

// 1 when year is 1970..2500, month 1..12, day 1..31, hour 0..24, minute 0..60 and second
// 0..60 (the devices' own limits, 24 and 60 included); day of week and milliseconds are not
// looked at. A null pointer gives 0.
int IsValidSystemTime(const SYSTEMTIME* pTime);

// The calendar time of the C library as a SYSTEMTIME and back. From a tm: year, month, day of
// week, day, hour, minute and second, milliseconds 0. To a tm: the same fields (year - 1900,
// month - 1), daylight saving left to the library (tm_isdst -1); day of week and milliseconds
// are not read.
SYSTEMTIME SystemTimeFromTm(const std::tm& calendar);
std::tm TmFromSystemTime(const SYSTEMTIME& time);
