// The group file of a download as the playback-load thread reads it while the download thread
// still appends to it: its head, and the searches over its index records for a place to start
// showing. Record n (from 1) lies at the index base + (n - 1) x 36, the base being 12 + the
// head's text length (49 for every file this system writes).
#pragma once

#include "record/record_types.h"

// Reads the head from position 0: the three counts, then the text, which may be no longer than
// the head's own 37 bytes (a longer one is not a head this system wrote, and nothing is
// allocated for it) and must read "Version=...,Verify=<hex>" with Verify 0xFFFFFFFF. 1 accepted;
// 0 otherwise, logged "???#%d QDXPB PL: LoadGRPHead1() error. ". *pHead keeps what was read.
int LoadGRPHead1(HANDLE hGroupFile, QDX_GRP_HEAD* pHead);

// The file offset of the first index record for a head as LoadGRPHead1 left it: 12 + the text
// length, or the writer's 49 when no length could be read or it is not a head's.
DWORD GroupIndexBase(const QDX_GRP_HEAD& stHead);

// What a search accepts as a place to start showing. MPEG-4 and H.264 need a key frame; a JPEG
// picture stands alone, so every picture record is one (JPEG frames are indexed kind 0, never
// as key frames); in a stream of sound only every record is.
enum class GroupPlaces { kKeyFrames, kEveryPicture, kEveryRecord };
GroupPlaces GroupPlacesOfKind(BYTE bStreamKind);

// Record n: 1 with its media-file number and packet offset; 0 when it cannot be read, or its
// offset (computed in 64 bits) lies beyond what a file position reaches.
int ReadGroupIndexRecord(HANDLE hGroupFile, DWORD dwBase, DWORD dwRecordNo, DWORD* pdwSegmentNo, DWORD* pdwOffset);

// Forward from *pdwIndex up to dwLastIndex; the first place found gives its media-file number,
// packet offset and record number. 1 found; 0 none in that stretch (a start above the last
// index included: nothing is changed, so the caller waits for more to be recorded rather than
// showing a frame again); -1 a record could not be read.
int FindGroupKeyFrameForward(HANDLE hGroupFile, DWORD dwLastIndex, DWORD dwBase, GroupPlaces ePlaces,
                             DWORD* pdwSegmentNo, DWORD* pdwIndex, DWORD* pdwOffset);
// Backward from *pdwIndex down to record 1, likewise. A start of 0 finds nothing (0).
int FindGroupKeyFrameBackward(HANDLE hGroupFile, DWORD dwBase, GroupPlaces ePlaces, DWORD* pdwSegmentNo,
                              DWORD* pdwIndex, DWORD* pdwOffset);
