/*
 * Checks the conversions between dates, day numbers, seconds since 1900, SYSTEMTIME and date text.
 * Known values come first, then sweeps convert there and back and compare with the std::chrono
 * calendar, so an error made the same way in both directions still shows. Output structures are
 * often filled with 0xA5 bytes beforehand, which reveals fields that a function did not write.
 */
#include "support/time_convert.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>

namespace {
using namespace std::chrono;

// The seconds-since-1900 epoch in the 1970 epoch's seconds: 70 years with 17 leap days.
constexpr int64_t kSeconds1900To1970 = 2208988800;
// Julian day number of the day sys_days counts from (1970-01-01).
constexpr int64_t kJulianDay19700101 = 2440588;

// Weekday and milliseconds stay 0, so tests that care about them set or compare them separately.
// The casts let a caller pass 0xFFFF for a field.
SYSTEMTIME MakeTime(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(y);
    st.wMonth = static_cast<WORD>(mo);
    st.wDay = static_cast<WORD>(d);
    st.wHour = static_cast<WORD>(h);
    st.wMinute = static_cast<WORD>(mi);
    st.wSecond = static_cast<WORD>(s);
    return st;
}

// The calendar of the standard library, as the independent reference.
void ExpectMatchesChrono(DWORD dwSeconds, const SYSTEMTIME& st) {
    // Signed 64-bit arithmetic is needed because times before 1970 become negative here.
    const sys_seconds tp{seconds{static_cast<int64_t>(dwSeconds) - kSeconds1900To1970}};
    // floor rounds towards the past. For second 1 of 1900 a plain truncating cast would land on
    // the next day and leave a negative time of day.
    const sys_days day = floor<days>(tp);
    const year_month_day ymd{day};
    const hh_mm_ss<seconds> tod{tp - day};
    EXPECT_EQ(st.wYear, static_cast<int>(ymd.year()));
    EXPECT_EQ(st.wMonth, static_cast<unsigned>(ymd.month()));
    EXPECT_EQ(st.wDay, static_cast<unsigned>(ymd.day()));
    EXPECT_EQ(st.wHour, tod.hours().count());
    EXPECT_EQ(st.wMinute, tod.minutes().count());
    EXPECT_EQ(st.wSecond, tod.seconds().count());
    EXPECT_EQ(st.wDayOfWeek, weekday{day}.c_encoding());  // 0 = Sunday, as SYSTEMTIME
}

TEST(DayNumber, KnownJulianDayNumbers) {
    struct Case {
        int y, m, d;
        DWORD dwDay;
    };
    const Case kCases[] = {
        {1900, 1, 1, 2415021},   {2000, 1, 1, 2451545},
        {1970, 1, 1, 2440588},   {1858, 11, 17, 2400001},  // day 0 of the modified Julian date
        {1582, 10, 15, 2299161},                           // first day of the Gregorian calendar
        {2000, 2, 29, 2451604},  {2036, 2, 7, 2464731},
    };
    // Each row is checked in both directions, so the two functions cannot agree on a shared wrong
    // number.
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.y << "-" << c.m << "-" << c.d);
        EXPECT_EQ(DateToDayNumber(c.y, c.m, c.d), c.dwDay);
        WORD y = 0, m = 0, d = 0;
        DayNumberToDate(c.dwDay, &y, &m, &d);
        EXPECT_EQ(y, c.y);
        EXPECT_EQ(m, c.m);
        EXPECT_EQ(d, c.d);
    }
}

