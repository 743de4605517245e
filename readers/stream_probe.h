// Stateless probes that look into a received packet or a recorded frame of the device's
// program-stream layout and return one fact. Every probe reads only within the length given.
#pragma once

#include "platform/win_types.h"

// The 90 kHz time of the first video (0xE0-0xEF, 0xD0-0xDF) or audio (0xC0-0xCF) packet with a
// PES time, cut to 32 bits, and when pTime is not null the device date-time of the private
// header (day of week and milliseconds left alone). 1 found; 0 not the device's layout, no
// time within dwLen, or the date-time bytes lie beyond dwLen.
int QDXBrid_GetTimestamp(const BYTE* pBuffer, DWORD dwLen, DWORD* pdwTime, SYSTEMTIME* pTime);
