// Files on POSIX descriptors, entered in the platform handle table.
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/handle_table.h"
#include "platform/kernel.h"

namespace {

// Owns one open descriptor and records the access it was opened for. The destructor closes it, so
// the descriptor lives until the last shared_ptr to the object is gone, even while a transfer
// still holds one.
class FileObject : public platform::KernelObject {
public:
    FileObject(int fd, bool bRead, bool bWrite, bool bOverlapped)
        : m_fd(fd), m_bRead(bRead), m_bWrite(bWrite), m_bOverlapped(bOverlapped) {}
    ~FileObject() override { ::close(m_fd); }
    int Fd() const { return m_fd; }
    bool CanRead() const { return m_bRead; }
    bool CanWrite() const { return m_bWrite; }
    bool Overlapped() const { return m_bOverlapped; }

private:
    int m_fd;
    // The access asked for, which can be narrower than the descriptor's own: CREATE_ALWAYS without
    // GENERIC_WRITE opens O_RDWR, yet m_bWrite stays false and WriteFile is refused.
    bool m_bRead, m_bWrite, m_bOverlapped;
};

std::shared_ptr<FileObject> LookupFile(HANDLE h) {
    auto p = platform::LookupHandleAs<FileObject>(h);
    if (!p) SetLastError(ERROR_INVALID_HANDLE);
    return p;
}

// Call it straight after the failed system call, before anything else can overwrite errno.
BOOL FailErrno() {
    SetLastError(platform::WinErrorFromErrno(errno));
    return FALSE;
}

BOOL Fail(DWORD dwError) {
    SetLastError(dwError);
    return FALSE;
}

// Guards g_root and g_faults. It is not recursive, so a function that locks it must not be called
// with it held.
std::mutex g_mutex;
std::string g_root;  // set by SetFileRoot; empty: environment or default

struct Fault {
    HANDLE hFile;
    platform::ReadFault eKind;
    // Used by kFail alone; the pending kinds report ERROR_IO_PENDING.
    DWORD dwError;
};
std::vector<Fault> g_faults;
// Read without g_mutex, so the source runs with no lock held.
std::atomic<platform::FreeSpaceSource> g_pfnFreeSpace{nullptr};

// Removes the oldest queued fault that fits h, so one fault spoils one read. With a fault queued
// for file A and then one for any file, a read on B takes the second and leaves the first.
bool TakeFault(HANDLE h, Fault* pOut) {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (size_t i = 0; i < g_faults.size(); ++i) {
        if (g_faults[i].hFile == nullptr || g_faults[i].hFile == h) {
            *pOut = g_faults[i];
            g_faults.erase(g_faults.begin() + static_cast<long>(i));
            return true;
        }
    }
    return false;
}

// Reads up to n bytes at off (or at the position when off < 0); stops early only at the end.
long long ReadAll(int fd, void* buf, size_t n, long long off) {
    // A short read is not yet the end. With 100 bytes asked and 60 left, one call may give 60 and
    // the next 0, and the result is 60. An error part-way gives -1 and drops the count so far.
    size_t done = 0;
    while (done < n) {
        ssize_t r = off >= 0 ? ::pread(fd, static_cast<char*>(buf) + done, n - done, static_cast<off_t>(off + done))
                             : ::read(fd, static_cast<char*>(buf) + done, n - done);
        if (r < 0) {
            // A signal interrupted the call before any byte moved; retrying keeps it from looking
            // like a failed read.
            if (errno == EINTR) continue;
            return -1;
        }
        if (r == 0) break;
        done += static_cast<size_t>(r);
    }
    return static_cast<long long>(done);
}

// Repeats short writes until n bytes are out. A negative off writes at the file position and
// advances it; pwrite leaves it alone. After an error the result is -1, though earlier pieces may
// already be in the file.
long long WriteAll(int fd, const void* buf, size_t n, long long off) {
    size_t done = 0;
    while (done < n) {
        ssize_t r = off >= 0
                        ? ::pwrite(fd, static_cast<const char*>(buf) + done, n - done, static_cast<off_t>(off + done))
                        : ::write(fd, static_cast<const char*>(buf) + done, n - done);
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        done += static_cast<size_t>(r);
    }
    return static_cast<long long>(done);
}

// Widened before the shift, since shifting a 32-bit value by 32 is undefined. OffsetHigh 1 with
// Offset 16 gives 4294967312.
long long OverlappedOffset(const OVERLAPPED* ov) {
    return static_cast<long long>((static_cast<uint64_t>(ov->OffsetHigh) << 32) | ov->Offset);
}

// Puts the OVERLAPPED in the pending state before the outcome is known; ReadFile leaves it like
// this for kPendingNeverDone.
void StartOverlapped(OVERLAPPED* ov) {
    ov->Internal = ERROR_IO_PENDING;
    ov->InternalHigh = 0;
    if (ov->hEvent) ResetEvent(ov->hEvent);
}

// Status and count are stored before the event is set, so a thread woken by it finds both filled
// in.
void CompleteOverlapped(OVERLAPPED* ov, DWORD dwStatus, DWORD dwCount) {
    ov->Internal = dwStatus;
    ov->InternalHigh = dwCount;
    if (ov->hEvent) SetEvent(ov->hEvent);
}

// Makes the folders along path, parents first: "/a/b" makes "/a", then "/a/b". The loop runs one
// step past the last character so that the final component is made too.
bool MakeDirs(const std::string& path) {
    std::string cur;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            // cur is still empty at a leading slash, and a name that already exists counts as
            // success.
            if (!cur.empty() && ::mkdir(cur.c_str(), 0700) != 0 && errno != EEXIST) return false;
        }
        if (i < path.size()) cur += path[i];
    }
    return true;
}

