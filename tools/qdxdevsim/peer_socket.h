// One accepted connection of the simulated device. Every wait is cut into short slices that
// look at the simulator's stop flag and its deadline, so no connection outlives --max-seconds.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>

#include "tools/qdxdevsim/http_request.h"

namespace qdxdevsim {

using SimClock = std::chrono::steady_clock;

class PeerSocket {
public:
    // Takes ownership of fd and makes it non-blocking.
    PeerSocket(int fd, const std::atomic<bool>& bStop, SimClock::time_point deadline);
    ~PeerSocket();
    PeerSocket(const PeerSocket&) = delete;
    PeerSocket& operator=(const PeerSocket&) = delete;

    // One request: the head up to its blank line (at most 16 KiB) and a body of its
    // Content-Length (at most 64 KiB). 1 read; 0 the peer closed before a byte of it; -1 the
    // peer went away mid-request, the request is oversize, or the simulator stops.
    int ReadRequest(HttpRequest* pReq);
    // false when the peer is gone or the simulator stops before every byte went out.
    bool SendAll(const void* pData, size_t nLen);
    // Sleeps nMs; false when the simulator stops meanwhile.
    bool Sleep(int nMs);
    // Sends the end of the stream (FIN); the peer may still read what is on its way.
    void ShutdownWrite();
    // Waits until the peer closes its side, at most nMaxMs (and never past the deadline);
    // whatever the peer sends meanwhile is read and dropped.
    void WaitPeerClose(int64_t nMaxMs);
    bool PeerGone() const { return m_bPeerGone; }

private:
    bool Stopping() const;
    // Milliseconds a wait may take now: a slice of 100 ms, less near the deadline.
    int SliceMs() const;

    int m_fd;
    const std::atomic<bool>& m_bStop;
    SimClock::time_point m_deadline;
    std::string m_pending;  // bytes read behind the last request
    bool m_bPeerGone = false;
};

}  // namespace qdxdevsim
