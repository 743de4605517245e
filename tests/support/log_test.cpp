/*
 * Drives WriteLog and checks the text that comes out. The WriteLog tests install a capturing sink
 * and compare the lines it receives, some with a counting allocator to see when a block is taken.
 * The LogFile tests leave the default sink in place and read back the file named by
 * QDXPB_LOG_FILE, or standard error. The enable flag, the sink, the allocator and the environment
 * variable outlive a single test, so whatever a test changes is put back before the next one runs.
 */
#include "support/log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {
namespace fs = std::filesystem;

// pUser must be the vector of strings given to SetSink; push_back copies the text, so a line stays
// valid after the routine frees its block.
void Capture(const char* szLine, void* pUser) {
    static_cast<std::vector<std::string>*>(pUser)->push_back(szLine);
}

TEST(WriteLog, FormatsWhenEnabledAndStaysSilentWhenDisabled) {
    std::vector<std::string> lines;
    qdxlog::SetSink(Capture, &lines);
    WriteLog("#%d QDXPB CH%d: Wait hRemoveEvent. \n", 12, 3);
    g_bLogEnable = 0;
    WriteLog("#%d QDXPB CH%d: error. \n", 13, 3);
    g_bLogEnable = 1;
    // The sink is removed before the assertions: a failing ASSERT returns at once and would leave
    // the sink pointing at a destroyed vector.
    qdxlog::SetSink(nullptr, nullptr);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "#12 QDXPB CH3: Wait hRemoveEvent. \n");
}

// The text arrives as an argument, so the cut happens while formatting: 5000 characters become
// 3071, leaving one byte of the block for the terminating null.
TEST(WriteLog, CutsTextsLongerThanTheBlock) {
    std::vector<std::string> lines;
    qdxlog::SetSink(Capture, &lines);
    std::string big(5000, 'x');
    WriteLog("%s", big.c_str());
    qdxlog::SetSink(nullptr, nullptr);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].size(), 3071u);
}

// Counts the line blocks the routine takes and gives back.
struct BlockCounter {
    // Static because the allocator hooks are plain functions with no user pointer; the constructor
    // zeroes the two counts so that tests don't add to each other's.
    static inline int s_nAllocs = 0;
    static inline int s_nFrees = 0;
    static inline size_t s_cbLast = 0;
    static void* Alloc(size_t cb) {
        ++s_nAllocs;
        s_cbLast = cb;
        return std::malloc(cb);
    }
    static void Free(void* p) {
        ++s_nFrees;
        std::free(p);
    }
    BlockCounter() {
        s_nAllocs = s_nFrees = 0;
        qdxlog::SetBlockAllocator(&Alloc, &Free);
    }
    ~BlockCounter() { qdxlog::SetBlockAllocator(nullptr, nullptr); }
};

TEST(WriteLog, TakesOneBlockPerLineAndNoneWhileDisabled) {
    std::vector<std::string> lines;
    qdxlog::SetSink(Capture, &lines);
    BlockCounter counter;

    g_bLogEnable = 0;
    for (int i = 0; i < 5; ++i) {
        WriteLog("???#%d QDXPB CH%d: error. \n", __LINE__, i);
    }
    EXPECT_EQ(BlockCounter::s_nAllocs, 0);
    EXPECT_TRUE(lines.empty());

    // SetLogFlag stores any non-zero byte, not only 1.
    g_bLogEnable = 0x80;
    WriteLog("#%d PL: trace. \n", __LINE__);
    g_bLogEnable = 1;
    WriteLog("#%d PL: trace. \n", __LINE__);
    // Two blocks for the two enabled calls, the one under 0x80 included; the five disabled calls
    // added none.
    EXPECT_EQ(BlockCounter::s_nAllocs, 2);
    EXPECT_EQ(BlockCounter::s_nFrees, 2);
    EXPECT_EQ(BlockCounter::s_cbLast, kLogBlockSize);
    EXPECT_EQ(lines.size(), 2u);
    qdxlog::SetSink(nullptr, nullptr);
}

// The limit is on the format itself: one character over kLogBlockSize gives no block and no line,
// while exactly kLogBlockSize is accepted and loses its last character to the terminating null.
TEST(WriteLog, LeavesAFormatLongerThanTheBlockUnformatted) {
    std::vector<std::string> lines;
    qdxlog::SetSink(Capture, &lines);
    BlockCounter counter;
    const std::string longFormat(kLogBlockSize + 1, 'f');
    WriteLog(longFormat.c_str());
    const std::string fullFormat(kLogBlockSize, 'f');
    WriteLog(fullFormat.c_str());
    qdxlog::SetSink(nullptr, nullptr);
    EXPECT_EQ(BlockCounter::s_nAllocs, 1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].size(), kLogBlockSize - 1);
}

