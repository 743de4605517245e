// One RTP payload of H.264 (RFC 6184) turned in place into the start-code form the decoder and
// the recorded files take. Only the live RTSP receive steps call it.
#pragma once

#include "platform/win_types.h"

// Bytes in front of every payload that the conversion may overwrite with a start code.
inline constexpr DWORD kH264RtpRoomBefore = 4;
// The most bytes an aggregation packet may unpack to; a larger one is refused.
inline constexpr DWORD kH264StapWorkBuffer = 2048;

// By the NAL type of the payload's first byte:
// - 1-23, 30, 31, a single unit: start and end flags 1.
// - 24 STAP-A, 25 STAP-B: the units behind the 1- or 3-byte header, each behind its 16-bit size,
//   become one run (00 00 00 01 between them) written back over the payload; the run stops after
//   a picture parameter set (type 8). Start and end flags 1.
// - 26 MTAP16, 27 MTAP24: the first unit only. Start and end flags 1.
// - 28 FU-A, 29 FU-B: a start fragment gets its NAL header back and the start flag; a later
//   fragment loses its headers (FU-B also its decoding-order number) and clears the start flag;
//   the end flag is the E bit.
// Every piece that starts a NAL unit gets 00 00 00 01 in front of it, and *ppPayload is moved
// back onto that start code; the caller must leave kH264RtpRoomBefore writable bytes in front
// of the payload. *pnAdjust is what the caller takes off its length: the header bytes dropped
// (and units left out), less 4 when a start code was added. 1; 0 for an empty payload, a
// reserved type, a piece too short for its header, or an aggregate whose unit sizes do not fit
// the payload or the work buffer (nothing is written then).
int ParserH264RTPPayload(BYTE** ppPayload, DWORD dwLen, int* pnAdjust, BYTE* pbStart, BYTE* pbEnd);
