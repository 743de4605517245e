// Whole seconds since 1900-01-01 00:00:00, the calendar time of packet headers, to and from
// SYSTEMTIME by the Julian day numbers of ACM Algorithm 199 (1900-01-01 = 2,415,021).
// Milliseconds are dropped; day of week is filled when converting to SYSTEMTIME.
#pragma once

#include "platform/win_types.h"

DWORD RecordTimeToSeconds1900(const SYSTEMTIME& st);
void RecordSeconds1900ToTime(DWORD dwSeconds, SYSTEMTIME* pst);
