/*
 * Checks a Winsock-style socket layer on a POSIX system, where calls must return Winsock results
 * and error numbers instead of errno values. Most tests open real sockets on the loopback address:
 * Listener or BoundUdp supplies a free port, Select1 waits for readiness, and the error is read
 * straight after the failing call, before another call can replace it. Hooks in the platform
 * namespace force failures and short sends that are hard to get from the system. The remaining
 * tests cover startup counting, socket sets, name lookup, byte order and the errno table.
 */
#include "platform/winsock.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "platform/posix_socket.h"
#include "tests/common/loopback.h"

namespace {

using qdxtest::Clock;
using qdxtest::Loopback;
using qdxtest::MsSince;

// A listening TCP socket on a free loopback port.
struct Listener {
    // Owned by this object and closed in the destructor. Tests pass it to accept, while clients
    // connect to the port, which is kept in host order.
    SOCKET s = 0;
    u_short port = 0;
    Listener() {
        s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a = Loopback(0);
        EXPECT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(s, 4), 0);
        // Binding to port 0 lets the system choose, so the real port has to be read back. After
        // listen, a client can connect before accept is called, which lets one thread play both
        // sides.
        int len = sizeof a;
        EXPECT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len), 0);
        port = ntohs(a.sin_port);
    }
    ~Listener() { closesocket(s); }
};

// A loopback port nobody listens on: bound once, then released.
u_short DeadPort() {
    // The return value is copied before the listener's destructor closes the socket.
    Listener l;
    return l.port;
}

// Waits on one socket in the chosen sets and returns select's own result: the number ready, 0 on a
// timeout or SOCKET_ERROR. The optional pointers receive the state of each set.
int Select1(SOCKET s, bool r, bool w, bool x, int ms, bool* pR = nullptr, bool* pW = nullptr, bool* pX = nullptr) {
    fd_set rs, ws, xs;
    // Sets that are not asked for are cleared too, because FD_ISSET reads all three below; an
    // unused one then gives false.
    FD_ZERO(&rs);
    FD_ZERO(&ws);
    FD_ZERO(&xs);
    if (r) FD_SET(s, &rs);
    if (w) FD_SET(s, &ws);
    if (x) FD_SET(s, &xs);
    // Splits milliseconds into seconds and microseconds: 2000 gives {2, 0} and 150 gives {0,
    // 150000}.
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    // Winsock ignores the first argument, so 0 does where POSIX wants the highest descriptor plus
    // one.
    int n = ::select(0, r ? &rs : nullptr, w ? &ws : nullptr, x ? &xs : nullptr, &tv);
    if (pR) *pR = FD_ISSET(s, &rs);
    if (pW) *pW = FD_ISSET(s, &ws);
    if (pX) *pX = FD_ISSET(s, &xs);
    return n;
}

TEST(WinsockStartup, VersionRulesAndCount) {
    WSADATA d;
    // The count belongs to the process, so it is compared with its starting value and not with 0.
    // Versions 1.1 and 2.1 are refused and not counted; 2.2 and 3.0 add two, which the two
    // cleanups take away again.
    int before = platform::WinsockStartupCount();
    EXPECT_EQ(WSAStartup(MAKEWORD(1, 1), &d), WSAVERNOTSUPPORTED);
    EXPECT_EQ(WSAStartup(MAKEWORD(2, 1), &d), WSAVERNOTSUPPORTED);
    EXPECT_EQ(WSAStartup(MAKEWORD(2, 2), &d), 0);
    EXPECT_EQ(d.wVersion, MAKEWORD(2, 2));
    EXPECT_EQ(WSAStartup(MAKEWORD(3, 0), &d), 0);
    EXPECT_EQ(platform::WinsockStartupCount(), before + 2);
    EXPECT_EQ(WSACleanup(), 0);
    EXPECT_EQ(WSACleanup(), 0);
    EXPECT_EQ(platform::WinsockStartupCount(), before);
}

TEST(WinsockSocket, NeverHandsOutTheStandardDescriptors) {
    // With stdin closed the system would give 0, which the callers read as "no socket".
    int saved = ::dup(0);
    // Descriptor 0 is closed next, and this copy is the way to get it back.
    ASSERT_GE(saved, 0);
    ::close(0);
    SOCKET a = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    SOCKET b = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ::dup2(saved, 0);
    ::close(saved);
    // INVALID_SOCKET is the largest value and would pass the check for 3 or more, so it is ruled
    // out first. Stdin is already restored here, whatever the checks find.
    EXPECT_NE(a, INVALID_SOCKET);
    EXPECT_GE(a, 3u);
    EXPECT_GE(b, 3u);
    closesocket(a);
    closesocket(b);
}

