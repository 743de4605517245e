/*
 * Walks the units of an H.264 packet from start code to start code until it meets a slice or a
 * device audio record. Both public calls pack their pointers into Outputs and run the same Probe;
 * the flag bWithTime decides whether the device's private records are decoded. Size comes from the
 * decoder held in m_hDecoder, which the destructor releases, and frame type from the slice itself.
 * A positive result is an offset into the packet; 0 means that nothing usable was reached.
 */
#include "readers/h264_info.h"

#include <algorithm>
#include <cstring>

#include "platform/h264/h264_dec.h"
#include "readers/device_time.h"
#include "readers/start_code.h"
#include "readers/stream_probe.h"
#include "support/byte_order.h"

struct H264FrameProbe::Outputs {
    WORD* pwWidth;
    WORD* pwHeight;
    BYTE* pbFrameType;
    DWORD* pdwAudioLen;
    BYTE* pbVideo;
    SYSTEMTIME* pTime;
    DWORD* pdwTimeMs;
    DWORD* pdwFrameTypeWord;
    DWORD* pdwDataOffset;
};

H264FrameProbe::~H264FrameProbe() {
    CH264Ipp5Dec::Delete(&m_hDecoder);
}

namespace {

// The frame type of the slice whose NAL header is at i, read from a copy of its first bytes
// behind a 4-byte start code: a 3-byte start code in front of the slice reads the same, and
// nothing behind the slice takes part. The frame-type probe's result (1: a start code seen).
int SliceFrameType(const BYTE* p, DWORD dwLen, DWORD i, BYTE* pbFrameType) {
    BYTE abSlice[4 + 12] = {0, 0, 0, 1};
    // A slice with only 5 bytes left copies 5 and passes 9 to the probe, so nothing beyond dwLen
    // is read.
    const DWORD n = std::min<DWORD>(dwLen - i, sizeof(abSlice) - 4);
    std::memcpy(abSlice + 4, p + i, n);
    return GetH264FrameType(abSlice, 4 + n, pbFrameType);
}

}  // namespace

int H264FrameProbe::Probe(const BYTE* p, DWORD dwLen, const Outputs& out, bool bWithTime) {
    if (p == nullptr || dwLen < kH264ProbeMinLen || GetLongFromBytePtr(p) != 1) return 0;
    if (bWithTime) {
        // Set before the walk, so these values also stand when the probe fails later.
        if (out.pdwAudioLen != nullptr) *out.pdwAudioLen = 0xFFFFFFFFu;
        if (out.pdwFrameTypeWord != nullptr) *out.pdwFrameTypeWord = 2;
    }
    DWORD dwSizeOffset = 0;
    DWORD dwSlice = dwLen;
    // i is the index of a unit's header byte, directly behind its start code; dwLen means no
    // further unit.
    for (DWORD i = NextStartCode(p, dwLen, 3); i < dwLen;) {
        const BYTE bHeader = p[i];
        // These headers carry NAL types 30 and 31, which H.264 leaves unspecified.
        if (bWithTime && (bHeader == 0x1E || bHeader == 0x1F)) {
            // i + 1 is the tag; the record takes 15 bytes from there.
            if (!Holds(dwLen, i + 1, 2)) return 0;
            const WORD wTag = GetShortFromBytePtr(p + i + 1);
            if (wTag == kH264TagFrameTime || wTag == kH264TagAudio) {
                // A record that is cut off gives 0, which lets the caller wait for the rest.
                if (!Holds(dwLen, i + 1, 15)) return 0;
                const BYTE* r = p + i + 3;
                if (wTag == kH264TagFrameTime) {
                    if (out.pdwFrameTypeWord != nullptr) *out.pdwFrameTypeWord = LittleShort(r + 1);
                    TakeLittleDeviceTime(r + 5, out.pTime, out.pdwTimeMs);
                    // Resumes behind the record, so its time bytes cannot be mistaken for a start
                    // code.
                    i = NextStartCode(p, dwLen, i + 16);
                    continue;
                }
                if (out.pbVideo != nullptr) *out.pbVideo = 0;
                if (out.pdwAudioLen != nullptr) *out.pdwAudioLen = LittleLong(r + 1);
                TakeLittleDeviceTime(r + 5, out.pTime, out.pdwTimeMs);
                if (out.pdwDataOffset != nullptr) *out.pdwDataOffset = i + 16;
                // Sound follows the record directly: with the header at 4 it begins at 20. No
                // slice or decoder is needed.
                return static_cast<int>(i + 16);
            }
            i = NextStartCode(p, dwLen, i + 1);
            continue;
        }
        const BYTE bType = bHeader & 0x1F;
        // The size is read from the last parameter set (7) or non-IDR slice (1). An IDR slice (5)
        // leaves the offset alone: with a set at 4 and the IDR at 40, it stays 0.
        if (bType == 1 || bType == 7) {
            dwSizeOffset = i >= 4 ? i - 4 : 0;
            if (bWithTime && out.pdwDataOffset != nullptr) *out.pdwDataOffset = dwSizeOffset;
        }
        if (bType == 1 || bType == 5) {
            dwSlice = i;
            break;
        }
        i = NextStartCode(p, dwLen, i + 1);
    }
    if (dwSlice >= dwLen) return 0;

    CH264Ipp5Dec::Create(&m_hDecoder);
    if (out.pwWidth != nullptr && out.pwHeight != nullptr) {
        WORD wWidth = 0, wHeight = 0;
        if (m_hDecoder != nullptr)
            m_hDecoder->GetInfo(p + dwSizeOffset, dwLen - dwSizeOffset, &wWidth, &wHeight, nullptr);
        // With time wanted, an unknown size is no failure and the caller's earlier size stands.
        if (wWidth == 0) {
            if (!bWithTime) return 0;
        } else {
            *out.pwWidth = wWidth;
            *out.pwHeight = wHeight;
        }
    }
    int nTyped = 0;
    if (out.pbFrameType != nullptr) nTyped = SliceFrameType(p, dwLen, dwSlice, out.pbFrameType);
    if (out.pbVideo != nullptr) *out.pbVideo = 1;
    // Points behind the slice's header: a slice at 40 gives 42 when its type was read, otherwise
    // 41.
    return static_cast<int>(dwSlice + 1 + nTyped);
}

// Private records are passed over like other units here, and an unknown size makes the call fail
// when both size pointers are given.
int H264FrameProbe::GetH264Info(const BYTE* pBuffer, DWORD dwLen, WORD* pwWidth, WORD* pwHeight, BYTE* pbFrameType,
                                BYTE* pbVideo) {
    return Probe(pBuffer, dwLen,
                 Outputs{pwWidth, pwHeight, pbFrameType, nullptr, pbVideo, nullptr, nullptr, nullptr, nullptr}, false);
}

int H264FrameProbe::GetH264InfoAndTime(const BYTE* pBuffer, DWORD dwLen, WORD* pwWidth, WORD* pwHeight,
                                       BYTE* pbFrameType, DWORD* pdwAudioLen, BYTE* pbVideo, SYSTEMTIME* pTime,
                                       DWORD* pdwTimeMs, DWORD* pdwFrameTypeWord, DWORD* pdwDataOffset) {
    return Probe(pBuffer, dwLen,
                 Outputs{pwWidth, pwHeight, pbFrameType, pdwAudioLen, pbVideo, pTime, pdwTimeMs, pdwFrameTypeWord,
                         pdwDataOffset},
                 true);
}
