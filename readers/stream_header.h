// The stream headers of the HTTP live devices: the new header (HttpSessionReader, and
// HttpCgiReader when the login asked for it) and the old one (HttpCgiReader otherwise), in front
// of every packet of their video and audio streams. Multi-byte fields are little-endian.
//
// The parsers read only the bytes they are given. A header is parsed once all of its bytes are
// held: until then the result is kStreamHeaderShort and the caller receives more. A header that
// cannot be read is refused (0), and so is one whose own lengths do not add up (a payload or a
// frame shorter than the header).
#pragma once

#include "device/media_data_rec.h"

inline constexpr int kStreamHeaderShort = -1;

// The new header, laid out by the device family of wProductCode: family 1 has a version word
// (1 or 2) and the packet's total length in front of the fields, family 2 a version word and
// the payload length (16 bits for version 1; version 2 skips two bytes and gives 32 bits), other
// families no prefix (and no length: dwTotalLen stays 0). The version test applies to the
// prefix only; without one, byte 0 is already the stream-id byte. 1 / 0 / kStreamHeaderShort.
int ParseNewStreamHeader(const BYTE* pHeader, DWORD dwLen, WORD wProductCode, StreamHeaderValues* pOut);

// The old header: a flag word and the fields it announces. Its frame length is payload plus
// header in 16 bits; a frame that does not fit them is refused rather than cut. 1 / 0 /
// kStreamHeaderShort.
int ParseOldStreamHeader(const BYTE* pHeader, DWORD dwLen, StreamHeaderValues* pOut);

// The packed date-time of both headers: bits 31-26 year - 2000, 25-22 month, 21-17 day, 16-12
// hour, 11-6 minute, 5-0 second.
void UnpackStreamDateTime(DWORD dwPacked, SYSTEMTIME* pTime);

// Applies a parsed header to the channel record: the lengths (dwReplyBodyLen, wReplyHeadLen,
// dwReplyTotalLen), the quality code (1 gives bQualitySetting 2, 2 gives 3, 3 gives 1, other
// codes leave it; the old header's byte is the setting itself), the date-time and the header itself into the live
// state.
void ApplyStreamHeader(const StreamHeaderValues& h, MediaDataRec* pRec);
