/*
 * Opens IPv4 sockets on handles the caller owns, and moves data over them with a select wait
 * before each transfer. A host text of digits and dots is parsed locally, other texts go to the
 * resolver, and both paths end in a sockaddr_in in network byte order. The TCP paths of connect
 * and BindAndConnect share ConnectWithin, which leaves the socket non-blocking, so later sends and
 * receives depend on their own wait. Error codes are read before a socket is closed, because
 * closing may replace them.
 */
#include "support/socket_api.h"

#include <cstdio>
#include <cstring>

#include "platform/kernel.h"
#include "platform/natt/natt.h"
#include "support/log.h"

namespace {

constexpr int kModeTcp = 1;
constexpr int kModeUdp = 2;
constexpr size_t kMaxHostName = 127;
// Milliseconds, unlike the other time-outs here. The NAT path of connect uses this value and
// ignores nTimeoutSec.
constexpr DWORD kNatTimeoutMs = 30000;
constexpr long kSendToWaitSec = 5;

// A dotted address of exactly four numbers 0..255. Unlike inet_addr this accepts
// 255.255.255.255 and tells every malformed text apart from it.
bool ParseDotted(const char* sz, uint32_t* pNetAddr) {
    if (!sz) return false;
    uint32_t host = 0;
    const char* p = sz;
    for (int part = 0; part < 4; ++part) {
        if (part && *p++ != '.') return false;
        if (*p < '0' || *p > '9') return false;
        uint32_t v = 0;
        int digits = 0;
        while (*p >= '0' && *p <= '9') {
            v = v * 10 + static_cast<uint32_t>(*p++ - '0');
            // Checked after each digit, so v cannot overflow on a long run. "256" fails by value,
            // "0001" by its fourth digit.
            if (++digits > 3 || v > 255) return false;
        }
        host = (host << 8) | v;
    }
    // Text left after the fourth number, as in "1.2.3.4.5", makes the whole address invalid.
    if (*p != '\0') return false;
    *pNetAddr = htonl(host);
    return true;
}

// A dotted text that is no address is the caller's bad input: say so rather than fail silently.
bool ParseDottedOrLog(const char* sz, uint32_t* pNetAddr) {
    if (ParseDotted(sz, pNetAddr)) return true;
    WriteLog("?#%d SocketAPI: invalid address text %s. \n", __LINE__, sz ? sz : "(null)");
    return false;
}

void FormatDotted(uint32_t netAddr, char* szOut, size_t nCap) {
    const unsigned char* b = reinterpret_cast<const unsigned char*>(&netAddr);
    std::snprintf(szOut, nCap, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
}

// The two arguments differ in byte order: netAddr is already in network order, wPort is in host
// order and is converted here.
sockaddr_in MakeAddr(uint32_t netAddr, uint16_t wPort) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(wPort);
    a.sin_addr.s_addr = netAddr;
    return a;
}

// Waits for one socket; the except set is watched too, because a failed connect shows there
// and a write-only wait would sit out the whole time-out. Returns select's result.
int WaitSocket(SOCKET s, bool bWrite, long nTimeoutSec, bool* pbReady, bool* pbFailed) {
    fd_set set, except;
    FD_ZERO(&set);
    FD_ZERO(&except);
    FD_SET(s, &set);
    FD_SET(s, &except);
    // A negative time-out becomes 0, which makes select a poll that returns at once.
    timeval tv{nTimeoutSec < 0 ? 0 : nTimeoutSec, 0};
    int rc = bWrite ? ::select(0, nullptr, &set, &except, &tv) : ::select(0, &set, nullptr, &except, &tv);
    *pbReady = rc > 0 && FD_ISSET(s, &set);
    *pbFailed = rc > 0 && FD_ISSET(s, &except);
    return rc;
}

// Non-blocking TCP connect and the wait for it to complete. On failure the Winsock error is
// left for WSAGetLastError.
bool ConnectWithin(SOCKET s, const sockaddr_in& to, int nTimeoutSec) {
    u_long nonBlocking = 1;
    ioctlsocket(s, FIONBIO, &nonBlocking);  // stays non-blocking afterwards
    if (::connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) return true;
    // WSAEWOULDBLOCK means the connect is still under way; any other error is final and stays set
    // for the caller.
    if (WSAGetLastError() != WSAEWOULDBLOCK) return false;
    bool ready = false, failed = false;
    int rc = WaitSocket(s, true, nTimeoutSec, &ready, &failed);
    if (ready) return true;
    if (failed) {
        // select tells only that the connect failed. The reason is kept in SO_ERROR, and a refused
        // connection is reported if that holds 0.
        int err = 0, len = sizeof err;
        ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len);
        WSASetLastError(err ? err : WSAECONNREFUSED);
    } else if (rc == 0) {
        // A select time-out sets no error code, so one is set here; otherwise the caller would log
        // a stale code or nothing.
        WSASetLastError(WSAETIMEDOUT);
    }
    return false;
}

