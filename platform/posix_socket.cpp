// POSIX sockets, poll and getaddrinfo beneath the Windows Sockets stand-in.
#include "platform/posix_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace platform::posix_socket {
namespace {

// The Winsock values of the option levels and names the stand-in translates.
constexpr int kWsSolSocket = 0xFFFF;
constexpr int kWsIpprotoTcp = 6;

// MSG_NOSIGNAL is in every result, so sending to a closed peer fails with EPIPE instead of raising
// SIGPIPE, which would end the process by default. The receive calls mask it out again. Flag bits
// other than 1, 2 and 8 are dropped.
int TranslateFlags(int nWsFlags) {
    int n = MSG_NOSIGNAL;
    if (nWsFlags & 0x1) n |= MSG_OOB;
    if (nWsFlags & 0x2) n |= MSG_PEEK;
    if (nWsFlags & 0x8) n |= MSG_WAITALL;
    return n;
}

// Turns a Winsock level and name into the POSIX pair. On false *pName is not written, and
// SetOption and GetOption report ENOPROTOOPT.
bool TranslateOption(int nWsLevel, int nWsName, int* pLevel, int* pName) {
    if (nWsLevel == kWsSolSocket) {
        *pLevel = SOL_SOCKET;
        switch (nWsName) {
            case 0x0004: *pName = SO_REUSEADDR; return true;
            case 0x0008: *pName = SO_KEEPALIVE; return true;
            case 0x0020: *pName = SO_BROADCAST; return true;
            case 0x0080: *pName = SO_LINGER; return true;
            case 0x1001: *pName = SO_SNDBUF; return true;
            case 0x1002: *pName = SO_RCVBUF; return true;
            case 0x1005: *pName = SO_SNDTIMEO; return true;
            case 0x1006: *pName = SO_RCVTIMEO; return true;
            case 0x1007: *pName = SO_ERROR; return true;
            case 0x1008: *pName = SO_TYPE; return true;
            default: return false;
        }
    }
    if (nWsLevel == kWsIpprotoTcp && nWsName == 0x0001) {
        *pLevel = IPPROTO_TCP;
        *pName = TCP_NODELAY;
        return true;
    }
    if (nWsLevel == IPPROTO_IP) {  // IP_TOS, IP_TTL and friends share the values we use
        *pLevel = IPPROTO_IP;
        *pName = nWsName;
        return true;
    }
    return false;
}

// Negative lengths all become -1, which the cast to socklen_t turns into its largest value, so
// they cannot pass for a short valid length.
int ToPosixAddrLen(int nLen) {
    return nLen < 0 ? -1 : nLen;
}
}  // namespace

int Open(int family, int type, int protocol) {
    int fd = ::socket(family, type | SOCK_CLOEXEC, protocol);
    if (fd < 0) return -1;
    // F_DUPFD_CLOEXEC with 3 takes the lowest free number from 3 up and keeps close-on-exec set.
    // The low descriptor is closed whether or not the copy worked.
    if (fd <= 2) {
        // 0 means "no socket" to the callers, and 1 and 2 belong to the standard streams.
        int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        // close may change errno, so the reason for a failed copy is saved first.
        int saved = errno;
        ::close(fd);
        if (moved < 0) errno = saved;
        return moved;
    }
    return fd;
}

// Not repeated after EINTR: Linux has already released the number by then, and a second close
// could hit a descriptor another thread has just opened.
int Close(int fd) {
    return ::close(fd);
}

int Shutdown(int fd, int how) {
    return ::shutdown(fd, how);
}

// Reads the flags first, so that only O_NONBLOCK changes and the other status flags survive.
int SetNonBlocking(int fd, bool bOn) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return -1;
    flags = bOn ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return ::fcntl(fd, F_SETFL, flags);
}

int BytesReadable(int fd, int* pCount) {
    return ::ioctl(fd, FIONREAD, pCount);
}

