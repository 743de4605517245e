// Windows Sockets 2.2 as the system calls it: IPv4 TCP and UDP sockets, select, name lookup and
// the Winsock error codes. Stands in for <winsock2.h>, written on POSIX sockets and poll.
//
// Deliberate differences from the POSIX calls underneath, each one a Winsock behaviour the
// callers rely on:
// - SOCKET is a 32-bit value and 0 means "no socket": descriptors 0..2 are never handed out.
// - send never raises SIGPIPE; a send to a closed peer fails with WSAECONNRESET.
// - A datagram longer than the receive buffer fails the receive with WSAEMSGSIZE (and is
//   gone), where POSIX would hand over its first bytes as if they were the whole datagram.
// - select is built on poll (no limit at descriptor 1024) and keeps Winsock's meaning for a
//   non-blocking connect: writable only once it succeeded, a failure shows in the except set.
//   An interrupted wait is resumed with the time left.
// - fd_set is the Winsock array of sockets (fd_count, fd_array), not a bit mask.
// - gethostbyname is safe from several threads (getaddrinfo, IPv4 only; the hostent it returns
//   lives in the calling thread until its next call).
// - Option levels and names are the Winsock values (SOL_SOCKET 0xFFFF, SO_RCVTIMEO in ms, ...).
// This header must not be mixed with the POSIX socket headers in one source file.
#pragma once

#include <sys/select.h>  // taken first so its fd_set and FD_* names can be replaced below
#include <sys/time.h>
#include <sys/types.h>

#include <cstdint>

#include "platform/win_types.h"

typedef uint32_t SOCKET;
inline constexpr SOCKET INVALID_SOCKET = 0xFFFFFFFFu;
inline constexpr int SOCKET_ERROR = -1;

// u_char, u_short, u_int and u_long come from <sys/types.h>, as on Winsock.

#ifndef MAKEWORD
#define MAKEWORD(lo, hi) (static_cast<WORD>((static_cast<BYTE>(lo)) | (static_cast<WORD>(static_cast<BYTE>(hi)) << 8)))
#endif

// ---- constants (Winsock values) ----

#ifndef AF_INET
#define AF_INET 2
#endif
#ifndef PF_INET
#define PF_INET 2
#endif
#ifndef SOCK_STREAM
#define SOCK_STREAM 1
#define SOCK_DGRAM 2
#endif
#ifndef IPPROTO_TCP
#define IPPROTO_TCP 6
#define IPPROTO_UDP 17
#endif

#define SOL_SOCKET 0xFFFF
#define SO_REUSEADDR 0x0004
#define SO_KEEPALIVE 0x0008
#define SO_BROADCAST 0x0020
#define SO_LINGER 0x0080
#define SO_SNDBUF 0x1001
#define SO_RCVBUF 0x1002
#define SO_SNDTIMEO 0x1005
#define SO_RCVTIMEO 0x1006
#define SO_ERROR 0x1007
#define SO_TYPE 0x1008
#define TCP_NODELAY 0x0001

#define MSG_OOB 0x1
#define MSG_PEEK 0x2
#define MSG_WAITALL 0x8

#define SD_RECEIVE 0
#define SD_SEND 1
#define SD_BOTH 2

#define FIONBIO 0x8004667Eu
#define FIONREAD 0x4004667Fu

#define INADDR_ANY 0x00000000u
#define INADDR_LOOPBACK 0x7F000001u
#define INADDR_NONE 0xFFFFFFFFu
#define INADDR_BROADCAST 0xFFFFFFFFu