// The checks ReadFile and WriteFile share; nullptr (last error set) when the call cannot go on.
std::shared_ptr<FileObject> BeginTransfer(HANDLE hFile, bool bWrite, const void* lpBuffer, DWORD nBytes,
                                          LPDWORD lpDone) {
    // Cleared before the checks, so a refused call reports 0 bytes.
    if (lpDone) *lpDone = 0;
    auto f = LookupFile(hFile);
    if (!f) return nullptr;
    if (!(bWrite ? f->CanWrite() : f->CanRead())) {
        Fail(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    // A null buffer is accepted when no bytes are asked for.
    if (!lpBuffer && nBytes) {
        Fail(ERROR_NOACCESS);
        return nullptr;
    }
    return f;
}

// Completes a transfer of n bytes at off (-1: the file pointer); FALSE (last error set) when it failed.
BOOL SettleTransfer(const FileObject& f, LPOVERLAPPED lpOverlapped, long long off, long long n) {
    if (n < 0) {
        // errno still comes from ReadAll or WriteAll here, so no other system call may be put
        // between them and this function.
        DWORD e = platform::WinErrorFromErrno(errno);
        if (lpOverlapped) CompleteOverlapped(lpOverlapped, e, 0);
        return Fail(e);
    }
    // pread and pwrite do not move the file pointer, but on a handle opened without
    // FILE_FLAG_OVERLAPPED it must follow the transfer: 10 bytes at offset 100 leave it at 110.
    if (lpOverlapped && !f.Overlapped()) ::lseek(f.Fd(), static_cast<off_t>(off + n), SEEK_SET);
    if (lpOverlapped) CompleteOverlapped(lpOverlapped, ERROR_SUCCESS, static_cast<DWORD>(n));
    return TRUE;
}

}  // namespace

namespace platform {

void SetFileRoot(const char* szRoot) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_root = szRoot ? szRoot : "";
}

std::string GetFileRoot() {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (!g_root.empty()) return g_root;
    }
    const char* env = std::getenv("QDXPB_ROOT");
    // A variable that is set but empty counts as unset.
    if (env && *env) return env;
    return DefaultFileRoot();
}

std::string DefaultFileRoot() {
    // One folder per user: inside the user's runtime folder when the session has one, else
    // named by the user id in the temporary folder.
    const char* run = std::getenv("XDG_RUNTIME_DIR");
    // A relative value is ignored, as the root would otherwise change with the current folder.
    if (run && run[0] == '/') return std::string(run) + "/qdxpb";
    const char* tmp = std::getenv("TMPDIR");
    std::string base = (tmp && tmp[0] == '/') ? tmp : "/tmp";
    return base + "/qdxpb-" + std::to_string(static_cast<unsigned long>(::getuid()));
}