// With errno changed to EINPROGRESS, WsaErrorFromErrno gives 10035, the same answer as for a
// non-blocking connect under way. The outcome can then be read with TakeSocketError once the
// socket is writable.
int Connect(int fd, const void* pAddr, int nLen) {
    int rc = ::connect(fd, static_cast<const sockaddr*>(pAddr), static_cast<socklen_t>(ToPosixAddrLen(nLen)));
    // An interrupted connect goes on in the background, as one in progress does.
    if (rc < 0 && errno == EINTR) errno = EINPROGRESS;
    return rc;
}

int Bind(int fd, const void* pAddr, int nLen) {
    return ::bind(fd, static_cast<const sockaddr*>(pAddr), static_cast<socklen_t>(ToPosixAddrLen(nLen)));
}

int Listen(int fd, int nBacklog) {
    return ::listen(fd, nBacklog);
}

// *pLen holds the buffer size going in and the address length coming out. On Linux the new socket
// starts in blocking mode even when the listener is non-blocking.
int Accept(int fd, void* pAddr, int* pLen) {
    socklen_t len = pLen ? static_cast<socklen_t>(*pLen) : 0;
    int c;
    do {
        c = ::accept4(fd, static_cast<sockaddr*>(pAddr), pAddr ? &len : nullptr, SOCK_CLOEXEC);
    } while (c < 0 && errno == EINTR);
    if (c < 0) return -1;
    if (pLen && pAddr) *pLen = static_cast<int>(len);
    // The same rule as in Open: descriptors 0 to 2 are never handed out.
    if (c <= 2) {
        int moved = ::fcntl(c, F_DUPFD_CLOEXEC, 3);
        int saved = errno;
        ::close(c);
        if (moved < 0) errno = saved;
        return moved;
    }
    return c;
}

// May send fewer bytes than asked, so the caller has to look at the count. EINTR is returned only
// when nothing was sent, so the retry cannot send bytes twice.
long Send(int fd, const void* pBuf, size_t nLen, int nWsFlags) {
    ssize_t n;
    do {
        n = ::send(fd, pBuf, nLen, TranslateFlags(nWsFlags));
    } while (n < 0 && errno == EINTR);
    return n;
}

