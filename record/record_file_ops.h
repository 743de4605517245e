// How the recorded-file code reaches its files. By default these are the platform's file
// calls; tests install in-memory files here to fail or shorten the n-th write and to see the
// offsets the readers ask for. Handles follow the system's rule: 0 means no file.
#pragma once

#include "platform/win_types.h"

#include "platform/files.h"

struct QDX_FILE_OPS {
    // Reads or writes at the file position; FALSE on failure, the byte count through pdwDone.
    BOOL (*pfnRead)(HANDLE hFile, void* pBuffer, DWORD dwLen, DWORD* pdwDone);
    BOOL (*pfnWrite)(HANDLE hFile, const void* pBuffer, DWORD dwLen, DWORD* pdwDone);
    // SetFilePointer with a 32-bit distance: the new position, or INVALID_SET_FILE_POINTER.
    DWORD (*pfnSeek)(HANDLE hFile, LONG lDistance, DWORD dwMethod);
    // An overlapped read at pOverlapped->Offset, its completion waited for.
    // 1 completed (*pdwDone bytes, 0 at or past the end); 0 failed at once (*pdwError holds
    // the error); -1 the wait for completion failed.
    int (*pfnReadOverlapped)(HANDLE hFile, void* pBuffer, DWORD dwLen, OVERLAPPED* pOverlapped, DWORD* pdwDone,
                             DWORD* pdwError);
    // Opens an existing file for reading (bWrite false) or reading and writing, shared for
    // reading and writing; 0 on failure.
    HANDLE (*pfnOpenExisting)(const char* szPath, bool bWrite);
    void (*pfnClose)(HANDLE hFile);
};

const QDX_FILE_OPS& RecordFileOps();
// Tests only: replaces the calls; null restores the platform's.
void SetRecordFileOps(const QDX_FILE_OPS* pOps);

// Helpers over the calls: true only when every byte moved.
bool RecordWriteAll(HANDLE hFile, const void* pBuffer, DWORD dwLen, DWORD* pdwDone = nullptr);
bool RecordSeek(HANDLE hFile, LONG lDistance, DWORD dwMethod);