// Chooses the root in the same order as GetFileRoot. The two must stay in step, because MapPath
// takes the path from one and the verdict on it from the other.
std::string CheckFileRoot() {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (!g_root.empty()) return std::string();
    }
    const char* env = std::getenv("QDXPB_ROOT");
    if (env && *env) return std::string();
    return CheckPrivateFolder(DefaultFileRoot());
}

std::string CheckPrivateFolder(const std::string& path) {
    // Another local user may have made the name first, or left a link there: files written
    // (and deleted) under it would then be where that user chose.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return "cannot create " + path + ": " + std::strerror(errno);
    struct stat st {};
    // lstat examines the name itself; stat would follow a link, and the link test below could not
    // succeed.
    if (::lstat(path.c_str(), &st) != 0) return "cannot examine " + path + ": " + std::strerror(errno);
    if (S_ISLNK(st.st_mode)) return path + " is a symbolic link";
    if (!S_ISDIR(st.st_mode)) return path + " is not a folder";
    if (st.st_uid != ::getuid()) return path + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    // Any group or other bit is enough to refuse: 0755 leaves 055, while 0700 leaves 0.
    if ((st.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(st.st_mode & 0777));
        return path + " is open to other users (mode " + mode + ")";
    }
    return std::string();
}

// Turns "C:\x" into "<root>/x" and "d:\x" into "<root>/D/x"; a path without a drive only has its
// backslashes turned. An empty result stands for null input or a refused root, and system calls
// reject it with ENOENT, so most callers need no test of their own.
std::string MapPath(const char* szWindowsPath) {
    if (!szWindowsPath) return std::string();
    std::string p = szWindowsPath;
    for (char& c : p)
        if (c == '\\') c = '/';
    bool drive = p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
    if (!drive) return p;
    std::string root = GetFileRoot();
    // A refused default root maps to nothing, so nothing is created or deleted under it.
    if (!CheckFileRoot().empty()) return std::string();
    // Clearing bit 0x20 makes an ASCII letter upper case, 'd' (0x64) becoming 'D' (0x44), so both
    // spellings share one folder.
    char letter = static_cast<char>(p[0] & ~0x20);
    if (letter != 'C') {
        root.push_back('/');
        root.push_back(letter);
    }
    // The drive exists on Windows; make its stand-in folder on first use (owner-only).
    MakeDirs(root);
    // "C:x" has no separator after the colon; without this slash the name would run into the
    // root's last component.
    if (p.size() > 2 && p[2] != '/') root.push_back('/');
    root.append(p, 2, std::string::npos);
    return root;
}

void InjectReadFault(HANDLE hFile, ReadFault eKind, DWORD dwError) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_faults.push_back(Fault{hFile, eKind, dwError});
}

void SetFreeSpaceSource(FreeSpaceSource pfnSource) {
    g_pfnFreeSpace = pfnSource;
}

void ClearReadFaults() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_faults.clear();
}

}  // namespace platform

