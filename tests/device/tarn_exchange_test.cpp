// The Tarn devices' POST exchange and the download readers' login against scripted devices.
#include "device/tarn_exchange.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "device/cgi_tables.h"
#include "platform/test_hooks.h"
#include "tests/device/fake_device.h"

namespace {

using qdxtest::DeviceHolder;
using qdxtest::FakeDevice;
using qdxtest::Hold;
using qdxtest::Pause;
using qdxtest::ReadRequest;
using qdxtest::Send;
using qdxtest::TestReader;

constexpr char kAgent[] = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; .NET CLR 1.1.4322)";
constexpr char kTitleRequest[] = "/cgi-bin/user/Config.cgi?action=get&category=DVR.Camera.CH2.Title";

// Builds the full expected request, with the header lines in their fixed order and the length
// taken from the body. Tests compare it as one string, so an added, missing or moved header fails
// them.
std::string Post(const char* szPath, const std::string& body, u_short port, const char* szBasic) {
    return std::string("POST ") + szPath +
           " HTTP/1.1\r\nAccept: */*\r\nAccept-Language: en-us\r\nUser-Agent: " + kAgent +
           "\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nContent-Type: application/x-www-form-urlencoded\r\nConnection: Keep-Alive\r\nAuthorization: Basic " +
           szBasic + "\r\n\r\n" + body;
}

