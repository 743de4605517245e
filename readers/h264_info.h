// H264FrameProbe: the picture size, frame type and private time records of H.264 frames in
// start-code form. It owns one H.264 decoder handle for the size requests, so the size of a
// frame without a sequence parameter set comes from the last one the handle read.
//
// Private units (NAL header byte 0x1E or 0x1F) carry the devices' records: a big-endian tag,
// then little-endian fields, 15 bytes with the tag:
//   0x0F07: a byte, u16 frame-type word, two bytes, u32 seconds since 1970 (UTC), u32 microseconds
//   0x0F06: a byte, u32 audio length, u32 seconds, u32 microseconds; the audio bytes follow
#pragma once

#include "platform/win_types.h"

class CH264Ipp5Dec;

inline constexpr DWORD kH264ProbeMinLen = 64;
inline constexpr WORD kH264TagFrameTime = 0x0F07;
inline constexpr WORD kH264TagAudio = 0x0F06;

class H264FrameProbe {
public:
    H264FrameProbe() = default;
    H264FrameProbe(const H264FrameProbe&) = delete;
    H264FrameProbe& operator=(const H264FrameProbe&) = delete;
    // Hands the decoder handle back to the decoder library.
    virtual ~H264FrameProbe();

    // The buffer must hold 64 bytes or more and begin 00 00 00 01. The scan passes over NAL
    // types 0, 6 and above 8 and ends at the first slice (type 1 or 5); the size comes from the
    // last type 1 or 7 unit before it (or the buffer start), and a width of 0 gives 0. The frame
    // type (1 IDR or I slice, 2 P slice, other slices leave it) is read from that first slice
    // alone, so bytes of the next frame held behind it cannot change it. Writes the video flag
    // 1. The result is the offset behind the slice's NAL header, plus 1 when its type was read;
    // 0 when there is no slice within dwLen. Any output may be null.
    int GetH264Info(const BYTE* pBuffer, DWORD dwLen, WORD* pwWidth, WORD* pwHeight, BYTE* pbFrameType, BYTE* pbVideo);

    // As GetH264Info, and: the audio length is set to 0xFFFFFFFF and the frame-type word to 2
    // first; a 0x0F07 unit gives the frame-type word and the time; a 0x0F06 unit gives the video
    // flag 0, the audio length and the time, and the result is then the offset of the first
    // audio byte (also written to *pdwDataOffset). Types 1 and 7 write their start-code offset
    // to *pdwDataOffset. The size is not checked here (a width of 0 does not fail).
    int GetH264InfoAndTime(const BYTE* pBuffer, DWORD dwLen, WORD* pwWidth, WORD* pwHeight, BYTE* pbFrameType,
                           DWORD* pdwAudioLen, BYTE* pbVideo, SYSTEMTIME* pTime, DWORD* pdwTimeMs,
                           DWORD* pdwFrameTypeWord, DWORD* pdwDataOffset);

    CH264Ipp5Dec* m_hDecoder = nullptr;  // made on the first size request, kept for the next

private:
    struct Outputs;
    int Probe(const BYTE* pBuffer, DWORD dwLen, const Outputs& out, bool bWithTime);
};
