// The device's records inside MPEG-4 user data (00 00 01 B2), ahead of a picture or of audio:
// a big-endian tag, then little-endian fields.
//   0x0F01 time:  u32 seconds since 1970 (UTC), u32 microseconds (10 bytes with the tag)
//   0x0F06/0x0F09 audio: u32 audio length, u32 seconds, u32 microseconds; the audio bytes
//                 follow the record (14 bytes with the tag)
#pragma once

#include "platform/win_types.h"

inline constexpr WORD kUserDataTagTime = 0x0F01;
inline constexpr WORD kUserDataTagAudio = 0x0F06;
inline constexpr WORD kUserDataTagAudio2 = 0x0F09;

// Below 1,024 bytes the buffer must begin 00 00 01 Bx, from 1,024 on it may also begin
// 00 00 01 0x. The audio length is set to 0xFFFFFFFF first. The scan then takes a time record
// into *pTime and *pdwTimeMs and goes on; an audio record gives the video flag 0, the audio
// length and the time, and the result is the offset of the audio bytes; a video object start
// reads the picture size when both size outputs are given (and is the result without a
// frame-type output); the first video object plane gives the frame type (coding type + 1) and
// the video flag 1, and the result is the offset behind its B6 byte. 0 when nothing was found
// within dwLen; a record cut by dwLen counts as not found.
DWORD GetMpeg4UserDataInfo(const BYTE* pBuffer, DWORD dwLen, WORD* pwWidth, WORD* pwHeight, BYTE* pbFrameType,
                           DWORD* pdwAudioLen, BYTE* pbVideo, SYSTEMTIME* pTime, DWORD* pdwTimeMs);
