// Kept apart from the platform's socket header, whose names stand in for these.
#include "tests/readers/socket_pair.h"

#include <sys/socket.h>
#include <unistd.h>

namespace qdxtest {

bool MakeSocketPair(uint32_t* pReader, uint32_t* pWriter) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return false;
    // A device's TCP window: large enough that a test can write a whole burst before reading.
    int nBuf = 1 << 20;
    ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &nBuf, sizeof nBuf);
    ::setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &nBuf, sizeof nBuf);
    *pReader = static_cast<uint32_t>(fds[0]);
    *pWriter = static_cast<uint32_t>(fds[1]);
    return true;
}

}  // namespace qdxtest