TEST(WinsockSocket, FailureHookAndBadHandle) {
    // The hook covers one call: the first socket fails as if descriptors had run out, and the next
    // succeeds.
    platform::FailNextSocketCalls(1);
    EXPECT_EQ(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSAEMFILE);
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    EXPECT_NE(s, INVALID_SOCKET);
    closesocket(s);
    EXPECT_EQ(::send(0, "x", 1, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
}

TEST(WinsockConnect, NonBlockingConnectBecomesWritableWhenAccepted) {
    Listener l;
    SOCKET c = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    u_long on = 1;
    ASSERT_EQ(ioctlsocket(c, FIONBIO, &on), 0);
    sockaddr_in a = Loopback(l.port);
    int rc = ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // On loopback the connect may finish at once, so success is accepted as well as a pending
    // connect.
    if (rc == SOCKET_ERROR) {
        EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    }
    bool w = false, x = false;
    // The except set is watched too, so a failed connect would end the wait and show in x.
    EXPECT_EQ(Select1(c, false, true, true, 2000, nullptr, &w, &x), 1);
    EXPECT_TRUE(w);
    EXPECT_FALSE(x);
    SOCKET p = ::accept(l.s, nullptr, nullptr);
    ASSERT_NE(p, INVALID_SOCKET);
    EXPECT_EQ(::send(c, "hello", 5, 0), 5);
    // The zeroed buffer is longer than the text, so the five received bytes end in a terminator
    // for the string comparison.
    char buf[8] = {};
    bool r = false;
    EXPECT_EQ(Select1(p, true, false, false, 2000, &r), 1);
    EXPECT_EQ(::recv(p, buf, sizeof buf, 0), 5);
    EXPECT_STREQ(buf, "hello");
    closesocket(p);
    closesocket(c);
}

TEST(WinsockConnect, FailedNonBlockingConnectIsNeverWritable) {
    u_short port = DeadPort();
    SOCKET c = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    u_long on = 1;
    ioctlsocket(c, FIONBIO, &on);
    sockaddr_in a = Loopback(port);
    int rc = ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ASSERT_EQ(rc, SOCKET_ERROR);
    int err = WSAGetLastError();
    // The refusal may come from connect itself or later through select; the two branches cover
    // both.
    if (err == WSAEWOULDBLOCK) {
        // Write set only: the refused connect must not look connected; the wait runs out.
        auto t0 = Clock::now();
        EXPECT_EQ(Select1(c, false, true, false, 150), 0);
        // The 10 ms of slack allow for clock rounding.
        EXPECT_GE(MsSince(t0), 140);
        // With the except set the failure shows at once, and SO_ERROR names it.
        bool w = true, x = false;
        t0 = Clock::now();
        EXPECT_EQ(Select1(c, false, true, true, 2000, nullptr, &w, &x), 1);
        EXPECT_LT(MsSince(t0), 1000);
        EXPECT_FALSE(w);
        EXPECT_TRUE(x);
        int so = 0, len = sizeof so;
        EXPECT_EQ(::getsockopt(c, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&so), &len), 0);
        EXPECT_EQ(so, WSAECONNREFUSED);
    } else {
        EXPECT_EQ(err, WSAECONNREFUSED);
    }
    closesocket(c);
}

TEST(WinsockSend, ClosedPeerGivesAnErrorNotSigpipe) {
    Listener l;
    SOCKET c = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a = Loopback(l.port);
    ASSERT_EQ(::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    SOCKET p = ::accept(l.s, nullptr, nullptr);
    closesocket(p);
    char block[4096] = {};
    int rc = 0;
    // The first send after the close can succeed, because the data just goes into the local
    // buffer; the peer's reset arrives later. The short pauses give it time, and 200 tries bound
    // the loop. An unhandled SIGPIPE would end the whole test program here.
    for (int i = 0; i < 200 && rc != SOCKET_ERROR; ++i) {
        rc = ::send(c, block, sizeof block, 0);
        if (rc != SOCKET_ERROR) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(rc, SOCKET_ERROR);
    // EPIPE and ECONNRESET both map to this number, so it does not matter which one the system
    // reports.
    EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
    closesocket(c);
}

TEST(WinsockSend, SendLimitHookCutsEachSend) {
    Listener l;
    SOCKET c = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a = Loopback(l.port);
    ASSERT_EQ(::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    SOCKET p = ::accept(l.s, nullptr, nullptr);
    // With a limit of 100, a send of 1000 bytes returns 100, as a full buffer could cause, and the
    // counter shows one call rather than the bytes sent.
    platform::SetSocketSendLimit(c, 100);
    char block[1000] = {};
    EXPECT_EQ(::send(c, block, sizeof block, 0), 100);
    EXPECT_EQ(platform::GetSocketSendCount(c), 1);
    closesocket(p);
    closesocket(c);
}

// A UDP socket bound to a free loopback port, and its address.
bool BoundUdp(SOCKET* pr, sockaddr_in* pa) {
    *pr = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    *pa = Loopback(0);
    // On success the address passed in is replaced by the one with the real port, ready for
    // sendto. The caller closes the socket.
    if (::bind(*pr, reinterpret_cast<sockaddr*>(pa), sizeof *pa) != 0) return false;
    int len = sizeof *pa;
    return ::getsockname(*pr, reinterpret_cast<sockaddr*>(pa), &len) == 0;
}

TEST(WinsockUdp, DatagramToBoundPort) {
    SOCKET r = 0;
    sockaddr_in a{};
    ASSERT_TRUE(BoundUdp(&r, &a));
    SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    EXPECT_EQ(::sendto(s, "dgram", 5, 0, reinterpret_cast<sockaddr*>(&a), sizeof a), 5);
    bool rd = false;
    EXPECT_EQ(Select1(r, true, false, false, 2000, &rd), 1);
    char buf[16] = {};
    sockaddr_in from{};
    // Goes in as the room for the address and comes back as the length used, so it must be set
    // before the call.
    int flen = sizeof from;
    EXPECT_EQ(::recvfrom(r, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &flen), 5);
    EXPECT_STREQ(buf, "dgram");
    EXPECT_EQ(from.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    closesocket(r);
    closesocket(s);
}

// Winsock takes a datagram whole or fails with WSAEMSGSIZE; the datagram is gone either way and
// the next one is read whole. A stream socket's receive is not affected.
TEST(WinsockUdp, DatagramLongerThanTheBufferFails) {
    SOCKET r = 0;
    sockaddr_in a{};
    ASSERT_TRUE(BoundUdp(&r, &a));
    SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    char big[3000];
    memset(big, 'b', sizeof big);
    // Both datagrams are queued before the first read, to show what a failed read leaves behind.
    ASSERT_EQ(::sendto(s, big, sizeof big, 0, reinterpret_cast<sockaddr*>(&a), sizeof a), 3000);
    ASSERT_EQ(::sendto(s, "next", 4, 0, reinterpret_cast<sockaddr*>(&a), sizeof a), 4);
    bool rd = false;
    ASSERT_EQ(Select1(r, true, false, false, 2000, &rd), 1);
    char buf[2000] = {};
    // 3000 bytes do not fit into 2000. POSIX recv would cut the datagram and report success, so
    // the layer has to notice the cut itself.
    EXPECT_EQ(::recv(r, buf, sizeof buf, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEMSGSIZE);
    sockaddr_in from{};
    int flen = sizeof from;
    // Exactly four bytes show that the other 1000 bytes of the long datagram were dropped with it.
    EXPECT_EQ(::recvfrom(r, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &flen), 4);
    // The buffer may still hold bytes of the failed read, so the text is taken by length and not
    // up to a terminator.
    EXPECT_EQ(std::string(buf, 4), "next");
    ASSERT_EQ(::sendto(s, big, sizeof big, 0, reinterpret_cast<sockaddr*>(&a), sizeof a), 3000);
    ASSERT_EQ(Select1(r, true, false, false, 2000, &rd), 1);
    // The same rule through recvfrom, this time with a given room of 100 bytes.
    EXPECT_EQ(::recvfrom(r, buf, 100, 0, reinterpret_cast<sockaddr*>(&from), &flen), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEMSGSIZE);
    closesocket(r);
    closesocket(s);
}

TEST(WinsockSelect, SilentPeerTimesOutAndEmptySetsFail) {
    Listener l;
    SOCKET c = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a = Loopback(l.port);
    ASSERT_EQ(::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    auto t0 = Clock::now();
    // The connection is up but nobody sends, so the read wait must use its full time and return 0.
    EXPECT_EQ(Select1(c, true, false, false, 120), 0);
    EXPECT_GE(MsSince(t0), 110);
    // POSIX select without any set is a plain sleep, while Winsock calls it an invalid argument.
    timeval tv{0, 0};
    EXPECT_EQ(
        ::select(0, static_cast<fd_set*>(nullptr), static_cast<fd_set*>(nullptr), static_cast<fd_set*>(nullptr), &tv),
        SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
    closesocket(c);
}

// The default action of SIGUSR1 ends the process; an empty handler makes it merely interrupt the
// wait.
void OnSignal(int) {}

TEST(WinsockSelect, InterruptedWaitResumesWithTimeLeft) {
    struct sigaction sa {};
    sa.sa_handler = OnSignal;  // no SA_RESTART: poll returns EINTR
    sigaction(SIGUSR1, &sa, nullptr);
    Listener l;
    SOCKET c = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a = Loopback(l.port);
    ASSERT_EQ(::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // The signals must hit the thread that waits in select, so they are sent to this thread and
    // not to the process.
    pthread_t self = pthread_self();
    std::atomic<bool> done{false};
    std::thread t([&] {
        // Up to five signals, about 30 ms apart, fall inside the 300 ms wait.
        for (int i = 0; i < 5 && !done; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            pthread_kill(self, SIGUSR1);
        }
    });
    auto t0 = Clock::now();
    int n = Select1(c, true, false, false, 300);
    // Measured before the join, so the helper's last sleep does not count.
    long long spent = MsSince(t0);
    done = true;
    t.join();
    // The interruption must not surface as an error or an early return; the lower bound below
    // proves that the wait went on.
    EXPECT_EQ(n, 0);
    EXPECT_GE(spent, 290);
    EXPECT_LT(spent, 1500);
    closesocket(c);
}

TEST(WinsockFdSet, ArraySemantics) {
    fd_set s;
    FD_ZERO(&s);
    FD_SET(7, &s);
    // A second add of the same socket is ignored, so the count is 2 and not 3.
    FD_SET(7, &s);
    FD_SET(9, &s);
    EXPECT_EQ(s.fd_count, 2u);
    EXPECT_TRUE(FD_ISSET(9, &s));
    FD_CLR(7, &s);
    EXPECT_EQ(s.fd_count, 1u);
    // Removing 7 moves 9 down into the first slot, leaving no gap.
    EXPECT_EQ(s.fd_array[0], 9u);
    EXPECT_FALSE(FD_ISSET(7, &s));
    // The set just stores numbers, so these need not be open sockets. One entry plus 100 adds
    // would make 101; at FD_SETSIZE further adds are dropped without writing past the array.
    for (SOCKET i = 100; i < 200; ++i) FD_SET(i, &s);
    EXPECT_EQ(s.fd_count, static_cast<u_int>(FD_SETSIZE));
}

TEST(WinsockNames, InetAddrTable) {
    struct Case {
        const char* text;
        uint32_t host;  // host order; INADDR_NONE for rejected texts
    } cases[] = {
        {"192.168.0.10", 0xC0A8000Au},    {"127.0.0.1", 0x7F000001u}, {"0.0.0.0", 0},
        {"255.255.255.255", 0xFFFFFFFFu}, {"300.1.1.1", INADDR_NONE}, {"1.2.3.4.5", INADDR_NONE},
        {"1.2.3", INADDR_NONE},           {"", INADDR_NONE},          {"1..2.3", INADDR_NONE},
        {" 1.2.3.4", INADDR_NONE},        {"1.2.3.4 ", INADDR_NONE},  {"a.b.c.d", INADDR_NONE},
        {"1.2.3.1000", INADDR_NONE},
    };
    for (const auto& c : cases) {
        uint32_t v = inet_addr(c.text);
        EXPECT_EQ(c.host == INADDR_NONE ? v : ntohl(v), c.host) << c.text;
    }
    in_addr a;
    a.s_addr = inet_addr("10.1.200.3");
    EXPECT_STREQ(inet_ntoa(a), "10.1.200.3");
    EXPECT_EQ(a.S_un.S_un_b.s_b1, 10);
}

TEST(WinsockNames, ByteOrder) {
    // The swapped values hold on a little-endian machine. The byte check below holds on any: port
    // 80 is sent as 0, 80.
    EXPECT_EQ(htons(0x1234), 0x3412);
    EXPECT_EQ(htonl(0x12345678u), 0x78563412u);
    uint16_t port = htons(80);
    const unsigned char* b = reinterpret_cast<const unsigned char*>(&port);
    EXPECT_EQ(b[0], 0);
    EXPECT_EQ(b[1], 80);
}

TEST(WinsockNames, ResolveLocalhostNumericAndMissing) {
    hostent* h = gethostbyname("localhost");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->h_addrtype, AF_INET);
    EXPECT_EQ(h->h_length, 4);
    uint32_t first;
    // The address bytes are copied out, because the char pointer promises no alignment for a
    // 32-bit read.
    std::memcpy(&first, h->h_addr, 4);
    // Checks the first octet alone, so any 127.x.x.x address will do for localhost.
    EXPECT_EQ(ntohl(first) >> 24, 127u);
    h = gethostbyname("10.2.3.4");
    ASSERT_NE(h, nullptr);
    std::memcpy(&first, h->h_addr_list[0], 4);
    EXPECT_EQ(first, inet_addr("10.2.3.4"));
    // The top-level name "invalid" is reserved and never resolves.
    EXPECT_EQ(gethostbyname("no-such-host.invalid"), nullptr);
    EXPECT_NE(WSAGetLastError(), 0);
    char name[200] = {};
    EXPECT_EQ(gethostname(name, 200), 0);
    EXPECT_GT(std::strlen(name), 0u);
}

// The returned entry is storage the caller does not own. Two threads look up different addresses
// 200 times; with one shared entry, a thread could read the other's answer between the call and
// the copy.
TEST(WinsockNames, EachThreadHasItsOwnEntry) {
    std::atomic<int> wrong{0};
    auto run = [&](const char* text) {
        for (int i = 0; i < 200; ++i) {
            hostent* h = gethostbyname(text);
            uint32_t v = 0;
            if (h) std::memcpy(&v, h->h_addr, 4);
            if (!h || v != inet_addr(text)) ++wrong;
        }
    };
    std::thread a(run, "10.0.0.1"), b(run, "10.0.0.2");
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(WinsockErrors, ErrnoMapping) {
    struct Case {
        // The Winsock side is given as plain numbers, so a wrong constant in the platform header
        // cannot hide a wrong mapping. EWOULDBLOCK and EINPROGRESS share 10035, which is why a
        // pending connect reads as WSAEWOULDBLOCK.
        int err, wsa;
    } cases[] = {
        {ECONNREFUSED, 10061}, {ETIMEDOUT, 10060},   {EWOULDBLOCK, 10035}, {EINPROGRESS, 10035},
        {EADDRINUSE, 10048},   {ECONNRESET, 10054},  {EPIPE, 10054},       {ENOTCONN, 10057},
        {EHOSTUNREACH, 10065}, {ENETUNREACH, 10051}, {EMFILE, 10024},      {EINTR, 10004},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::posix_socket::WsaErrorFromErrno(c.err), c.wsa) << c.err;
}

TEST(WinsockOptions, ReceiveTimeoutInMilliseconds) {
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // Winsock takes this timeout as a DWORD of milliseconds, POSIX as a timeval; 1500 must survive
    // the way there and back.
    DWORD ms = 1500, back = 0;
    EXPECT_EQ(::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms), 0);
    int len = sizeof back;
    EXPECT_EQ(::getsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<char*>(&back), &len), 0);
    EXPECT_EQ(back, 1500u);
    int type = 0;
    len = sizeof type;
    EXPECT_EQ(::getsockopt(s, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &len), 0);
    EXPECT_EQ(type, SOCK_STREAM);
    // An option number the layer does not know must be refused with an error, not ignored.
    EXPECT_EQ(::setsockopt(s, SOL_SOCKET, 0x7777, reinterpret_cast<const char*>(&ms), sizeof ms), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOPROTOOPT);
    closesocket(s);
}

}  // namespace