// Announces precisely the length of the body; replies with a wrong or absent length are written
// out in the tests.
std::string Ok(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// What one exchange left behind. The port is kept because the expected Host line contains it.
struct Result {
    int nResult;
    DWORD dwLen;
    std::string reply;
    std::string request;
    u_short port;
};

// Plays one exchange against a device that follows the script on its single connection. A script
// that ends without Hold closes the connection, which several cases use as the end of the reply.
// Pass a reader to look at its recorded calls afterwards; otherwise a fresh one is used.
Result Exchange(std::vector<qdxtest::DeviceStep> script, const char* szRequest = kTitleRequest, DWORD dwCapacity = 64,
                TestReader* pReader = nullptr, const char* szUser = "admin") {
    FakeDevice device;
    device.AddConnection(std::move(script));
    device.Start();
    auto holder = DeviceHolder(device.Port(), szUser);
    TestReader own(TestReader::kTarn);
    TestReader& reader = pReader != nullptr ? *pReader : own;
    // Eight marker bytes lie behind the capacity given to the exchange, so a write beyond the
    // buffer is caught by the loop below.
    std::vector<BYTE> reply(dwCapacity + 8, 0xEE);
    DWORD dwLen = dwCapacity;
    const int n = TarnRequestAndRespondCmd(reader, holder.get(), szRequest, static_cast<DWORD>(strlen(szRequest)),
                                           nullptr, 0, reply.data(), &dwLen, 15, 15, 0);
    for (DWORD i = dwCapacity; i < reply.size(); ++i) EXPECT_EQ(reply[i], 0xEE) << "written past the reply buffer";
    // The device is stopped before its received bytes are read, so that the request is complete by
    // then.
    device.Stop();
    // The reported length may exceed the capacity, so it is capped before the text is taken from
    // the buffer.
    return {n, dwLen, std::string(reinterpret_cast<char*>(reply.data()), std::min(dwLen, dwCapacity)),
            device.Received(0), device.Port()};
}

TEST(TarnExchange, PostsTheQueryAsTheBodyByteForByte) {
    const Result r = Exchange({ReadRequest(), Send(Ok("0\nOK\nDVR.Camera.CH2.Title=Gate\n"))});
    EXPECT_EQ(r.nResult, 1);
    EXPECT_EQ(r.request, Post("/cgi-bin/user/Config.cgi", "action=get&category=DVR.Camera.CH2.Title", r.port,
                              qdxtest::kTestBasic));
    EXPECT_EQ(r.reply, "0\nOK\nDVR.Camera.CH2.Title=Gate\n");
    // A request without a query gives an empty body with length 0. An empty user name turns the
    // credential into a lone colon, "Og==" in Base64, even though a password is set.
    const Result empty = Exchange({ReadRequest(), Send(Ok("0\nOK\n"))}, "/cgi-bin/user/Config.cgi", 64, nullptr, "");
    EXPECT_EQ(empty.request, Post("/cgi-bin/user/Config.cgi", "", empty.port, "Og=="));
}

// The cases fall into three groups. Where no usable answer came, the exchange writes a reply text
// of its own and returns -3. A body that doesn't fit its announced length or the buffer gives 0
// and no text. A whole body is handed over even when its status line makes the result 0 or
// negative.
TEST(TarnExchange, TreatsEachReplyAsThePartSays) {
    struct Case {
        const char* szName;
        std::vector<qdxtest::DeviceStep> script;
        int nResult;
        std::string reply;
    };
    // The device doesn't send this text: the exchange puts it into the buffer for a 401 and for a
    // connection closed before the head.
    const std::string kUnknown = "-3\nERROR: Unknown action.\n";
    Case cases[] = {
        {"401", {ReadRequest(), Send("HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n")}, -3, kUnknown},
        {"closed before the head", {ReadRequest()}, -3, kUnknown},
        {"no Content-Length", {ReadRequest(), Send("HTTP/1.1 200 OK\r\n\r\n0\nOK\n")}, 0, ""},
        {"shorter than announced, then closed",
         {ReadRequest(), Send("HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\n0\nOK\n")},
         0,
         ""},
        {"more than announced", {ReadRequest(), Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n0\nOK\n")}, 0, ""},
        {"device error", {ReadRequest(), Send(Ok("-5\nERROR: busy\n"))}, -5, "-5\nERROR: busy\n"},
        {"not OK", {ReadRequest(), Send(Ok("0\nNO\n"))}, 0, "0\nNO\n"},
        {"no second line", {ReadRequest(), Send(Ok("0\n"))}, 0, "0\n"},
        {"status 1", {ReadRequest(), Send(Ok("1\nOK\n"))}, 0, "1\nOK\n"},
        {"beyond the buffer", {ReadRequest(), Send(Ok("0\nOK\n" + std::string(100, 'x')))}, 0, ""},
        {"one byte at a time", {ReadRequest(), Send(Ok("0\nOK\nA=1\n"), 1)}, 1, "0\nOK\nA=1\n"},
        {"status text later",
         {ReadRequest(), Send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n"), Pause(30), Send("0\nOK\n")},
         1,
         "0\nOK\n"},
        {"CRLF body", {ReadRequest(), Send(Ok("0\r\nOK\r\n"))}, 1, "0\r\nOK\r\n"},
    };
    for (Case& c : cases) {
        const Result r = Exchange(std::move(c.script));
        EXPECT_EQ(r.nResult, c.nResult) << c.szName;
        EXPECT_EQ(r.reply, c.reply) << c.szName;
    }
}

TEST(TarnExchange, ADeviceThatNeverAnswersCostsOnlyTheScaledTimeOut) {
    // Waits shrink to a hundredth, so the 15 s passed by Exchange become 150 ms. The bound of 10 s
    // below is wide enough for a slow machine and still less than one unscaled wait.
    platform::ScopedWaitScale scale(1, 100);
    const auto t0 = std::chrono::steady_clock::now();
    const Result r = Exchange({ReadRequest(), Hold()});
    EXPECT_EQ(r.nResult, -3);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
}

TEST(TarnExchange, TheSupervisorPagesWaitFifteenSecondsWhateverTheCallerGave) {
    // Scaled by 1/100: 15 s become 150 ms and the caller's 5 s would be 50 ms. Waits only
    // grow on a loaded machine, so the lower bound holds.
    platform::ScopedWaitScale scale(1, 100);
    FakeDevice device;
    device.AddConnection({ReadRequest(), Hold()});
    device.Start();
    auto holder = DeviceHolder(device.Port());
    TestReader reader(TestReader::kTarn);
    BYTE reply[64];
    DWORD dwLen = sizeof reply;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(TarnRequestAndRespondCmd(reader, holder.get(), "/cgi-bin/supervisor/NetworkBk.cgi?action=download", 0,
                                       nullptr, 0, reply, &dwLen, 5, 5, 0),
              -3);
    // The bound lies between the two candidates: 150 ms for the page's own wait and 50 ms for the
    // caller's. The 10 ms of slack allow for coarse timers.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(140));
}

// This page has no Content-Length, which fails the other pages. Here the head and the first stream
// bytes are returned together while the device still holds the connection, so the exchange can't
// wait for a close.
TEST(TarnExchange, TheLiveVideoPageKeepsItsConnectionAndGivesTheWholeReply) {
    FakeDevice device;
    device.AddConnection({ReadRequest(), Send("HTTP/1.1 200 OK\r\n\r\nstream"), Hold()});
    device.Start();
    auto holder = DeviceHolder(device.Port());
    TestReader reader(TestReader::kTarn);
    BYTE reply[64] = {};
    DWORD dwLen = sizeof reply;
    // The page is written in capitals to show that its name is matched in any case.
    EXPECT_EQ(TarnRequestAndRespondCmd(reader, holder.get(), "/CGI-BIN/GUEST/VIDEO.CGI?media=h264", 0, nullptr, 0,
                                       reply, &dwLen, 15, 15, 0),
              1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(reply), dwLen), "HTTP/1.1 200 OK\r\n\r\nstream");
    // The open socket stays in the record, because the stream goes on over it after the call.
    EXPECT_NE(holder->m_pMediaDataRec->hCmdSocket, 0u);
}

TEST(TarnExchange, ReportsToAnInstalledCallbackAndStopsOnTheExitMessage) {
    TestReader reader(TestReader::kTarn);
    reader.m_pfnCallback = [](DWORD, DWORD, DWORD, void*) { return 1; };
    // The reader's own code is what the callback must get on failure: the device answers -7 below,
    // and -2 is reported.
    reader.m_nFailCode = -2;
    Exchange({ReadRequest(), Send(Ok("0\nOK\n"))}, kTitleRequest, 64, &reader);
    ASSERT_FALSE(reader.m_calls.empty());
    EXPECT_EQ(reader.m_calls.back(), (std::vector<DWORD>{kCallbackDone, 100u, DWORD{kPageOther}}));
    // Cleared so that the last call looked at next can't be one from the successful exchange.
    reader.m_calls.clear();
    Exchange({ReadRequest(), Send(Ok("-7\n"))}, kTitleRequest, 64, &reader);
    EXPECT_EQ(reader.m_calls.back(), (std::vector<DWORD>{kCallbackFailed, static_cast<DWORD>(-2), DWORD{kPageOther}}));

    TestReader stopping(TestReader::kTarn);
    // The exit message is already waiting when the exchange begins, so even a device that answers
    // well yields result 0 and length 0.
    stopping.m_bExitPosted = true;
    const Result r = Exchange({ReadRequest(), Send(Ok("0\nOK\n"))}, kTitleRequest, 64, &stopping);
    EXPECT_EQ(r.nResult, 0);
    EXPECT_EQ(r.dwLen, 0u);
}

// Both pages are refused before a socket is opened. The device has no script and counts its
// connections, so the count of 0 shows that the refusal isn't a failed exchange.
TEST(TarnExchange, PagesThatNeedATransferDescriptorFailWithoutConnecting) {
    FakeDevice device;
    device.Start();
    auto holder = DeviceHolder(device.Port());
    TestReader reader(TestReader::kTarn);
    for (const char* sz :
         {"/cgi-bin/supervisor/Firmware.cgi?action=upgrade", "/cgi-bin/supervisor/System.cgi?action=download"}) {
        BYTE reply[64];
        DWORD dwLen = sizeof reply;
        EXPECT_EQ(TarnRequestAndRespondCmd(reader, holder.get(), sz, 0, nullptr, 0, reply, &dwLen, 15, 15, 0), 0);
    }
    device.Stop();
    EXPECT_EQ(device.Accepted(), 0u);
}

// For this page the announced length is ignored: 3 bytes are announced and 15 arrive, which would
// fail an ordinary page. The reply ends when the script runs out and the device closes.
TEST(TarnExchange, AListingIsReadUntilTheDeviceCloses) {
    const Result r = Exchange({ReadRequest(), Send("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n0\nOK\nrow1\nrow2\n")},
                              "/cgi-bin/user/Serial.cgi?action=query&type=search_list", 64);
    EXPECT_EQ(r.nResult, 1);
    EXPECT_EQ(r.reply, "0\nOK\nrow1\nrow2\n");
}

TEST(TarnExchange, TheNameServicePagesSynthesiseTheirReplies) {
    // The reply is put together from three places: the cookie value up to its semicolon, the
    // announced length of 4, and the body itself behind "Image.Buffer=".
    const Result auth = Exchange({ReadRequest(), Send("HTTP/1.1 200 OK\r\nSet-Cookie: AuthenticateCookie=Ab9;path=/\r\n"
                                                      "Content-Length: 4\r\n\r\nIMG!")},
                                 "/ddns/AuthImage.cgi?x=1", 128);
    EXPECT_EQ(auth.nResult, 1);
    EXPECT_EQ(auth.reply, "0\nOK\nCookie=Ab9\nImage.Length=4\nImage.Buffer=IMG!");
    // The register page is judged by its text: a body with "success" becomes the plain good reply,
    // and "no" gives -3.
    EXPECT_EQ(Exchange({ReadRequest(), Send(Ok("registered: success"))}, "/ddns/Register.cgi?x=1").reply, "0\nOK\n");
    EXPECT_EQ(Exchange({ReadRequest(), Send(Ok("no"))}, "/ddns/Register.cgi?x=1").nResult, -3);
    // The service's query page goes out as a GET without the credential.
    const Result query = Exchange({ReadRequest(), Send(Ok("0\nOK\n"))}, "/ddns/Query.cgi?id=5");
    EXPECT_EQ(query.request, "GET /ddns/Query.cgi?id=5 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Keep-Alive\r\n\r\n");
}

TEST(TarnExchange, ParsesTheReplyHeadOfTheStreamPages) {
    // The parser works on the text and the record alone, so the device's port is a dummy that is
    // not connected to.
    auto holder = DeviceHolder(1);
    EXPECT_EQ(TarnParserRespondHead("HTTP/1.1 200 OK\r\ncontent-length:  1234\r\n\r\nbody", holder.get()), 1);
    EXPECT_EQ(holder->m_pMediaDataRec->wReplyHeadLen, 42);
    EXPECT_EQ(holder->m_pMediaDataRec->dwReplyBodyLen, 1234u);
    EXPECT_EQ(holder->m_pMediaDataRec->dwReplyTotalLen, 1276u);
    // A head without a length fails although it is complete, and the head length goes back to 0 so
    // that the earlier value can't be used. The last case has a length but no blank line and fails
    // too.
    EXPECT_EQ(TarnParserRespondHead("HTTP/1.1 200 OK\r\n\r\n", holder.get()), 0);
    EXPECT_EQ(holder->m_pMediaDataRec->wReplyHeadLen, 0);
    EXPECT_EQ(TarnParserRespondHead("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n", holder.get()), 0);
}

// The download readers' login.
struct LoginRun {
    int nResult;
    std::string request;
    u_short port;
    // Socket values noted before the holder closes them; they are good for a comparison with 0 and
    // nothing more.
    SOCKET hVideo, hCmd;
    std::string kept;
};

// Runs one download login for a fixed time span. The results are copied out of the record first,
// because releasing the holder ends the record that r refers to.
LoginRun DownloadLogin(std::vector<qdxtest::DeviceStep> script) {
    FakeDevice device;
    device.AddConnection(std::move(script));
    device.Start();
    auto holder = DeviceHolder<SessionDataHolder>(device.Port());
    DownloadRequestRec& d = *holder->m_pDownloadRequest;
    // The order is year, month, weekday, day, hour, minute, second, milliseconds. The request
    // leaves out the weekday and the milliseconds, so this becomes "2009 02 10 08 05 03".
    d.stStartTime = {2009, 2, 0, 10, 8, 5, 3, 0};
    d.stEndTime = {2009, 2, 0, 10, 9, 0, 0, 0};
    d.bDownloadNum = 1;
    d.bDownloadChannel = 2;
    TestReader reader(TestReader::kTarn);
    const int n = TarnDownloadLogin(reader, holder.get());
    const MediaDataRec& r = *holder->m_pMediaDataRec;
    LoginRun run{n,
                 "",
                 device.Port(),
                 r.hVideoSocket,
                 r.hCmdSocket,
                 std::string(reinterpret_cast<const char*>(r.baRecvResideBuffer), r.dwRecvResideLen)};
    holder.reset();  // closes the stream connection, so a holding device ends
    device.Stop();
    run.request = device.Received(0);
    return run;
}

// The length of 5 covers just "0\nOK\n". The stream follows on the same connection without being
// counted.
const std::string kDownloadHead = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n";

TEST(TarnDownloadLogin, SendsTheDownloadRequestWithRawBlanks) {
    const LoginRun run = DownloadLogin({ReadRequest(), Send(kDownloadHead + "0\nOK\n"), Hold()});
    EXPECT_EQ(run.nResult, 1);
    EXPECT_EQ(run.request,
              Post("/cgi-bin/supervisor/NetworkBk.cgi",
                   "action=download&start_time=2009 02 10 08 05 03&end_time=2009 02 10 09 00 00&num=1&ch=2", run.port,
                   qdxtest::kTestBasic));
    // After success the connection belongs to the stream and stands in the video socket, with the
    // command socket back at 0.
    EXPECT_NE(run.hVideo, 0u);
    EXPECT_EQ(run.hCmd, 0u);
}

// Number 0 with a word that begins with OK gives 1. Other numbers are passed on, so "7 OK" returns
// 7, and callers must compare with 1 rather than with nonzero. "0 OK" has no line end and could go
// on, yet the login accepts it while the device holds the connection.
TEST(TarnDownloadLogin, ReadsTheDevicesAnswer) {
    struct Case {
        std::string answer;
        int nResult;
    } cases[] = {
        {"0 OK", 1},    {"0\nOK\n", 1},
        {"0\nok\n", 1}, {"0  OKAY\n", 1},
        {"0 NO\n", 0},  {"-1 X\n", -1},
        {"1 OK\n", 0},  // 1 would start a download without its stream
        {"7 OK\n", 7},  {"0\n" + std::string(3000, 'W') + "\n", 0},
        {"nothing", 0},
    };
    for (const Case& c : cases) {
        const LoginRun run =
            DownloadLogin({ReadRequest(), Send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n" + c.answer), Hold()});
        EXPECT_EQ(run.nResult, c.nResult) << c.answer;
        // The video socket is kept for result 1 alone; a result of 7 or -1 leaves no connection
        // behind.
        EXPECT_EQ(run.hVideo != 0, c.nResult == 1) << c.answer;
        EXPECT_EQ(run.hCmd, 0u) << c.answer;
    }
}

TEST(TarnDownloadLogin, AnAnswerInALaterPacketThanTheHeadIsWaitedFor) {
    // The number and the word come in separate pieces after the head, so the login has to go on
    // receiving until both are there.
    const LoginRun run =
        DownloadLogin({ReadRequest(), Send(kDownloadHead), Pause(40), Send("0\n"), Pause(40), Send("OK\n"), Hold()});
    EXPECT_EQ(run.nResult, 1);
    // One byte per piece splits the head's end mark and the answer at every possible place.
    const LoginRun bytes = DownloadLogin({ReadRequest(), Send(kDownloadHead + "0\nOK\n", 1), Hold()});
    EXPECT_EQ(bytes.nResult, 1);
}

TEST(TarnDownloadLogin, StreamBytesThatCameWithTheAnswerAreKeptInWireOrder) {
    // No pause after the status text: the first stream bytes arrive in the same piece. Three of
    // them, an odd count, so a lost byte would put the 16-bit swap out of phase.
    const std::string stream("\x00\x00\xE0", 3);
    const LoginRun run = DownloadLogin({ReadRequest(), Send(kDownloadHead + "0\nOK\n" + stream), Hold()});
    EXPECT_EQ(run.nResult, 1);
    EXPECT_EQ(run.kept, stream);
    // The CR LF behind the word goes with the answer; a line feed left over would become the first
    // stream byte.
    const LoginRun crlf = DownloadLogin({ReadRequest(), Send(kDownloadHead + "0\r\nOK\r\nAB"), Hold()});
    EXPECT_EQ(crlf.kept, "AB");
    // Stream bytes sent after a pause are not collected by the login: they remain on the socket
    // and nothing is kept in the record.
    const LoginRun paused =
        DownloadLogin({ReadRequest(), Send(kDownloadHead + "0\nOK\n"), Pause(50), Send(stream), Hold()});
    EXPECT_EQ(paused.kept, "");
}

}  // namespace

namespace {

// The Tarn live reader's login (no download path uses it).
TEST(TarnLiveLogin, TheKeepViewPageHandsOverTheWholeReply) {
    FakeDevice device;
    device.AddConnection({ReadRequest(), Send("HTTP/1.1 200 OK\r\n\r\nKV"), Hold()});
    device.Start();
    auto holder = DeviceHolder<RtspDataHolder>(device.Port());
    // The mode flag alone selects the KeepView page; the stream settings are not set in this test.
    holder->m_pMediaDataRec->bKeepViewMode = 1;
    TestReader reader(TestReader::kTarn);
    EXPECT_EQ(TarnLiveLogin(reader, holder.get()), 1);
    const MediaDataRec& r = *holder->m_pMediaDataRec;
    EXPECT_NE(r.hVideoSocket, 0u);
    EXPECT_EQ(r.hCmdSocket, 0u);
    const VideoDataRec& v = *holder->m_pVideoDataRec;
    // The head is handed over as well on this page, unlike the video and audio pages below, where
    // the buffers begin behind it.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(v.baRecvBuffer), v.dwRecvPacketLen),
              "HTTP/1.1 200 OK\r\n\r\nKV");
    holder.reset();
    device.Stop();
    // rfind with start 0 can match just at the front, so this tests how the request begins.
    EXPECT_EQ(device.Received(0).rfind("POST /cgi-bin/guest/KeepView.cgi HTTP/1.1\r\n", 0), 0u);
}

// Stream mode 1 opens two connections, video first and audio second, and the scripts are added in
// that order. Each reply is put in the buffer of its own record.
TEST(TarnLiveLogin, VideoAndAudioPagesByStreamMode) {
    FakeDevice device;
    device.AddConnection({ReadRequest(), Send("HTTP/1.1 200 OK\r\n\r\nVID"), Hold()});
    device.AddConnection({ReadRequest(), Send("HTTP/1.1 200 OK\r\n\r\nAUD"), Hold()});
    device.Start();
    auto holder = DeviceHolder<RtspDataHolder>(device.Port());
    MediaDataRec& r = *holder->m_pMediaDataRec;
    r.bStreamMode = 1;
    // The settings show up in the video request as words: format 2 as h264, quality 2 as
    // compression 15 and resolution 1 as 4CIF. The audio request leaves out compression and
    // resolution.
    r.bStreamFormat = 2;
    r.bQualitySetting = 2;
    r.bResolutionSetting = 1;
    TestReader reader(TestReader::kTarn);
    EXPECT_EQ(TarnLiveLogin(reader, holder.get()), 1);
    EXPECT_NE(r.hVideoSocket, 0u);
    EXPECT_NE(r.hAudioSocket, 0u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(holder->m_pVideoDataRec->baRecvBuffer),
                          holder->m_pVideoDataRec->dwRecvPacketLen),
              "VID");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(holder->m_pAudioDataRec->baRecvBuffer),
                          holder->m_pAudioDataRec->dwRecvPacketLen),
              "AUD");
    // The sockets must be closed before the device is stopped, since both scripts hold their
    // connections open until then.
    holder.reset();
    device.Stop();
    const std::string video = device.Received(0), audio = device.Received(1);
    // Adding 4 steps over the blank line, which leaves the body of the POST.
    EXPECT_EQ(video.substr(video.find("\r\n\r\n") + 4),
              "media=h264&showlength=1&camera=1&des_fps=30&compression=15&resolution=4CIF");
    EXPECT_EQ(audio.substr(audio.find("\r\n\r\n") + 4), "media=dvi4&showlength=1&camera=1&des_fps=30");
}

// A 404 on the video page gives result 0, and no socket may stay in the record, as a later reader
// would take it for an open stream.
TEST(TarnLiveLogin, AFailedPageFailsTheLogin) {
    FakeDevice device;
    device.AddConnection({ReadRequest(), Send("HTTP/1.1 404 Not Found\r\n\r\n")});
    device.Start();
    auto holder = DeviceHolder<RtspDataHolder>(device.Port());
    holder->m_pMediaDataRec->bStreamMode = 0;
    TestReader reader(TestReader::kTarn);
    EXPECT_EQ(TarnLiveLogin(reader, holder.get()), 0);
    EXPECT_EQ(holder->m_pMediaDataRec->hVideoSocket, 0u);
}

}  // namespace
