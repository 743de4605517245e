// The time and picture size of a JPEG picture, in a device packet or bare.
#pragma once

#include "platform/win_types.h"

// Mode 1, a JPEG picture in a device packet (00 00 01 D0-DF, at least 5 bytes): the PES time of
// the first video start code that has one. Without size outputs that is all (1). With them, an
// audio start code with a time ends the scan with its time (1); otherwise the size is read from
// the picture behind the packet head (104 bytes when bits 6-0 of byte 20 are 0x53, else 32) as
// in mode 2.
// Mode 2, a bare picture: 1 at once without size outputs; otherwise the buffer must begin
// FF D8 (at least 5 bytes) and the first FF C0 (baseline start of frame) behind it gives the
// height and width. Progressive and other pictures without FF C0 give 0.
// 1 found; 0 not found, not the form of the mode, or another mode. Nothing is read at or
// beyond dwLen.
int QDX_GetJPEGInfo(int nMode, const BYTE* pBuffer, DWORD dwLen, DWORD* pdwTime, WORD* pwWidth, WORD* pwHeight);