// Winsock error codes (WSAGetLastError).
enum : int {
    WSAEINTR = 10004,
    WSAEBADF = 10009,
    WSAEACCES = 10013,
    WSAEFAULT = 10014,
    WSAEINVAL = 10022,
    WSAEMFILE = 10024,
    WSAEWOULDBLOCK = 10035,
    WSAEINPROGRESS = 10036,
    WSAEALREADY = 10037,
    WSAENOTSOCK = 10038,
    WSAEDESTADDRREQ = 10039,
    WSAEMSGSIZE = 10040,
    WSAEPROTOTYPE = 10041,
    WSAENOPROTOOPT = 10042,
    WSAEPROTONOSUPPORT = 10043,
    WSAESOCKTNOSUPPORT = 10044,
    WSAEOPNOTSUPP = 10045,
    WSAEPFNOSUPPORT = 10046,
    WSAEAFNOSUPPORT = 10047,
    WSAEADDRINUSE = 10048,
    WSAEADDRNOTAVAIL = 10049,
    WSAENETDOWN = 10050,
    WSAENETUNREACH = 10051,
    WSAENETRESET = 10052,
    WSAECONNABORTED = 10053,
    WSAECONNRESET = 10054,
    WSAENOBUFS = 10055,
    WSAEISCONN = 10056,
    WSAENOTCONN = 10057,
    WSAESHUTDOWN = 10058,
    WSAETIMEDOUT = 10060,
    WSAECONNREFUSED = 10061,
    WSAEHOSTDOWN = 10064,
    WSAEHOSTUNREACH = 10065,
    WSASYSNOTREADY = 10091,
    WSAVERNOTSUPPORTED = 10092,
    WSANOTINITIALISED = 10093,
    WSAHOST_NOT_FOUND = 11001,
    WSATRY_AGAIN = 11002,
    WSANO_RECOVERY = 11003,
    WSANO_DATA = 11004,
};

// ---- addresses ----

namespace qdxws {
struct in_addr {
    union {
        struct {
            u_char s_b1, s_b2, s_b3, s_b4;
        } S_un_b;
        struct {
            u_short s_w1, s_w2;
        } S_un_w;
        uint32_t S_addr;
    } S_un;
};

struct sockaddr {
    u_short sa_family;
    char sa_data[14];
};

// Family, then port and address in network byte order.
struct sockaddr_in {
    short sin_family;
    u_short sin_port;
    in_addr sin_addr;
    char sin_zero[8];
};

struct hostent {
    char* h_name;
    char** h_aliases;
    short h_addrtype;
    short h_length;
    char** h_addr_list;
};

struct linger {
    u_short l_onoff;
    u_short l_linger;
};

// The Winsock set: a count and an array of sockets.
#define QDX_FD_SETSIZE 64
struct WinsockFdSet {
    u_int fd_count;
    SOCKET fd_array[QDX_FD_SETSIZE];
};

struct WSADATA {
    WORD wVersion;
    WORD wHighVersion;
    char szDescription[257];
    char szSystemStatus[129];
    unsigned short iMaxSockets;
    unsigned short iMaxUdpDg;
    char* lpVendorInfo;
};
}  // namespace qdxws

using qdxws::hostent;
using qdxws::in_addr;
using qdxws::linger;
using qdxws::sockaddr;
using qdxws::sockaddr_in;
using qdxws::WSADATA;
#define s_addr S_un.S_addr
#define h_addr h_addr_list[0]
static_assert(sizeof(sockaddr_in) == 16 && sizeof(sockaddr) == 16 && sizeof(in_addr) == 4);

typedef sockaddr SOCKADDR;
typedef sockaddr* PSOCKADDR;
typedef sockaddr* LPSOCKADDR;
typedef sockaddr_in SOCKADDR_IN;
typedef sockaddr_in* PSOCKADDR_IN;
typedef sockaddr_in* LPSOCKADDR_IN;
typedef in_addr IN_ADDR;
typedef hostent HOSTENT;
typedef hostent* LPHOSTENT;
typedef WSADATA* LPWSADATA;
typedef timeval TIMEVAL;

// ---- fd_set: the Winsock form replaces the system's bit mask in files that include this ----