TEST(DayNumber, RoundTripsEveryDayAgainstTheStandardCalendar) {
    // Every day from 1600 to 2500: all leap-year rules (1600, 1700, 1900, 2000, 2400) included.
    const sys_days first = sys_days{year{1600} / January / 1};
    const sys_days last = sys_days{year{2500} / December / 31};
    for (sys_days day = first; day <= last; day += days{1}) {
        const year_month_day ymd{day};
        const WORD wYear = static_cast<WORD>(static_cast<int>(ymd.year()));
        const WORD wMonth = static_cast<WORD>(static_cast<unsigned>(ymd.month()));
        const WORD wDay = static_cast<WORD>(static_cast<unsigned>(ymd.day()));
        // 2000-01-01 is 10,957 days after 1970-01-01, and 10,957 + 2,440,588 gives the day number
        // 2,451,545.
        const DWORD dwExpected = static_cast<DWORD>(day.time_since_epoch().count() + kJulianDay19700101);
        const DWORD dwDay = DateToDayNumber(wYear, wMonth, wDay);
        // ASSERT stops at the first wrong day; the loop covers some 329,000 of them, and one error
        // could otherwise repeat for most of the range.
        ASSERT_EQ(dwDay, dwExpected) << static_cast<int>(ymd.year()) << "-" << wMonth << "-" << wDay;
        WORD y = 0, m = 0, d = 0;
        DayNumberToDate(dwDay, &y, &m, &d);
        ASSERT_EQ(y, wYear);
        ASSERT_EQ(m, wMonth);
        ASSERT_EQ(d, wDay);
    }
}

TEST(SecondsSince1900, KnownInstants) {
    struct Case {
        DWORD dwSeconds;
        SYSTEMTIME st;
        WORD wDayOfWeek;
    };
    // The last row can be worked out by hand: 4,294,967,295 seconds are 49,710 whole days and
    // 23,295 seconds. Day number 2,415,021 + 49,710 is 2,464,731, which is 2036-02-07, and 23,295
    // seconds are 6:28:15.
    const Case kCases[] = {
        {0, MakeTime(1900, 1, 1), 1},                       // a Monday
        {2208988800u, MakeTime(1970, 1, 1), 4},             // a Thursday
        {3155673600u, MakeTime(2000, 1, 1), 6},             // a Saturday
        {3444919509u, MakeTime(2009, 3, 1, 18, 5, 9), 0},   // a Sunday
        {0xFFFFFFFFu, MakeTime(2036, 2, 7, 6, 28, 15), 4},  // the last second of the word
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.dwSeconds);
        // The fraction is the first member and the seconds the second, so the order of these
        // values matters.
        const QDX_TIME1900 value{0, c.dwSeconds};
        SYSTEMTIME st;
        std::memset(&st, 0xA5, sizeof st);
        SecondsSince1900ToSystemTime(&value, &st);
        EXPECT_EQ(st.wYear, c.st.wYear);
        EXPECT_EQ(st.wMonth, c.st.wMonth);
        EXPECT_EQ(st.wDay, c.st.wDay);
        EXPECT_EQ(st.wHour, c.st.wHour);
        EXPECT_EQ(st.wMinute, c.st.wMinute);
        EXPECT_EQ(st.wSecond, c.st.wSecond);
        // Compared with the row's own value, because MakeTime leaves the weekday at 0.
        EXPECT_EQ(st.wDayOfWeek, c.wDayOfWeek);
        EXPECT_EQ(st.wMilliseconds, 0);

        // The filler shows that the conversion back sets the fraction to 0 and does not leave it
        // alone.
        QDX_TIME1900 back{0xDEADBEEF, 0};
        SystemTimeToSecondsSince1900(&back, &c.st);
        EXPECT_EQ(back.dwSeconds, c.dwSeconds);
        EXPECT_EQ(back.dwFraction, 0u);
    }
}

TEST(SecondsSince1900, FractionRoundsToTheNearestMillisecond) {
    struct Case {
        DWORD dwFraction;
        WORD wMilliseconds;
    };
    // The fraction counts in units of 1/2^32 second, so the milliseconds are fraction x 1000 /
    // 2^32, rounded. 2,147,483 gives 0.4999998 and becomes 0, while 2,147,484 gives 0.50000006 and
    // becomes 1. Code that reads wMilliseconds must therefore be ready for 1000.
    const Case kCases[] = {
        {0, 0},
        {0xFFFFFFFFu, 1000},  // a whole second: rounds up to 1000, as documented
        {0x80000000u, 500},
        {0x7FFFFFFFu, 500},
        {4294967u, 1},       // just under 1 ms
        {2147483u, 0},       // just under 0.5 ms
        {2147484u, 1},       // just over 0.5 ms
        {0xFFBE76C8u, 999},  // 0.999 s
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.dwFraction);
        const QDX_TIME1900 value{c.dwFraction, 2208988800u};
        SYSTEMTIME st{};
        SecondsSince1900ToSystemTime(&value, &st);
        EXPECT_EQ(st.wMilliseconds, c.wMilliseconds);
    }
}

