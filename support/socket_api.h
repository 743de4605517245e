// The socket layer: the one place the program opens and uses Windows Sockets. Callers use a
// temporary SocketAPI on their stack; no call keeps state. Results are 1 / 0 (or byte counts,
// 0 for any failure); time-outs are whole seconds.
//
// Socket handles are the caller's; 0 means none. The connecting calls create the socket when the
// handle is 0 and store it there, and on a failed connection close it and set the handle to 0.
// Connection modes and socket types: 1 = TCP, 2 = UDP. NAT flag 1: the host text is an
// identifier for the NAT-traversal library, neither resolved nor connected here.
//
// Where this differs from the plain reading of the calls, for safety:
// - A dotted host text that is not a valid address ("300.1.1.1", "1.2.3.4.5") fails instead of
//   becoming 255.255.255.255.
// - A UDP socket is connected to the device (a datagram connect sends nothing), so a receive
//   takes datagrams from the device only.
// - SendToWithTimeout writes the resolved address back only within the capacity it is given.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/winsock.h"

class SocketAPI {
public:
    // Host texts.
    // 2 when the text is empty or only digits and dots (a dotted address), 1 otherwise (a name).
    int IsHostName(const char* szHost);
    // Resolves a name of at most 127 characters; fills family, port (network order) and the
    // first address. 1 / 0.
    int GetHostByName(const char* szHost, uint16_t wPort, sockaddr_in* pAddr);

    // Connecting.
    // Mode 1: TCP connect within nTimeoutSec (or through the NAT library for bNatConnect 1,
    // which leaves the socket open and stored when it fails). Mode 2: a UDP socket. 1 / 0.
    int connect(SOCKET* phSocket, const char* szHost, uint16_t wPort, int nMode, int nTimeoutSec, int bNatConnect);
    // Binds to szLocalAddr and *pdwLocalPort (0: a port in 50,000..59,999, written back; a
    // failed bind tries two more such ports 33 ms apart), then connects type 1 (TCP) or
    // 2 (UDP). A host name is resolved and szHost (at least 16 bytes) overwritten with the
    // dotted address. 1 / 0.
    int BindAndConnect(SOCKET* phSocket, const char* szLocalAddr, DWORD* pdwLocalPort, char* szHost, uint16_t wPort,
                       int nType, int nTimeoutSec, int bNatConnect);

    // Sending and receiving.
    // All nLen bytes, each part after the socket turned writable within nTimeoutSec; nLen or 0.
    int SendWithTimeout(SOCKET hSocket, const char* pBuf, int nLen, int nTimeoutSec);
    // One datagram to host:port after the socket turned writable within 5 s; a host name is
    // resolved and, when the dotted address fits nHostCapacity, written back to szHost. nLen or 0.
    int SendToWithTimeout(SOCKET hSocket, const char* pBuf, int nLen, char* szHost, size_t nHostCapacity,
                          uint16_t wPort);
    // One receive of at most nCapacity bytes once the socket is readable within nTimeoutSec;
    // the count, or 0 for a time-out, an error or a closed connection.
    int RecvWithTimeout(SOCKET hSocket, char* pBuf, int nCapacity, int nTimeoutSec);

    // The first address of this computer's host name as "%d.%d.%d.%d" (szOut: at least 16
    // bytes, unchanged on failure). 1 / 0.
    int GetLocalIPAddress(char* szOut);
};