// The format's own newline lies beyond the cut, so the last character kept has to be replaced by
// one; otherwise the next line would run on from this one.
TEST(WriteLog, ACutLineKeepsItsStartAndEndsTheLine) {
    std::vector<std::string> lines;
    qdxlog::SetSink(Capture, &lines);
    const std::string reply(10000, 'r');
    WriteLog("??#%d QDX CH%d: reply %s \n", 321, 7, reply.c_str());
    WriteLog("#%d QDX CH%d: next. \n", 322, 7);
    qdxlog::SetSink(nullptr, nullptr);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].size(), kLogBlockSize - 1);
    EXPECT_EQ(lines[0].rfind("??#321 QDX CH7: reply rrr", 0), 0u);
    EXPECT_EQ(lines[0].back(), '\n');
    EXPECT_EQ(lines[1], "#322 QDX CH7: next. \n");
}

// A value is masked with one star per character up to three, so two characters give two stars, six
// give three and an empty value gives none. Names match in any case, and the mask stops at the
// ampersand or line end. A password followed by a colon, or Basic without the Authorization
// header, is left as it is.
TEST(WriteLog, MasksCredentials) {
    struct Case {
        const char* szIn;
        const char* szOut;
    };
    const Case kCases[] = {
        {"#1 QDX CH1: GET /Login.cgi?Username=admin&Password=s3cret&Lang=en \n",
         "#1 QDX CH1: GET /Login.cgi?Username=admin&Password=***&Lang=en \n"},
        {"#2 QDX: Authorization: Basic YWRtaW46MTIzNA==\r\n\r\n", "#2 QDX: Authorization: Basic ***\r\n\r\n"},
        {"#3 QDX: AUTHORIZATION: BASIC Og==", "#3 QDX: AUTHORIZATION: BASIC ***"},
        {"#4 QDX: password=ab&PASSWORD=abcdef password=", "#4 QDX: password=**&PASSWORD=*** password="},
        {"#5 QDX: Password: none, Basic Og==", "#5 QDX: Password: none, Basic Og=="},
        {"#6 QDX CH2: Wait hRemoveEvent. \n", "#6 QDX CH2: Wait hRemoveEvent. \n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.szIn);
        std::vector<std::string> lines;
        qdxlog::SetSink(Capture, &lines);
        WriteLog("%s", c.szIn);
        qdxlog::SetSink(nullptr, nullptr);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], c.szOut);
    }
}

// The default sink, driven through QDXPB_LOG_FILE.
class LogFile : public testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running side by side out of each other's folder;
        // remove_all then clears anything left under a reused id.
        m_dir = fs::temp_directory_path() / ("qdxpb-log-test-" + std::to_string(::getpid()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        m_path = m_dir / "qdxpb.log";
    }
    void TearDown() override {
        // The variable goes before the reset, so that the default sink can't pick up this test's
        // path again.
        unsetenv("QDXPB_LOG_FILE");
        qdxlog::ResetDefaultSink();
        fs::remove_all(m_dir);
    }
    // The reset must follow setenv: it makes the default sink look at the variable afresh for the
    // next line.
    void UseFile(const fs::path& path) {
        setenv("QDXPB_LOG_FILE", path.c_str(), 1);
        qdxlog::ResetDefaultSink();
    }
    static std::string Read(const fs::path& path) {
        std::ifstream in(path);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    static fs::perms Perms(const fs::path& path) { return fs::status(path).permissions() & fs::perms::mask; }

    fs::path m_dir;
    fs::path m_path;
};

TEST_F(LogFile, CreatesTheFileOwnerOnlyAndAppends) {
    UseFile(m_path);
    WriteLog("#%d QDXPB: first. \n", 1);
    EXPECT_EQ(Perms(m_path), fs::perms::owner_read | fs::perms::owner_write);
    WriteLog("#%d QDXPB: second. \n", 2);
    EXPECT_EQ(Read(m_path), "#1 QDXPB: first. \n#2 QDXPB: second. \n");
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 1);

    // A later run appends to what is there.
    qdxlog::ResetDefaultSink();
    WriteLog("#%d QDXPB: third. \n", 3);
    EXPECT_EQ(Read(m_path), "#1 QDXPB: first. \n#2 QDXPB: second. \n#3 QDXPB: third. \n");
}

TEST_F(LogFile, MakesAnExistingFileOwnerOnly) {
    { std::ofstream(m_path) << "old line\n"; }
    // Starts out readable by group and others, so the owner-only result below can only come from
    // the log routine.
    fs::permissions(m_path,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    UseFile(m_path);
    WriteLog("#%d QDXPB: new. \n", 4);
    EXPECT_EQ(Perms(m_path), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(Read(m_path), "old line\n#4 QDXPB: new. \n");
}

TEST_F(LogFile, FallsBackToStandardErrorWhenTheFileCannotBeOpened) {
    // The parent folder is never created, so opening the file fails.
    UseFile(m_dir / "no-such-folder" / "qdxpb.log");
    testing::internal::CaptureStderr();
    WriteLog("#%d QDXPB: to stderr. \n", 5);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "#5 QDXPB: to stderr. \n");
}

TEST_F(LogFile, WritesToStandardErrorWithoutTheSetting) {
    // Clears a value that may have been inherited from the environment of the test run.
    unsetenv("QDXPB_LOG_FILE");
    qdxlog::ResetDefaultSink();
    testing::internal::CaptureStderr();
    WriteLog("#%d QDXPB: to stderr. \n", 6);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "#6 QDXPB: to stderr. \n");
}
}  // namespace
