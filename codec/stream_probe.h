// Stateless probes that look into a received packet or a recorded frame of the device's
// program-stream layout and return one fact. Every probe reads only within the length given.
#pragma once

#include "platform/win_types.h"

// The 90 kHz time of the first video (0xE0-0xEF, 0xD0-0xDF) or audio (0xC0-0xCF) packet with a
// PES time, cut to 32 bits, and when pTime is not null the device date-time of the private
// header (day of week and milliseconds left alone). 1 found; 0 not the device's layout, no
// time within dwLen, or the date-time bytes lie beyond dwLen.
int QDXBrid_GetTimestamp(const BYTE* pBuffer, DWORD dwLen, DWORD* pdwTime, SYSTEMTIME* pTime);

// The stream time of an MPEG-4 frame or an audio frame in the device's program-stream layout
// (the HTTP session streams): as QDXBrid_GetTimestamp without the date, the 90 kHz PES time of
// the first video or audio packet that carries one. The MPEG-4 elementary stream's own VOP
// time fields count in a resolution each stream chooses and restart with every group, so the
// PES time is the clock the device gives its frames. 1 found; 0 otherwise.
int QDX_GetMP4Timestamp(const BYTE* pBuffer, DWORD dwLen, DWORD* pdwTime);

// The type of the first video object plane (00 00 01 B6) of an MPEG-4 frame: 1 intra,
// 2 predicted, 3 bidirectional, 4 sprite. The frame must begin with a video object start
// (00 00 01 0x, more than 4 bytes) or another 00 00 01 Bx start code. 1 found; 0 otherwise.
int GetMpeg4VopType(const BYTE* pBuffer, DWORD dwLen, BYTE* pbFrameType);

// An unsigned Exp-Golomb code, ue(v) of H.264, from bit nStartBit (bit 0 is the most
// significant bit of pBuffer[0]). The suffix bits go to *pdwSuffix. The code length in bits,
// or -1 when the code does not end within dwLimit bytes or is longer than 63 bits.
int ReadUE(const BYTE* pBuffer, DWORD dwStartBit, DWORD* pdwSuffix, DWORD dwLimit);
// The value of a code of nCodeLen bits with that suffix: 2^z - 1 + suffix, z = (nCodeLen - 1) / 2.
DWORD UEValue(int nCodeLen, DWORD dwSuffix);

// The frame type of an H.264 frame in start-code form (00 00 00 01): an IDR slice gives 1 and a
// sequence parameter set 3, and the scan goes on; the first non-IDR slice ends it with 1 for an
// I slice and 2 for a P slice (B, SP and SI slices leave the type as it was). Nothing else is
// written. 1 when a start code was seen, else 0.
int GetH264FrameType(const BYTE* pBuffer, DWORD dwLen, BYTE* pbFrameType);