TEST(SecondsSince1900, IgnoresMillisecondsAndDayOfWeek) {
    SYSTEMTIME st = MakeTime(1970, 1, 1);
    // 999 ms must neither round the seconds up nor reach the fraction, and a wrong weekday must
    // not shift the date.
    st.wMilliseconds = 999;
    st.wDayOfWeek = 6;
    QDX_TIME1900 value{};
    SystemTimeToSecondsSince1900(&value, &st);
    EXPECT_EQ(value.dwSeconds, 2208988800u);
    EXPECT_EQ(value.dwFraction, 0u);
}

TEST(SecondsSince1900, RoundTripsOverTheWholeRangeAgainstTheStandardCalendar) {
    // A step that is not a multiple of a minute, hour or day walks through every field value;
    // the first and last seconds of the range come on top.
    constexpr uint64_t kStep = 1123207;
    // The counter has 64 bits because a DWORD would wrap and the loop would not end. The bound
    // lies one step past the range, which adds a final pass that is clamped to the last second.
    for (uint64_t s = 0; s <= 0xFFFFFFFFull + kStep; s += kStep) {
        const DWORD dwSeconds = s > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<DWORD>(s);
        SCOPED_TRACE(dwSeconds);
        const QDX_TIME1900 value{0x40000000u, dwSeconds};
        SYSTEMTIME st{};
        SecondsSince1900ToSystemTime(&value, &st);
        ExpectMatchesChrono(dwSeconds, st);
        // 0x40000000 is a quarter of 2^32, hence 250 ms.
        EXPECT_EQ(st.wMilliseconds, 250);
        QDX_TIME1900 back{};
        SystemTimeToSecondsSince1900(&back, &st);
        // Only the seconds are compared, as the milliseconds are not carried back.
        ASSERT_EQ(back.dwSeconds, dwSeconds);
    }
}

TEST(SecondsSince1900, EveryMidnightAndLastSecondOfTheDay) {
    // The last day is 49,710, which the 32-bit word covers only in part.
    for (DWORD dwDay = 0; dwDay <= 0xFFFFFFFFu / 86400; ++dwDay) {
        for (const DWORD dwSeconds : {dwDay * 86400, dwDay * 86400 + 86399}) {
            // On day 49,710 the sum with 86,399 wraps to 63,103, which is below that day's
            // midnight and so gives itself away.
            if (dwSeconds < dwDay * 86400) {
                continue;  // past the end of the word
            }
            const QDX_TIME1900 value{0, dwSeconds};
            SYSTEMTIME st{};
            SecondsSince1900ToSystemTime(&value, &st);
            QDX_TIME1900 back{};
            SystemTimeToSecondsSince1900(&back, &st);
            ASSERT_EQ(back.dwSeconds, dwSeconds);
            // The calendar comparison runs on a sample of days. 97 is not a multiple of 7, so the
            // sample moves through all weekdays.
            if (dwDay % 97 == 0) {
                ExpectMatchesChrono(dwSeconds, st);
            }
        }
    }
}

