/*
 * Runs SocketAPI against real loopback sockets and checks return values, handles, ports, timing
 * and log text. The fixture collects log lines in g_lines and shortens waits twenty-fold before a
 * test, then takes back the process-wide hooks after it. BoundSocket and Listener provide the
 * peers. Where a test must know which port will be tried, it fills g_ticks, resets g_tickIndex and
 * only then installs ScriptedTick. A handle of 0 stands for "no socket" throughout.
 */
#include "support/socket_api.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel.h"
#include "platform/natt/natt.h"
#include "platform/test_hooks.h"
#include "support/log.h"
#include "tests/common/loopback.h"

namespace {

using qdxtest::Clock;
using qdxtest::Loopback;
using qdxtest::MsSince;

// Reads back the port the system chose after a bind to port 0, in host byte order. The address
// starts zeroed, so a failed query gives 0.
u_short PortOf(SOCKET s) {
    sockaddr_in a{};
    int len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// Binds to loopback, where port 0 lets the system choose. A failed bind gives 0 and not
// INVALID_SOCKET, so callers can test the handle as a plain truth value. On success the caller
// owns the socket.
SOCKET BoundSocket(int type, u_short port) {
    SOCKET s = ::socket(AF_INET, type, type == SOCK_STREAM ? IPPROTO_TCP : IPPROTO_UDP);
    sockaddr_in a = Loopback(port);
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        closesocket(s);
        return 0;
    }
    return s;
}

// A listening TCP socket on a port of the system's choice. The kernel completes connections into
// the backlog of 8, so a test can connect first and call Accept afterwards on the same thread. The
// destructor closes only the listening socket; what Accept returns is for the test to close.
struct Listener {
    SOCKET s = 0;
    u_short port = 0;
    Listener() {
        s = BoundSocket(SOCK_STREAM, 0);
        ::listen(s, 8);
        port = PortOf(s);
    }
    ~Listener() { closesocket(s); }
    SOCKET Accept() { return ::accept(s, nullptr, nullptr); }
};

// Guards g_lines, which Capture fills, Logged searches and SetUp clears.
std::mutex g_logMutex;
std::vector<std::string> g_lines;

// Stores its own copy of the line, so the logger's buffer need not outlive the call.
void Capture(const char* szLine, void*) {
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_lines.push_back(szLine);
}

// Looks for the text anywhere inside a line logged since SetUp. It says nothing about order or
// about how often the line came.
bool Logged(const std::string& part) {
    std::lock_guard<std::mutex> lock(g_logMutex);
    for (const auto& l : g_lines)
        if (l.find(part) != std::string::npos) return true;
    return false;
}

// Injected ticks: each read returns the next value of the script (the last one repeats).
std::atomic<int> g_tickIndex{0};
// Needs at least one value before the source is installed, because the fallback index is size() -
// 1. No lock protects it, so fill it before the code under test starts reading ticks.
std::vector<ULONGLONG> g_ticks;
ULONGLONG ScriptedTick() {
    int i = g_tickIndex++;
    // With a script of {1000, 2000} the reads give 1000, 2000, 2000 and so on.
    return g_ticks[static_cast<size_t>(i) < g_ticks.size() ? i : g_ticks.size() - 1];
}

// A free port in 50,000..59,999 for both TCP and UDP binds right now.
DWORD FreeHighPort(DWORD start) {
    for (DWORD p = start; p < 60000; ++p) {
        SOCKET t = BoundSocket(SOCK_STREAM, static_cast<u_short>(p));
        if (!t) continue;
        // The probe has to be closed before the port is handed out, or the caller's own bind would
        // collide with it.
        closesocket(t);
        return p;
    }
    // No port from the start value up to 59,999 could be bound. The callers that need two ports
    // assert against this 0.
    return 0;
}

class SocketApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        {
            // Old lines go before the sink is installed, so a message from an earlier test cannot
            // satisfy Logged. The inner block releases the mutex before SetSink is called.
            std::lock_guard<std::mutex> lock(g_logMutex);
            g_lines.clear();
        }
        qdxlog::SetSink(Capture, nullptr);
        platform::SetWaitScale(1, 20);  // a 1 s socket time-out lasts 50 ms
    }
    // Googletest runs this even when an ASSERT ends the test early, so scripted ticks, pending
    // bind failures or a NAT map do not leak into the next test.
    void TearDown() override {
        platform::SetWaitScale(1, 1);
        platform::SetTickSource(nullptr);
        platform::FailNextBinds(0);
        QDX_NATT_SetMap(nullptr);
        qdxlog::SetSink(nullptr, nullptr);
    }
    SocketAPI api;
};

