// The record writer: appends a download's completed frames to the media, index and group
// files, finishes a media file and moves on to the next one. It takes a frame record
// (record_frame.h) that a reader fills from its channel record; its state lives in the
// channel record; the files belong to the download session (handle 0 = no such file). Every write is
// checked: a failed or short write makes the operation return 0, so a download never reports
// success over a corrupt file.
#pragma once

#include "record/record_file_ops.h"
#include "record/record_frame.h"

// The computer's local time for stCreateTime (day of week filled, milliseconds 0).
using RecordClock = void (*)(SYSTEMTIME* pst);
// Tests only: a fixed clock makes the head's bytes repeatable; null restores local time.
void SetRecordClock(RecordClock pfnClock);

// One completed frame (video when bFrameStream is 1, else audio). The first frame of a media
// file writes its head. A frame offered while bRecording is 0 (after NextRecordFile, until the
// reader finds the next key frame) is not written, so every media file starts with a key
// frame; the result is then 1. 0: no media file handle, or a write failed.
// 0 also without a frame record or its state.
int Record(const char* szMediaName, HANDLE hMediaFile, HANDLE hIndexFile, HANDLE hGroupFile,
           const QDX_RECORD_FRAME* pFrame);
// Finishes the current media file: last stamp, index count and the final wrap value into its
// head, and the group head's counts when a group handle is given. 0: no media file handle or a
// failed write.
int EndRecord(HANDLE hMediaFile, HANDLE hGroupFile, const QDX_RECORD_FRAME* pFrame);
// Resets the per-file state for the next media file and brings the group head up to date,
// keeping the group file's position. 1; 0 when the group head could not be written.
int NextRecordFile(HANDLE hGroupFile, QDX_RECORD_STATE* pState);

// Writes *pInfo as a packet header with its end mark at the file position (wCheckSum is
// recomputed); *pdwWritten gets the bytes written. 1; 0 a write failed.
int WriteStreamPacketHeader(HANDLE hFile, QDX_PACKET_INFO* pInfo, DWORD* pdwWritten);
// A filler packet of dwTotal bytes (at least 16). 1; 0 when a write failed or dwTotal < 16.
int WriteFillerPacket(HANDLE hFile, DWORD dwTotal);

// The index kind of a frame by its codec byte and the reader's frame type. MPEG-4 (codec 1
// and 4): 1 key frame, 2 and 3 (B-VOP) other frames; H.264: 1 and 3 key frames, 2 other.
DWORD IndexKindOfFrame(BYTE bCodec, BYTE bFrameType);
