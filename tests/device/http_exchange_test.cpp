// The GET command exchange against scripted devices on loopback: the request bytes, the status
// mapping, every reply shape, the bounds, the special paths and the family-3 binary form.
#include "device/http_exchange.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "platform/test_hooks.h"
#include "tests/device/fake_device.h"

namespace {

using qdxtest::DeviceHolder;
using qdxtest::FakeDevice;
using qdxtest::Hold;
using qdxtest::Pause;
using qdxtest::ReadBytes;
using qdxtest::ReadRequest;
using qdxtest::Send;

// Part of the expected bytes in Head and in the body test, where whole requests are compared.
constexpr char kAgent[] = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; .NET CLR 1.1.4322)";

// What an exchange left behind. dwLen is the length as the call left it, also after a failure, so
// a test can tell an untouched 64 from a length set to 0. reply is filled only when the result is
// 1, and request is what the device read.
struct Result {
    int nResult;
    DWORD dwLen;
    std::string reply;
    std::string request;
};

// One exchange of szRequest against a device running the given script; the reply buffer holds
// dwCapacity bytes and a guard behind them.
Result Exchange(std::vector<qdxtest::DeviceStep> script, const char* szRequest = "/GetOnlineUser.cgi",
                DWORD dwCapacity = 64, const char* szUser = "admin", const char* szPassword = "s3cretPw") {
    FakeDevice device;
    device.AddConnection(std::move(script));
    device.Start();
    auto holder = DeviceHolder(device.Port(), szUser, szPassword);
    // The 16 extra bytes hold 0xEE and are checked after the call, so a write past dwCapacity
    // shows up as a changed guard byte.
    std::vector<BYTE> reply(dwCapacity + 16, 0xEE);
    // The length goes in as the buffer's capacity and comes out as the reply's length.
    DWORD dwLen = dwCapacity;
    const int n = HttpRequestAndRespondCmd(holder.get(), szRequest, static_cast<DWORD>(strlen(szRequest)), nullptr, 0,
                                           reply.data(), &dwLen, 15, 15, 0);
    for (DWORD i = dwCapacity; i < reply.size(); ++i) EXPECT_EQ(reply[i], 0xEE) << "written past the reply buffer";
    // Holds for every case that runs through this helper: success or failure, the command
    // connection is closed and its field cleared before the call returns.
    EXPECT_EQ(holder->m_pMediaDataRec->hCmdSocket, 0u);
    device.Stop();
    // After a failure dwLen may still be the capacity, and the buffer holds no reply, so nothing
    // is shown. The min below keeps the copy out of the guard bytes should a call report more than
    // it was given room for.
    const DWORD dwShown = n == 1 ? dwLen : 0;
    return {n, dwLen, std::string(reinterpret_cast<char*>(reply.data()), std::min(dwShown, dwCapacity)),
            device.Received(0)};
}

// The exact bytes of a request without a body. The order of the headers and the blank after the
// Accept value count, because the tests compare the whole capture with this text.
std::string Head(const char* szRequest, const char* szHost, const char* szBasic) {
    return std::string("GET ") + szRequest +
           " HTTP/1.1\r\nAccept: */* \r\nAccept-Language: zh-tw\r\nUser-Agent: " + kAgent + "\r\nHost: " + szHost +
           "\r\nConnection: Keep-Alive\r\nAuthorization: Basic " + szBasic + "\r\n\r\n";
}

const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi";

TEST(HttpExchange, SendsTheRequestByteForByte) {
    // The base64 texts were made with coreutils' base64.
    struct Case {
        const char *szUser, *szPassword, *szBasic;
    } cases[] = {
        {"admin", "s3cretPw", "YWRtaW46czNjcmV0UHc="},
        {"viewer", "Pa55word", "dmlld2VyOlBhNTV3b3Jk"},
        {"admin", "", "Og=="},  // one field empty: the credential of ":" alone
        {"", "s3cretPw", "Og=="},
        {"", "", "Og=="},
    };
    // The credential is encoded only when user and password are both present. If either is empty,
    // the other is dropped too and the lone colon is encoded, which gives Og==.
    for (const Case& c : cases) {
        const Result r = Exchange({ReadRequest(), Send(kOk)}, "/Login.cgi?Username=u", 64, c.szUser, c.szPassword);
        EXPECT_EQ(r.nResult, 1);
        EXPECT_EQ(r.request, Head("/Login.cgi?Username=u", "127.0.0.1", c.szBasic)) << c.szUser << ":" << c.szPassword;
    }
}

