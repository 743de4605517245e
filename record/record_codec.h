// Bytes of the media-file head, its option block, index records and the group-file head,
// field by field and little-endian, over caller-given byte spans.
#pragma once

#include "record/record_types.h"

// --- Media-file head ---
void PutMainHeader(const QDX_MAIN_HEADER& stHead, BYTE abOut[QDX_MAIN_HEADER_SIZE]);
void GetMainHeader(const BYTE abIn[QDX_MAIN_HEADER_SIZE], QDX_MAIN_HEADER* pHead);

// --- Option block (the items dwOptionFlags announces, bits 0 to 4 in order) ---
// Bytes the known items take; the title item counts 2 + wTitleLen. Bits 5 to 31 add nothing.
DWORD OptionBlockSize(DWORD dwOptionFlags, WORD wTitleLen);
// Decodes the announced items from pData[0..dwLen). Fields of absent items are left alone.
// 1 ok (*pdwUsed = bytes decoded); 0 the items run past dwLen; -1 a title above 512 bytes.
int ParseOptionBlock(const BYTE* pData, DWORD dwLen, DWORD dwOptionFlags, QDX_MAIN_OPTIONS* pOptions, DWORD* pdwUsed);
// Encodes the announced items; the wrap item's second word is written 0 as the writer does.
// Returns the bytes written, 0 when they do not fit in dwCap or the title is too long.
DWORD BuildOptionBlock(DWORD dwOptionFlags, const QDX_MAIN_OPTIONS& stOptions, DWORD dwDurationMs, BYTE* pOut,
                       DWORD dwCap);

// --- Index record and group-file head ---
void PutIndexRecord(const QDX_INDEX_RECORD& stRec, BYTE abOut[QDX_INDEX_RECORD_SIZE]);
void GetIndexRecord(const BYTE abIn[QDX_INDEX_RECORD_SIZE], QDX_INDEX_RECORD* pRec);
void PutGroupHead(const QDX_GRP_HEAD& stHead, BYTE abOut[QDX_GRP_HEAD_SIZE]);
void GetGroupHead(const BYTE abIn[QDX_GRP_HEAD_SIZE], QDX_GRP_HEAD* pHead);
QDX_GRP_HEAD MakeGroupHead(DWORD dwTotalFrames, DWORD dwSegmentCount);
// The head is accepted when its text's Verify value reads as 0xFFFFFFFF; dwVersionLen bounds
// the text (never beyond its 37 bytes).
bool GroupHeadIsValid(const QDX_GRP_HEAD& stHead);

// dwDurationMs as days, hours, minutes, seconds and ms (year, month, day of week 0).
SYSTEMTIME DurationToSystemTime(DWORD dwDurationMs);