// Result 2 means the text holds nothing but digits and dots, even when it is empty or out of range
// like 300.1.1.1. One other character makes it a name, result 1. Whether the dotted text is a real
// address is decided later, in the calls that use it.
TEST_F(SocketApiTest, IsHostNameTable) {
    struct Case {
        const char* text;
        int kind;
    } cases[] = {{"", 2},          {"192.168.0.10", 2}, {"300.1.1.1", 2}, {"...", 2}, {"cam.example", 1},
                 {"10.0.0.1a", 1}, {"localhost", 1}};
    for (const auto& c : cases) EXPECT_EQ(api.IsHostName(c.text), c.kind) << c.text;
}

TEST_F(SocketApiTest, GetHostByName) {
    sockaddr_in a{};
    ASSERT_EQ(api.GetHostByName("localhost", 8080, &a), 1);
    EXPECT_EQ(a.sin_family, AF_INET);
    EXPECT_EQ(a.sin_port, htons(8080));
    EXPECT_EQ(ntohl(a.sin_addr.s_addr) >> 24, 127u);
    // The .invalid top-level domain is reserved and never resolves.
    EXPECT_EQ(api.GetHostByName("no-such-host.invalid", 80, &a), 0);
    // The text stops at 1100 on purpose of matching: Logged looks for a substring, so 11001 (host
    // not found) and 11002 (try again) both pass, whichever the resolver reports.
    EXPECT_TRUE(Logged("SocketAPI.GetHostByName: gethostbyname faild, WSAGetLastError is 1100"));
    // One label of 128 characters exceeds the 63 that DNS allows.
    EXPECT_EQ(api.GetHostByName(std::string(128, 'a').c_str(), 80, &a), 0);
}

TEST_F(SocketApiTest, ConnectTcpToListener) {
    Listener l;
    SOCKET s = 0;
    // After the port come the mode (1 for TCP, 2 for UDP), the time-out in seconds and the NAT
    // flag.
    ASSERT_EQ(api.connect(&s, "127.0.0.1", l.port, 1, 2, 0), 1);
    // Descriptors 0 to 2 are normally the standard streams, and 0 would read as "no socket".
    EXPECT_GE(s, 3u);
    SOCKET p = l.Accept();
    EXPECT_NE(p, INVALID_SOCKET);
    closesocket(p);
    closesocket(s);
    // A name goes through the lookup.
    s = 0;
    ASSERT_EQ(api.connect(&s, "localhost", l.port, 1, 2, 0), 1);
    closesocket(s);
}

TEST_F(SocketApiTest, RefusedConnectClearsTheHandleAndLogs) {
    u_short port;
    {
        // The listener lives only to obtain a port number. Its destructor closes the port at the
        // end of the block, so the connect below meets a port with no listener.
        Listener gone;
        port = gone.port;
    }
    SOCKET s = 0;
    auto t0 = Clock::now();
    EXPECT_EQ(api.connect(&s, "127.0.0.1", port, 1, 5, 0), 0);
    EXPECT_LT(MsSince(t0), 1000);  // the refusal shows at once; no need to sit out the time-out
    EXPECT_EQ(s, 0u);
    // 10061 is WSAECONNREFUSED, so the log must carry the refusal and not a time-out.
    EXPECT_TRUE(Logged("QDX: WSAGetLastError is 10061. "));
}