// The device listens on a port chosen at run time, yet the header must hold the host text alone. A
// name instead of a number also shows that the text is resolved for connecting but sent as it was
// given.
TEST(HttpExchange, TheHostHeaderCarriesTheHostTextWithoutThePort) {
    FakeDevice device;
    device.AddConnection({ReadRequest(), Send(kOk)});
    device.Start();
    auto holder = DeviceHolder(device.Port());
    snprintf(holder->m_pMediaDataRec->szHost, 128, "localhost");
    BYTE reply[64];
    DWORD dwLen = sizeof reply;
    EXPECT_EQ(HttpRequestAndRespondCmd(holder.get(), "/Getvideo.cgi", 13, nullptr, 0, reply, &dwLen, 15, 15, 0), 1);
    device.Stop();
    EXPECT_EQ(device.Received(0), Head("/Getvideo.cgi", "localhost", qdxtest::kTestBasic));
}

// The method stays GET even with a body. The two body headers go between Accept-Language and
// User-Agent, and the length 12 is that of Refresh=True. Without a body neither header is sent, as
// Head shows.
TEST(HttpExchange, ARequestWithABodyCarriesItsLengthAndType) {
    FakeDevice device;
    device.AddConnection({ReadRequest(), Send(kOk)});
    device.Start();
    auto holder = DeviceHolder(device.Port());
    const std::string body = "Refresh=True";
    BYTE reply[64];
    DWORD dwLen = sizeof reply;
    EXPECT_EQ(HttpRequestAndRespondCmd(holder.get(), "/SetSysCfg.cgi?Option=IP", 24,
                                       reinterpret_cast<const BYTE*>(body.data()), static_cast<DWORD>(body.size()),
                                       reply, &dwLen, 15, 15, 0),
              1);
    device.Stop();
    EXPECT_EQ(device.Received(0),
              std::string("GET /SetSysCfg.cgi?Option=IP HTTP/1.1\r\nAccept: */* \r\nAccept-Language: "
                          "zh-tw\r\nContent-Length: 12\r\nContent-Type: application/x-www-form-"
                          "urlencoded\r\nUser-Agent: ") +
                  kAgent + "\r\nHost: 127.0.0.1\r\nConnection: Keep-Alive\r\nAuthorization: Basic " +
                  qdxtest::kTestBasic + "\r\n\r\nRefresh=True");
}

// Statuses 201 to 216 become 200 minus the status, so 203 gives -3 and 216 gives -16. 217 lies
// outside that range and gives 0, like 404. 401 is mapped to -2, the same result as 202. The
// announced body is not delivered, and the length keeps the capacity of 64.
TEST(HttpExchange, MapsTheStatusAndLeavesTheReplyLengthOnErrors) {
    const std::pair<int, int> cases[] = {{201, -1}, {202, -2}, {203, -3}, {216, -16}, {217, 0}, {401, -2}, {404, 0}};
    for (auto [nStatus, nResult] : cases) {
        const Result r = Exchange(
            {ReadRequest(), Send("HTTP/1.1 " + std::to_string(nStatus) + " X\r\nContent-Length: 2\r\n\r\nno")});
        EXPECT_EQ(r.nResult, nResult) << nStatus;
        EXPECT_EQ(r.dwLen, 64u) << nStatus;
    }
}

