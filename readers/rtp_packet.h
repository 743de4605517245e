// The packet heads of the Tarn live reader's RTP streams: the 4-byte "$" interleave head of RTP
// over TCP, the RTP fixed header (RFC 3550) with its extension of device records, and the copy
// of the decoded records into the channel record.
//
// Both parsers read only the bytes they are given: a head whose fields lie beyond them gives
// kRtpHeadShort (receive more and parse again), one whose own lengths do not fit its packet is
// refused (0).
#pragma once

#include "device/media_data_rec.h"

struct RTPExState;

inline constexpr int kRtpHeadShort = -1;
inline constexpr DWORD kInterleaveHeadLen = 4;
inline constexpr DWORD kRtpFixedHeadLen = 12;
inline constexpr BYTE kInterleaveMark = 0x24;  // '$'

// Packet kinds in bFrameStream.
inline constexpr BYTE kStreamAudio = 0;
inline constexpr BYTE kStreamVideo = 1;
inline constexpr BYTE kStreamOther = 0xFF;  // another interleave channel (RTCP, the device's own)
inline constexpr BYTE kStreamSkip = 0xFE;   // bytes in front of the next "$", to be dropped

// The "$" head at the start of the buffer. Bytes before the first "$" (all of them when there
// is none) are to be skipped: bFrameStream kStreamSkip, dwReplyTotalLen and *pdwLen their count.
// Otherwise channel 0..5 (above: 0) gives the kind by bStreamMode (0: 0 video; 1: 0 video,
// 2 audio; 2: 0 audio; any other channel kStreamOther, remembered for the rate report) and the
// packet length (0 refused) into *pdwLen. 1 / 0 / kRtpHeadShort (fewer than 4 bytes from "$").
int ParseInterleaveHead(const BYTE* pBuffer, DWORD dwLen, MediaDataRec* pRec, DWORD* pdwLen);

// One packet's heads. Over TCP (bUdpTransport 0) the interleave head comes first and gives the
// kind and the packet total (its length + 4); a skip gives 1 at once. Over UDP the buffer is one
// datagram of kind bKind. Version 2 only, no padding; the CSRC list and the extension (its
// records decoded into an RTPExState and copied by SetRTPExInfoToRecord) must end within the
// packet. The frame time becomes the RTP time stamp / 90 (video) or / 8 (audio) when the records
// carry no date-time, the devices' clocks. Writes bFrameStream, dwReplyTotalLen, wReplyHeadLen
// (every head byte in front of the payload) and the live state's marker, sequence number and
// frame-start mark. Log lines are the receive steps' own. 1 / 0 / kRtpHeadShort.
int ParseRtpPacketHead(const BYTE* pBuffer, DWORD dwLen, MediaDataRec* pRec, BYTE bKind);

// The decoded extension records into the channel record (the reader's SetRTPExInfo). 1.
int SetRTPExInfoToRecord(const RTPExState* pState, MediaDataRec* pRec);

// Whether an event mask covers every video source of a device of dwSources sources (1, 4, 8
// or 16; other counts never do). The event texts give channel i as character i, which
// BitTextToMask puts at bit 15 - i, so a device's sources are the mask's top bits.
bool MaskCoversSources(WORD wMask, DWORD dwSources);
