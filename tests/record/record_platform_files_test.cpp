// The recorded-file readers over the platform's real files: overlapped reads at and past the
// end of a file, and reads that fail at once, stay pending or complete late.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/files.h"
#include "platform/kernel.h"
#include "record/header_reading.h"
#include "tests/record/layout_bytes.h"

namespace {

// The fixture writes a real file holding one head and one short packet, then opens it for
// overlapped reading. An overlapped handle keeps no usable file position, so the readers under
// test must go by the Offset in the OVERLAPPED they are given.
class PlatformFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The test name in the path keeps tests of this fixture that run at the same time from
        // overwriting each other's file.
        m_strPath = std::string(QDX_BINARY_DIR) + "/tests/record/platform_files_" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".qdx";
        // 80 head bytes, 8 bytes of options and the 2-byte end mark put the first packet at 90.
        // With 34 header bytes and 20 payload bytes after it, the file is 144 bytes long.
        Bytes b = MainHead(88, 1, 2).u32(0xFFFFFFFF).u32(0).u16(0xFFFF);
        b.raw(VideoPacket(1, std::vector<BYTE>(20, 0x42)).v);  // a last packet well under 104 bytes
        // The temporary stream is destroyed at the end of this statement, so the bytes are flushed
        // and the file is closed before CreateFileA opens it.
        std::ofstream(m_strPath, std::ios::binary).write(reinterpret_cast<const char*>(b.v.data()), b.v.size());
        m_dwSize = static_cast<DWORD>(b.v.size());
        m_h = CreateFileA(m_strPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OVERLAPPED, nullptr);
        ASSERT_NE(m_h, INVALID_HANDLE_VALUE);
    }
    void TearDown() override {
        platform::ClearReadFaults();
        CloseHandle(m_h);
        // The handle was opened without FILE_SHARE_DELETE, so Windows refuses to remove the file
        // until CloseHandle has run.
        std::filesystem::remove(m_strPath);
    }
    std::string m_strPath;
    DWORD m_dwSize = 0;
    HANDLE m_h = nullptr;
};

// Offset walks 0, 90, 124, 144. A 104-byte read at 90 gets just 54 bytes, which must still count
// as success because the packet itself is complete.
TEST_F(PlatformFiles, HeadThenTheShortLastPacketThenTheEnd) {
    OVERLAPPED ov = {};
    QDX_MAIN_HEADER head = {};
    QDX_MAIN_OPTIONS opt;
    ASSERT_EQ(LoadMainHeader_OVP(m_h, &ov, &head, &opt), 1);
    EXPECT_EQ(ov.Offset, 90u);
    QDX_PACKET_INFO info;
    DWORD dwLen = 0;
    ASSERT_EQ(LoadStreamPacketHeader_OVP(m_h, &ov, &info, &dwLen), 1) << "a whole last packet is read";
    EXPECT_EQ(info.dwPayloadLen, 20u);
    ov.Offset += info.dwPayloadLen;
    EXPECT_EQ(ov.Offset, m_dwSize);
    EXPECT_EQ(LoadStreamPacketHeader_OVP(m_h, &ov, &info, &dwLen), -1) << "at the end";
    ov.Offset = m_dwSize + 1000;
    EXPECT_EQ(LoadStreamPacketHeader_OVP(m_h, &ov, &info, &dwLen), -1) << "past the end";
}

// A read that fails at once gives 0 from the head reader but -1 from the packet reader. A pending
// read that never finishes gives -1 from both.
TEST_F(PlatformFiles, ReadFaults) {
    struct Case {
        platform::ReadFault eFault;
        int nHead;    // LoadMainHeader_OVP
        int nPacket;  // LoadStreamPacketHeader_OVP
    } cases[] = {
        {platform::ReadFault::kFail, 0, -1},
        {platform::ReadFault::kPendingNeverDone, -1, -1},
        {platform::ReadFault::kPendingThenDone, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.eFault));
        OVERLAPPED ov = {};
        QDX_MAIN_HEADER head = {};
        QDX_MAIN_OPTIONS opt;
        platform::InjectReadFault(m_h, c.eFault);
        EXPECT_EQ(LoadMainHeader_OVP(m_h, &ov, &head, &opt), c.nHead);
        platform::ClearReadFaults();
        // Set by hand, since the head load succeeds in one of the three rows and the packet read
        // must start at 90 in each.
        ov.Offset = 90;
        QDX_PACKET_INFO info;
        DWORD dwLen = 0;
        platform::InjectReadFault(m_h, c.eFault);
        EXPECT_EQ(LoadStreamPacketHeader_OVP(m_h, &ov, &info, &dwLen), c.nPacket);
        // Offset moves past the 34 header bytes on success and stays put on failure, so a caller
        // can retry at the same place.
        EXPECT_EQ(ov.Offset, c.nPacket == 1 ? 90u + 34 : 90u);
        platform::ClearReadFaults();
    }
}

TEST_F(PlatformFiles, SynchronousReaderOnTheSameFile) {
    // Flags of 0 give a handle with its own file position, which SetFilePointer can query. It can
    // coexist with m_h because both opens share reading.
    HANDLE h = CreateFileA(m_strPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    QDX_MAIN_HEADER head = {};
    QDX_MAIN_OPTIONS opt;
    ASSERT_EQ(LoadMainHeader(h, &head, &opt), 1);
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 90u);
    QDX_PACKET_INFO info;
    DWORD dwLen = 0;
    ASSERT_EQ(LoadStreamPacketHeader(h, &info, &dwLen), 1);
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 90u + 34) << "on the payload";
    SetFilePointer(h, 0, nullptr, FILE_END);
    EXPECT_EQ(LoadStreamPacketHeader(h, &info, &dwLen), -1);
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), m_dwSize) << "position restored";
    CloseHandle(h);
}

}  // namespace
