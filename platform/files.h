// Files and folders of the Windows API the system is written against: CreateFileA, ReadFile and
// WriteFile (at the file position or, with an OVERLAPPED, at its offset), positioning, size,
// truncation, delete, folders and free space. Stands in for the kernel32 file calls; file
// handles live in the platform handle table and are closed with CloseHandle.
//
// Deliberate differences:
// - Overlapped reads and writes complete before the call returns (pread/pwrite). A read at or
//   past the end completes with 0 bytes and TRUE: the readers take 0 bytes as the end of play.
// - Share modes are accepted and ignored; there is no user-space buffering, so a write is
//   visible at once through every other handle on the same file.
// - Paths take '\' or '/'. A drive path "C:\..." lies under the file root (SetFileRoot, else the
//   QDXPB_ROOT environment variable, else the user's own default root, DefaultFileRoot); another
//   drive letter X lies under <root>/X. The default root is made owner-only and refused when it
//   is a link, another user's or open to others (CheckFileRoot): drive paths then map to nothing
//   and every call on them fails.
// - FILE_FLAG_OPEN_REPARSE_POINT opens a link itself rather than what it names: a link as the
//   last component makes the open fail. CREATE_NEW never follows one either.
#pragma once

#include <string>

#include "platform/win_errors.h"
#include "platform/win_types.h"

typedef LARGE_INTEGER* PLARGE_INTEGER;
typedef ULARGE_INTEGER* PULARGE_INTEGER;

struct OVERLAPPED {
    ULONG_PTR Internal;      // status of the last operation (0 done, else a Windows error)
    ULONG_PTR InternalHigh;  // bytes the last operation moved
    DWORD Offset;
    DWORD OffsetHigh;
    HANDLE hEvent;  // optional; reset when an operation starts and set when it completes
};
typedef OVERLAPPED* LPOVERLAPPED;

inline constexpr DWORD GENERIC_READ = 0x80000000u;
inline constexpr DWORD GENERIC_WRITE = 0x40000000u;
inline constexpr DWORD FILE_SHARE_READ = 0x1;
inline constexpr DWORD FILE_SHARE_WRITE = 0x2;
inline constexpr DWORD FILE_SHARE_DELETE = 0x4;
inline constexpr DWORD CREATE_NEW = 1;
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD OPEN_ALWAYS = 4;
inline constexpr DWORD TRUNCATE_EXISTING = 5;
inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
inline constexpr DWORD FILE_FLAG_WRITE_THROUGH = 0x80000000u;
inline constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000u;
inline constexpr DWORD FILE_FLAG_NO_BUFFERING = 0x20000000u;
inline constexpr DWORD FILE_FLAG_RANDOM_ACCESS = 0x10000000u;
inline constexpr DWORD FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000u;
inline constexpr DWORD FILE_FLAG_OPEN_REPARSE_POINT = 0x00200000u;
inline constexpr DWORD FILE_BEGIN = 0;
inline constexpr DWORD FILE_CURRENT = 1;
inline constexpr DWORD FILE_END = 2;
inline constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;
inline constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;

// Opening and closing (CloseHandle). INVALID_HANDLE_VALUE on failure, with the last error set.
// CREATE_ALWAYS and OPEN_ALWAYS on an existing file succeed with ERROR_ALREADY_EXISTS.
HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes,
                   HANDLE hTemplateFile);

// Reading and writing. Without lpOverlapped at the file position, which advances; with it at
// Offset | OffsetHigh << 32, recording the status and count in the OVERLAPPED.
BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped);
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped);
// The count of the operation last completed on lpOverlapped; FALSE with its error when it failed
// or never completes (only injected faults leave one pending).
BOOL GetOverlappedResult(HANDLE hFile, LPOVERLAPPED lpOverlapped, LPDWORD lpNumberOfBytesTransferred, BOOL bWait);
BOOL FlushFileBuffers(HANDLE hFile);

// Position and size.
DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod);
BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer,
                      DWORD dwMoveMethod);
DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh);
BOOL GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize);
// Cuts or extends the file to the current position.
BOOL SetEndOfFile(HANDLE hFile);

// Names and folders.
BOOL DeleteFileA(LPCSTR lpFileName);
BOOL CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);
BOOL RemoveDirectoryA(LPCSTR lpPathName);
DWORD GetFileAttributesA(LPCSTR lpFileName);
// Free space of the volume holding lpDirectoryName (null: the current folder): available to the
// caller (f_bavail), total size, and total free (f_bfree), each in bytes; any may be null.
BOOL GetDiskFreeSpaceExA(LPCSTR lpDirectoryName, PULARGE_INTEGER lpFreeBytesAvailableToCaller,
                         PULARGE_INTEGER lpTotalNumberOfBytes, PULARGE_INTEGER lpTotalNumberOfFreeBytes);

namespace platform {
// The folder drive paths map to; an empty text returns to the environment or default.
void SetFileRoot(const char* szRoot);
std::string GetFileRoot();
// The root used when neither SetFileRoot nor QDXPB_ROOT names one: "$XDG_RUNTIME_DIR/qdxpb"
// when the runtime folder is set, else "$TMPDIR/qdxpb-<uid>" ("/tmp" without TMPDIR).
std::string DefaultFileRoot();
// Empty when the root in use can be used; otherwise why the default root is refused. Makes the
// default root (mode 0700) when it is missing. A root named by SetFileRoot or QDXPB_ROOT is the
// caller's choice and is taken as it is.
std::string CheckFileRoot();
// The same test for any folder: made 0700 when missing; refused as a link, as something other
// than a folder, as another user's, or with any permission for group or others.
std::string CheckPrivateFolder(const std::string& path);
// The local path a Windows path names.
std::string MapPath(const char* szWindowsPath);

// Test hook: the next read on hFile (null: on any file) fails instead of reading.
enum class ReadFault {
    kFail,              // FALSE at once with the given error
    kPendingNeverDone,  // FALSE with ERROR_IO_PENDING; GetOverlappedResult then fails
    kPendingThenDone,   // FALSE with ERROR_IO_PENDING; GetOverlappedResult gives the count
};
void InjectReadFault(HANDLE hFile, ReadFault eKind, DWORD dwError = 30 /* ERROR_READ_FAULT */);
void ClearReadFaults();
// Test hook: the total free bytes GetDiskFreeSpaceExA reports come from pfnSource (given the
// local path of the folder asked about) instead of the volume; null restores the volume's.
using FreeSpaceSource = ULONGLONG (*)(const char* szLocalPath);
void SetFreeSpaceSource(FreeSpaceSource pfnSource);
}  // namespace platform
