// Index records and key-frame scans over an index (or group) file, the index cache of a
// playback stream, the consistency check of a media file against its index, and the search
// for a frame start in damaged data.
#pragma once

#include "record/record_file_ops.h"
#include "record/record_types.h"

inline constexpr DWORD QDX_INDEX_CACHE_SIZE = 512000;

// Record n (from 1) of an index file lies at (n - 1) x 36; a number below 1 reads offset 0.
// Backward: from *pdwRecordNo down to 0, the first key frame (0x1001) of bSubChannel (0 only
// matches 0): 1 with its number and dwOffset. None: *pdwRecordNo becomes 0xFFFFFFFF, 0. A
// failed or short read logs and gives 0 with the number unchanged.
int FindKeyFrameBackward(HANDLE hIndexFile, DWORD* pdwRecordNo, BYTE bSubChannel, DWORD* pdwOffset);
// Forward without an upper bound; the end of the index ends the scan as a short read (0).
int FindKeyFrameForward(HANDLE hIndexFile, DWORD* pdwRecordNo, BYTE bSubChannel, DWORD* pdwOffset);

// Record n of an index whose record 1 lies at dwBase (0 for an index file, 49 for a group
// file): 1 with its media-file number and packet offset; 0 on a failed or short read.
int ReadIndexRecord(HANDLE hFile, DWORD dwBase, DWORD* pdwSegmentNo, DWORD dwRecordNo, DWORD* pdwOffset);
// The same, giving the whole record.
int ReadIndexRecordFull(HANDLE hFile, DWORD dwBase, DWORD dwRecordNo, QDX_INDEX_RECORD* pRec);

// The index cache: the wanted record is the one at the index file's current position. A hit
// needs the whole 36-byte record inside the loaded bytes; a load that does not bring the whole
// record gives 0. Forward loads start at the wanted offset, backward loads end just after it.
// The file position is left after the loaded bytes.
int LoadIndexCache(HANDLE hIndexFile, BYTE* pbCache, DWORD* pdwCacheLen, DWORD* pdwCachePos, DWORD* pdwCacheOffset,
                   DWORD dwChannel, bool bBackward);
// The forms the navigation calls with a playback stream (any record with these fields).
template <class TStream>
int LoadMTBuff(TStream* pStream) {
    return LoadIndexCache(pStream->hIndexFile, pStream->baIndexCache, &pStream->dwIndexCacheLen,
                          &pStream->dwIndexCachePos, &pStream->dwIndexCacheOffset, pStream->dwChannel, false);
}
template <class TStream>
int LoadMTBuffBackward(TStream* pStream) {
    return LoadIndexCache(pStream->hIndexFile, pStream->baIndexCache, &pStream->dwIndexCacheLen,
                          &pStream->dwIndexCachePos, &pStream->dwIndexCacheOffset, pStream->dwChannel, true);
}

// Whether a media file can be played through its index: 1 consistent (index open in
// *phIndexFile, positioned at 0); 0 the last record does not carry dwIndexCount (index left
// open); -1 the media file or its head cannot be read; -2 dwIndexCount 0, no index file, no
// '.' in the file name, or the head's end mark missing. The media file is opened for reading
// only: a read-only recording plays.
int OpenIndexFile(HANDLE* phIndexFile, const char* szMediaPath);

// Offset of the first frame start code in pData[0..nLen), or -1. Family 5: MPEG stream ids
// 0xC0..0xEF; others: 00 00 00 01, 00 00 01 00, 00 00 01 B2, 00 00 01 B6 or FF D8 xx xx. A
// match completed within the first three bytes gives a negative offset.
int FindStartCode(int nFileFamily, const BYTE* pData, int nLen);
