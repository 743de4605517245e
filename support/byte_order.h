// Byte-order readers and writers, and the 16-bit word exchange of the device streams.
//
// The recorded files store little-endian fields (the Put helpers); extension records, RTP and
// the restored download stream carry big-endian fields (the Get helpers). The two directions
// are deliberately asymmetric: each helper matches the one place its callers read or write.
#pragma once

#include "platform/win_types.h"

// Stores the value least significant byte first; returns 1.
int PutLongToBytePtr(BYTE* pDst, DWORD dwValue);
int PutShortToBytePtr(BYTE* pDst, WORD wValue);

// Reads the bytes most significant first.
DWORD GetLongFromBytePtr(const BYTE* pSrc);
WORD GetShortFromBytePtr(const BYTE* pSrc);

// Exchanges the two bytes of every 16-bit word, eight bytes at a time: the buffer must hold
// dwLength raised to the next multiple of 8, because the last group is swapped whole (the
// readers keep 7 spare bytes behind their receive areas for it). Returns 1.
int SwapBytes16(BYTE* pBuffer, DWORD dwLength);