TEST_F(SocketApiTest, InvalidDottedTextFailsInsteadOfBroadcast) {
    for (const char* text : {"300.1.1.1", "1.2.3.4.5", "1.2.3", "1..2.3"}) {
        SOCKET s = 0;
        EXPECT_EQ(api.connect(&s, text, 80, 1, 1, 0), 0) << text;
        EXPECT_EQ(api.connect(&s, text, 80, 2, 1, 0), 0) << text;
        EXPECT_EQ(s, 0u) << text;
        DWORD port = 0;
        // Sixteen bytes hold the longest dotted address, 15 characters, and its NUL.
        char host[16];
        std::strcpy(host, text);
        EXPECT_EQ(api.BindAndConnect(&s, "127.0.0.1", &port, host, 80, 2, 1, 0), 0) << text;
        EXPECT_EQ(s, 0u);
        // BindAndConnect can rewrite the host text, so it is put back before the next call.
        std::strcpy(host, text);
        EXPECT_EQ(api.SendToWithTimeout(0, "x", 1, host, sizeof host, 80), 0) << text;
    }
    EXPECT_TRUE(Logged("SocketAPI: invalid address text 300.1.1.1. "));
    DWORD port = 0;
    char host[16] = "127.0.0.1";
    SOCKET b = 0;
    // Here the device address is good and the local address is the bad one; the handle must still
    // end up 0.
    EXPECT_EQ(api.BindAndConnect(&b, "999.0.0.1", &port, host, 80, 2, 1, 0), 0);
    EXPECT_EQ(b, 0u);
    EXPECT_EQ(api.connect(nullptr, "127.0.0.1", 80, 1, 1, 0), 0);
    SOCKET s = 0;
    EXPECT_EQ(api.connect(&s, "", 80, 1, 1, 0), 0);
}

TEST_F(SocketApiTest, UdpModeCreatesASocketAndSendsNothing) {
    SOCKET peer = BoundSocket(SOCK_DGRAM, 0);
    SOCKET s = 0;
    ASSERT_EQ(api.connect(&s, "127.0.0.1", PortOf(peer), 2, 1, 0), 1);
    EXPECT_NE(s, 0u);
    char buf[8];
    // The peer waits out its scaled 50 ms and gets nothing, which shows that setting up a UDP
    // socket sends no datagram of its own.
    EXPECT_EQ(api.RecvWithTimeout(peer, buf, sizeof buf, 1), 0);  // nothing arrived
    closesocket(s);
    closesocket(peer);
    // Any other mode succeeds without a socket.
    s = 0;
    EXPECT_EQ(api.connect(&s, "127.0.0.1", 80, 7, 1, 0), 1);
    EXPECT_EQ(s, 0u);
}

TEST_F(SocketApiTest, ReceiveTimesOutOnASilentPeerAndEndsOnClose) {
    Listener l;
    SOCKET s = 0;
    ASSERT_EQ(api.connect(&s, "127.0.0.1", l.port, 1, 2, 0), 1);
    SOCKET p = l.Accept();
    char buf[64];
    auto t0 = Clock::now();
    EXPECT_EQ(api.RecvWithTimeout(s, buf, sizeof buf, 1), 0);
    long long spent = MsSince(t0);
    // The scaled time-out is 50 ms. The lower bound leaves room for timer rounding, and the upper
    // one stays under the unscaled second, so it also proves that the scale took effect.
    EXPECT_GE(spent, 40);
    EXPECT_LT(spent, 900);
    ::send(p, "abc", 3, 0);
    // Three bytes were sent. The first call takes two and the third stays in the stream for the
    // next call.
    EXPECT_EQ(api.RecvWithTimeout(s, buf, 2, 1), 2);  // at most the capacity
    EXPECT_EQ(api.RecvWithTimeout(s, buf, sizeof buf, 1), 1);
    closesocket(p);
    // A closed peer gives 0 just as a time-out does, so the result alone does not tell the two
    // apart.
    EXPECT_EQ(api.RecvWithTimeout(s, buf, sizeof buf, 1), 0);
    closesocket(s);
}

