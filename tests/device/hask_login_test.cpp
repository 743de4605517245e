// The Hask download login's three exchanges, the session's close request and the firmware
// comparison, against scripted devices.
#include "device/hask_login.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "device/product_table.h"
#include "platform/test_hooks.h"
#include "tests/device/fake_device.h"

namespace {

using qdxtest::DeviceHolder;
using qdxtest::FakeDevice;
using qdxtest::Hold;
using qdxtest::ReadRequest;
using qdxtest::Send;

// The User-Agent text that the Getvideo and close requests are expected to carry. Both are
// compared byte for byte below, so one changed character here or in the client fails the login
// test.
constexpr char kAgent[] = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; .NET CLR 1.1.4322)";
const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ninfo";

// Cuts at the first CRLF. When there is none, find gives npos and substr returns the whole text,
// so a connection that sent nothing yields an empty line and the comparison fails instead of
// throwing.
std::string RequestLine(const std::string& received) {
    return received.substr(0, received.find("\r\n"));
}

// Extends DeviceHolder with what the Hask exchanges read: the session id, the model and firmware
// strings, and a download start. The start's third value is the day of the week and does not
// appear in the request; the fourth, 10, is sent as Day. Num 1 and channel 2 are counted from one
// and go out as Num=0 and CH=1.
std::unique_ptr<SessionDataHolder> HaskHolder(u_short port, const char* szSession, const char* szProductId,
                                              const char* szFirmware) {
    auto h = DeviceHolder<SessionDataHolder>(port);
    MediaDataRec& r = *h->m_pMediaDataRec;
    snprintf(r.szSessionID, sizeof r.szSessionID, "%s", szSession);
    snprintf(r.szProductID, sizeof r.szProductID, "%s", szProductId);
    snprintf(r.szFirmwareVersion, sizeof r.szFirmwareVersion, "%s", szFirmware);
    DownloadRequestRec& d = *h->m_pDownloadRequest;
    d.stStartTime = {2009, 2, 0, 10, 8, 5, 3, 0};
    d.bDownloadNum = 1;
    d.bDownloadChannel = 2;
    return h;
}

// For a listed model CH=0 is sent whatever the firmware, while NEWHR=2 is left out just for the
// older 1045. A version that is not four characters long, such as 10460 or an empty one, is
// treated as new. An unlisted model gets neither parameter, even with 1047. An empty session id
// drops the Cookie parameter altogether.
TEST(HaskLogin, DeviceInfoAsksForTheNewerHeaderByModelAndFirmware) {
    // Taking the id from the table keeps the test in step with it, and the second entry also shows
    // that the lookup goes past the first.
    const char* szListed = kNewHeaderProductIds[1];
    struct Case {
        const char *szProduct, *szFirmware, *szSession, *szQuery;
        BYTE bNewHeader;
    } cases[] = {
        {szListed, "1045", "S9", "/Getdeviceinfo.cgi?Cookie=S9&RES=1&QUA=2&CH=0", 0},
        {szListed, "1046", "S9", "/Getdeviceinfo.cgi?Cookie=S9&NEWHR=2&RES=1&QUA=2&CH=0", 1},
        {szListed, "1047", "S9", "/Getdeviceinfo.cgi?Cookie=S9&NEWHR=2&RES=1&QUA=2&CH=0", 1},
        {szListed, "2000", "S9", "/Getdeviceinfo.cgi?Cookie=S9&NEWHR=2&RES=1&QUA=2&CH=0", 1},
        {szListed, "10460", "S9", "/Getdeviceinfo.cgi?Cookie=S9&NEWHR=2&RES=1&QUA=2&CH=0", 1},
        {szListed, "", "", "/Getdeviceinfo.cgi?NEWHR=2&RES=1&QUA=2&CH=0", 1},
        {"HK-0402", "1047", "S9", "/Getdeviceinfo.cgi?Cookie=S9&RES=1&QUA=2", 0},
    };
    for (const Case& c : cases) {
        FakeDevice device;
        device.AddConnection({ReadRequest(), Send(kOk)});
        device.Start();
        auto h = HaskHolder(device.Port(), c.szSession, c.szProduct, c.szFirmware);
        // 7 is neither of the expected values, so the check further down proves that the call
        // writes the flag in both directions, clearing it as well as setting it.
        h->m_pMediaDataRec->bNewHeader = 7;
        EXPECT_EQ(GetDeviceInfo(h.get()), 1);
        // Stop waits for the device's thread, so the capture is read after the device has finished
        // with it.
        device.Stop();
        EXPECT_EQ(RequestLine(device.Received(0)), std::string("GET ") + c.szQuery + " HTTP/1.1") << c.szFirmware;
        EXPECT_NE(device.Received(0).find("Authorization: Basic " + std::string(qdxtest::kTestBasic)),
                  std::string::npos);
        EXPECT_EQ(h->m_pMediaDataRec->bNewHeader, c.bNewHeader) << c.szFirmware;
    }
}