// On a stream socket 0 means the peer has finished sending, provided nLen is not 0.
long Recv(int fd, void* pBuf, size_t nLen, int nWsFlags) {
    ssize_t n;
    do {
        n = ::recv(fd, pBuf, nLen, TranslateFlags(nWsFlags) & ~MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n;
}

// MSG_TRUNC makes recvfrom return the datagram's full length instead of the stored part. A
// 1500-byte datagram read into 1000 bytes fills the buffer, but the call returns -1 with EMSGSIZE.
// The sender's address is written in that case too.
long RecvDatagram(int fd, void* pBuf, size_t nLen, int nWsFlags, void* pAddr, int* pAddrLen) {
    socklen_t len = pAddrLen ? static_cast<socklen_t>(*pAddrLen) : 0;
    ssize_t n;
    do {
        n = ::recvfrom(fd, pBuf, nLen, (TranslateFlags(nWsFlags) & ~MSG_NOSIGNAL) | MSG_TRUNC,
                       static_cast<sockaddr*>(pAddr), pAddr ? &len : nullptr);
    } while (n < 0 && errno == EINTR);
    if (n >= 0 && pAddr && pAddrLen) *pAddrLen = static_cast<int>(len);
    if (n > static_cast<ssize_t>(nLen)) {
        errno = EMSGSIZE;
        return -1;
    }
    return n;
}

// A null address goes with length 0, which sends to the peer the socket is connected to.
long SendTo(int fd, const void* pBuf, size_t nLen, int nWsFlags, const void* pAddr, int nAddrLen) {
    ssize_t n;
    do {
        n = ::sendto(fd, pBuf, nLen, TranslateFlags(nWsFlags), static_cast<const sockaddr*>(pAddr),
                     pAddr ? static_cast<socklen_t>(ToPosixAddrLen(nAddrLen)) : 0);
    } while (n < 0 && errno == EINTR);
    return n;
}

// Returns the number of bytes stored. Unlike RecvDatagram, it gives no sign when a datagram was
// longer than the buffer and its tail was lost.
long RecvFrom(int fd, void* pBuf, size_t nLen, int nWsFlags, void* pAddr, int* pAddrLen) {
    socklen_t len = pAddrLen ? static_cast<socklen_t>(*pAddrLen) : 0;
    ssize_t n;
    do {
        n = ::recvfrom(fd, pBuf, nLen, TranslateFlags(nWsFlags) & ~MSG_NOSIGNAL, static_cast<sockaddr*>(pAddr),
                       pAddr ? &len : nullptr);
    } while (n < 0 && errno == EINTR);
    if (n >= 0 && pAddr && pAddrLen) *pAddrLen = static_cast<int>(len);
    return n;
}

int SetOption(int fd, int nWsLevel, int nWsName, const void* pVal, int nLen) {
    int level = 0, name = 0;
    if (!TranslateOption(nWsLevel, nWsName, &level, &name)) {
        errno = ENOPROTOOPT;
        return -1;
    }
    // This check comes before the copies below, which read from pVal and cast nLen to an unsigned
    // size.
    if (!pVal || nLen < 0) {
        errno = EFAULT;
        return -1;
    }
    // From here on level and name are the POSIX values.
    if (level == SOL_SOCKET && (name == SO_RCVTIMEO || name == SO_SNDTIMEO)) {
        // Winsock gives the time-out as a DWORD of milliseconds.
        uint32_t ms = 0;
        std::memcpy(&ms, pVal, nLen < 4 ? static_cast<size_t>(nLen) : 4);
        // 2500 ms becomes 2 s and 500000 us. 0 stays 0, which means no time-out on both systems.
        timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
        return ::setsockopt(fd, level, name, &tv, sizeof tv);
    }
    if (level == SOL_SOCKET && name == SO_LINGER) {
        // The Winsock structure holds two 16-bit fields, on/off and seconds, while the POSIX one
        // holds two ints, so the bytes cannot be passed through as they are.
        uint16_t w[2] = {0, 0};
        std::memcpy(w, pVal, nLen < 4 ? static_cast<size_t>(nLen) : 4);
        ::linger l{w[0], w[1]};
        return ::setsockopt(fd, level, name, &l, sizeof l);
    }
    // v starts at 0, so a value shorter than four bytes leaves the remaining bytes clear.
    int v = 0;
    std::memcpy(&v, pVal, nLen < 4 ? static_cast<size_t>(nLen) : 4);  // Winsock BOOL or int
    return ::setsockopt(fd, level, name, &v, sizeof v);
}

// The reverse of SetOption. Each kind of value is returned in exactly four bytes, hence the
// minimum size, and *pLen changes only on success.
int GetOption(int fd, int nWsLevel, int nWsName, void* pVal, int* pLen) {
    int level = 0, name = 0;
    if (!TranslateOption(nWsLevel, nWsName, &level, &name)) {
        errno = ENOPROTOOPT;
        return -1;
    }
    if (!pVal || !pLen || *pLen < 4) {
        errno = EFAULT;
        return -1;
    }
    if (level == SOL_SOCKET && (name == SO_RCVTIMEO || name == SO_SNDTIMEO)) {
        timeval tv{};
        socklen_t len = sizeof tv;
        if (::getsockopt(fd, level, name, &tv, &len) < 0) return -1;
        // Parts of a millisecond are cut off: 2 s and 500000 us give 2500.
        uint32_t ms = static_cast<uint32_t>(tv.tv_sec * 1000 + tv.tv_usec / 1000);
        std::memcpy(pVal, &ms, 4);
        *pLen = 4;
        return 0;
    }
    if (level == SOL_SOCKET && name == SO_LINGER) {
        ::linger l{};
        socklen_t len = sizeof l;
        if (::getsockopt(fd, level, name, &l, &len) < 0) return -1;
        uint16_t w[2] = {static_cast<uint16_t>(l.l_onoff), static_cast<uint16_t>(l.l_linger)};
        std::memcpy(pVal, w, 4);
        *pLen = 4;
        return 0;
    }
    int v = 0;
    socklen_t len = sizeof v;
    if (::getsockopt(fd, level, name, &v, &len) < 0) return -1;
    // The pending error is an errno value and is translated, so ECONNREFUSED reads as 10061.
    // Reading SO_ERROR also clears it, so a second query gives 0.
    if (level == SOL_SOCKET && name == SO_ERROR) v = v ? WsaErrorFromErrno(v) : 0;
    // Stream and datagram become the Winsock numbers 1 and 2; another type passes through
    // unchanged.
    if (level == SOL_SOCKET && name == SO_TYPE) v = (v == SOCK_STREAM) ? 1 : (v == SOCK_DGRAM ? 2 : v);
    std::memcpy(pVal, &v, 4);
    *pLen = 4;
    return 0;
}

int SockName(int fd, void* pAddr, int* pLen) {
    if (!pAddr || !pLen) {
        errno = EFAULT;
        return -1;
    }
    // The length passed in limits what is written. The one returned is the full address length, so
    // a larger value than before means the address was cut.
    socklen_t len = static_cast<socklen_t>(*pLen);
    if (::getsockname(fd, static_cast<sockaddr*>(pAddr), &len) < 0) return -1;
    *pLen = static_cast<int>(len);
    return 0;
}

// On a socket without a peer this fails with ENOTCONN, which WsaErrorFromErrno turns into 10057.
int PeerName(int fd, void* pAddr, int* pLen) {
    if (!pAddr || !pLen) {
        errno = EFAULT;
        return -1;
    }
    socklen_t len = static_cast<socklen_t>(*pLen);
    if (::getpeername(fd, static_cast<sockaddr*>(pAddr), &len) < 0) return -1;
    *pLen = static_cast<int>(len);
    return 0;
}

// Returns an errno value, not a Winsock code, and 0 when no error is pending. The read clears the
// error, so the caller has to keep the result. If the query itself fails, the reason for that is
// returned instead.
int TakeSocketError(int fd) {
    int v = 0;
    socklen_t len = sizeof v;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &v, &len) < 0) return errno;
    return v;
}