TEST(ParseDateTimeText, ReadsPiecesAndStoresThemAsItGoes) {
    struct Case {
        const char* szText;
        int nResult;
        // Fields not reached keep the sentinel 0xA5A5.
        int y, mo, d, h, mi, s;
    };
    // A WORD made of two 0xA5 filler bytes.
    constexpr int X = 0xA5A5;
    // Year to hour and minute are stored only once their closing separator is found, so
    // "2009/03/07" leaves the day unset. The seconds simply end with the text, so an empty piece
    // after the last colon counts as 0. In the last row the day piece is empty and gives 0; the
    // hour piece is then "2 03", which reads as 2.
    const Case kCases[] = {
        {"2009/03/07 18:05:09", 1, 2009, 3, 7, 18, 5, 9},
        {"2009/3/7 8:5:9", 1, 2009, 3, 7, 8, 5, 9},
        {"2009/03/07", 0, 2009, 3, X, X, X, X},
        {"2009/03/07 18:05", 0, 2009, 3, 7, 18, X, X},
        {"2009/03/07 18:05:", 1, 2009, 3, 7, 18, 5, 0},
        {"2009", 0, X, X, X, X, X, X},
        {"", 0, X, X, X, X, X, X},
        // No range test: that is the validity test's job.
        {"1969/13/32 25:61:61", 1, 1969, 13, 32, 25, 61, 61},
        {"abcd/ef/gh ij:kl:mn", 1, 0, 0, 0, 0, 0, 0},
        {" 2010/ 1/2  3: 4: 5", 1, 2010, 1, 2, 3, 4, 5},
        {"2010/01/ 2 03:04:05", 1, 2010, 1, 0, 2, 4, 5},  // a blank ends the day at once
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.szText);
        SYSTEMTIME st;
        std::memset(&st, 0xA5, sizeof st);
        EXPECT_EQ(ParseDateTimeText(c.szText, &st), c.nResult);
        EXPECT_EQ(st.wYear, c.y);
        EXPECT_EQ(st.wMonth, c.mo);
        EXPECT_EQ(st.wDay, c.d);
        EXPECT_EQ(st.wHour, c.h);
        EXPECT_EQ(st.wMinute, c.mi);
        EXPECT_EQ(st.wSecond, c.s);
        // The text holds neither weekday nor milliseconds, so the parser must leave both fields
        // alone.
        EXPECT_EQ(st.wDayOfWeek, X);
        EXPECT_EQ(st.wMilliseconds, X);
    }
}

// A 32-byte time field of a host record that lacks its NUL must not run into the next field.
TEST(ParseDateTimeText, StaysInsideItsField) {
    // The two fields are neighbours in memory, as in a record: a parser that runs off the first
    // one finds a colon in the second and would store 18 as the hour.
    struct Record {
        char szStartTime[32];
        char szEndTime[32];
    } rec;
    std::memset(rec.szStartTime, 'x', sizeof rec.szStartTime);
    // Copies 13 characters without a NUL; the filler 'x' bytes then run to the end of the field.
    std::memcpy(rec.szStartTime, "2009/03/07 18", 13);
    std::snprintf(rec.szEndTime, sizeof rec.szEndTime, "%s", "2010/01/01 00:00:00");
    SYSTEMTIME st;
    std::memset(&st, 0xA5, sizeof st);
    EXPECT_EQ(ParseDateTimeText(rec.szStartTime, &st), 0);  // the hour's ':' lies beyond it
    EXPECT_EQ(st.wYear, 2009);
    EXPECT_EQ(st.wMonth, 3);
    EXPECT_EQ(st.wDay, 7);
    EXPECT_EQ(st.wHour, 0xA5A5);

    // A complete text filling the field exactly, without a NUL, in a block of that size
    // (ASan sees any read past it); the seconds end with the field.
    const std::string full = "2009/03/07 18:05:09" + std::string(13, ' ');
    ASSERT_EQ(full.size(), kDateTimeTextField);
    auto field = std::make_unique<char[]>(kDateTimeTextField);
    std::memcpy(field.get(), full.data(), kDateTimeTextField);
    EXPECT_EQ(ParseDateTimeText(field.get(), &st), 1);
    EXPECT_EQ(st.wSecond, 9);

    // A caller's narrower field.
    EXPECT_EQ(ParseDateTimeText("2009/03/07 18:05:09", &st, 10), 0);
    // Eighteen characters cut off the final 9, so the seconds read "0".
    EXPECT_EQ(ParseDateTimeText("2009/03/07 18:05:09", &st, 18), 1);
    EXPECT_EQ(st.wSecond, 0);
}