// Translates the Windows access, disposition and flags to open() flags, then wraps the descriptor
// in a FileObject and enters it in the handle table. The unnamed parameters have no effect.
HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD, LPSECURITY_ATTRIBUTES, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE) {
    if (!lpFileName || !*lpFileName) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    bool bRead = (dwDesiredAccess & GENERIC_READ) != 0;
    bool bWrite = (dwDesiredAccess & GENERIC_WRITE) != 0;
    int flags = O_CLOEXEC;
    flags |= (bRead && bWrite) ? O_RDWR : bWrite ? O_WRONLY : O_RDONLY;
    std::string path = platform::MapPath(lpFileName);
    struct stat st {};
    // Noted before the open, which may create the file; the last error set at the end depends on
    // it.
    bool bExisted = ::stat(path.c_str(), &st) == 0;
    // A read-only open() of a folder would succeed, so folders are turned away here.
    if (bExisted && S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    if (dwFlagsAndAttributes & FILE_FLAG_OPEN_REPARSE_POINT) flags |= O_NOFOLLOW;
    switch (dwCreationDisposition) {
        // O_EXCL makes the existence test and the creation one step, so two callers cannot both
        // create the file.
        case CREATE_NEW: flags |= O_CREAT | O_EXCL | O_NOFOLLOW; break;
        case CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
        case OPEN_EXISTING: break;
        case OPEN_ALWAYS: flags |= O_CREAT; break;
        case TRUNCATE_EXISTING:
            // Unlike CREATE_ALWAYS, this disposition insists on GENERIC_WRITE.
            if (!bWrite) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return INVALID_HANDLE_VALUE;
            }
            flags |= O_TRUNC;
            break;
        default: SetLastError(ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE;
    }
    // Truncating needs a writable descriptor, so the access mode is widened to O_RDWR. bWrite is
    // left false, which keeps WriteFile and SetEndOfFile refused.
    if ((flags & O_TRUNC) && !bWrite) flags = (flags & ~(O_RDONLY | O_WRONLY)) | O_RDWR;
    int fd;
    do {
        fd = ::open(path.c_str(), flags, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        DWORD e = platform::WinErrorFromErrno(errno);
        // EEXIST arises from CREATE_NEW, whose callers get ERROR_FILE_EXISTS in place of the
        // general mapping.
        if (errno == EEXIST) e = ERROR_FILE_EXISTS;
        if (errno == ENOENT && (flags & O_CREAT)) e = ERROR_PATH_NOT_FOUND;  // the folder is missing
        SetLastError(e);
        return INVALID_HANDLE_VALUE;
    }
    auto obj = std::make_shared<FileObject>(fd, bRead, bWrite, (dwFlagsAndAttributes & FILE_FLAG_OVERLAPPED) != 0);
    HANDLE h = platform::AddHandle(obj);
    if (!h) return INVALID_HANDLE_VALUE;
    // On success the last error still carries news: OPEN_ALWAYS on an existing file gives
    // ERROR_ALREADY_EXISTS, on a new one ERROR_SUCCESS.
    bool bReported = bExisted && (dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == OPEN_ALWAYS);
    SetLastError(bReported ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

// Checks the call, marks the OVERLAPPED pending, applies a queued fault if there is one, then
// reads and settles the result. A call refused by BeginTransfer uses up no fault and leaves the
// OVERLAPPED untouched.
BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped) {
    auto f = BeginTransfer(hFile, false, lpBuffer, nNumberOfBytesToRead, lpNumberOfBytesRead);
    if (!f) return FALSE;
    if (lpOverlapped) StartOverlapped(lpOverlapped);
    Fault fault{};
    bool bFault = TakeFault(hFile, &fault);
    // The file is not read, so the buffer and the file position stay as they were.
    if (bFault && fault.eKind == platform::ReadFault::kFail) {
        if (lpOverlapped) CompleteOverlapped(lpOverlapped, fault.dwError, 0);
        return Fail(fault.dwError);
    }
    if (bFault && fault.eKind == platform::ReadFault::kPendingNeverDone) {
        // Stays pending: the OVERLAPPED keeps ERROR_IO_PENDING and its event stays reset.
        return Fail(ERROR_IO_PENDING);
    }
    long long off = lpOverlapped ? OverlappedOffset(lpOverlapped) : -1;
    long long n = ReadAll(f->Fd(), lpBuffer, nNumberOfBytesToRead, off);
    if (!SettleTransfer(*f, lpOverlapped, off, n)) return FALSE;
    // The data is already in the buffer and the OVERLAPPED is complete; only the return value says
    // pending, and lpNumberOfBytesRead stays 0.
    if (bFault) return Fail(ERROR_IO_PENDING);  // kPendingThenDone: the count comes from GetOverlappedResult
    if (lpNumberOfBytesRead) *lpNumberOfBytesRead = static_cast<DWORD>(n);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// Follows the same path as ReadFile but without faults, which apply to reads alone.
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped) {
    auto f = BeginTransfer(hFile, true, lpBuffer, nNumberOfBytesToWrite, lpNumberOfBytesWritten);
    if (!f) return FALSE;
    if (lpOverlapped) StartOverlapped(lpOverlapped);
    long long off = lpOverlapped ? OverlappedOffset(lpOverlapped) : -1;
    long long n = WriteAll(f->Fd(), lpBuffer, nNumberOfBytesToWrite, off);
    if (!SettleTransfer(*f, lpOverlapped, off, n)) return FALSE;
    if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = static_cast<DWORD>(n);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// Reads the outcome from the OVERLAPPED itself; hFile is only checked for validity. bWait never
// blocks, it just selects the error given for a pending operation.
BOOL GetOverlappedResult(HANDLE hFile, LPOVERLAPPED lpOverlapped, LPDWORD lpNumberOfBytesTransferred, BOOL bWait) {
    if (lpNumberOfBytesTransferred) *lpNumberOfBytesTransferred = 0;
    if (!lpOverlapped) return Fail(ERROR_INVALID_PARAMETER);
    if (!LookupFile(hFile)) return FALSE;
    DWORD status = static_cast<DWORD>(lpOverlapped->Internal);
    if (status == ERROR_IO_PENDING) {
        // Only an injected fault leaves an operation pending, and it never completes.
        return Fail(bWait ? ERROR_OPERATION_ABORTED : ERROR_IO_INCOMPLETE);
    }
    if (lpNumberOfBytesTransferred) *lpNumberOfBytesTransferred = static_cast<DWORD>(lpOverlapped->InternalHigh);
    if (status != ERROR_SUCCESS) return Fail(status);
    return TRUE;
}

BOOL FlushFileBuffers(HANDLE hFile) {
    auto f = LookupFile(hFile);
    if (!f) return FALSE;
    return ::fsync(f->Fd()) == 0 ? TRUE : FailErrno();
}

// Works out an absolute target from the chosen base and seeks there. In a 100-byte file, FILE_END
// with -20 gives 80. A target past the end is allowed and does not change the size.
BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer,
                      DWORD dwMoveMethod) {
    auto f = LookupFile(hFile);
    if (!f) return FALSE;
    long long base = 0;
    if (dwMoveMethod == FILE_CURRENT) {
        base = ::lseek(f->Fd(), 0, SEEK_CUR);
    } else if (dwMoveMethod == FILE_END) {
        base = ::lseek(f->Fd(), 0, SEEK_END);
    } else if (dwMoveMethod != FILE_BEGIN) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if (base < 0) return FailErrno();
    long long target = base + liDistanceToMove.QuadPart;
    if (target < 0) return Fail(ERROR_NEGATIVE_SEEK);
    if (::lseek(f->Fd(), static_cast<off_t>(target), SEEK_SET) < 0) return FailErrno();
    if (lpNewFilePointer) lpNewFilePointer->QuadPart = target;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod) {
    LARGE_INTEGER d;
    // With a high part the two halves form one 64-bit distance, and the low half is taken as
    // unsigned so its sign bit cannot spill into the high half: high 1, low 0 is 4294967296.
    // Without one, the low part is signed, so -1 moves back a byte.
    if (lpDistanceToMoveHigh)
        d.QuadPart = static_cast<LONGLONG>((static_cast<uint64_t>(static_cast<uint32_t>(*lpDistanceToMoveHigh)) << 32) |
                                           static_cast<uint32_t>(lDistanceToMove));
    else
        d.QuadPart = lDistanceToMove;
    LARGE_INTEGER now;
    if (!SetFilePointerEx(hFile, d, &now, dwMoveMethod)) return INVALID_SET_FILE_POINTER;
    if (lpDistanceToMoveHigh) *lpDistanceToMoveHigh = now.u.HighPart;
    // A valid low part can equal INVALID_SET_FILE_POINTER; the ERROR_SUCCESS left by
    // SetFilePointerEx tells that case from a failure.
    return now.u.LowPart;
}

BOOL GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize) {
    auto f = LookupFile(hFile);
    if (!f) return FALSE;
    if (!lpFileSize) return Fail(ERROR_INVALID_PARAMETER);
    struct stat st {};
    if (::fstat(f->Fd(), &st) != 0) return FailErrno();
    lpFileSize->QuadPart = st.st_size;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
    LARGE_INTEGER size;
    // As with SetFilePointer, a size whose low half equals INVALID_FILE_SIZE is told from failure
    // by the last error.
    if (!GetFileSizeEx(hFile, &size)) return INVALID_FILE_SIZE;
    if (lpFileSizeHigh) *lpFileSizeHigh = static_cast<DWORD>(size.u.HighPart);
    return size.u.LowPart;
}

BOOL SetEndOfFile(HANDLE hFile) {
    auto f = LookupFile(hFile);
    if (!f) return FALSE;
    if (!f->CanWrite()) return Fail(ERROR_ACCESS_DENIED);
    off_t pos = ::lseek(f->Fd(), 0, SEEK_CUR);
    // The position itself does not move. At position 100 a 40-byte file grows to 100 bytes, the
    // new part reading as zeros.
    if (pos < 0 || ::ftruncate(f->Fd(), pos) != 0) return FailErrno();
    return TRUE;
}

BOOL DeleteFileA(LPCSTR lpFileName) {
    if (!lpFileName) return Fail(ERROR_INVALID_PARAMETER);
    std::string path = platform::MapPath(lpFileName);
    struct stat st {};
    // stat follows links, so a link to a folder is refused as well. When stat fails, unlink below
    // supplies the error.
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
    return ::unlink(path.c_str()) == 0 ? TRUE : FailErrno();
}

BOOL CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES) {
    if (!lpPathName) return Fail(ERROR_INVALID_PARAMETER);
    std::string path = platform::MapPath(lpPathName);
    if (::mkdir(path.c_str(), 0755) == 0) return TRUE;
    // The new folder's own name cannot be what is missing, so ENOENT points to its parent.
    if (errno == ENOENT) return Fail(ERROR_PATH_NOT_FOUND);
    return FailErrno();
}

BOOL RemoveDirectoryA(LPCSTR lpPathName) {
    if (!lpPathName) return Fail(ERROR_INVALID_PARAMETER);
    return ::rmdir(platform::MapPath(lpPathName).c_str()) == 0 ? TRUE : FailErrno();
}

DWORD GetFileAttributesA(LPCSTR lpFileName) {
    if (!lpFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_FILE_ATTRIBUTES;
    }
    struct stat st {};
    if (::stat(platform::MapPath(lpFileName).c_str(), &st) != 0) {
        FailErrno();
        return INVALID_FILE_ATTRIBUTES;
    }
    if (S_ISDIR(st.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
    // Only the owner's write bit counts: mode 0644 gives ARCHIVE, 0444 gives READONLY.
    return (st.st_mode & S_IWUSR) ? FILE_ATTRIBUTE_ARCHIVE : FILE_ATTRIBUTE_READONLY;
}

BOOL GetDiskFreeSpaceExA(LPCSTR lpDirectoryName, PULARGE_INTEGER lpFreeBytesAvailableToCaller,
                         PULARGE_INTEGER lpTotalNumberOfBytes, PULARGE_INTEGER lpTotalNumberOfFreeBytes) {
    const bool bNamed = lpDirectoryName && *lpDirectoryName;
    std::string path = bNamed ? platform::MapPath(lpDirectoryName) : std::string();
    // Without this test the empty path would be taken below as the current folder, and the wrong
    // volume would be reported.
    if (bNamed && path.empty()) return Fail(ERROR_PATH_NOT_FOUND);  // under a refused root
    struct statvfs sv {};
    if (::statvfs(path.empty() ? "." : path.c_str(), &sv) != 0) return FailErrno();
    // Block counts are in units of f_frsize: 1000 free blocks of 4096 bytes are 4096000 bytes. The
    // cast makes the product 64-bit.
    ULONGLONG qwFree = static_cast<ULONGLONG>(sv.f_bfree) * sv.f_frsize;
    // The source replaces the total free figure alone; the bytes available to the caller and the
    // total size still come from the volume, so statvfs must succeed even with a source set.
    if (platform::FreeSpaceSource pfnSource = g_pfnFreeSpace.load())
        qwFree = pfnSource(path.empty() ? "." : path.c_str());
    if (lpFreeBytesAvailableToCaller)
        lpFreeBytesAvailableToCaller->QuadPart = static_cast<ULONGLONG>(sv.f_bavail) * sv.f_frsize;
    if (lpTotalNumberOfBytes) lpTotalNumberOfBytes->QuadPart = static_cast<ULONGLONG>(sv.f_blocks) * sv.f_frsize;
    if (lpTotalNumberOfFreeBytes) lpTotalNumberOfFreeBytes->QuadPart = qwFree;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