TEST(HttpExchange, ReadsEveryReplyShape) {
    struct Case {
        const char* szName;
        std::vector<qdxtest::DeviceStep> script;
        int nResult;
        // The expected length tells failures apart: 64 means the call left it alone, 0 that the
        // announced body was too large to take.
        DWORD dwLen;
        std::string reply;
    };
    const std::string kHead10 = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n";
    // With a capacity of 64, an announced 65 fails with length 0. A body that is cut short, runs
    // over its announced length or has no readable length fails with 64. No Content-Length at all
    // is a success with an empty reply, whatever follows the head. In the case without the blank,
    // the character after the colon is skipped, so 12 is read as 2 and the bytes ab complete the
    // reply. The split cases show that the result does not depend on how the bytes arrive.
    Case cases[] = {
        {"no Content-Length", {ReadRequest(), Send("HTTP/1.1 200 OK\r\n\r\nignored")}, 1, 0, ""},
        {"Content-Length 0", {ReadRequest(), Send("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")}, 1, 0, ""},
        {"without the blank", {ReadRequest(), Send("HTTP/1.1 200 OK\r\nContent-Length:12\r\n\r\nab")}, 1, 2, "ab"},
        {"one read", {ReadRequest(), Send(kHead10 + "0123456789")}, 1, 10, "0123456789"},
        {"split at the blank line",
         {ReadRequest(), Send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n"), Pause(30), Send("\r\n0123456789")},
         1,
         10,
         "0123456789"},
        {"one byte at a time", {ReadRequest(), Send(kHead10 + "0123456789", 1)}, 1, 10, "0123456789"},
        {"body after a pause",
         {ReadRequest(), Send(kHead10), Pause(30), Send("01234"), Pause(30), Send("56789")},
         1,
         10,
         "0123456789"},
        {"more than announced", {ReadRequest(), Send(kHead10 + "0123456789ab")}, 0, 64, ""},
        {"closed mid-body", {ReadRequest(), Send(kHead10 + "01234")}, 0, 64, ""},
        {"closed mid-head", {ReadRequest(), Send("HTTP/1.1 200 OK\r\nContent-Le")}, 0, 64, ""},
        {"body beyond the buffer",
         {ReadRequest(), Send("HTTP/1.1 200 OK\r\nContent-Length: 65\r\n\r\n" + std::string(65, 'b'))},
         0,
         0,
         ""},
        {"length beyond the work buffer",
         {ReadRequest(), Send("HTTP/1.1 200 OK\r\nContent-Length: 4000000000\r\n\r\n")},
         0,
         0,
         ""},
        {"unreadable length", {ReadRequest(), Send("HTTP/1.1 200 OK\r\nContent-Length: lots\r\n\r\nab")}, 0, 64, ""},
        {"CRLF inside the body", {ReadRequest(), Send(kHead10 + "0\r\nOK\r\nA\r\n")}, 1, 10, "0\r\nOK\r\nA\r\n"},
        {"length key only in the body",
         {ReadRequest(), Send("HTTP/1.1 200 OK\r\n\r\nContent-Length: 3\r\n")},
         1,
         0,
         ""},
    };
    for (Case& c : cases) {
        // The script is moved out of the case, which is why the table is not const and why each
        // case can run just once.
        const Result r = Exchange(std::move(c.script));
        EXPECT_EQ(r.nResult, c.nResult) << c.szName;
        EXPECT_EQ(r.dwLen, c.dwLen) << c.szName;
        EXPECT_EQ(r.reply, c.reply) << c.szName;
    }
}

// 140000 bytes without a blank line arrive as 17 pieces of 8192 and one of 736. The end of the
// head is never found, so the exchange has to give up with 0 once its buffer is full instead of
// reading on.
TEST(HttpExchange, AHeadThatNeverEndsStopsAtTheWorkBuffer) {
    const Result r = Exchange({ReadRequest(), Send(std::string(140000, 'x'), 8192, 0)});
    EXPECT_EQ(r.nResult, 0);
}

// The header name must be NServer; a plain Server header with the same value leaves the tag at 0.
// In the third case the text is the 15-byte body, which must not count.
TEST(HttpExchange, SetsTheServerTagOnlyFromTheHead) {
    struct Case {
        std::string reply;
        BYTE bTag;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nNServer: Korvan\r\nContent-Length: 2\r\n\r\nhi", 1},
        {"HTTP/1.1 200 OK\r\nServer: KORVAN\r\nContent-Length: 2\r\n\r\nhi", 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: 15\r\n\r\nNSERVER: KORVAN", 0},
        {"HTTP/1.1 200 OK\r\nNServer: Korvan\r\n\r\n", 0},  // without a body the tag is not looked for
    };
    for (const Case& c : cases) {
        FakeDevice device;
        device.AddConnection({ReadRequest(), Send(c.reply)});
        device.Start();
        // A new holder for each case, so a tag set by one reply cannot carry over into the next.
        auto holder = DeviceHolder(device.Port());
        BYTE reply[64];
        DWORD dwLen = sizeof reply;
        EXPECT_EQ(HttpRequestAndRespondCmd(holder.get(), "/Login.cgi", 10, nullptr, 0, reply, &dwLen, 15, 15, 0), 1);
        EXPECT_EQ(holder->m_pMediaDataRec->bServerTag, c.bTag) << c.reply;
    }
}

TEST(HttpExchange, ADeviceThatNeverAnswersCostsOnlyTheScaledTimeOut) {
    // Has to live across the exchange, since the shortened waits apply only while it exists.
    platform::ScopedWaitScale scale(1, 100);
    const auto t0 = std::chrono::steady_clock::now();
    const Result r = Exchange({ReadRequest(), Hold()});
    EXPECT_EQ(r.nResult, 0);
    EXPECT_EQ(r.dwLen, 64u);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
}

// These paths are recognised by name and return 1 right after sending, without reading a reply,
// which is why a null reply buffer is accepted here. They differ in what happens to the
// connection: the reboot paths close it, while NetworkBk leaves it open in hCmdSocket for the
// stream that follows.
TEST(HttpExchange, RebootClosesAfterTheSendAndNetworkBkKeepsTheConnection) {
    for (const char* szReboot : {"/reboot.cgi?x=1", "/RebootServer.cgi"}) {
        FakeDevice device;
        device.AddConnection({ReadRequest(), Hold()});
        device.Start();
        auto holder = DeviceHolder(device.Port());
        // An arbitrary value that must come back unchanged, showing that no reply length was
        // written.
        DWORD dwLen = 7;
        EXPECT_EQ(HttpRequestAndRespondCmd(holder.get(), szReboot, static_cast<DWORD>(strlen(szReboot)), nullptr, 0,
                                           nullptr, &dwLen, 15, 15, 0),
                  1);
        EXPECT_EQ(dwLen, 7u);
        EXPECT_EQ(holder->m_pMediaDataRec->hCmdSocket, 0u);
        EXPECT_TRUE(device.WaitClientClosed(0)) << szReboot;
    }
    FakeDevice device;
    device.AddConnection({ReadRequest(), Hold()});
    device.Start();
    auto holder = DeviceHolder(device.Port());
    DWORD dwLen = 0;
    EXPECT_EQ(
        HttpRequestAndRespondCmd(holder.get(), "/NetworkBk.cgi?Year=2009", 24, nullptr, 0, nullptr, &dwLen, 15, 15, 0),
        1);
    EXPECT_NE(holder->m_pMediaDataRec->hCmdSocket, 0u);
    // The next check expects that nothing happened, so a close by the client gets 50 ms to reach
    // the device first. Without the pause a wrong close could be missed.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(device.ClientClosed(0));
}

TEST(HttpExchange, TheFirstSendCarriesTheHeadAndNineHundredBodyBytes) {
    // The pairs pin both piece sizes. Up to 900 body bytes travel with the head, and the later
    // sends take up to 1400 each: 900 + 1400 = 2300 still needs two sends, and one byte more needs
    // a third.
    for (auto [dwBody, nSends] : {std::pair<DWORD, int>{900, 1}, {901, 2}, {2300, 2}, {2301, 3}}) {
        FakeDevice device;
        device.AddConnection({ReadRequest(), Hold()});
        device.Start();
        auto holder = DeviceHolder(device.Port());
        const std::vector<BYTE> body(dwBody, 'b');
        DWORD dwLen = 0;
        // "/NetworkBk.cgi" keeps the connection, so its sends can be counted.
        EXPECT_EQ(HttpRequestAndRespondCmd(holder.get(), "/NetworkBk.cgi", 14, body.data(), dwBody, nullptr, &dwLen, 15,
                                           15, 0),
                  1);
        EXPECT_EQ(platform::GetSocketSendCount(holder->m_pMediaDataRec->hCmdSocket), nSends) << dwBody;
    }
}

// Whatever goes into the request is checked before a connection is opened: the password, the host
// and the request text. A CR or LF in any of them would end its line and add a header of the
// sender's choosing. The device has no script, so an accept count of zero at the end covers all
// the calls at once.
TEST(HttpExchange, RefusesCredentialsAndHostsThatWouldSplitTheRequestBeforeConnecting) {
    FakeDevice device;
    device.Start();
    const char* passwords[] = {"pw\r\nX-Evil: 1", "pw\n", "\x01pw"};
    for (const char* szPassword : passwords) {
        auto holder = DeviceHolder(device.Port(), "admin", szPassword);
        BYTE reply[8];
        DWORD dwLen = sizeof reply;
        EXPECT_EQ(HttpRequestAndRespondCmd(holder.get(), "/Login.cgi", 10, nullptr, 0, reply, &dwLen, 15, 15, 0), 0);
    }
    auto unterminated = DeviceHolder(device.Port());
    // Fills the field to its last byte. The exchange must notice the missing terminator within the
    // field's size instead of reading on into the record's next field.
    memset(unterminated->m_pMediaDataRec->szPassword, 'p', 32);  // no NUL within the field
    auto encodable = DeviceHolder(device.Port(), "admin", "p\xE9");
    auto badHost = DeviceHolder(device.Port());
    snprintf(badHost->m_pMediaDataRec->szHost, 128, "127.0.0.1\r\nX: y");
    auto longHost = DeviceHolder(device.Port());
    memset(longHost->m_pMediaDataRec->szHost, 'h', 128);
    // One loop for four kinds of refusal: a password without an end, a password with the byte
    // 0xE9, a host with a line break and a host that fills its 128 bytes.
    for (MediaDataHolder* h : {unterminated.get(), encodable.get(), badHost.get(), longHost.get()}) {
        BYTE reply[8];
        DWORD dwLen = sizeof reply;
        EXPECT_EQ(HttpRequestAndRespondCmd(h, "/Login.cgi", 10, nullptr, 0, reply, &dwLen, 15, 15, 0), 0);
    }
    auto holder = DeviceHolder(device.Port());
    BYTE reply[8];
    DWORD dwLen = sizeof reply;
    // The length 27 covers the whole text, including the CRLF and the added header, so the check
    // has the complete request before it.
    EXPECT_EQ(HttpRequestAndRespondCmd(holder.get(), "/Login.cgi?Username=a\r\nX: y", 27, nullptr, 0, reply, &dwLen, 15,
                                       15, 0),
              0);
    // Leaves time for a late connection to be accepted and counted before the device stops.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    device.Stop();
    EXPECT_EQ(device.Accepted(), 0u);
}

// Family 3: the request bytes go out unchanged, the reply is a 14-byte head and its payload.
std::string Family3Head(const char* szTag, WORD wStatus, WORD wPayload) {
    // Lays out the head: 8 tag bytes, the status, 2 filler bytes and the payload length, together
    // 14. Both numbers go low byte first, so status 0x8000 becomes 00 80 and length 3 becomes 03
    // 00. The tag must have at least 8 characters, because 8 are copied whatever its length.
    std::string h(szTag, 8);
    h += static_cast<char>(wStatus & 0xFF);
    h += static_cast<char>(wStatus >> 8);
    h += "xx";
    h += static_cast<char>(wPayload & 0xFF);
    h += static_cast<char>(wPayload >> 8);
    return h;
}

// The status counts as good up to 0x7FFF and as a failure from 0x8000, so its top bit decides.
// With an empty payload the exchange succeeds before tag or status matter. A payload of 70 for a
// capacity of 64 sets the length to 0, while a payload that ends early leaves it at 64.
TEST(HttpExchange, FamilyThreeSpeaksTheBinaryForm) {
    struct Case {
        const char* szName;
        std::string reply;
        DWORD dwCapacity;
        int nResult;
        DWORD dwLen;
        std::string payload;
    } cases[] = {
        {"payload", Family3Head("QDXIrveS", 0x0001, 3) + "abc", 64, 1, 3, "abc"},
        {"payload in pieces", Family3Head("QDXIrveS", 0x7FFF, 3) + "abc", 64, 1, 3, "abc"},
        {"status 0x8000", Family3Head("QDXIrveS", 0x8000, 3) + "abc", 64, 0, 64, ""},
        {"wrong tag", Family3Head("QDXIrveX", 0, 3) + "abc", 64, 0, 64, ""},
        {"empty payload, tag not looked at", Family3Head("whatever", 0x8000, 0), 64, 1, 0, ""},
        {"payload beyond the buffer", Family3Head("QDXIrveS", 0, 70) + std::string(70, 'p'), 64, 0, 0, ""},
        {"payload cut short", Family3Head("QDXIrveS", 0, 10) + "abc", 64, 0, 64, ""},
    };
    for (const Case& c : cases) {
        FakeDevice device;
        // The request has a NUL as its third byte, so its length is given here and the exchange
        // has to go by the length it is passed, not by a terminator.
        const std::string request("\x01\x02\x00\x03", 4);
        // The binary request has no blank line to wait for, so the device reads a fixed four
        // bytes. Only the case named for it is sent byte by byte.
        device.AddConnection({ReadBytes(4), Send(c.reply, std::string(c.szName) == "payload in pieces" ? 1 : 0)});
        device.Start();
        auto holder = DeviceHolder(device.Port());
        // This product code selects the binary form; the other tests leave the field as the holder
        // sets it up and get HTTP.
        holder->m_pMediaDataRec->wProductCode = 11;
        std::vector<BYTE> reply(c.dwCapacity + 8, 0xEE);
        DWORD dwLen = c.dwCapacity;
        EXPECT_EQ(
            HttpRequestAndRespondCmd(holder.get(), request.data(), 4, nullptr, 0, reply.data(), &dwLen, 15, 15, 0),
            c.nResult)
            << c.szName;
        EXPECT_EQ(dwLen, c.dwLen) << c.szName;
        // Compares as many bytes as the case expects, so for the failing cases, whose payload is
        // empty, the buffer's content is left open.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(reply.data()), c.payload.size()), c.payload) << c.szName;
        EXPECT_EQ(reply[c.dwCapacity], 0xEE) << c.szName;
        device.Stop();
        EXPECT_EQ(device.Received(0), request) << c.szName;
    }
}

}  // namespace
