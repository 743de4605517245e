// The requests read by an independent HTTP implementation: Python's http.server parses them,
// decodes their query, form and Basic credential, and answers in the standard form (its own
// status line, Server and Date headers), which the exchanges must read.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "device/cgi_url_builder.h"
#include "device/http_exchange.h"
#include "device/tarn_exchange.h"
#include "tests/device/fake_device.h"

namespace {

// Runs the Python server as a child process for the life of the object. The number of requests
// goes to it on the command line, and its port comes back as the first line of its output. Each
// test here announces 2 requests and makes two.
class ReferenceServer {
public:
    explicit ReferenceServer(int nRequests) {
        const std::string cmd = std::string("python3 ") + QDX_SOURCE_DIR + "/tests/device/reference_http_server.py " +
                                std::to_string(nRequests);
        m_pipe = popen(cmd.c_str(), "r");
        char szPort[32] = {};
        // fgets waits until the child has printed its port. If the child can't be started or ends
        // without a line, the port stays 0, which the tests check before they connect.
        if (m_pipe != nullptr && fgets(szPort, sizeof szPort, m_pipe) != nullptr)
            m_port = static_cast<u_short>(atoi(szPort));
    }
    ~ReferenceServer() {
        // pclose waits for the child to end, so a server still expecting a request would hold up
        // the test at this point.
        if (m_pipe != nullptr) pclose(m_pipe);
    }
    u_short Port() const { return m_port; }

private:
    FILE* m_pipe = nullptr;
    u_short m_port = 0;
};

// The server's "Key=value" lines.
bool Has(const std::string& reply, const std::string& line) {
    // The line feeds on both sides make this a match of a whole line: "Basic=:" is not found in
    // "Basic=:x". A line at the very start of the text is not found either.
    return reply.find("\n" + line + "\n") != std::string::npos;
}

TEST(ReferenceServer, ReadsTheGetRequestItsQueryAndItsCredential) {
    ReferenceServer server(2);
    ASSERT_NE(server.Port(), 0);
    auto holder = qdxtest::DeviceHolder(server.Port(), "admin", "s3cretPw");
    CCgiUrlBuilder url;
    // Command 0 stands for the page /Login.cgi, as the Path line below shows.
    url.SetCommand(0);
    url.AddParam("Username", "admin");
    url.AddParam("Password", "a b&c=d%+#");  // a standard decoder gets the value back whole
    BYTE reply[2048] = {};
    DWORD dwLen = sizeof reply;
    ASSERT_EQ(
        HttpRequestAndRespondCmd(holder.get(), url.Text(), url.TextLength(), nullptr, 0, reply, &dwLen, 15, 15, 0), 1);
    const std::string text(reinterpret_cast<char*>(reply), dwLen);
    EXPECT_TRUE(Has(text, "Method=GET")) << text;
    EXPECT_TRUE(Has(text, "Path=/Login.cgi")) << text;
    EXPECT_TRUE(Has(text, "Query.Username=admin")) << text;
    EXPECT_TRUE(Has(text, "Query.Password=a b&c=d%+#")) << text;
    EXPECT_TRUE(Has(text, "Basic=admin:s3cretPw")) << text;
    // This exchange sends the host without its port; the Tarn exchange in the next test sends
    // both.
    EXPECT_TRUE(Has(text, "Host=127.0.0.1")) << text;
    // With an empty password the user name is left out as well: the credential sent is a lone
    // colon, not "admin:".
    auto empty = qdxtest::DeviceHolder(server.Port(), "admin", "");
    // The length is the buffer size on the way in and the reply size on the way out, so it must be
    // set again before the buffer is reused.
    dwLen = sizeof reply;
    ASSERT_EQ(HttpRequestAndRespondCmd(empty.get(), "/Getvideo.cgi", 13, nullptr, 0, reply, &dwLen, 15, 15, 0), 1);
    EXPECT_TRUE(Has(std::string(reinterpret_cast<char*>(reply), dwLen), "Basic=:"));
}

TEST(ReferenceServer, ReadsThePostFormsOfTheTarnDevices) {
    ReferenceServer server(2);
    ASSERT_NE(server.Port(), 0);
    const std::string host = "Host=127.0.0.1:" + std::to_string(server.Port());
    auto holder = qdxtest::DeviceHolder<SessionDataHolder>(server.Port());
    qdxtest::TestReader reader(qdxtest::TestReader::kTarn);
    BYTE reply[2048] = {};
    DWORD dwLen = sizeof reply;
    // The request length is given as 0, and the whole text up to its terminator is still sent. The
    // query behind the question mark arrives as the form of a POST.
    ASSERT_EQ(TarnRequestAndRespondCmd(reader, holder.get(),
                                       "/cgi-bin/user/Config.cgi?action=get&category=DVR.Camera.CH2.Title", 0, nullptr,
                                       0, reply, &dwLen, 15, 15, 0),
              1);
    std::string text(reinterpret_cast<char*>(reply), dwLen);
    EXPECT_TRUE(Has(text, "Method=POST")) << text;
    EXPECT_TRUE(Has(text, "Path=/cgi-bin/user/Config.cgi")) << text;
    EXPECT_TRUE(Has(text, "Form.action=get")) << text;
    EXPECT_TRUE(Has(text, "Form.category=DVR.Camera.CH2.Title")) << text;
    EXPECT_TRUE(Has(text, "Basic=admin:s3cretPw")) << text;
    EXPECT_TRUE(Has(text, host)) << text;

    DownloadRequestRec& d = *holder->m_pDownloadRequest;
    d.stStartTime = {2009, 2, 0, 10, 8, 5, 3, 0};
    d.stEndTime = {2009, 2, 0, 10, 9, 0, 0, 0};
    d.bDownloadNum = 1;
    d.bDownloadChannel = 2;
    // The login takes just the number and the word off the reply. What the server writes behind
    // them counts as the start of the stream and is kept in the record, which is where the echoed
    // form is looked for.
    ASSERT_EQ(TarnDownloadLogin(reader, holder.get()), 1);  // the standard reply begins "0\nOK\n"
    const MediaDataRec& r = *holder->m_pMediaDataRec;
    text.assign(reinterpret_cast<const char*>(r.baRecvResideBuffer), r.dwRecvResideLen);  // what followed the answer
    // The rest of the server's reply, should it have come in a later piece, is on the socket.
    for (int i = 0; i < 100 && text.find("Form.ch=") == std::string::npos; ++i) {
        // Each round adds what has arrived to the text, and the loop stops at the form's ch field
        // or after 100 rounds, so a server that falls silent can't hang the test.
        char ab[2048];
        const int n = qdxtest::RecvSome(r.hVideoSocket, ab, sizeof ab, 20);
        if (n > 0) text.append(ab, static_cast<size_t>(n));
    }
    // The login has consumed the line feed in front of the first kept line, so one is put back for
    // the whole-line match.
    EXPECT_TRUE(Has("\n" + text, "Path=/cgi-bin/supervisor/NetworkBk.cgi")) << text;
    EXPECT_TRUE(Has(text, "Form.start_time=2009 02 10 08 05 03")) << text;
    EXPECT_TRUE(Has(text, "Form.end_time=2009 02 10 09 00 00")) << text;
    EXPECT_TRUE(Has(text, "Form.num=1")) << text;
    EXPECT_TRUE(Has(text, "Form.ch=2")) << text;
}

}  // namespace
