// The POSIX side of the Windows Sockets stand-in, in plain types so that winsock.cpp never sees
// the system's socket headers (their names clash with the Winsock ones). Internal to platform/.
// Every call returns -1 and leaves errno on failure unless said otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::posix_socket {

// A new descriptor numbered 3 or above (0..2 are moved up), close-on-exec.
int Open(int family, int type, int protocol);
int Close(int fd);
int Shutdown(int fd, int how);
int SetNonBlocking(int fd, bool bOn);
int BytesReadable(int fd, int* pCount);
// Addresses are IPv4 sockaddr_in bytes (16), identical in layout to the Winsock record.
int Connect(int fd, const void* pAddr, int nLen);
int Bind(int fd, const void* pAddr, int nLen);
int Listen(int fd, int nBacklog);
int Accept(int fd, void* pAddr, int* pLen);
// Winsock flag values in, MSG_NOSIGNAL always added.
long Send(int fd, const void* pBuf, size_t nLen, int nWsFlags);
long Recv(int fd, void* pBuf, size_t nLen, int nWsFlags);
// One datagram, taken whole: a datagram longer than nLen is consumed and fails with EMSGSIZE
// (the first nLen bytes are in pBuf), as Winsock fails it with WSAEMSGSIZE.
long RecvDatagram(int fd, void* pBuf, size_t nLen, int nWsFlags, void* pAddr, int* pAddrLen);
long SendTo(int fd, const void* pBuf, size_t nLen, int nWsFlags, const void* pAddr, int nAddrLen);
long RecvFrom(int fd, void* pBuf, size_t nLen, int nWsFlags, void* pAddr, int* pAddrLen);
// Winsock levels and option names in; option values in the Winsock form (time-outs in ms).
int SetOption(int fd, int nWsLevel, int nWsName, const void* pVal, int nLen);
int GetOption(int fd, int nWsLevel, int nWsName, void* pVal, int* pLen);
int SockName(int fd, void* pAddr, int* pLen);
int PeerName(int fd, void* pAddr, int* pLen);
// The pending error of the socket (SO_ERROR, which clears it), or errno of getsockopt.
int TakeSocketError(int fd);

struct PollEntry {
    int fd;
    bool bRead, bWrite, bExcept;
    bool bReadable, bWritable, bError, bPriority;  // results
};
// Waits for the entries; nTimeoutMs < 0 waits without end. Interrupted waits resume with the
// time left. Returns the number of entries with any result, 0 on time-out, -1 on error.
int Poll(PollEntry* pEntries, size_t nEntries, int nTimeoutMs);

// IPv4 addresses (network order) of a name; returns their count (at most nMax) or a negative
// Winsock error code. szCanonical receives the canonical name, cut to nCanonical-1 bytes.
int ResolveIPv4(const char* szName, uint32_t* pAddrs, int nMax, char* szCanonical, size_t nCanonical);
int HostName(char* szName, size_t nLen);

// errno → Winsock error code.
int WsaErrorFromErrno(int nErrno);

}  // namespace platform::posix_socket