void CloseAndClear(SOCKET* phSocket) {
    if (*phSocket) closesocket(*phSocket);
    *phSocket = 0;
}

DWORD PickLocalPort() {
    // The port follows the millisecond clock: tick 123456789 gives 56789. Two calls within the
    // same tick give the same port.
    return 50000 + GetTickCount() % 10000;
}

}  // namespace

int SocketAPI::IsHostName(const char* szHost) {
    if (!szHost) return 2;
    for (const char* p = szHost; *p; ++p)
        if (!((*p >= '0' && *p <= '9') || *p == '.')) return 1;
    return 2;
}

int SocketAPI::GetHostByName(const char* szHost, uint16_t wPort, sockaddr_in* pAddr) {
    if (!szHost || !pAddr) return 0;
    hostent* h = nullptr;
    if (std::strlen(szHost) <= kMaxHostName) {
        h = gethostbyname(szHost);
    } else {
        WSASetLastError(WSAEINVAL);  // longer than a host name may be
    }
    if (!h || !h->h_addr_list || !h->h_addr_list[0]) {
        int err = WSAGetLastError();
        if (err)
            WriteLog("#?%d SocketAPI.GetHostByName: gethostbyname faild, WSAGetLastError is %d. \n", __LINE__, err);
        return 0;
    }
    uint32_t addr;
    // The hostent belongs to the library and a later lookup may overwrite it, so the address is
    // copied out at once.
    std::memcpy(&addr, h->h_addr_list[0], 4);
    *pAddr = MakeAddr(addr, wPort);
    return 1;
}

