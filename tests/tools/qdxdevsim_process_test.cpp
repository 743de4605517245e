// The test helper that starts the device simulator: what other tests rely on when they point
// the module at it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <filesystem>
#include <string>

#include "tests/common/devsim_process.h"

namespace {

const char kLogin[] =
    "GET /Login.cgi HTTP/1.1\r\nAccept: */* \r\nAccept-Language: zh-tw\r\n"
    "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; .NET CLR 1.1.4322)\r\n"
    "Host: 127.0.0.1\r\nConnection: Keep-Alive\r\nAuthorization: Basic Og==\r\n\r\n";

// One exchange over a plain socket: the request, then everything until the device closes.
std::string Exchange(int nPort, const std::string& strRequest) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(nPort));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string strReply;
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
        send(fd, strRequest.data(), strRequest.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(strRequest.size())) {
        // A device that keeps the connection open cannot hang the test: after 20 silent seconds
        // recv returns -1, the loop ends, and whatever had arrived by then is returned.
        timeval tv = {20, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        char buf[4096];
        for (ssize_t n; (n = recv(fd, buf, sizeof(buf), 0)) > 0;) strReply.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return strReply;
}

class QdxdevsimProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running at the same time out of each other's
        // directory, which TearDown deletes whole.
        m_dir = std::filesystem::temp_directory_path() / ("qdx_devsim_test_" + std::to_string(getpid()));
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }
    std::string Recording(const char* szName, std::vector<std::string> args) {
        const std::string strPath = (m_dir / szName).string();
        std::string strError;
        // EXPECT rather than ASSERT, because a fatal gtest assertion cannot be used in a function
        // that returns a value. The path comes back even when making the recording failed.
        EXPECT_TRUE(qdxtest::MakeRecording(strPath, args, &strError)) << strError;
        return strPath;
    }
    std::filesystem::path m_dir;
};

TEST_F(QdxdevsimProcessTest, StartsOnAFreePortAnswersAndStops) {
    const std::string strRec = Recording("m.qdx", {"--video", "mpeg4-1", "--frames", "5", "--size", "176x144"});
    qdxtest::DevSimProcess sim;
    std::string strError;
    ASSERT_TRUE(sim.Start({"--kind", "dw1", "--recording", strRec}, &strError)) << strError;
    ASSERT_GT(sim.Port(), 0);
    const std::string strReply = Exchange(sim.Port(), kLogin);
    // rfind with start position 0 can match at the very beginning alone, so this is a prefix test.
    EXPECT_EQ(strReply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << strReply;
    EXPECT_NE(strReply.find("\nSession-ID=qdxsim01\n"), std::string::npos);
    EXPECT_TRUE(sim.WaitForLogLine({"\"request\":\"login\"", "\"form\":\"exact\""})) << sim.LogLines().size();
    EXPECT_EQ(sim.Stop(), 0);
    // Checked after Stop(), since the stop event is written as the simulator ends.
    EXPECT_EQ(sim.LogLinesWith({"\"event\":\"stop\"", "\"reason\":\"signal\""}).size(), 1u);
}

TEST_F(QdxdevsimProcessTest, ARefusedRecordingFailsStartWithTheSimulatorsReason) {
    const std::string strRec = Recording("h.qdx", {"--video", "h264", "--frames", "3", "--size", "176x144"});
    qdxtest::DevSimProcess sim;
    std::string strError;
    EXPECT_FALSE(sim.Start({"--kind", "fjel", "--recording", strRec}, &strError));
    EXPECT_NE(strError.find("cannot carry"), std::string::npos) << strError;
    EXPECT_EQ(sim.Stop(), 2);
}

}  // namespace