// Waits until an entry is ready and writes the outcome into the entries. A negative time-out waits
// without limit and 0 only looks. Returns the number of ready entries, 0 on time-out, or -1 with
// errno set and the entries' results left as they were.
int Poll(PollEntry* pEntries, size_t nEntries, int nTimeoutMs) {
    std::vector<pollfd> fds(nEntries);
    for (size_t i = 0; i < nEntries; ++i) {
        short ev = 0;
        if (pEntries[i].bRead) ev |= POLLIN;
        if (pEntries[i].bWrite) ev |= POLLOUT;
        if (pEntries[i].bExcept) ev |= POLLPRI;
        // poll skips a negative descriptor and reports no events for it, so such an entry comes
        // back with its results false.
        fds[i] = pollfd{pEntries[i].fd, ev, 0};
    }
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(nTimeoutMs < 0 ? 0 : nTimeoutMs);
    int rc;
    for (;;) {
        int wait = nTimeoutMs;
        if (nTimeoutMs > 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            // With 100 ms asked and a signal after 40, the next poll waits about 60. Once the
            // deadline has passed the wait is 0, a last look.
            wait = left > 0 ? static_cast<int>(left) : 0;
        }
        rc = ::poll(fds.data(), static_cast<nfds_t>(nEntries), wait);
        if (rc >= 0 || errno != EINTR) break;
    }
    if (rc < 0) return -1;
    int nReady = 0;
    for (size_t i = 0; i < nEntries; ++i) {
        short r = fds[i].revents;
        PollEntry& e = pEntries[i];
        // A hang-up or an error counts as readable because a receive then returns at once, with
        // the remaining data, the end of the stream or the error.
        e.bReadable = (r & (POLLIN | POLLHUP | POLLERR)) != 0;
        e.bWritable = (r & POLLOUT) != 0;
        e.bError = (r & (POLLERR | POLLHUP | POLLNVAL)) != 0;
        e.bPriority = (r & POLLPRI) != 0;
        // An entry counts once however many events it has. Errors and hang-ups count even if no
        // event was asked for, since poll reports them regardless.
        if (r) ++nReady;
    }
    return nReady;
}

