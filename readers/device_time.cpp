/*
 * Converts a device's seconds and microseconds into calendar fields and a millisecond count. The
 * little-endian entry only decodes eight bytes and then runs the same conversion.
 */
#include "readers/device_time.h"

#include <cstdint>
#include <ctime>

DWORD DeviceTimeToSystemTime(DWORD dwSeconds, DWORD dwMicroseconds, SYSTEMTIME* pTime) {
    const int32_t nMs = static_cast<int32_t>(dwMicroseconds) / 1000;
    // Several download channels break times down at once: the re-entrant form.
    const time_t t = static_cast<time_t>(dwSeconds);
    struct tm tmUtc {};
    // If the breakdown fails, the date fields keep the caller's values; the milliseconds and the
    // result are still produced.
    if (gmtime_r(&t, &tmUtc) != nullptr) {
        pTime->wYear = static_cast<WORD>(tmUtc.tm_year + 1900);
        pTime->wMonth = static_cast<WORD>(tmUtc.tm_mon + 1);
        pTime->wDay = static_cast<WORD>(tmUtc.tm_mday);
        pTime->wHour = static_cast<WORD>(tmUtc.tm_hour);
        pTime->wMinute = static_cast<WORD>(tmUtc.tm_min);
        pTime->wSecond = static_cast<WORD>(tmUtc.tm_sec);
    }
    pTime->wMilliseconds = static_cast<WORD>(nMs);
    const int32_t nDiff = static_cast<int32_t>(dwSeconds - kDeviceTimeEpoch);
    // Negating as unsigned stays defined even for the lowest int32_t. Two seconds before the epoch
    // gives nDiff -2, dwAbs 2 and 2,000 ms plus nMs.
    const DWORD dwAbs = nDiff < 0 ? 0u - static_cast<DWORD>(nDiff) : static_cast<DWORD>(nDiff);
    return dwAbs * 1000u + static_cast<DWORD>(nMs);
}

void TakeLittleDeviceTime(const BYTE* p, SYSTEMTIME* pTime, DWORD* pdwTimeMs) {
    auto little = [](const BYTE* q) {
        return static_cast<DWORD>(q[0]) | (static_cast<DWORD>(q[1]) << 8) | (static_cast<DWORD>(q[2]) << 16) |
               (static_cast<DWORD>(q[3]) << 24);
    };
    // Starting from the caller's value keeps the day of week, which the conversion does not write.
    SYSTEMTIME st{};
    if (pTime != nullptr) st = *pTime;
    const DWORD dwMs = DeviceTimeToSystemTime(little(p), little(p + 4), &st);
    if (pTime != nullptr) *pTime = st;
    if (pdwTimeMs != nullptr) *pdwTimeMs = dwMs;
}