int SocketAPI::connect(SOCKET* phSocket, const char* szHost, uint16_t wPort, int nMode, int nTimeoutSec,
                       int bNatConnect) {
    if (!phSocket || !szHost || !*szHost) return 0;
    sockaddr_in remote{};
    // With NAT flag 1 the text is not a host to resolve, so remote stays zero and must not be used
    // below.
    if (bNatConnect != 1) {
        if (IsHostName(szHost) == 2) {
            uint32_t addr = 0;
            if (!ParseDottedOrLog(szHost, &addr)) return 0;
            remote = MakeAddr(addr, wPort);
        } else if (!GetHostByName(szHost, wPort, &remote)) {
            WriteLog("#?%d SocketAPI.connect: GetHostByName faild. \n", __LINE__);
            return 0;
        }
    }

    if (nMode == kModeUdp) {
        // Remembers who made the socket: after a failed UDP connect one created here is closed,
        // while one passed in stays open with its handle unchanged.
        bool bCreated = false;
        if (*phSocket == 0) {
            SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
            if (s == INVALID_SOCKET) {
                WriteLog("?#%d QDX: WSAGetLastError is %d. \n", __LINE__, WSAGetLastError());
                return 0;
            }
            *phSocket = s;
            bCreated = true;
        }
        // Tie the socket to the device so that receives take nothing from other senders.
        if (bNatConnect != 1 && wPort != 0 &&
            ::connect(*phSocket, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
            WriteLog("?#%d QDX: WSAGetLastError is %d. \n", __LINE__, WSAGetLastError());
            if (bCreated) CloseAndClear(phSocket);
            return 0;
        }
        return 1;
    }
    if (nMode != kModeTcp) return 1;

    if (*phSocket == 0) {
        SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (s == INVALID_SOCKET) {
            WriteLog("?#%d QDX: WSAGetLastError is %d. \n", __LINE__, WSAGetLastError());
            return 0;
        }
        *phSocket = s;
    }
    if (bNatConnect == 1) {
        int rc = DLL_NATSocket_HostNameConnect(*phSocket, szHost, wPort, kNatTimeoutMs);
        if (rc == QDX_NATT_CONNECTED) return 1;
        WriteLog("?#%d QDX: DLL_NATSocket_HostNameConnect error is %s. \n", __LINE__, DLL_NATSocket_ErrorCodeToStr(rc));
        return 0;  // the socket stays open and stored, for the caller
    }
    if (ConnectWithin(*phSocket, remote, nTimeoutSec)) return 1;
    // Read before CloseAndClear. Unlike the UDP branch, a failed TCP connect closes the socket
    // even when the caller passed it in.
    int err = WSAGetLastError();
    if (err) WriteLog("?#%d QDX: WSAGetLastError is %d. \n", __LINE__, err);
    CloseAndClear(phSocket);
    return 0;
}

int SocketAPI::BindAndConnect(SOCKET* phSocket, const char* szLocalAddr, DWORD* pdwLocalPort, char* szHost,
                              uint16_t wPort, int nType, int nTimeoutSec, int bNatConnect) {
    if (!phSocket || !pdwLocalPort || !szHost || !*szHost) return 0;
    sockaddr_in remote{};
    if (bNatConnect != 1) {
        if (IsHostName(szHost) == 2) {
            uint32_t addr = 0;
            if (!ParseDottedOrLog(szHost, &addr)) return 0;
            remote = MakeAddr(addr, wPort);
        } else {
            if (!GetHostByName(szHost, wPort, &remote)) return 0;
            // The caller gets the numeric form back, so a later call with the same buffer skips
            // the resolver.
            FormatDotted(remote.sin_addr.s_addr, szHost, 16);  // the caller's text holds 16 bytes
        }
    }

    uint32_t local = INADDR_ANY;
    // A null or empty local address leaves INADDR_ANY, which binds to all interfaces.
    if (szLocalAddr && *szLocalAddr && !ParseDottedOrLog(szLocalAddr, &local)) return 0;
    if (*pdwLocalPort == 0) *pdwLocalPort = PickLocalPort();

    if (*phSocket == 0) {
        SOCKET s = 0;
        if (nType == kModeUdp) s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        // A failed creation, or a type other than 1 and 2, leaves the handle 0. The bind loop
        // tests for that and ends by returning 0.
        if (nType == kModeTcp) s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        *phSocket = s == INVALID_SOCKET ? 0 : s;
    }

    // Three attempts in all. A port given by the caller is tried once: with 6000 taken, the next
    // two tries use picked ports. The caller must therefore read *pdwLocalPort back after success.
    for (int attempt = 0;; ++attempt) {
        sockaddr_in me = MakeAddr(local, static_cast<uint16_t>(*pdwLocalPort));
        if (*phSocket && ::bind(*phSocket, reinterpret_cast<const sockaddr*>(&me), sizeof me) == 0) break;
        if (attempt == 2) {
            CloseAndClear(phSocket);
            return 0;
        }
        // The pause moves the tick count on, so the next pick differs: after 56789 comes a port
        // near 56822.
        Sleep(33);
        *pdwLocalPort = PickLocalPort();
    }

    // With the NAT flag the socket is bound but not connected, and the local port is known to the
    // caller.
    if (bNatConnect == 1) return 1;
    bool ok = true;
    if (nType == kModeTcp) {
        ok = ConnectWithin(*phSocket, remote, nTimeoutSec);
    } else if (nType == kModeUdp && wPort != 0) {
        // Tie the socket to the device so that receives take nothing from other senders.
        ok = ::connect(*phSocket, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) == 0;
    }
    if (ok) return 1;
    int err = WSAGetLastError();
    if (err) WriteLog("?#158 QDX: WSAGetLastError is %d. \n", err);
    CloseAndClear(phSocket);
    return 0;
}

// The time-out applies to each wait, so a send in several parts may take longer in total. A
// failure after some parts also returns 0, so the caller cannot tell how much was sent.
int SocketAPI::SendWithTimeout(SOCKET hSocket, const char* pBuf, int nLen, int nTimeoutSec) {
    if (nLen < 0 || (!pBuf && nLen > 0)) return 0;
    int nSent = 0;
    while (nSent < nLen) {
        bool ready = false, failed = false;
        // An error of the wait is not a time-out: the send below reports it.
        if (WaitSocket(hSocket, true, nTimeoutSec, &ready, &failed) == 0) return 0;
        int n = ::send(hSocket, pBuf + nSent, nLen - nSent, 0);
        if (n <= 0) return 0;
        // send may take only part of the data: if 600 of 1000 bytes go out, the next round offers
        // the 400 from offset 600.
        nSent += n;
    }
    return nLen;
}

int SocketAPI::SendToWithTimeout(SOCKET hSocket, const char* pBuf, int nLen, char* szHost, size_t nHostCapacity,
                                 uint16_t wPort) {
    if (nLen < 0 || (!pBuf && nLen > 0)) return 0;
    if (!szHost || !*szHost) return 0;
    sockaddr_in to{};
    if (IsHostName(szHost) == 2) {
        uint32_t addr = 0;
        if (!ParseDottedOrLog(szHost, &addr)) return 0;
        to = MakeAddr(addr, wPort);
    } else {
        if (!GetHostByName(szHost, wPort, &to)) return 0;
        char dotted[16];
        FormatDotted(to.sin_addr.s_addr, dotted, sizeof dotted);
        // The test is strict to leave room for the terminator: 15 characters need a capacity of
        // 16. If the text does not fit, szHost stays as it was and the datagram is still sent.
        if (std::strlen(dotted) < nHostCapacity) std::memcpy(szHost, dotted, std::strlen(dotted) + 1);
    }
    int nSent = 0;
    // The second condition lets an empty datagram be sent once; the break below ends that case.
    // Its result is 0, the same as a failure.
    while (nSent < nLen || nLen == 0) {
        bool ready = false, failed = false;
        if (WaitSocket(hSocket, true, kSendToWaitSec, &ready, &failed) == 0) return 0;
        int n = ::sendto(hSocket, pBuf + nSent, nLen - nSent, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        if (n < 0) return 0;
        nSent += n;
        if (nLen == 0) break;
    }
    return nLen;
}

int SocketAPI::RecvWithTimeout(SOCKET hSocket, char* pBuf, int nCapacity, int nTimeoutSec) {
    if (!pBuf || nCapacity <= 0) return 0;
    bool ready = false, failed = false;
    // A socket that shows only in the except set is not read and gives 0, as a time-out does.
    if (WaitSocket(hSocket, false, nTimeoutSec, &ready, &failed) <= 0 || !ready) return 0;
    int n = ::recv(hSocket, pBuf, nCapacity, 0);
    return n > 0 ? n : 0;
}

int SocketAPI::GetLocalIPAddress(char* szOut) {
    if (!szOut) return 0;
    char szName[200] = {};
    // The output is written only after both lookups succeed, which keeps szOut unchanged on
    // failure.
    if (gethostname(szName, static_cast<int>(sizeof szName)) != 0) return 0;
    hostent* h = gethostbyname(szName);
    if (!h || !h->h_addr_list || !h->h_addr_list[0]) return 0;
    uint32_t addr;
    std::memcpy(&addr, h->h_addr_list[0], 4);
    FormatDotted(addr, szOut, 16);
    return 1;
}
