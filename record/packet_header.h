// The packet header in front of every frame: a flag word, one field per set bit 0..13 in bit
// order, then magic, header length and checksum (bits 29..31), then the end mark 0xFFFF.
#pragma once

#include "record/record_types.h"

// Width in bytes of the field of flag bit b (0 for bits without a field).
DWORD PacketFieldWidth(DWORD dwBit);
// Bytes from the flag word up to and including wCheckSum: where the end mark stands.
DWORD PacketHeaderLength(DWORD dwFlags);
// Low 16 bits of the byte sum.
WORD PacketByteSum(const BYTE* pData, DWORD dwLen);

// Decodes a header from memory, never reading at or past pData + dwLen. The checks: magic
// 0x4156 or 0x5641 when bit 29 is set, the checksum when bit 31 is set, wHeaderLen equal to
// the counted length when bit 30 is set, and the end mark 0xFFFF. On success fills *pInfo
// (with bNonNtsc and bFullWidth) and the header length, and gives 1; else 0.
int ParseStreamPacketHeader(const BYTE* pData, DWORD dwLen, QDX_PACKET_INFO* pInfo, DWORD* pdwHeaderLen);

// Encodes *pInfo as a header with its end mark into pOut: the fields its dwFlags announces,
// bit 8 and 13 converted back from stDateTime / stDateTime2 (an all-zero date writes 0), the
// eight kept bytes of bit 9. wCheckSum is computed and stored back into *pInfo; wMagic and
// wHeaderLen are written as *pInfo holds them. Returns the bytes written (header length + 2),
// 0 when dwCap is too small.
DWORD BuildStreamPacketHeader(QDX_PACKET_INFO* pInfo, BYTE* pOut, DWORD dwCap);

// bNonNtsc: 1 unless the height is 480, 240 or 228. bFullWidth: 1 for 720, 704 or 640.
void FillPacketDerivedFields(QDX_PACKET_INFO* pInfo);