// The device info is the first of the login's exchanges. With a 401 there, the login must return 0
// without opening the Getvideo or the NetworkBk connection, which the accept count of one shows.
TEST(HaskLogin, AnyStatusButTwoHundredFailsTheDeviceInfo) {
    FakeDevice device;
    device.AddConnection({ReadRequest(), Send("HTTP/1.1 401 Unauthorized\r\n\r\n")});
    device.Start();
    auto h = HaskHolder(device.Port(), "S9", "HK-0402", "");
    // The capture sees lines only while it lives, so it has to exist before the login runs.
    qdxtest::LogCapture log;
    EXPECT_EQ(HaskLogin(h.get()), 0);
    device.Stop();
    EXPECT_EQ(device.Accepted(), 1u);  // no further exchange
    EXPECT_TRUE(log.Has("QDXHaskDWReader::Login faild."));
}

// Scripts are matched to connections by the order of acceptance: device info first, Getvideo
// second, NetworkBk third. The second one sends a byte because Getvideo fails without one, and
// then holds so that the close request, which arrives on the same connection, is captured too.
TEST(HaskLogin, LogsInOverThreeConnectionsAndClosesTheSessionAtTheEnd) {
    FakeDevice device;
    device.AddConnection({ReadRequest(), Send(kOk)});
    device.AddConnection({ReadRequest(), Send("x"), Hold()});
    // The length 8 is given because the text contains NUL bytes and would otherwise end after its
    // first byte. The literal is split before abcd because those letters are hex digits and would
    // be read as part of the \x00 escape.
    device.AddConnection({ReadRequest(),
                          Send(std::string("\x10\x00\x00\x00"
                                           "abcd",
                                           8)),
                          Hold()});
    device.Start();
    auto h = HaskHolder(device.Port(), "S9", "HK-0402", "1046");
    // An assertion that ends the test, since the lines below read from the sockets this call
    // leaves in the record.
    ASSERT_EQ(HaskLogin(h.get()), 1);
    MediaDataRec& r = *h->m_pMediaDataRec;
    EXPECT_NE(r.hAuxSocket, 0u);
    EXPECT_NE(r.hVideoSocket, 0u);
    EXPECT_EQ(r.hCmdSocket, 0u);
    char abFirst[8] = {};
    EXPECT_EQ(recv(r.hVideoSocket, abFirst, 8, 0), 8);  // the stream's first bytes are still on the socket
    EXPECT_EQ(ClosePlay(h.get()), 1);
    h.reset();
    // This wait has to come before Stop, because Stop ends held connections itself and the
    // client's own close could then no longer be told apart.
    EXPECT_TRUE(device.WaitClientClosed(1));
    device.Stop();
    // Connection 1 carries two requests back to back. Searching for GET, a slash and a blank finds
    // the second one, as the slash of the first is followed by Getvideo.cgi. The first has neither
    // a Host nor an Authorization header.
    EXPECT_EQ(device.Received(1).substr(0, device.Received(1).find("GET / ")),
              std::string("GET /Getvideo.cgi?Cookie=S9 HTTP/1.1\r\nAccept: */* \r\nAccept-Language: zh-tw\r\n"
                          "Accept-Encoding: gzip, deflate\r\nUser-Agent: ") +
                  kAgent + "\r\nConnection: Keep-Alive\r\n\r\n");
    const std::string close = device.Received(1).substr(device.Received(1).find("GET / "));
    const std::string body = "Session: S9\r\nConnection: Close\r\n";
    // The comparison stops before the Host header, whose value is not checked here. The blank
    // after HTTP/1.1 belongs to the expected bytes.
    EXPECT_EQ(
        close.substr(0, close.find("Host: ")),
        std::string("GET / HTTP/1.1 \r\nAccept: */* \r\nAccept-Language: zh-tw\r\nAccept-Encoding: gzip, deflate\r\n"
                    "User-Agent: ") +
            kAgent + "\r\n");
    // The close is asked for in the body, while the header still says Keep-Alive. For session S9
    // the body is 13 + 19 = 32 bytes, and Content-Length must say so.
    EXPECT_NE(
        close.find("\r\nConnection: Keep-Alive\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body),
        std::string::npos);
    EXPECT_EQ(
        RequestLine(device.Received(2)),
        "GET /NetworkBk.cgi?Cookie=S9&Year=2009&Month=2&Day=10&Hour=8&Minute=5&Second=3&Num=0&CH=1&Size=500 HTTP/1.1");
}

// Zero is the edge case: both fields are a BYTE, so a plain subtraction stored back would wrap 0
// to 255. The empty session id leaves Cookie out, and the time fields go out without leading
// zeros.
TEST(HaskLogin, TheDownloadRequestLowersNumAndChannelByOneNotBelowZero) {
    const std::pair<int, int> cases[] = {{0, 0}, {1, 0}, {2, 1}, {17, 16}};
    for (auto [nIn, nOut] : cases) {
        FakeDevice device;
        device.AddConnection({ReadRequest(), Send("blocks"), Hold()});
        device.Start();
        auto h = HaskHolder(device.Port(), "", "HK-0402", "");
        h->m_pDownloadRequest->bDownloadNum = static_cast<BYTE>(nIn);
        h->m_pDownloadRequest->bDownloadChannel = static_cast<BYTE>(nIn);
        EXPECT_EQ(RequestNetworkBk(h.get()), 1);
        h.reset();
        device.Stop();
        EXPECT_EQ(RequestLine(device.Received(0)),
                  "GET /NetworkBk.cgi?Year=2009&Month=2&Day=10&Hour=8&Minute=5&Second=3&Num=" + std::to_string(nOut) +
                      "&CH=" + std::to_string(nOut) + "&Size=500 HTTP/1.1");
    }
}

// The block stream comes without an HTTP head, so a reply that starts with a status line means
// refusal. The plain text "blocks" passes in the test above, while this 404 gives 0, logs the
// status and leaves no video socket in the record.
TEST(HaskLogin, AStatusLineInsteadOfTheBlockStreamFailsTheRequest) {
    FakeDevice device;
    device.AddConnection({ReadRequest(), Send("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"), Hold()});
    device.Start();
    auto h = HaskHolder(device.Port(), "S9", "HK-0402", "");
    qdxtest::LogCapture log;
    EXPECT_EQ(RequestNetworkBk(h.get()), 0);
    EXPECT_EQ(h->m_pMediaDataRec->hVideoSocket, 0u);
    EXPECT_TRUE(log.Has("status 404"));
}

// Two ways to get no byte: the device closes after reading the request, or it stays silent until
// the wait runs out. Both must return 0 and leave hAuxSocket at 0. Unlike the other two requests,
// this one keeps an empty Cookie parameter when there is no session id.
TEST(HaskLogin, GetvideoNeedsOneByteWithinTheTimeOut) {
    {
        FakeDevice device;
        device.AddConnection({ReadRequest()});  // closed at once
        device.Start();
        auto h = HaskHolder(device.Port(), "", "HK-0402", "");
        EXPECT_EQ(GetVideoCgiStream(h.get(), 1), 0);
        EXPECT_EQ(h->m_pMediaDataRec->hAuxSocket, 0u);
        h.reset();
        device.Stop();
        EXPECT_EQ(RequestLine(device.Received(0)), "GET /Getvideo.cgi?Cookie= HTTP/1.1");
    }
    // Shortens the client's waits for the rest of the test, so the silent device is given up well
    // inside the ten seconds allowed below.
    platform::ScopedWaitScale scale(1, 100);
    FakeDevice device;
    device.AddConnection({ReadRequest(), Hold()});
    device.Start();
    auto h = HaskHolder(device.Port(), "S9", "HK-0402", "");
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(GetVideoCgiStream(h.get(), 1), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    EXPECT_EQ(h->m_pMediaDataRec->hAuxSocket, 0u);
}

// The CRLF in the id would end the request line and start a header of its own. All three requests
// must refuse it before connecting, so the accept count stays at zero.
TEST(HaskLogin, ASessionIdThatWouldSplitARequestIsNotSent) {
    FakeDevice device;
    device.Start();
    auto h = HaskHolder(device.Port(), "S9\r\nX: 1", "HK-0402", "");
    EXPECT_EQ(GetDeviceInfo(h.get()), 0);
    EXPECT_EQ(GetVideoCgiStream(h.get(), 1), 0);
    EXPECT_EQ(RequestNetworkBk(h.get()), 0);
    device.Stop();
    EXPECT_EQ(device.Accepted(), 0u);
    // A blank or an ampersand in the id is encoded, so it stays one parameter.
    FakeDevice encoded;
    encoded.AddConnection({ReadRequest(), Send(kOk)});
    encoded.Start();
    auto e = HaskHolder(encoded.Port(), "a b&c", "HK-0402", "");
    EXPECT_EQ(GetDeviceInfo(e.get()), 1);
    encoded.Stop();
    EXPECT_EQ(RequestLine(encoded.Received(0)), "GET /Getdeviceinfo.cgi?Cookie=a%20b%26c&RES=1&QUA=2 HTTP/1.1");
}

// The holder has never connected, so there is no Getvideo socket to send on. ClosePlay must still
// report success, which lets a caller use it after a login that did not get that far.
TEST(HaskLogin, NoCloseRequestWithoutTheGetvideoConnection) {
    auto h = HaskHolder(1, "S9", "HK-0402", "");
    EXPECT_EQ(ClosePlay(h.get()), 1);
}

// The result describes the second version against the first: 0 equal, 1 newer, 2 older, and -1
// when either is not four characters long. The first differing character decides: in 104a, a is
// above 6, giving 1. In the last case the byte 0x80 counts as lower than 0, which holds when
// characters are compared as signed values.
TEST(FirmwareVersion, ComparesFourCharacters) {
    struct Case {
        const char *a, *b;
        int nResult;
    } cases[] = {
        {"1046", "1046", 0},
        {"1046", "1047", 1},
        {"1046", "1045", 2},
        {"1046", "2000", 1},
        {"1046", "0999", 2},
        {"1046", "10460", -1},
        {"1046", "", -1},
        {"104", "1046", -1},
        {"1046", "104a", 1},
        {"1046",
         "1\x80"
         "00",
         2},
    };
    for (const Case& c : cases) EXPECT_EQ(CompareFirmwareVersion(c.a, c.b), c.nResult) << c.a << " " << c.b;
}

}  // namespace
