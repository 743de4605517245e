// The packet length of the device's program-stream packets (the BridPacket of the QDXDWReader1
// and QDXHaskDWReader streams): a 22-bit length with marker bits at bytes 24-26, head included.
#pragma once

#include "platform/win_types.h"

// Bytes of a packet that the length fields need.
inline constexpr DWORD kBridLengthBytes = 27;

// The buffer must begin 00 00 01 with a stream id whose high nibble is E (more than 4 bytes
// held), B, 0, D or C, and hold a video (Ex, Dx) or audio (Cx) start code and bytes 21-26.
// Writes the packet length (bytes 24-26), the second length (bytes 21-23) and the kind of the
// first such start code (0 video, 1 audio); any output may be null. 1; 0 otherwise.
int QDXBrid_GetFrameLen(const BYTE* pBuffer, DWORD dwLen, DWORD* pdwPacketLen, DWORD* pdwSecondLen, BYTE* pbKind);

// The 22-bit length of three bytes: (b0 & 0x7F) << 15 | (b1 >> 4) << 11 | (b1 & 7) << 8 | b2
// (bit 7 of b0 and bit 3 of b1 are marker bits).
DWORD BridPackedLength(const BYTE* p);

// The MPEG-2 PES time behind the stream id at offset i: with the time flags 2 (byte i + 4, bits
// 7-6) the presentation time 6 bytes behind the id, with 3 the decoding time 11 behind it, cut
// to 32 bits. 1 with *pdwTime written; 0 for other flags or when the bytes lie beyond dwLen.
int BridTimeAt(const BYTE* pBuffer, DWORD dwLen, DWORD i, DWORD* pdwTime);
