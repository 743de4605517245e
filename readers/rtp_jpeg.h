// The start of a baseline JPEG (JFIF) stream rebuilt from the first RTP packet of a picture sent
// in the payload form of RFC 2435, which carries an 8-byte JPEG header (and optional restart and
// quantisation-table headers) in front of the scan data but no marker segments. The headers are
// written in place, in front of the scan data, so the picture is never copied to make room.
//
// The rebuilt segments: SOI, APP0 (JFIF 1.01), DRI (only with a restart interval), one DQT per
// 64-byte table, SOF0 (components 1, 2 and 3), the four standard DHT tables and SOS.
#pragma once

#include <cstdint>

#include "platform/win_types.h"

inline constexpr DWORD kRtpJpegHeaderLen = 8;
inline constexpr DWORD kRtpJpegRestartHeaderLen = 4;
inline constexpr DWORD kRtpJpegQuantHeaderLen = 4;

// Bytes of the rebuilt segments for tables of dwTableLen bytes (64: one table, 128: two).
DWORD RtpJpegHeadersSize(DWORD dwTableLen, WORD wRestartInterval);
// The most bytes in front of a first fragment's payload that ParseRtpJpegHeader may write: the
// largest header (629 bytes) less the 12 payload bytes it covers at the least.
inline constexpr DWORD kRtpJpegRoomBefore = 629 - kRtpJpegHeaderLen - kRtpJpegRestartHeaderLen;

// For a continuation fragment (fragment offset not 0) *pnOffset is where its scan data begins
// (8, or 12 behind a restart header) and nothing is written. For a first fragment the headers
// are built so that they end exactly where the scan data begins, and *pnOffset is where they
// start: a negative offset from pPayload (at most kRtpJpegRoomBefore bytes in front of it, which
// the caller must leave writable); the caller takes everything from there on as the picture.
// The tables are those the packet carries (Q 128 and above, in the first fragment; a table
// header whose first byte is not 0, or whose length is 0, falls back to the standard tables
// scaled as for Q 99), else the standard tables scaled for Q.
// 1; 0 when the payload is too short for its headers or carries tables that are not one or two
// 64-byte tables of 8-bit precision (such tables would not end the headers at the scan data).
int ParseRtpJpegHeader(BYTE* pPayload, DWORD dwLen, int32_t* pnOffset);

// The standard tables (luminance, chrominance; zigzag order) scaled for Q as RFC 2435 and the
// libjpeg quality setting do: Q 0 counts as 1 and above 99 as 99; scale 5000 / Q below 50, else
// 200 - 2Q; each value (t x scale + 50) / 100, limited to 1..255. Writes 128 bytes.
void MakeQuantTables(int nQ, BYTE* pTables);

// Writes the segments at pDst and returns their number of bytes. dwTableLen bytes of tables:
// more than 64 gives two DQT segments (the halves, tables 0 and 1), else one (table 0, which
// the chrominance components then use as well). nType bit 0 set: 4:2:0 sampling, else 4:2:2.
DWORD MakeJpegHeaders(BYTE* pDst, DWORD dwTableLen, WORD wRestartInterval, int nType, DWORD dwWidth, DWORD dwHeight,
                      const BYTE* pTables);

// Appends one DHT segment (class 0 DC, 1 AC) at p and returns the position behind it.
BYTE* MakeHuffmanHeader(BYTE* p, const BYTE* pCodeLens, const BYTE* pSymbols, int nSymbols, int nTableNo,
                        int nTableClass);
