// The date-time the devices put in front of a frame (extension records, MPEG-4 user data,
// H.264 private units): whole seconds since 1970-01-01 00:00:00 UTC and microseconds.
#pragma once

#include "platform/win_types.h"

// 2007-12-23 00:00:00 UTC: the devices count their millisecond frame times from here.
inline constexpr DWORD kDeviceTimeEpoch = 1198368000u;

// Breaks dwSeconds down in UTC into year, month, day, hour, minute and second of *pTime, with
// milliseconds = microseconds / 1000 (the microseconds taken as a signed value, as the devices'
// own code divides); the day of week is left alone. Returns the millisecond time
// |seconds - kDeviceTimeEpoch| x 1,000 + milliseconds, the difference taken as a 32-bit signed
// value and the result kept to 32 bits, which is what the recorded packet headers carry.
DWORD DeviceTimeToSystemTime(DWORD dwSeconds, DWORD dwMicroseconds, SYSTEMTIME* pTime);

// The little-endian seconds and microseconds at p, as the private records of MPEG-4 user data
// and H.264 units carry them, into *pTime and *pdwTimeMs (either may be null).
void TakeLittleDeviceTime(const BYTE* p, SYSTEMTIME* pTime, DWORD* pdwTimeMs);
