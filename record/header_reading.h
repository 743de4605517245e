// Reading a media file's head with its option block, and packet headers, from files: at the
// file position, or overlapped at OVERLAPPED.Offset (each read waited for at once).
#pragma once

#include "record/record_file_ops.h"
#include "record/record_types.h"

// The head, its option block and the end mark at wHeaderLen (0 is read as 80). Option items
// are read when wHeaderLen is above 80 and must lie within it. 1 ok; -1 a read failed or came
// short, or a title above 512 bytes; -2 the end mark is not 0xFFFF or the announced items do
// not fit before wHeaderLen. Fields of absent items are left as the caller set them.
int LoadMainHeader(HANDLE hFile, QDX_MAIN_HEADER* pHead, QDX_MAIN_OPTIONS* pOptions);
// The same with overlapped reads from offset 0; after success pOverlapped->Offset is
// wHeaderLen + 2, where the first packet starts. 0 when the first read fails at once.
int LoadMainHeader_OVP(HANDLE hFile, OVERLAPPED* pOverlapped, QDX_MAIN_HEADER* pHead, QDX_MAIN_OPTIONS* pOptions);

// A packet header at the file position, read with one window of up to 104 bytes. 1 ok, the
// position just after the end mark; 0 a read failure or a rejected header (position
// restored); -1 the header and its end mark do not fit in the bytes left (position restored).
// A short last packet whose header fits is read like any other.
int LoadStreamPacketHeader(HANDLE hFile, QDX_PACKET_INFO* pInfo, DWORD* pdwHeaderLen);
// The same at pOverlapped->Offset: 1 with Offset advanced by header length + 2; 0 a rejected
// header (Offset unchanged); -1 a failed read or too few bytes.
int LoadStreamPacketHeader_OVP(HANDLE hFile, OVERLAPPED* pOverlapped, QDX_PACKET_INFO* pInfo, DWORD* pdwHeaderLen);
