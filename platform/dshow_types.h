// DirectShow subset: identifiers, media-type records and the format blocks the pins announce.
// Stands in for the media-type part of the DirectShow headers. Interface identifiers are our own
// values (only the module and our host meet); the audio, video and PCM identifiers follow the
// usual FOURCC-in-GUID rule, the others are our own values.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/com.h"
#include "platform/win_types.h"

namespace dshow {
// Our interface identifiers share one stem and differ in their first word.
constexpr GUID OwnIid(DWORD n) {
    return GUID{0x5d1a0000u + n, 0x7c3e, 0x4b2a, {0x9e, 0x51, 0x3a, 0x60, 0xd2, 0x17, 0x84, 0xc9}};
}
// FOURCC-based identifiers: {fourcc-0000-0010-8000-00AA00389B71}.
constexpr GUID FourccGuid(DWORD dwFourcc) {
    return GUID{dwFourcc, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
}
}  // namespace dshow

inline constexpr GUID IID_IPersist = dshow::OwnIid(1);
inline constexpr GUID IID_IMediaFilter = dshow::OwnIid(2);
inline constexpr GUID IID_IBaseFilter = dshow::OwnIid(3);
inline constexpr GUID IID_IPin = dshow::OwnIid(4);
inline constexpr GUID IID_IEnumPins = dshow::OwnIid(5);
inline constexpr GUID IID_IEnumMediaTypes = dshow::OwnIid(6);
inline constexpr GUID IID_IMemInputPin = dshow::OwnIid(7);
inline constexpr GUID IID_IMemAllocator = dshow::OwnIid(8);
inline constexpr GUID IID_IMediaSample = dshow::OwnIid(9);
inline constexpr GUID IID_IPinConnection = dshow::OwnIid(10);
inline constexpr GUID IID_IReferenceClock = dshow::OwnIid(11);

inline constexpr GUID MEDIATYPE_Video = dshow::FourccGuid(0x73646976);   // 'vids'
inline constexpr GUID MEDIATYPE_Audio = dshow::FourccGuid(0x73647561);   // 'auds'
inline constexpr GUID MEDIASUBTYPE_PCM = dshow::FourccGuid(0x00000001);  // WAVE_FORMAT_PCM
// {FB2A565B-9E20-43E6-8C0C-DFF8F1DA4020}
inline constexpr GUID MEDIASUBTYPE_RGB32 = {
    0xfb2a565b, 0x9e20, 0x43e6, {0x8c, 0x0c, 0xdf, 0xf8, 0xf1, 0xda, 0x40, 0x20}};
// {D83E3A6D-DDB3-44A4-8F79-971133C85818}
inline constexpr GUID MEDIASUBTYPE_RGB24 = {
    0xd83e3a6d, 0xddb3, 0x44a4, {0x8f, 0x79, 0x97, 0x11, 0x33, 0xc8, 0x58, 0x18}};
// {DD7A15C9-AD3C-4CF0-97BA-C25657E96128}
inline constexpr GUID FORMAT_VideoInfo = {0xdd7a15c9, 0xad3c, 0x4cf0, {0x97, 0xba, 0xc2, 0x56, 0x57, 0xe9, 0x61, 0x28}};
// {67528FB0-4CF1-4177-B111-C40FE09FE7DB}
inline constexpr GUID FORMAT_WaveFormatEx = {
    0x67528fb0, 0x4cf1, 0x4177, {0xb1, 0x11, 0xc4, 0x0f, 0xe0, 0x9f, 0xe7, 0xdb}};
// The filter category under which filters register (the key the filter mapper writes).
inline constexpr GUID CLSID_LegacyAmFilterCategory = {
    0x083863f1, 0x70de, 0x11d0, {0xbd, 0x40, 0x00, 0xa0, 0xc9, 0x11, 0xce, 0x86}};

inline constexpr DWORD BI_RGB = 0;
inline constexpr WORD WAVE_FORMAT_PCM = 1;

struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
static_assert(sizeof(RECT) == 16);

struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

struct VIDEOINFOHEADER {
    RECT rcSource;
    RECT rcTarget;
    DWORD dwBitRate;
    DWORD dwBitErrorRate;
    REFERENCE_TIME AvgTimePerFrame;
    BITMAPINFOHEADER bmiHeader;
};
static_assert(offsetof(VIDEOINFOHEADER, AvgTimePerFrame) == 40);
static_assert(offsetof(VIDEOINFOHEADER, bmiHeader) == 48);
static_assert(sizeof(VIDEOINFOHEADER) == 88);

#pragma pack(push, 2)
struct WAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
    WORD cbSize;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18);

// A media type: what a pin offers or a connection carries. The format block is task memory
// owned by whoever holds the record (FreeMediaType releases it).
struct AM_MEDIA_TYPE {
    GUID majortype;
    GUID subtype;
    BOOL bFixedSizeSamples;
    BOOL bTemporalCompression;
    ULONG lSampleSize;
    GUID formattype;
    IUnknown* pUnk;
    ULONG cbFormat;
    BYTE* pbFormat;
};

// Releases the format block (and the unused pUnk) and leaves the record without one.
void FreeMediaType(AM_MEDIA_TYPE& mt);
// Frees the format block and the record itself (task memory).
void DeleteMediaType(AM_MEDIA_TYPE* pmt);
// Deep copy; E_OUTOFMEMORY leaves the target without a format block.
HRESULT CopyMediaType(AM_MEDIA_TYPE* pmtTarget, const AM_MEDIA_TYPE* pmtSource);
// A task-memory copy of the record and its block, or null.
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* pmtSource);
// The bitmap subtype of a header (RGB32 or RGB24 for BI_RGB; GUID_NULL otherwise).
GUID GetBitmapSubtype(const BITMAPINFOHEADER* pHeader);
