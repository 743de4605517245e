// Clocks and calendar of the Windows API the system is written against: Sleep, the tick count,
// the high-resolution counter, the wall-clock time as SYSTEMTIME and the FILETIME conversions.
// Stands in for the kernel32 time calls.
//
// - GetTickCount is CLOCK_MONOTONIC in milliseconds, wrapping at 2^32 as on Windows;
//   GetTickCount64 is the same count unwrapped.
// - QueryPerformanceCounter is CLOCK_MONOTONIC in nanoseconds; the frequency is 1,000,000,000.
// - GetLocalTime and GetSystemTime read CLOCK_REALTIME and break it down with localtime_r and
//   gmtime_r, so any thread may call them at any time; the day of the week is filled in.
// - FILETIME counts 100 ns units since 1601-01-01 00:00 UTC. SystemTimeToFileTime rejects
//   out-of-range fields (year 1601..30827, month, day of that month, hour, minute, second,
//   millisecond) with ERROR_INVALID_PARAMETER and ignores wDayOfWeek; FileTimeToSystemTime rejects
//   values of 2^63 and more.
// Test hooks (platform/test_hooks.h) can replace the tick and counter sources, and scale Sleeps
// of 1,000 ms and more.
#pragma once

#include "platform/win_types.h"

void Sleep(DWORD dwMilliseconds);

DWORD GetTickCount();
ULONGLONG GetTickCount64();

BOOL QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency);

void GetLocalTime(LPSYSTEMTIME lpSystemTime);
void GetSystemTime(LPSYSTEMTIME lpSystemTime);

BOOL SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, FILETIME* lpFileTime);
BOOL FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime);
