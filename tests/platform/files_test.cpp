#include "platform/files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/kernel.h"

namespace {

class FilesTest : public ::testing::Test {
protected:
    // A fatal assertion here makes the framework skip the test body, so no test runs without its
    // folder.
    void SetUp() override {
        // mkdtemp writes the generated name over the X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/qdx_files_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
        platform::SetFileRoot(m_dir.c_str());
        platform::ClearReadFaults();
    }
    // The root is reset before the folder is removed, so later code in the process does not keep
    // mapping drive paths into a deleted folder.
    void TearDown() override {
        platform::SetFileRoot("");
        platform::ClearReadFaults();
        std::string cmd = "rm -rf '" + m_dir + "'";
        (void)std::system(cmd.c_str());
    }
    // Gives an absolute host path. MapPath leaves a path that starts with a slash as it is, so
    // these names bypass the drive mapping.
    std::string Path(const char* name) const { return m_dir + "/" + name; }
    // Shares both reading and writing, so a test may hold a writer and a reader on one file
    // together. Pass FILE_FLAG_OVERLAPPED to get a handle whose reads and writes take their offset
    // from an OVERLAPPED.
    HANDLE Open(const std::string& p, DWORD access, DWORD disp, DWORD flags = FILE_ATTRIBUTE_NORMAL) {
        return CreateFileA(p.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disp, flags, nullptr);
    }
    // Writes the characters without the terminating zero, at the handle's current position. A
    // failed assertion leaves this helper only; the calling test carries on.
    void Write(HANDLE h, const char* text) {
        DWORD n = 0;
        ASSERT_TRUE(WriteFile(h, text, static_cast<DWORD>(std::strlen(text)), &n, nullptr));
        ASSERT_EQ(n, std::strlen(text));
    }
    std::string m_dir;
};

// The table rows share one six-byte file and depend on their order: CREATE_ALWAYS empties it, so
// it has to come last.
TEST_F(FilesTest, Dispositions) {
    std::string p = Path("a.bin");
    HANDLE h = Open(p, GENERIC_READ, OPEN_EXISTING);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    h = Open(p, GENERIC_WRITE, CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    Write(h, "abcdef");
    CloseHandle(h);

    struct Case {
        DWORD disp;
        bool ok;
        DWORD err;
        DWORD sizeAfter;
    } cases[] = {
        {CREATE_NEW, false, ERROR_FILE_EXISTS, 6},
        {OPEN_EXISTING, true, ERROR_SUCCESS, 6},
        {OPEN_ALWAYS, true, ERROR_ALREADY_EXISTS, 6},
        {CREATE_ALWAYS, true, ERROR_ALREADY_EXISTS, 0},
    };
    for (const auto& c : cases) {
        h = Open(p, GENERIC_READ | GENERIC_WRITE, c.disp);
        // The last error is read before any other call on the handle, because a successful open
        // reports through it too: ERROR_ALREADY_EXISTS tells the caller that OPEN_ALWAYS or
        // CREATE_ALWAYS found an existing file.
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.ok) << c.disp;
        EXPECT_EQ(GetLastError(), c.err) << c.disp;
        if (h != INVALID_HANDLE_VALUE) {
            EXPECT_EQ(GetFileSize(h, nullptr), c.sizeAfter) << c.disp;
            CloseHandle(h);
        }
    }
    // The same disposition on a missing name creates the file and sets the last error to
    // ERROR_SUCCESS, which is how a caller tells the two outcomes apart.
    h = Open(Path("new.bin"), GENERIC_WRITE, OPEN_ALWAYS);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    CloseHandle(h);
    // A missing parent folder is reported as a path error, distinct from the ERROR_FILE_NOT_FOUND
    // that a missing file gives.
    h = Open(Path("missing/x.bin"), GENERIC_WRITE, CREATE_ALWAYS);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

// Follows one file position through reads, seeks and size changes; each expected value builds on
// the position the previous call left.
TEST_F(FilesTest, PositionSizeAndTruncate) {
    HANDLE h = Open(Path("p.bin"), GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
    Write(h, "0123456789");
    EXPECT_EQ(SetFilePointer(h, 2, nullptr, FILE_BEGIN), 2u);
    // Zero filling supplies the terminator that the string comparison needs after a three-byte
    // read.
    char buf[16] = {};
    DWORD n = 0;
    EXPECT_TRUE(ReadFile(h, buf, 3, &n, nullptr));
    EXPECT_EQ(n, 3u);
    EXPECT_STREQ(buf, "234");
    // The read moved the position from 2 to 5, so one step back gives 4.
    EXPECT_EQ(SetFilePointer(h, -1, nullptr, FILE_CURRENT), 4u);
    // Ten bytes less three gives 7. The next seek would land at 7 - 20 = -13, which is refused.
    EXPECT_EQ(SetFilePointer(h, -3, nullptr, FILE_END), 7u);
    EXPECT_EQ(SetFilePointer(h, -20, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
    // A sync read at the end gives TRUE with 0 bytes.
    SetFilePointer(h, 0, nullptr, FILE_END);
    EXPECT_TRUE(ReadFile(h, buf, 4, &n, nullptr));
    EXPECT_EQ(n, 0u);
    LARGE_INTEGER to, now;
    to.QuadPart = 4;
    EXPECT_TRUE(SetFilePointerEx(h, to, &now, FILE_BEGIN));
    EXPECT_EQ(now.QuadPart, 4);
    // The file is cut at the current position, so the seek to 4 above decides the new size.
    EXPECT_TRUE(SetEndOfFile(h));
    LARGE_INTEGER size;
    EXPECT_TRUE(GetFileSizeEx(h, &size));
    EXPECT_EQ(size.QuadPart, 4);
    // Seeking past the end is allowed, and SetEndOfFile then grows the file from 4 to 100 bytes.
    to.QuadPart = 100;
    SetFilePointerEx(h, to, nullptr, FILE_BEGIN);
    EXPECT_TRUE(SetEndOfFile(h));
    EXPECT_EQ(GetFileSize(h, nullptr), 100u);
    EXPECT_TRUE(FlushFileBuffers(h));
    CloseHandle(h);
}

// Reading at or past the end counts as success with zero bytes, so a caller has to look at the
// count to notice the end.
TEST_F(FilesTest, OverlappedReadsAtOffsetAndEndGivesZeroBytes) {
    HANDLE w = Open(Path("o.bin"), GENERIC_WRITE, CREATE_ALWAYS);
    Write(w, "ABCDEFGHIJ");
    CloseHandle(w);
    HANDLE h = Open(Path("o.bin"), GENERIC_READ, OPEN_EXISTING, FILE_FLAG_OVERLAPPED);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The second row asks for 10 bytes at offset 6 of a 10-byte file and gets the 4 that remain.
    struct Case {
        DWORD offset, ask, got;
        const char* text;
    } cases[] = {
        {0, 4, 4, "ABCD"},
        {6, 10, 4, "GHIJ"},
        {10, 4, 0, ""},
        {50, 4, 0, ""},
    };
    for (const auto& c : cases) {
        OVERLAPPED ov{};
        ov.Offset = c.offset;
        char buf[16] = {};
        // A starting value of 99 shows that the call really stored the count, also when that count
        // is zero.
        DWORD n = 99;
        EXPECT_TRUE(ReadFile(h, buf, c.ask, &n, &ov)) << c.offset;
        EXPECT_EQ(n, c.got) << c.offset;
        EXPECT_STREQ(buf, c.text) << c.offset;
        // GetOverlappedResult must report the same count as the read did, for a request that has
        // already finished.
        DWORD m = 99;
        EXPECT_TRUE(GetOverlappedResult(h, &ov, &m, TRUE)) << c.offset;
        EXPECT_EQ(m, c.got) << c.offset;
    }
    CloseHandle(h);
}

// The full offset is OffsetHigh * 2^32 + Offset, here 0x100000010. Four bytes written there end at
// 0x100000014, so the size comes back as low part 0x14 and high part 1.
TEST_F(FilesTest, OverlappedOffsetHighReachesPastFourGigabytes) {
    HANDLE h = Open(Path("big.bin"), GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS, FILE_FLAG_OVERLAPPED);
    OVERLAPPED ov{};
    ov.Offset = 0x10;
    ov.OffsetHigh = 1;
    DWORD n = 0;
    // The skip macro returns from the test, so the handle has to be closed first.
    if (!WriteFile(h, "tail", 4, &n, &ov)) {
        CloseHandle(h);
        GTEST_SKIP() << "file system without sparse files";
    }
    DWORD high = 0;
    EXPECT_EQ(GetFileSize(h, &high), 0x14u);
    EXPECT_EQ(high, 1u);
    char buf[8] = {};
    // The copy carries the same 64-bit offset. Eight bytes are asked for, and the end of the file
    // limits the read to four.
    OVERLAPPED rd = ov;
    EXPECT_TRUE(ReadFile(h, buf, 8, &n, &rd));
    EXPECT_EQ(n, 4u);
    EXPECT_STREQ(buf, "tail");
    CloseHandle(h);
}

TEST_F(FilesTest, OverlappedCompletionSignalsTheEvent) {
    HANDLE h = Open(Path("e.bin"), GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS, FILE_FLAG_OVERLAPPED);
    // Manual-reset and initially unsignalled, so a signal seen below can only come from the write.
    HANDLE ev = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    OVERLAPPED ov{};
    ov.hEvent = ev;
    DWORD n = 0;
    EXPECT_TRUE(WriteFile(h, "xyz", 3, &n, &ov));
    // A zero timeout does not wait: the event must already be set when WriteFile returns.
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0);
    CloseHandle(ev);
    CloseHandle(h);
}

// The reader is opened while the file is still empty, and the writer is neither flushed nor closed
// before the read. Data held back in a buffer of the writing handle would make this fail.
TEST_F(FilesTest, WritesAreVisibleAtOnceThroughAnotherHandle) {
    HANDLE w = Open(Path("s.bin"), GENERIC_WRITE, CREATE_ALWAYS);
    HANDLE r = Open(Path("s.bin"), GENERIC_READ, OPEN_EXISTING, FILE_FLAG_OVERLAPPED);
    Write(w, "live");
    char buf[8] = {};
    OVERLAPPED ov{};
    DWORD n = 0;
    EXPECT_TRUE(ReadFile(r, buf, 8, &n, &ov));
    EXPECT_EQ(n, 4u);
    EXPECT_STREQ(buf, "live");
    CloseHandle(w);
    CloseHandle(r);
}

// Access rights are those asked for at open: CREATE_ALWAYS makes the file even with GENERIC_READ,
// but the handle still cannot write. After the close, each further call on the old value fails.
TEST_F(FilesTest, ClosedHandleAndAccessRights) {
    HANDLE h = Open(Path("c.bin"), GENERIC_READ, CREATE_ALWAYS);
    DWORD n = 0;
    EXPECT_FALSE(WriteFile(h, "x", 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(CloseHandle(h));
    char buf[4];
    EXPECT_FALSE(ReadFile(h, buf, 4, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetFileSize(h, nullptr), INVALID_FILE_SIZE);
}

// Walks through the fault kinds: an outright failure, a request that stays pending for good, and
// one that completes when its result is fetched.
TEST_F(FilesTest, InjectedReadFaults) {
    HANDLE w = Open(Path("f.bin"), GENERIC_WRITE, CREATE_ALWAYS);
    Write(w, "0123456789");
    HANDLE h = Open(Path("f.bin"), GENERIC_READ, OPEN_EXISTING, FILE_FLAG_OVERLAPPED);
    char buf[16] = {};
    DWORD n = 0, m = 0;

    platform::InjectReadFault(h, platform::ReadFault::kFail, ERROR_READ_FAULT);
    OVERLAPPED ov{};
    EXPECT_FALSE(ReadFile(h, buf, 4, &n, &ov));
    EXPECT_EQ(GetLastError(), ERROR_READ_FAULT);

    platform::InjectReadFault(h, platform::ReadFault::kPendingNeverDone);
    // A fresh OVERLAPPED keeps the outcome of the previous request from being taken for this one.
    ov = OVERLAPPED{};
    EXPECT_FALSE(ReadFile(h, buf, 4, &n, &ov));
    EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    // Even with the wait argument TRUE this returns FALSE and does not hang, so code that handles
    // a stuck read can be tested.
    EXPECT_FALSE(GetOverlappedResult(h, &ov, &m, TRUE));

    platform::InjectReadFault(h, platform::ReadFault::kPendingThenDone);
    ov = OVERLAPPED{};
    ov.Offset = 2;
    EXPECT_FALSE(ReadFile(h, buf, 4, &n, &ov));
    EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    // The data is checked only after this call, since the read itself reported ERROR_IO_PENDING.
    // Offset 2 and four bytes give "2345".
    EXPECT_TRUE(GetOverlappedResult(h, &ov, &m, TRUE));
    EXPECT_EQ(m, 4u);
    EXPECT_EQ(std::string(buf, 4), "2345");

    // A fault aimed at one handle leaves the others alone; each fault is taken once.
    platform::InjectReadFault(w, platform::ReadFault::kFail);
    ov = OVERLAPPED{};
    EXPECT_TRUE(ReadFile(h, buf, 4, &n, &ov));
    EXPECT_EQ(n, 4u);
    CloseHandle(w);
    CloseHandle(h);
}

// Drive C is the root itself, another drive becomes a subfolder named by its letter, and
// backslashes turn into slashes. Relative and absolute host paths do not get the root in front,
// and a trailing separator is kept.
TEST_F(FilesTest, PathMapping) {
    struct Case {
        const char* in;
        std::string out;
    } cases[] = {
        {"C:\\tempvideo\\a.dat", m_dir + "/tempvideo/a.dat"},
        {"c:/tempvideo/", m_dir + "/tempvideo/"},
        {"C:", m_dir},
        {"D:\\rec\\x", m_dir + "/D/rec/x"},
        {"rel\\dir\\f", "rel/dir/f"},
        {"/abs/b", "/abs/b"},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::MapPath(c.in), c.out) << c.in;
    // An empty root means "not set": the environment variable is used next, and without it the
    // default root.
    platform::SetFileRoot("");
    ::setenv("QDXPB_ROOT", "/var/tmp/qdx_root_env", 1);
    EXPECT_EQ(platform::GetFileRoot(), "/var/tmp/qdx_root_env");
    ::unsetenv("QDXPB_ROOT");
    EXPECT_EQ(platform::GetFileRoot(), platform::DefaultFileRoot());
    platform::SetFileRoot(m_dir.c_str());
}

// Restores an environment variable when the scope ends.
class ScopedEnv {
public:
    // A null value removes the variable for the scope. The old text is copied before setenv runs,
    // because the pointer from getenv may not survive a change to the environment.
    ScopedEnv(const char* szName, const char* szValue) : m_name(szName) {
        const char* old = std::getenv(szName);
        m_had = old != nullptr;
        if (m_had) m_old = old;
        if (szValue != nullptr)
            ::setenv(szName, szValue, 1);
        else
            ::unsetenv(szName);
    }
    // A variable that was absent is removed again and not set to an empty string, as programs can
    // tell the two apart.
    ~ScopedEnv() {
        if (m_had)
            ::setenv(m_name.c_str(), m_old.c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }

private:
    std::string m_name, m_old;
    bool m_had = false;
};

// Takes the default root through its two possible locations, then puts a wrongly permissioned
// folder, a link and a plain file under its name. Each obstacle is removed before the next is
// made.
TEST_F(FilesTest, TheDefaultRootIsTheUsersOwn) {
    platform::SetFileRoot("");
    ScopedEnv noRoot("QDXPB_ROOT", nullptr);
    {
        // The inner scope restores the variable before it is unset below, so the second half
        // depends on TMPDIR alone. There the folder name also carries the user id, which keeps
        // apart users who share a temporary folder.
        ScopedEnv run("XDG_RUNTIME_DIR", m_dir.c_str());
        EXPECT_EQ(platform::DefaultFileRoot(), m_dir + "/qdxpb");
    }
    ScopedEnv noRun("XDG_RUNTIME_DIR", nullptr);
    ScopedEnv tmp("TMPDIR", m_dir.c_str());
    const std::string root = m_dir + "/qdxpb-" + std::to_string(::getuid());
    EXPECT_EQ(platform::DefaultFileRoot(), root);
    // Made on first use, owner-only, and drive paths then lie under it.
    EXPECT_EQ(platform::CheckFileRoot(), "");
    struct stat st {};
    // lstat does not follow links, so this describes the entry itself.
    ASSERT_EQ(::lstat(root.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(platform::MapPath("C:\\tempvideo\\test3.qdx"), root + "/tempvideo/test3.qdx");

    // Opened to others, it is refused and no drive path maps anywhere.
    ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
    // CheckFileRoot returns an empty string when the root is usable and otherwise a text with the
    // reason.
    EXPECT_NE(platform::CheckFileRoot().find("open to other users (mode 755)"), std::string::npos);
    EXPECT_EQ(platform::MapPath("C:\\tempvideo\\test3.qdx"), "");
    EXPECT_FALSE(CreateDirectoryA("C:\\tempvideo\\", nullptr));
    HANDLE h = Open("C:\\tempvideo\\test3.qdx", GENERIC_WRITE, CREATE_ALWAYS);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    // rmdir succeeds on an empty folder only, so this also proves that the refused calls left
    // nothing inside.
    ASSERT_EQ(::rmdir(root.c_str()), 0);

    // A link planted under the name is refused, and nothing is made where it points.
    const std::string elsewhere = m_dir + "/elsewhere";
    // The link's target is itself an owner-only folder, so the refusal has to come from the link
    // and not from the permissions.
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
    ASSERT_EQ(::symlink(elsewhere.c_str(), root.c_str()), 0);
    EXPECT_NE(platform::CheckFileRoot().find("is a symbolic link"), std::string::npos);
    EXPECT_FALSE(CreateDirectoryA("C:\\tempvideo\\", nullptr));
    EXPECT_NE(::access((elsewhere + "/tempvideo").c_str(), F_OK), 0);
    ASSERT_EQ(::unlink(root.c_str()), 0);

    // A plain file under the name is no folder.
    std::fclose(std::fopen(root.c_str(), "w"));
    EXPECT_NE(platform::CheckFileRoot().find("is not a folder"), std::string::npos);
    ASSERT_EQ(::unlink(root.c_str()), 0);
    platform::SetFileRoot(m_dir.c_str());
}

// The link dangles at first, so any creation through it would show up as the target file
// appearing.
TEST_F(FilesTest, NewFilesAreNeverMadeThroughALink) {
    const std::string target = Path("target.dat");
    ASSERT_EQ(::symlink(target.c_str(), Path("link.dat").c_str()), 0);
    // For CREATE_NEW the link itself counts as an existing name, whether or not its target exists.
    EXPECT_EQ(Open(Path("link.dat"), GENERIC_WRITE, CREATE_NEW), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    EXPECT_EQ(Open(Path("link.dat"), GENERIC_WRITE, OPEN_ALWAYS, FILE_FLAG_OPEN_REPARSE_POINT), INVALID_HANDLE_VALUE);
    EXPECT_NE(::access(target.c_str(), F_OK), 0);
    // Without the flag an open follows it, as on Windows.
    HANDLE h = Open(Path("link.dat"), GENERIC_WRITE, OPEN_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    EXPECT_EQ(::access(target.c_str(), F_OK), 0);
}

TEST_F(FilesTest, FoldersDeleteAndDriveRoot) {
    EXPECT_TRUE(CreateDirectoryA("C:\\tempvideo", nullptr));
    // A trailing backslash names the same folder. Missing parents are not created, as the next
    // call shows.
    EXPECT_FALSE(CreateDirectoryA("C:\\tempvideo\\", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_FALSE(CreateDirectoryA("C:\\no\\such\\dir", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(GetFileAttributesA("C:\\tempvideo"), FILE_ATTRIBUTE_DIRECTORY);
    HANDLE h = Open("C:\\tempvideo\\clip.dat", GENERIC_WRITE, CREATE_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    // Checks by host path that the drive path landed under the fixture's folder.
    EXPECT_EQ(::access(Path("tempvideo/clip.dat").c_str(), F_OK), 0);
    EXPECT_TRUE(DeleteFileA("C:\\tempvideo\\clip.dat"));
    EXPECT_FALSE(DeleteFileA("C:\\tempvideo\\clip.dat"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // DeleteFileA refuses a folder; RemoveDirectoryA succeeding next shows that it was still
    // there.
    EXPECT_FALSE(DeleteFileA("C:\\tempvideo"));
    EXPECT_TRUE(RemoveDirectoryA("C:\\tempvideo"));
}

TEST_F(FilesTest, FreeSpaceMatchesStatvfs) {
    ULARGE_INTEGER avail, total, free;
    ASSERT_TRUE(GetDiskFreeSpaceExA(m_dir.c_str(), &avail, &total, &free));
    struct statvfs sv {};
    ASSERT_EQ(::statvfs(m_dir.c_str(), &sv), 0);
    EXPECT_EQ(total.QuadPart, static_cast<ULONGLONG>(sv.f_blocks) * sv.f_frsize);
    // f_bavail counts the blocks open to ordinary users, in units of f_frsize. Free space also
    // includes reserved blocks, so it may exceed the available figure.
    ULONGLONG ref = static_cast<ULONGLONG>(sv.f_bavail) * sv.f_frsize;
    // The values are unsigned, so the smaller is subtracted from the larger; the other way round
    // would wrap to a huge number.
    ULONGLONG diff = avail.QuadPart > ref ? avail.QuadPart - ref : ref - avail.QuadPart;
    EXPECT_LT(diff, 64ull << 20);  // other writers may move it a little between the two calls
    EXPECT_GE(free.QuadPart, avail.QuadPart);
    EXPECT_FALSE(GetDiskFreeSpaceExA("/no/such/folder/here", &avail, nullptr, nullptr));
}

}  // namespace