TEST(TimeConvert, NullPointersChangeNothing) {
    SYSTEMTIME st = MakeTime(2009, 3, 7);
    QDX_TIME1900 value{1, 2};
    SecondsSince1900ToSystemTime(nullptr, &st);
    SecondsSince1900ToSystemTime(&value, nullptr);
    SystemTimeToSecondsSince1900(nullptr, &st);
    SystemTimeToSecondsSince1900(&value, nullptr);
    // One missing output pointer is enough to leave the other two untouched, so no half-written
    // date comes out.
    DayNumberToDate(2451545, nullptr, &st.wMonth, &st.wDay);
    EXPECT_EQ(ParseDateTimeText(nullptr, &st), 0);
    EXPECT_EQ(ParseDateTimeText("2009/03/07 18:05:09", nullptr), 0);
    EXPECT_EQ(st.wYear, 2009);
    EXPECT_EQ(st.wMonth, 3);
    EXPECT_EQ(st.wDay, 7);
    EXPECT_EQ(value.dwFraction, 1u);
    EXPECT_EQ(value.dwSeconds, 2u);
}

TEST(IsValidSystemTime, Boundaries) {
    struct Case {
        SYSTEMTIME st;
        int nValid;
    };
    // Milliseconds and weekday are outside the test, so even 5000 and 9 do not make the time
    // invalid.
    SYSTEMTIME odd = MakeTime(2009, 6, 1);
    odd.wMilliseconds = 5000;
    odd.wDayOfWeek = 9;
    // Each field is tested on its own: year 1970 to 2500, month 1 to 12, day 1 to 31, hour up to
    // 24, minute and second up to 60, limits included. The day is not checked against the month,
    // which is why 31 February passes. Most of the rejected rows break one limit by one.
    const Case kCases[] = {
        {MakeTime(2009, 2, 31, 24, 60, 60), 1},
        {MakeTime(1970, 1, 1, 0, 0, 0), 1},
        {MakeTime(2500, 12, 31, 23, 59, 59), 1},
        {odd, 1},
        {MakeTime(1969, 12, 31, 23, 59, 59), 0},
        {MakeTime(2501, 1, 1), 0},
        {MakeTime(0, 0, 0), 0},
        {MakeTime(2009, 0, 1), 0},
        {MakeTime(2009, 13, 1), 0},
        {MakeTime(2009, 1, 0), 0},
        {MakeTime(2009, 1, 32), 0},
        {MakeTime(2009, 1, 1, 25), 0},
        {MakeTime(2009, 1, 1, 0, 61), 0},
        {MakeTime(2009, 1, 1, 0, 0, 61), 0},
        {MakeTime(0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF), 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.st.wYear << "-" << c.st.wMonth << "-" << c.st.wDay << " " << c.st.wHour
                                        << ":" << c.st.wMinute << ":" << c.st.wSecond);
        EXPECT_EQ(IsValidSystemTime(&c.st), c.nValid);
    }
    EXPECT_EQ(IsValidSystemTime(nullptr), 0);
}
TEST(CalendarTime, TmAndSystemTimeCarryTheSameFields) {
    // 2024-02-29 23:59:58 UTC, a Thursday.
    const time_t t = 1709251198;
    std::tm calendar{};
    ASSERT_NE(gmtime_r(&t, &calendar), nullptr);
    // std::tm counts months from 0 and years from 1900, while SYSTEMTIME holds both as written, so
    // the conversion has to shift them.
    const SYSTEMTIME st = SystemTimeFromTm(calendar);
    // The third value is the weekday, 4 for Thursday, and the day of the month comes after it.
    const SYSTEMTIME want = {2024, 2, 4, 29, 23, 59, 58, 0};
    // SYSTEMTIME is eight WORDs without padding, so comparing the bytes compares exactly the
    // fields.
    EXPECT_EQ(std::memcmp(&st, &want, sizeof st), 0);
    SYSTEMTIME withMs = st;
    withMs.wMilliseconds = 999;
    withMs.wDayOfWeek = 6;  // neither is read back
    std::tm back = TmFromSystemTime(withMs);
    EXPECT_EQ(back.tm_isdst, -1) << "daylight saving is the library's to find";
    // timegm takes the fields as UTC, where daylight saving does not exist, so the "unknown" mark
    // is replaced first.
    back.tm_isdst = 0;
    EXPECT_EQ(timegm(&back), t);
}
}  // namespace