#undef FD_SETSIZE
#define FD_SETSIZE QDX_FD_SETSIZE
#undef FD_SET
#undef FD_CLR
#undef FD_ISSET
#undef FD_ZERO
#define fd_set qdxws::WinsockFdSet

int __WSAFDIsSet(SOCKET s, qdxws::WinsockFdSet* pSet);
// Adds s unless present or full (Winsock drops sockets past the end silently).
void FD_SET(SOCKET s, qdxws::WinsockFdSet* pSet);
void FD_CLR(SOCKET s, qdxws::WinsockFdSet* pSet);
inline int FD_ISSET(SOCKET s, qdxws::WinsockFdSet* pSet) {
    return __WSAFDIsSet(s, pSet);
}
inline void FD_ZERO(qdxws::WinsockFdSet* pSet) {
    pSet->fd_count = 0;
}

// ---- start-up ----

// Version 2.2 and above start (0); lower versions give WSAVERNOTSUPPORTED. Calls are counted.
int WSAStartup(WORD wVersionRequested, WSADATA* lpWSAData);
int WSACleanup();
int WSAGetLastError();
void WSASetLastError(int iError);

// ---- socket calls ----

SOCKET socket(int af, int type, int protocol);
int closesocket(SOCKET s);
int shutdown(SOCKET s, int how);
int ioctlsocket(SOCKET s, long cmd, u_long* argp);
int connect(SOCKET s, const sockaddr* name, int namelen);
int bind(SOCKET s, const sockaddr* name, int namelen);
int listen(SOCKET s, int backlog);
SOCKET accept(SOCKET s, sockaddr* addr, int* addrlen);
int send(SOCKET s, const char* buf, int len, int flags);
int recv(SOCKET s, char* buf, int len, int flags);
int sendto(SOCKET s, const char* buf, int len, int flags, const sockaddr* to, int tolen);
int recvfrom(SOCKET s, char* buf, int len, int flags, sockaddr* from, int* fromlen);
int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen);
int getsockopt(SOCKET s, int level, int optname, char* optval, int* optlen);
int getsockname(SOCKET s, sockaddr* name, int* namelen);
int getpeername(SOCKET s, sockaddr* name, int* namelen);
// nfds is ignored as on Winsock; null timeout waits without end. Returns the number of sockets
// left in the three sets, 0 on time-out, SOCKET_ERROR on error.
int select(int nfds, qdxws::WinsockFdSet* readfds, qdxws::WinsockFdSet* writefds, qdxws::WinsockFdSet* exceptfds,
           const timeval* timeout);

// ---- names and byte order ----

hostent* gethostbyname(const char* name);
int gethostname(char* name, int namelen);
// INADDR_NONE for anything but a dotted address of four numbers 0..255.
uint32_t inet_addr(const char* cp);
// Points into a per-thread buffer valid until the thread's next call.
char* inet_ntoa(in_addr in);

constexpr uint16_t htons(uint16_t v) {
    return static_cast<uint16_t>((v << 8) | (v >> 8));
}
constexpr uint16_t ntohs(uint16_t v) {
    return htons(v);
}
constexpr uint32_t htonl(uint32_t v) {
    return (v << 24) | ((v << 8) & 0x00FF0000u) | ((v >> 8) & 0x0000FF00u) | (v >> 24);
}
constexpr uint32_t ntohl(uint32_t v) {
    return htonl(v);
}

// ---- test hooks ----
namespace platform {
// The most bytes each send on s takes (0 = no limit), as a slow peer's window would.
void SetSocketSendLimit(SOCKET s, int nMaxBytes);
// How many send calls reached s (counted while a send limit is set or not).
int GetSocketSendCount(SOCKET s);
// The next n bind calls fail with WSAEADDRINUSE; the next n socket calls with WSAEMFILE.
void FailNextBinds(int n);
void FailNextSocketCalls(int n);
// How often WSAStartup succeeded minus WSACleanup calls.
int WinsockStartupCount();
}  // namespace platform