TEST_F(SocketApiTest, PartialSendsAddUp) {
    Listener l;
    SOCKET s = 0;
    ASSERT_EQ(api.connect(&s, "127.0.0.1", l.port, 1, 2, 0), 1);
    SOCKET p = l.Accept();
    std::string data(10000, '\0');
    // 7 is odd, so the pattern repeats only after 256 bytes and a shift by fewer bytes shows in
    // the comparison.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
    std::string got;
    // Drains the connection while the main thread is sending. The string belongs to this thread
    // until the join.
    std::thread reader([&] {
        char buf[4096];
        while (got.size() < data.size()) {
            int n = ::recv(p, buf, sizeof buf, 0);
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
        }
    });
    platform::SetSocketSendLimit(s, 4096);
    int before = platform::GetSocketSendCount(s);
    EXPECT_EQ(api.SendWithTimeout(s, data.data(), 10000, 2), 10000);
    // With at most 4096 bytes a call, 10,000 bytes go out as 4096 + 4096 + 1808, so three sends.
    // The count taken beforehand keeps earlier calls out of the difference.
    EXPECT_EQ(platform::GetSocketSendCount(s) - before, 3);
    reader.join();
    EXPECT_EQ(got, data);
    closesocket(p);
    closesocket(s);
}

TEST_F(SocketApiTest, PeerClosingMidTransferFailsTheSend) {
    Listener l;
    SOCKET s = 0;
    ASSERT_EQ(api.connect(&s, "127.0.0.1", l.port, 1, 2, 0), 1);
    SOCKET p = l.Accept();
    std::thread closer([&] {
        char buf[1024];
        int total = 0;
        // Takes about 100,000 bytes before closing, so the failure comes after part of the data
        // has already gone through.
        while (total < 100000) {
            int n = ::recv(p, buf, sizeof buf, 0);
            if (n <= 0) break;
            total += n;
        }
        closesocket(p);
    });
    // 64 MiB is far more than loopback buffers normally hold, so the send cannot finish without
    // the reader.
    std::vector<char> big(64 << 20, 'x');
    // A transfer that breaks off gives 0, not the number of bytes already sent.
    EXPECT_EQ(api.SendWithTimeout(s, big.data(), static_cast<int>(big.size()), 2), 0);
    closer.join();
    closesocket(s);
}

TEST_F(SocketApiTest, BindAndConnectPicksHighPortsAndRetries) {
    // Real ticks: the port lies in 50,000..59,999 and is the one bound.
    Listener l;
    SOCKET s = 0;
    DWORD port = 0;
    char host[16] = "localhost";
    ASSERT_EQ(api.BindAndConnect(&s, "127.0.0.1", &port, host, l.port, 1, 2, 0), 1);
    EXPECT_GE(port, 50000u);
    EXPECT_LE(port, 59999u);
    EXPECT_EQ(PortOf(s), port);
    EXPECT_STREQ(host, "127.0.0.1");  // the name is replaced by the dotted address
    closesocket(s);

    // Scripted ticks: the first port is taken, the second is free.
    DWORD busy = FreeHighPort(51000);
    // Searching from busy + 1 keeps the two ports different, because the probe on the first one is
    // already closed again.
    DWORD free = FreeHighPort(busy + 1);
    ASSERT_NE(busy, 0u);
    ASSERT_NE(free, 0u);
    // Stays open during the call, so the first scripted port is really occupied.
    SOCKET holder = BoundSocket(SOCK_STREAM, static_cast<u_short>(busy));
    ASSERT_NE(holder, 0u);
    // The test relies on the port being 50,000 plus the tick for ticks below 10,000: a tick of
    // 1000 asks for port 51,000.
    g_ticks = {busy - 50000, free - 50000};
    g_tickIndex = 0;
    platform::SetTickSource(ScriptedTick);
    s = 0;
    port = 0;
    std::strcpy(host, "127.0.0.1");
    auto t0 = Clock::now();
    ASSERT_EQ(api.BindAndConnect(&s, "127.0.0.1", &port, host, l.port, 1, 2, 0), 1);
    // The wait scale does not shorten this pause; a twentieth of 33 ms would be under 2 ms.
    EXPECT_GE(MsSince(t0), 30);  // 33 ms between the tries
    EXPECT_EQ(port, free);
    EXPECT_EQ(PortOf(s), free);
    closesocket(s);
    closesocket(holder);
}