// Returns the number of different addresses stored, in network byte order, or a Winsock error code
// as a negative number. Errors come back in the return value, not in errno.
int ResolveIPv4(const char* szName, uint32_t* pAddrs, int nMax, char* szCanonical, size_t nCanonical) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Without a socket type getaddrinfo would list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* res = nullptr;
    int rc = ::getaddrinfo(szName, nullptr, &hints, &res);
    if (rc != 0) {
        switch (rc) {
            case EAI_AGAIN: return -11002;
            case EAI_FAIL: return -11003;
#ifdef EAI_NODATA
            case EAI_NODATA: return -11004;
#endif
            case EAI_MEMORY: return -10055;
            default: return -11001;
        }
    }
    int n = 0;
    if (szCanonical && nCanonical) {
        const char* canon = (res && res->ai_canonname) ? res->ai_canonname : szName;
        // strncpy writes no terminator when the name fills the space, so the last byte is set
        // separately: a buffer of 8 holds at most 7 characters.
        std::strncpy(szCanonical, canon, nCanonical - 1);
        szCanonical[nCanonical - 1] = '\0';
    }
    for (addrinfo* p = res; p && n < nMax; p = p->ai_next) {
        if (p->ai_family != AF_INET || !p->ai_addr) continue;
        uint32_t a = reinterpret_cast<const sockaddr_in*>(p->ai_addr)->sin_addr.s_addr;
        bool dup = false;
        // Looks through the addresses already stored, so a repeated one does not use up one of the
        // nMax places.
        for (int i = 0; i < n; ++i) dup = dup || pAddrs[i] == a;
        if (!dup) pAddrs[n++] = a;
    }
    ::freeaddrinfo(res);
    // A lookup that worked but stored nothing is reported as "no data", which also happens when
    // nMax is 0.
    return n > 0 ? n : -11004;
}

int HostName(char* szName, size_t nLen) {
    return ::gethostname(szName, nLen);
}

// Translates an errno value for callers that expect Winsock numbers. 0 stays 0, and an error not
// listed becomes 10022, so a failure never turns into success.
int WsaErrorFromErrno(int e) {
    switch (e) {
        case EINTR: return 10004;
        case EBADF: return 10038;  // a value that is not an open socket
        case EACCES:
        case EPERM: return 10013;
        case EFAULT: return 10014;
        case EINVAL: return 10022;
        case EMFILE:
        case ENFILE: return 10024;
#if EAGAIN != EWOULDBLOCK
        // Where the two names share one value, as on Linux, a second case label would not compile.
        case EAGAIN:
#endif
        case EWOULDBLOCK:
        // A connect in progress and a call that would block share one code, as a non-blocking
        // connect reports 10035 in Winsock.
        case EINPROGRESS: return 10035;
        case EALREADY: return 10037;
        case ENOTSOCK: return 10038;
        case EDESTADDRREQ: return 10039;
        case EMSGSIZE: return 10040;
        case EPROTOTYPE: return 10041;
        case ENOPROTOOPT: return 10042;
        case EPROTONOSUPPORT: return 10043;
        case ESOCKTNOSUPPORT: return 10044;
        case EOPNOTSUPP: return 10045;
        case EPFNOSUPPORT: return 10046;
        case EAFNOSUPPORT: return 10047;
        case EADDRINUSE: return 10048;
        case EADDRNOTAVAIL: return 10049;
        case ENETDOWN: return 10050;
        case ENETUNREACH: return 10051;
        case ENETRESET: return 10052;
        case ECONNABORTED: return 10053;
        case ECONNRESET:
        // Sending on a closed connection gives EPIPE, since MSG_NOSIGNAL holds back the signal;
        // callers see it as a reset connection.
        case EPIPE: return 10054;
        case ENOBUFS:
        case ENOMEM: return 10055;
        case EISCONN: return 10056;
        case ENOTCONN: return 10057;
        case ESHUTDOWN: return 10058;
        case ETIMEDOUT: return 10060;
        case ECONNREFUSED: return 10061;
        case EHOSTDOWN: return 10064;
        case EHOSTUNREACH: return 10065;
        default: return e ? 10022 : 0;
    }
}

}  // namespace platform::posix_socket
