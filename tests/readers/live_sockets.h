// Loopback sockets the live readers' tests stand a device on: all of a device's bytes written at
// its end of a connection, and a UDP socket on a port the system picks.
#pragma once

#include "platform/winsock.h"
#include "tests/readers/bytes.h"

namespace qdxtest {

// Writes all of b; false when the socket stopped taking bytes.
inline bool SendAll(SOCKET s, const Bytes& b) {
    for (size_t n = 0; n < b.size();) {
        const int k = send(s, reinterpret_cast<const char*>(b.data() + n), static_cast<int>(b.size() - n), 0);
        if (k <= 0) return false;
        n += static_cast<size_t>(k);
    }
    return true;
}

// A UDP socket bound to 127.0.0.1 on a free port, with a receive buffer for a burst of
// datagrams; closed with the object unless Take hands it on.
class LoopbackUdp {
public:
    LoopbackUdp() {
        s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        int nBuf = 8 << 20;
        setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&nBuf), sizeof nBuf);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        int n = sizeof a;
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
    }
    ~LoopbackUdp() {
        if (s != 0) closesocket(s);
    }
    LoopbackUdp(const LoopbackUdp&) = delete;
    LoopbackUdp& operator=(const LoopbackUdp&) = delete;
    // The socket, now the caller's.
    SOCKET Take() {
        const SOCKET t = s;
        s = 0;
        return t;
    }

    SOCKET s = 0;
    u_short port = 0;
};

}  // namespace qdxtest