TEST_F(SocketApiTest, BindAndConnectGivesUpAfterThreeBinds) {
    // Two refused binds leave the third try to succeed; three use up all the tries.
    struct Case {
        int failures;
        int result;
    } cases[] = {{2, 1}, {3, 0}};
    for (const auto& c : cases) {
        DWORD base = FreeHighPort(52000 + static_cast<DWORD>(c.failures) * 100);
        // The fourth tick is there to expose a fourth try: with three failures such a try would
        // bind and turn the expected 0 into 1.
        g_ticks = {base - 50000, base - 50000 + 1, base - 50000 + 2, base - 50000 + 3};
        g_tickIndex = 0;
        platform::SetTickSource(ScriptedTick);
        // Armed after FreeHighPort has done its own binds, so the failures are left for
        // BindAndConnect.
        platform::FailNextBinds(c.failures);
        SOCKET s = 0;
        DWORD port = 0;
        char host[16] = "127.0.0.1";
        auto t0 = Clock::now();
        // UDP mode needs no listener, so nothing has to answer on port 9.
        EXPECT_EQ(api.BindAndConnect(&s, "127.0.0.1", &port, host, 9, 2, 1, 0), c.result) << c.failures;
        EXPECT_GE(MsSince(t0), 60);  // two pauses of 33 ms
        if (c.result) {
            // The first two ports are refused by the hook, so the third tick supplies the bound
            // port.
            EXPECT_EQ(port, base + 2);
            EXPECT_NE(s, 0u);
            closesocket(s);
        } else {
            EXPECT_EQ(s, 0u);
        }
    }
}

TEST_F(SocketApiTest, UdpBindAndConnectTakesDatagramsFromTheDeviceOnly) {
    SOCKET device = BoundSocket(SOCK_DGRAM, 0);
    SOCKET stranger = BoundSocket(SOCK_DGRAM, 0);
    SOCKET s = 0;
    DWORD port = 0;
    char host[16] = "127.0.0.1";
    ASSERT_EQ(api.BindAndConnect(&s, "127.0.0.1", &port, host, PortOf(device), 2, 1, 0), 1);
    // The stranger sends first. If its datagram were let through it would be read first, and as
    // both texts have 5 bytes only the content tells them apart.
    sockaddr_in me = Loopback(static_cast<u_short>(port));
    ::sendto(stranger, "spoof", 5, 0, reinterpret_cast<sockaddr*>(&me), sizeof me);
    ::sendto(device, "frame", 5, 0, reinterpret_cast<sockaddr*>(&me), sizeof me);
    char buf[16] = {};
    EXPECT_EQ(api.RecvWithTimeout(s, buf, sizeof buf, 1), 5);
    EXPECT_STREQ(buf, "frame");
    EXPECT_EQ(api.RecvWithTimeout(s, buf, sizeof buf, 1), 0);  // the stranger's datagram never arrives
    closesocket(s);
    closesocket(device);
    closesocket(stranger);
}

