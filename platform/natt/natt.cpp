// The NAT-traversal stand-in: identifiers resolved through a configured map (or directly) and
// connected with a bounded non-blocking connect on the caller's descriptor.
#include "platform/natt/natt.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#define QDX_NATT_EXPORT __attribute__((visibility("default")))

namespace {

// Guards g_bMapSet and g_map together, so a reader never pairs the flag of one setting with the
// text of another.
std::mutex g_mutex;
bool g_bMapSet = false;
std::string g_map;

// Returns a copy, so the map is searched without holding the lock. A map set in-process hides the
// environment variable even when it is empty.
std::string CurrentMap() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_bMapSet) return g_map;
    const char* env = std::getenv("QDXPB_NATT_MAP");
    return env ? env : "";
}

bool DirectAllowed() {
    const char* env = std::getenv("QDXPB_NATT_DIRECT");
    return env && std::strcmp(env, "1") == 0;
}

// Finds "id=address[:port]" in the map; true with the address text and port (0 = caller's).
bool LookUp(const std::string& map, const char* szId, std::string* pAddr, uint16_t* pPort) {
    // Each pass takes the text up to the next semicolon. Items without '=' are passed over, and of
    // two items with the same identifier the first wins.
    size_t pos = 0;
    while (pos <= map.size()) {
        size_t end = map.find(';', pos);
        if (end == std::string::npos) end = map.size();
        std::string item = map.substr(pos, end - pos);
        size_t eq = item.find('=');
        // The whole identifier has to match, case included: "cam1" does not find "cam10=host".
        if (eq != std::string::npos && item.compare(0, eq, szId) == 0 && eq == std::strlen(szId)) {
            std::string target = item.substr(eq + 1);
            size_t colon = target.rfind(':');
            *pPort = 0;
            if (colon != std::string::npos) {
                char* stop = nullptr;
                unsigned long p = std::strtoul(target.c_str() + colon + 1, &stop, 10);
                // A port that is empty, 0, above 65535 or followed by other text ends the search
                // as if the identifier were not mapped: "id=host:70000" returns false, and *pAddr
                // is not touched.
                if (*stop || p == 0 || p > 65535) return false;
                *pPort = static_cast<uint16_t>(p);
                target.resize(colon);
            }
            *pAddr = target;
            return true;
        }
        pos = end + 1;
    }
    return false;
}

bool Resolve(const std::string& host, in_addr* pAddr) {
    // A dotted address is converted directly; only other text goes to the name resolver, whose
    // first IPv4 result is used.
    if (::inet_pton(AF_INET, host.c_str(), pAddr) == 1) return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return false;
    *pAddr = reinterpret_cast<const sockaddr_in*>(res->ai_addr)->sin_addr;
    ::freeaddrinfo(res);
    return true;
}

int ConnectWithin(int fd, const sockaddr_in& to, uint32_t dwTimeoutMs) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return QDX_NATT_BAD_ARGUMENT;
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int result = QDX_NATT_CONNECTED;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        // After EINPROGRESS or EINTR the connection attempt goes on in the background, so both are
        // waited for below. Other errors are final.
        if (errno != EINPROGRESS && errno != EINTR) {
            result = errno == ECONNREFUSED ? QDX_NATT_REFUSED : QDX_NATT_CONNECT_FAILED;
        } else {
            using Clock = std::chrono::steady_clock;
            // The deadline is fixed once, so a signal that interrupts poll does not start the full
            // time-out again.
            auto deadline = Clock::now() + std::chrono::milliseconds(dwTimeoutMs);
            for (;;) {
                // Once the time is used up the wait is 0, which still looks at the socket once; a
                // time-out of 0 therefore also gets one look.
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
                pollfd p{fd, POLLOUT, 0};
                int rc = ::poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
                if (rc < 0 && errno == EINTR) continue;
                if (rc <= 0) {
                    result = rc == 0 ? QDX_NATT_TIMED_OUT : QDX_NATT_CONNECT_FAILED;
                    break;
                }
                // A writable socket only shows that the attempt has ended. SO_ERROR tells how, and
                // 0 leaves the result at connected.
                int err = 0;
                socklen_t len = sizeof err;
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
                if (err)
                    result = err == ECONNREFUSED ? QDX_NATT_REFUSED
                             : err == ETIMEDOUT  ? QDX_NATT_TIMED_OUT
                                                 : QDX_NATT_CONNECT_FAILED;
                break;
            }
        }
    }
    ::fcntl(fd, F_SETFL, flags);
    // The saved flags are put back after success, refusal and time-out alike. The descriptor is
    // not closed here, so after a failure it is still the caller's to close.
    return result;
}

}  // namespace

extern "C" {

QDX_NATT_EXPORT int DLL_NATSocket_HostNameConnect(SOCKET hSocket, const char* szIdentifier, uint16_t wPort,
                                                  uint32_t dwTimeoutMs) {
    // 0 stands for no socket, and a value above 0x7FFFFFFF would turn negative as a descriptor.
    if (hSocket == 0 || hSocket > 0x7FFFFFFFu || !szIdentifier || !*szIdentifier) return QDX_NATT_BAD_ARGUMENT;
    std::string map = CurrentMap();
    bool direct = DirectAllowed();
    if (map.empty() && !direct) return QDX_NATT_NOT_AVAILABLE;
    std::string host;
    uint16_t port = 0;
    if (!LookUp(map, szIdentifier, &host, &port)) {
        // A mapped identifier with a bad port also arrives here; in direct mode it is then tried
        // as a host name.
        if (!direct) return QDX_NATT_UNKNOWN_ID;
        host = szIdentifier;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port ? port : wPort);
    // A host that does not resolve gives the same code as an identifier that is not mapped.
    if (!Resolve(host, &to.sin_addr)) return QDX_NATT_UNKNOWN_ID;
    return ConnectWithin(static_cast<int>(hSocket), to, dwTimeoutMs);
}

// The texts are string literals, so the caller can keep the pointer and must not free it.
QDX_NATT_EXPORT const char* DLL_NATSocket_ErrorCodeToStr(int nCode) {
    switch (nCode) {
        case QDX_NATT_CONNECTED: return "connected";
        case QDX_NATT_NOT_AVAILABLE: return "NAT traversal not available";
        case QDX_NATT_UNKNOWN_ID: return "NAT identifier not known";
        case QDX_NATT_REFUSED: return "connection refused by the peer";
        case QDX_NATT_TIMED_OUT: return "connection timed out";
        case QDX_NATT_BAD_ARGUMENT: return "invalid socket or identifier";
        case QDX_NATT_CONNECT_FAILED: return "connection failed";
        default: return "unknown NAT traversal error";
    }
}

// An empty string is not the same as null: it sets a map without entries, and the environment
// variable stays hidden.
QDX_NATT_EXPORT void QDX_NATT_SetMap(const char* szMap) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_bMapSet = szMap != nullptr;
    g_map = szMap ? szMap : "";
}

}  // extern "C"
