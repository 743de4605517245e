// The NAT-traversal library's calls (libQDX_NATT.so, C calling convention). Stands in for the
// device maker's traversal library: there is no traversal service here, so a host identifier is
// connected only where a setting says how.
//
// Settings, read at each call:
// - QDXPB_NATT_MAP = "id=address[:port];id2=..." (or QDX_NATT_SetMap in-process) connects an
//   identifier to that IPv4 address, at the mapped port or else the caller's. Tests map
//   identifiers to loopback listeners this way.
// - QDXPB_NATT_DIRECT = "1" connects any identifier not mapped as a host name or address.
// Without either the call fails with QDX_NATT_NOT_AVAILABLE, "NAT traversal not available".
#pragma once

#include <cstdint>

typedef uint32_t SOCKET;

// Result codes. Only QDX_NATT_CONNECTED (17) means the socket is connected.
enum : int {
    QDX_NATT_NOT_AVAILABLE = 1,
    QDX_NATT_UNKNOWN_ID = 2,
    QDX_NATT_REFUSED = 3,
    QDX_NATT_TIMED_OUT = 4,
    QDX_NATT_BAD_ARGUMENT = 5,
    QDX_NATT_CONNECT_FAILED = 6,
    QDX_NATT_CONNECTED = 17,
};

extern "C" {
// Connects the caller's TCP socket to the peer the identifier names, waiting at most
// dwTimeoutMs; the socket keeps its blocking mode. 17 on success, else an error code above.
int DLL_NATSocket_HostNameConnect(SOCKET hSocket, const char* szIdentifier, uint16_t wPort, uint32_t dwTimeoutMs);
// A text for a result code, for log lines; never null.
const char* DLL_NATSocket_ErrorCodeToStr(int nCode);
// Replaces the identifier map of QDXPB_NATT_MAP for this process; null returns to the variable.
void QDX_NATT_SetMap(const char* szMap);
}