TEST_F(SocketApiTest, SendToBoundPortAndHostTextWithinCapacity) {
    SOCKET r = BoundSocket(SOCK_DGRAM, 0);
    SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    char host[16] = "localhost";
    EXPECT_EQ(api.SendToWithTimeout(s, "hello", 5, host, sizeof host, PortOf(r)), 5);
    EXPECT_STREQ(host, "127.0.0.1");
    char buf[16] = {};
    EXPECT_EQ(api.RecvWithTimeout(r, buf, sizeof buf, 1), 5);
    EXPECT_STREQ(buf, "hello");
    // A text too short for the address is left as it is, and the datagram still goes.
    char small[10] = "localhost";
    EXPECT_EQ(api.SendToWithTimeout(s, "again", 5, small, 4, PortOf(r)), 5);
    EXPECT_STREQ(small, "localhost");
    EXPECT_EQ(api.RecvWithTimeout(r, buf, sizeof buf, 1), 5);
    char empty[4] = "";
    EXPECT_EQ(api.SendToWithTimeout(s, "x", 1, empty, sizeof empty, PortOf(r)), 0);
    closesocket(s);
    closesocket(r);
}

TEST_F(SocketApiTest, LocalAddressIsDotted) {
    char out[16] = "unchanged";
    ASSERT_EQ(api.GetLocalIPAddress(out), 1);
    in_addr a;
    a.s_addr = inet_addr(out);
    // inet_addr returns INADDR_NONE for text that is no address, so a call that left "unchanged"
    // in the buffer fails here.
    EXPECT_NE(a.s_addr, INADDR_NONE) << out;
}

TEST_F(SocketApiTest, NatFlagGoesThroughTheLibrary) {
    Listener l;
    std::string map = "cam-0001=127.0.0.1:" + std::to_string(l.port);
    QDX_NATT_SetMap(map.c_str());
    SOCKET s = 0;
    // The map entry supplies address and port. The listener is on its own port, so the 80 passed
    // here is not where the connection goes.
    ASSERT_EQ(api.connect(&s, "cam-0001", 80, 1, 1, 1), 1);
    SOCKET p = l.Accept();
    EXPECT_NE(p, INVALID_SOCKET);
    EXPECT_EQ(api.SendWithTimeout(s, "ping", 4, 1), 4);
    char buf[8] = {};
    EXPECT_EQ(api.RecvWithTimeout(p, buf, sizeof buf, 1), 4);
    closesocket(p);
    closesocket(s);

    // An identifier the service does not know: the socket stays open and stored.
    s = 0;
    EXPECT_EQ(api.connect(&s, "cam-0002", 80, 1, 1, 1), 0);
    // Unlike a refused direct connect, which clears the handle, a failed NAT connect leaves the
    // socket with the caller, who must close it.
    EXPECT_NE(s, 0u);
    EXPECT_TRUE(Logged("QDX: DLL_NATSocket_HostNameConnect error is NAT identifier not known. "));
    closesocket(s);

    // No traversal service at all.
    QDX_NATT_SetMap("");
    s = 0;
    EXPECT_EQ(api.connect(&s, "cam-0001", 80, 1, 1, 1), 0);
    EXPECT_TRUE(Logged("DLL_NATSocket_HostNameConnect error is NAT traversal not available. "));
    closesocket(s);

    // Configured to connect directly: the identifier is the host, at the caller's port.
    ::setenv("QDXPB_NATT_DIRECT", "1", 1);
    s = 0;
    EXPECT_EQ(api.connect(&s, "127.0.0.1", l.port, 1, 1, 1), 1);
    ::unsetenv("QDXPB_NATT_DIRECT");
    p = l.Accept();
    EXPECT_NE(p, INVALID_SOCKET);
    closesocket(p);
    closesocket(s);
}

TEST(NatLibrary, ErrorTexts) {
    EXPECT_EQ(DLL_NATSocket_HostNameConnect(0, "x", 1, 10), QDX_NATT_BAD_ARGUMENT);
    EXPECT_STREQ(DLL_NATSocket_ErrorCodeToStr(QDX_NATT_NOT_AVAILABLE), "NAT traversal not available");
    // A code without a text of its own still gives a printable string, not null.
    EXPECT_STREQ(DLL_NATSocket_ErrorCodeToStr(12345), "unknown NAT traversal error");
    EXPECT_STREQ(DLL_NATSocket_ErrorCodeToStr(17), "connected");
}

}  // namespace
