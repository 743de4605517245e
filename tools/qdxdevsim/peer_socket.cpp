/*
 * Reads requests from and sends replies to one peer over a non-blocking socket, with poll doing
 * the waiting. ReadRequest collects bytes until a head and its body are complete and leaves any
 * surplus in m_pending, where the next call starts. m_bPeerGone is set when recv or send shows
 * that the connection has ended, and SendAll and WaitPeerClose stop on it. The loops look at
 * Stopping() between their short waits, so a stop takes effect within about one slice.
 */
#include "tools/qdxdevsim/peer_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <thread>

namespace qdxdevsim {

namespace {
constexpr size_t kMaxHead = 16384;
constexpr long long kMaxBody = 65536;
}  // namespace

PeerSocket::PeerSocket(int fd, const std::atomic<bool>& bStop, SimClock::time_point deadline)
    : m_fd(fd), m_bStop(bStop), m_deadline(deadline) {
    fcntl(m_fd, F_SETFL, fcntl(m_fd, F_GETFL) | O_NONBLOCK);
}

PeerSocket::~PeerSocket() {
    close(m_fd);
}

bool PeerSocket::Stopping() const {
    return m_bStop.load() || SimClock::now() >= m_deadline;
}

// With 30 ms left the slice is 30; past the deadline it is 0 and poll returns at once.
int PeerSocket::SliceMs() const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - SimClock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 100));
}

int PeerSocket::ReadRequest(HttpRequest* pReq) {
    std::string buf = std::move(m_pending);
    m_pending.clear();
    size_t nHeadEnd = std::string::npos;
    long long llBody = -1;
    for (;;) {
        if (nHeadEnd == std::string::npos) {
            const size_t p = buf.find("\r\n\r\n");
            if (p != std::string::npos) {
                nHeadEnd = p + 4;
                if (!ParseRequestHead(buf.substr(0, nHeadEnd), pReq)) return -1;
                // A negative length counts as no body, so the request is complete at its blank
                // line.
                llBody = std::max(0LL, ContentLengthOf(*pReq));
                if (llBody > kMaxBody) return -1;
            } else if (buf.size() > kMaxHead) {
                return -1;
            }
        }
        // With a head of 200 bytes and a body of 50, 260 buffered bytes give a request of 250 and
        // leave 10 in m_pending. Testing this before poll lets a request that is already buffered
        // return without waiting for the socket.
        if (nHeadEnd != std::string::npos && buf.size() >= nHeadEnd + static_cast<size_t>(llBody)) {
            const size_t nEnd = nHeadEnd + static_cast<size_t>(llBody);
            pReq->strRaw = buf.substr(0, nEnd);
            pReq->strBody = buf.substr(nHeadEnd, static_cast<size_t>(llBody));
            m_pending = buf.substr(nEnd);
            return 1;
        }
        if (Stopping()) return -1;
        pollfd pfd = {m_fd, POLLIN, 0};
        const int n = poll(&pfd, 1, SliceMs());
        if (n < 0 && errno != EINTR) return -1;
        if (n <= 0) continue;
        char chunk[4096];
        const ssize_t got = recv(m_fd, chunk, sizeof(chunk), 0);
        if (got == 0) {
            m_bPeerGone = true;
            // An empty buffer means the peer closed between requests, an ordinary end; otherwise a
            // request was cut short.
            return buf.empty() ? 0 : -1;
        }
        if (got < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            m_bPeerGone = true;
            return -1;
        }
        buf.append(chunk, static_cast<size_t>(got));
    }
}

bool PeerSocket::SendAll(const void* pData, size_t nLen) {
    const char* p = static_cast<const char*>(pData);
    while (nLen > 0) {
        if (Stopping() || m_bPeerGone) return false;
        // May take just part of the data, so p and nLen move on by what was accepted.
        const ssize_t n = send(m_fd, p, nLen, MSG_NOSIGNAL);
        if (n > 0) {
            p += n;
            nLen -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            pollfd pfd = {m_fd, POLLOUT, 0};
            poll(&pfd, 1, SliceMs());
            continue;
        }
        m_bPeerGone = true;
        return false;
    }
    return true;
}

bool PeerSocket::Sleep(int nMs) {
    const auto until = SimClock::now() + std::chrono::milliseconds(nMs);
    while (SimClock::now() < until) {
        if (Stopping()) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - SimClock::now()).count();
        std::this_thread::sleep_for(std::chrono::milliseconds(std::clamp<long long>(left, 0, 50)));
    }
    return true;
}

void PeerSocket::ShutdownWrite() {
    shutdown(m_fd, SHUT_WR);
}

// Reading the leftovers has a purpose: closing a TCP socket with unread input can reset the
// connection and cost the peer data it has not yet read.
void PeerSocket::WaitPeerClose(int64_t nMaxMs) {
    const auto until = SimClock::now() + std::chrono::milliseconds(nMaxMs);
    while (!m_bPeerGone && !Stopping() && SimClock::now() < until) {
        pollfd pfd = {m_fd, POLLIN, 0};
        const int n = poll(&pfd, 1, SliceMs());
        if (n <= 0) continue;
        char chunk[4096];
        const ssize_t got = recv(m_fd, chunk, sizeof(chunk), 0);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) m_bPeerGone = true;
    }
}

}  // namespace qdxdevsim
