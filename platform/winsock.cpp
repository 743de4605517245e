// Windows Sockets calls over the POSIX side (posix_socket.cpp), with the per-socket state that
// Winsock keeps and POSIX does not: whether a non-blocking connect is still pending.
#include "platform/winsock.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/posix_socket.h"
#include "platform/test_hooks.h"

namespace px = platform::posix_socket;

namespace {

// Kept per thread, so one thread's failure cannot overwrite the code another is about to read.
// Calls that succeed leave the old value in place, so it means something only right after a
// failure.
thread_local int t_nWsaError = 0;

// Entries are keyed by descriptor number. Track makes a fresh one for each new socket and
// closesocket drops it, while lookups elsewhere allow for a socket that has no entry.
struct SocketState {
    bool bConnecting = false;  // non-blocking connect issued, outcome not yet seen by select
    int nConnectError = 0;     // Winsock code of a failed connect select has seen, until taken
    int nSendLimit = 0;        // test hook: most bytes one send takes
    // Calls to send and sendto that passed the argument checks, counted whether or not the kernel
    // then took the data.
    int nSendCount = 0;
    bool bDatagram = false;  // SOCK_DGRAM: receives take whole datagrams
};

// Guards g_states only. It is released before the calls that go down to the kernel, so a blocking
// send or poll on one socket does not hold up the others.
std::mutex g_mutex;
std::unordered_map<SOCKET, SocketState> g_states;
std::atomic<int> g_nStartups{0};
std::atomic<int> g_nFailBinds{0};
std::atomic<int> g_nFailSockets{0};

// Has to run straight after the failed call, before anything else can change errno.
int FailWithErrno() {
    t_nWsaError = px::WsaErrorFromErrno(errno);
    return SOCKET_ERROR;
}

int Fail(int nWsaError) {
    t_nWsaError = nWsaError;
    return SOCKET_ERROR;
}

// Uses up one planned failure, if any are left. A failed exchange reloads n, so the test against
// zero is repeated with the fresh value and the counter cannot drop below zero: with 1 left and
// two threads asking, one gets true and the other sees 0 and gets false.
bool TakeOne(std::atomic<int>& counter) {
    int n = counter.load();
    while (n > 0)
        if (counter.compare_exchange_weak(n, n - 1)) return true;
    return false;
}

int Fd(SOCKET s) {
    return static_cast<int>(s);
}

// A range check only: it does not ask whether the descriptor is open, so a closed one passes here
// and fails in the POSIX call. The upper limit keeps the cast in Fd from giving a negative number.
bool ValidSocket(SOCKET s) {
    return s != 0 && s != INVALID_SOCKET && s <= 0x7FFFFFFFu;
}

// Overwrites whatever is there, because the kernel hands out closed descriptor numbers again and a
// new socket must not inherit an old connect state or send limit.
void Track(SOCKET s, bool bDatagram = false) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_states[s] = SocketState{};
    g_states[s].bDatagram = bDatagram;
}

bool IsDatagram(SOCKET s) {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_states.find(s);
    return it != g_states.end() && it->second.bDatagram;
}

}  // namespace

// ---- fd_set ----

int __WSAFDIsSet(SOCKET s, qdxws::WinsockFdSet* pSet) {
    if (!pSet) return 0;
    // Bounded by the array size as well as the count, so a set with too large a count is not read
    // past its end.
    for (u_int i = 0; i < pSet->fd_count && i < FD_SETSIZE; ++i)
        if (pSet->fd_array[i] == s) return 1;
    return 0;
}

void FD_SET(SOCKET s, qdxws::WinsockFdSet* pSet) {
    // A socket already present is not added twice, and one that finds the set full is dropped
    // silently.
    if (!pSet || __WSAFDIsSet(s, pSet) || pSet->fd_count >= FD_SETSIZE) return;
    pSet->fd_array[pSet->fd_count++] = s;
}

void FD_CLR(SOCKET s, qdxws::WinsockFdSet* pSet) {
    if (!pSet) return;
    for (u_int i = 0; i < pSet->fd_count; ++i) {
        if (pSet->fd_array[i] == s) {
            // Closes the gap and keeps the order. With 4 sockets and i = 1, two entries move down;
            // for the last entry the size is zero.
            std::memmove(&pSet->fd_array[i], &pSet->fd_array[i + 1], (pSet->fd_count - i - 1) * sizeof(SOCKET));
            --pSet->fd_count;
            return;
        }
    }
}

// ---- start-up ----

int WSAStartup(WORD wVersionRequested, WSADATA* lpWSAData) {
    // The major version is in the low byte: 0x0102 asks for 2.1 and is refused below, 0x0202 asks
    // for 2.2 and passes.
    BYTE major = static_cast<BYTE>(wVersionRequested & 0xFF);
    BYTE minor = static_cast<BYTE>(wVersionRequested >> 8);
    if (!lpWSAData) return WSAEFAULT;
    if (major < 2 || (major == 2 && minor < 2)) return WSAVERNOTSUPPORTED;
    std::memset(lpWSAData, 0, sizeof *lpWSAData);
    lpWSAData->wVersion = MAKEWORD(2, 2);
    lpWSAData->wHighVersion = MAKEWORD(2, 2);
    std::snprintf(lpWSAData->szDescription, sizeof lpWSAData->szDescription, "%s", "POSIX sockets");
    std::snprintf(lpWSAData->szSystemStatus, sizeof lpWSAData->szSystemStatus, "%s", "Running");
    // Counted only after the checks, so a refused start-up needs no matching WSACleanup.
    ++g_nStartups;
    return 0;
}

int WSACleanup() {
    // Lowers the count with the same exchange loop as TakeOne, so surplus calls fail instead of
    // driving it negative. Open sockets are left alone, and the socket calls do not look at this
    // count.
    int n = g_nStartups.load();
    while (n > 0)
        if (g_nStartups.compare_exchange_weak(n, n - 1)) return 0;
    return Fail(WSANOTINITIALISED);
}

int WSAGetLastError() {
    return t_nWsaError;
}
void WSASetLastError(int iError) {
    t_nWsaError = iError;
}

// ---- socket calls ----

SOCKET socket(int af, int type, int protocol) {
    if (TakeOne(g_nFailSockets)) {
        t_nWsaError = WSAEMFILE;
        return INVALID_SOCKET;
    }
    int fd = px::Open(af, type, protocol);
    if (fd < 0) {
        FailWithErrno();
        return INVALID_SOCKET;
    }
    SOCKET s = static_cast<SOCKET>(fd);
    Track(s, type == SOCK_DGRAM);
    return s;
}

int closesocket(SOCKET s) {
    if (!ValidSocket(s)) return Fail(WSAENOTSOCK);
    {
        // The state goes before the descriptor is closed. The other way round, another thread
        // could be given the same number by socket() in between, and its new entry would be erased
        // here.
        std::lock_guard<std::mutex> lock(g_mutex);
        g_states.erase(s);
    }
    if (px::Close(Fd(s)) < 0) return FailWithErrno();
    return 0;
}

int shutdown(SOCKET s, int how) {
    if (!ValidSocket(s)) return Fail(WSAENOTSOCK);
    return px::Shutdown(Fd(s), how) < 0 ? FailWithErrno() : 0;
}

int ioctlsocket(SOCKET s, long cmd, u_long* argp) {
    if (!ValidSocket(s)) return Fail(WSAENOTSOCK);
    if (!argp) return Fail(WSAEFAULT);
    // Callers pass the command as a long, sign-extended or not: compare the 32-bit code.
    if (static_cast<uint32_t>(cmd) == FIONBIO) return px::SetNonBlocking(Fd(s), *argp != 0) < 0 ? FailWithErrno() : 0;
    if (static_cast<uint32_t>(cmd) == FIONREAD) {
        int n = 0;
        if (px::BytesReadable(Fd(s), &n) < 0) return FailWithErrno();
        *argp = static_cast<u_long>(n);
        return 0;
    }
    return Fail(WSAEINVAL);
}

int connect(SOCKET s, const sockaddr* name, int namelen) {
    if (!ValidSocket(s)) return Fail(WSAENOTSOCK);
    if (!name) return Fail(WSAEFAULT);
    if (px::Connect(Fd(s), name, namelen) == 0) return 0;
    // Saved because taking the lock and adding a map entry may change errno before it is
    // translated.
    int e = errno;
    // The call still reports failure to the caller; the mark tells select to watch for the
    // outcome. Clearing the error keeps an earlier attempt's failure from being reported for this
    // one.
    if (e == EINPROGRESS) {
        std::lock_guard<std::mutex> lock(g_mutex);
        SocketState& st = g_states[s];
        st.bConnecting = true;
        st.nConnectError = 0;
    }
    errno = e;
    return FailWithErrno();
}

int bind(SOCKET s, const sockaddr* name, int namelen) {
    if (!ValidSocket(s)) return Fail(WSAENOTSOCK);
    if (TakeOne(g_nFailBinds)) return Fail(WSAEADDRINUSE);
    return px::Bind(Fd(s), name, namelen) < 0 ? FailWithErrno() : 0;
}

int listen(SOCKET s, int backlog) {
    if (!ValidSocket(s)) return Fail(WSAENOTSOCK);
    return px::Listen(Fd(s), backlog) < 0 ? FailWithErrno() : 0;
}

SOCKET accept(SOCKET s, sockaddr* addr, int* addrlen) {
    if (!ValidSocket(s)) {
        Fail(WSAENOTSOCK);
        return INVALID_SOCKET;
    }
    int fd = px::Accept(Fd(s), addr, addrlen);
    if (fd < 0) {
        FailWithErrno();
        return INVALID_SOCKET;
    }
    SOCKET c = static_cast<SOCKET>(fd);
    // Tracked as a stream socket with no send limit; nothing is carried over from the listening
    // socket.
    Track(c);
    return c;
}

int send(SOCKET s, const char* buf, int len, int flags) {
    if (!ValidSocket(s)) return Fail(WSAENOTSOCK);
    if (len < 0 || (!buf && len > 0)) return Fail(WSAEFAULT);
    size_t n = static_cast<size_t>(len);
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // The limit shortens the request before it reaches the kernel: with a limit of 100, a send
        // of 250 bytes returns at most 100 and the caller has to send the rest. A limit of 0 means
        // none.
        auto it = g_states.find(s);
        if (it != g_states.end()) {
            ++it->second.nSendCount;
            if (it->second.nSendLimit > 0 && n > static_cast<size_t>(it->second.nSendLimit))
                n = static_cast<size_t>(it->second.nSendLimit);
        }
    }
    long r = px::Send(Fd(s), buf, n, flags);
    return r < 0 ? FailWithErrno() : static_cast<int>(r);
}

int recv(SOCKET s, char* buf, int len, int flags) {
    if (!ValidSocket(s)) return Fail(WSAENOTSOCK);
    if (len < 0 || (!buf && len > 0)) return Fail(WSAEFAULT);
    long r = IsDatagram(s) ? px::RecvDatagram(Fd(s), buf, static_cast<size_t>(len), flags, nullptr, nullptr)
                           : px::Recv(Fd(s), buf, static_cast<size_t>(len), flags);
    return r < 0 ? FailWithErrno() : static_cast<int>(r);
}

int sendto(SOCKET s, const char* buf, int len, int flags, const sockaddr* to, int tolen) {
    if (!ValidSocket(s)) return Fail(WSAENOTSOCK);
    if (len < 0 || (!buf && len > 0)) return Fail(WSAEFAULT);
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = g_states.find(s);
        // Counted like send, but the send limit is not applied here.
        if (it != g_states.end()) ++it->second.nSendCount;
    }
    long r = px::SendTo(Fd(s), buf, static_cast<size_t>(len), flags, to, tolen);
    return r < 0 ? FailWithErrno() : static_cast<int>(r);
}

int recvfrom(SOCKET s, char* buf, int len, int flags, sockaddr* from, int* fromlen) {
    if (!ValidSocket(s)) return Fail(WSAENOTSOCK);
    if (len < 0 || (!buf && len > 0)) return Fail(WSAEFAULT);
    long r = IsDatagram(s) ? px::RecvDatagram(Fd(s), buf, static_cast<size_t>(len), flags, from, fromlen)
                           : px::RecvFrom(Fd(s), buf, static_cast<size_t>(len), flags, from, fromlen);
    return r < 0 ? FailWithErrno() : static_cast<int>(r);
}

int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen) {
    if (!ValidSocket(s)) return Fail(WSAENOTSOCK);
    return px::SetOption(Fd(s), level, optname, optval, optlen) < 0 ? FailWithErrno() : 0;
}

int getsockopt(SOCKET s, int level, int optname, char* optval, int* optlen) {
    if (!ValidSocket(s)) return Fail(WSAENOTSOCK);
    if (level == SOL_SOCKET && optname == SO_ERROR && optval && optlen && *optlen >= 4) {
        // A connect failure select has already taken from the kernel is handed out here once.
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = g_states.find(s);
        // select has emptied the kernel's own error slot by then, so without this the caller would
        // read "no error" after a failed connect. The value is already a Winsock code and is
        // copied as it is; once cleared, the next query goes to the kernel.
        if (it != g_states.end() && it->second.nConnectError) {
            std::memcpy(optval, &it->second.nConnectError, 4);
            *optlen = 4;
            it->second.nConnectError = 0;
            return 0;
        }
    }
    return px::GetOption(Fd(s), level, optname, optval, optlen) < 0 ? FailWithErrno() : 0;
}

int getsockname(SOCKET s, sockaddr* name, int* namelen) {
    if (!ValidSocket(s)) return Fail(WSAENOTSOCK);
    return px::SockName(Fd(s), name, namelen) < 0 ? FailWithErrno() : 0;
}

int getpeername(SOCKET s, sockaddr* name, int* namelen) {
    if (!ValidSocket(s)) return Fail(WSAENOTSOCK);
    return px::PeerName(Fd(s), name, namelen) < 0 ? FailWithErrno() : 0;
}

// Merges the three sets into one poll list, waits until something is ready or time runs out, then
// cuts each set down to its ready sockets. The first argument is ignored. Error returns leave the
// sets as they were; a time-out returns 0 with the sets emptied.
int select(int, qdxws::WinsockFdSet* readfds, qdxws::WinsockFdSet* writefds, qdxws::WinsockFdSet* exceptfds,
           const timeval* timeout) {
    // One entry per distinct socket, with the sets it was asked in.
    std::vector<px::PollEntry> entries;
    // A socket in several sets shares one entry, so a connect outcome, which can be taken from the
    // kernel only once, is handled once for all of them.
    auto add = [&](qdxws::WinsockFdSet* set, int which) {
        if (!set) return;
        for (u_int i = 0; i < set->fd_count && i < FD_SETSIZE; ++i) {
            SOCKET s = set->fd_array[i];
            px::PollEntry* e = nullptr;
            for (auto& x : entries)
                if (x.fd == Fd(s)) e = &x;
            if (!e) {
                entries.push_back(px::PollEntry{Fd(s), false, false, false, false, false, false, false});
                e = &entries.back();
            }
            if (which == 0) e->bRead = true;
            if (which == 1) e->bWrite = true;
            if (which == 2) e->bExcept = true;
        }
    };
    add(readfds, 0);
    add(writefds, 1);
    add(exceptfds, 2);
    // With no sockets at all the call fails at once, so it cannot serve as a plain sleep.
    if (entries.empty()) return Fail(WSAEINVAL);
    for (auto& e : entries)
        if (!ValidSocket(static_cast<SOCKET>(e.fd))) return Fail(WSAENOTSOCK);

    // -1 stands for a wait without limit, used when no timeout is given.
    long long totalMs = -1;
    if (timeout) {
        if (timeout->tv_sec < 0 || timeout->tv_usec < 0) return Fail(WSAEINVAL);
        // Microseconds are rounded up, so 1 becomes 1 ms and 1500 becomes 2 ms. Rounding down
        // would turn a very short wait into no wait.
        totalMs = static_cast<long long>(timeout->tv_sec) * 1000 + (timeout->tv_usec + 999) / 1000;
        if (totalMs > 0x7FFFFFFF) totalMs = 0x7FFFFFFF;
        // Socket time-outs follow the test wait scale like every other wait of the layer.
        totalMs = platform::ScaleWait(static_cast<DWORD>(totalMs));
    }

    // A pending connect is watched for writability; once its outcome shows, success makes it
    // writable and failure moves it to the except set, never to the write set.
    std::vector<bool> connecting(entries.size(), false);
    // Marks sockets whose connect failed and whose error is still held, to keep them out of the
    // write set.
    std::vector<bool> failed(entries.size(), false);
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // Pending connects are noted once, before the wait; one that another thread starts during
        // the wait is treated as an ordinary socket.
        for (size_t i = 0; i < entries.size(); ++i) {
            auto it = g_states.find(static_cast<SOCKET>(entries[i].fd));
            if (it != g_states.end() && it->second.bConnecting) {
                connecting[i] = true;
            } else if (it != g_states.end() && it->second.nConnectError && entries[i].bExcept) {
                // An already seen failure is reported again while it is not taken.
                totalMs = 0;
            }
        }
    }

    struct Result {
        bool r, w, x;
    };
    // Runs parallel to entries, one result for each distinct socket.
    std::vector<Result> res(entries.size(), Result{false, false, false});
    using Clock = std::chrono::steady_clock;
    // A steady clock, so setting the system time does not stretch or cut the wait.
    const auto start = Clock::now();
    for (;;) {
        // Rebuilt on each pass, because a connect that settled in the last pass changes what its
        // socket is watched for.
        std::vector<px::PollEntry> polled;
        // Maps a place in polled back to its entry, since sockets with nothing to watch are
        // skipped: if the middle one of three is left out, this holds 0 and 2.
        std::vector<size_t> index;
        for (size_t i = 0; i < entries.size(); ++i) {
            px::PollEntry e = entries[i];
            if (connecting[i]) {
                // The end of a connect shows as writability, so a socket asked about only in the
                // except set must be watched for that too.
                e.bWrite = e.bWrite || e.bExcept;
            } else {
                std::lock_guard<std::mutex> lock(g_mutex);
                auto it = g_states.find(static_cast<SOCKET>(e.fd));
                if (it != g_states.end() && it->second.nConnectError) {
                    failed[i] = true;
                    // Failed connect: only the except set can report it, and it stays there.
                    if (e.bExcept) res[i].x = true;
                    e.bWrite = false;
                }
            }
            if (e.bRead || e.bWrite || e.bExcept) {
                polled.push_back(e);
                index.push_back(i);
            }
        }
        bool anyReady = false;
        // Before polling, only a held connect failure can have set a result. The poll then runs
        // with no wait, just to collect what else is ready.
        for (auto& r : res) anyReady = anyReady || r.x;
        int waitMs = -1;
        if (totalMs >= 0) {
            // Each pass waits only for what is left: of 500 ms with 120 spent, 380. Starting again
            // with the full time could make the call overrun.
            long long spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
            waitMs = static_cast<int>(totalMs > spent ? totalMs - spent : 0);
        }
        if (anyReady) waitMs = 0;
        int rc = px::Poll(polled.data(), polled.size(), waitMs);
        if (rc < 0) return FailWithErrno();
        bool bConnectSettled = false;
        for (size_t k = 0; k < polled.size(); ++k) {
            size_t i = index[k];
            const px::PollEntry& p = polled[k];
            if (connecting[i]) {
                // Still connecting: nothing is reported for this socket yet, not even in the read
                // set.
                if (!(p.bWritable || p.bError)) continue;
                // Reading the error also clears it in the kernel, which is why a failure is stored
                // below for getsockopt to hand out.
                int err = px::TakeSocketError(p.fd);
                std::lock_guard<std::mutex> lock(g_mutex);
                SocketState& st = g_states[static_cast<SOCKET>(p.fd)];
                st.bConnecting = false;
                connecting[i] = false;
                if (err == 0) {
                    if (entries[i].bWrite) res[i].w = true;
                } else {
                    st.nConnectError = px::WsaErrorFromErrno(err);
                    if (entries[i].bExcept)
                        res[i].x = true;
                    else
                        bConnectSettled = true;  // nothing to report; keep waiting on the rest
                }
                if (entries[i].bRead && p.bReadable) res[i].r = true;
                continue;
            }
            if (entries[i].bRead && p.bReadable) res[i].r = true;
            // An error counts as writable, so a caller waiting to send wakes up and meets the
            // error in its next call.
            if (entries[i].bWrite && !failed[i] && (p.bWritable || p.bError)) res[i].w = true;
            // For a socket that is not connecting, the except set reports priority data.
            if (entries[i].bExcept && p.bPriority) res[i].x = true;
        }
        bool any = false;
        for (auto& r : res) any = any || r.r || r.w || r.x;
        if (any) break;
        // Nothing was ready and there was no time left to wait. If a connect has just failed with
        // no set to report it in, the time check below decides instead, so an unlimited wait goes
        // on for the other sockets.
        if (waitMs == 0 && !bConnectSettled) break;
        if (totalMs >= 0) {
            long long spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
            if (spent >= totalMs) break;
        }
    }

    // Replaces the set with its ready sockets in their old order and returns how many there are.
    // The result is built in a separate set because the original is still being read.
    auto keep = [&](qdxws::WinsockFdSet* set, int which) {
        if (!set) return 0;
        qdxws::WinsockFdSet out{};
        for (u_int i = 0; i < set->fd_count && i < FD_SETSIZE; ++i) {
            SOCKET s = set->fd_array[i];
            for (size_t k = 0; k < entries.size(); ++k) {
                if (entries[k].fd != Fd(s)) continue;
                bool on = which == 0 ? res[k].r : which == 1 ? res[k].w : res[k].x;
                if (on) out.fd_array[out.fd_count++] = s;
            }
        }
        *set = out;
        return static_cast<int>(out.fd_count);
    };
    // Counted per set, so a socket that is both readable and writable adds 2.
    int n = keep(readfds, 0);
    n += keep(writefds, 1);
    n += keep(exceptfds, 2);
    return n;
}

// ---- names ----

namespace {
// Holds everything the returned hostent points to. There is one per thread, so the next
// gethostbyname on that thread overwrites the last result. The pointer array has 17 places: 16
// addresses and the closing null.
struct HostEntStorage {
    hostent ent{};
    char szName[256] = {};
    uint32_t aAddrs[16] = {};
    char* apAddrs[17] = {};
    char* apAliases[1] = {nullptr};
};
thread_local HostEntStorage t_host;
thread_local char t_szNtoa[16];
}  // namespace

hostent* gethostbyname(const char* name) {
    if (!name || !*name) {
        t_nWsaError = WSAHOST_NOT_FOUND;
        return nullptr;
    }
    HostEntStorage& h = t_host;
    int n = px::ResolveIPv4(name, h.aAddrs, 16, h.szName, sizeof h.szName);
    if (n < 0) {
        // A failed lookup returns the Winsock code negated, so errno plays no part here.
        t_nWsaError = -n;
        return nullptr;
    }
    for (int i = 0; i < n; ++i) h.apAddrs[i] = reinterpret_cast<char*>(&h.aAddrs[i]);
    // Must be set on each call: after a host with 3 addresses, one with a single address would
    // otherwise still show the old second and third.
    h.apAddrs[n] = nullptr;
    h.ent.h_name = h.szName;
    h.ent.h_aliases = h.apAliases;
    h.ent.h_addrtype = AF_INET;
    h.ent.h_length = 4;
    h.ent.h_addr_list = h.apAddrs;
    return &h.ent;
}

int gethostname(char* name, int namelen) {
    if (!name || namelen <= 0) return Fail(WSAEFAULT);
    if (px::HostName(name, static_cast<size_t>(namelen)) < 0) return FailWithErrno();
    // POSIX does not promise a terminator when the name is cut to fit the buffer.
    name[namelen - 1] = '\0';
    return 0;
}

uint32_t inet_addr(const char* cp) {
    if (!cp) return INADDR_NONE;
    uint32_t parts[4];
    int nParts = 0;
    const char* p = cp;
    while (nParts < 4) {
        if (*p < '0' || *p > '9') return INADDR_NONE;
        uint32_t v = 0;
        int digits = 0;
        while (*p >= '0' && *p <= '9') {
            v = v * 10 + static_cast<uint32_t>(*p - '0');
            // Checked at every digit, so v stays below 1000 and cannot overflow on a long run of
            // digits.
            if (++digits > 3 || v > 255) return INADDR_NONE;
            ++p;
        }
        parts[nParts++] = v;
        if (nParts < 4) {
            if (*p != '.') return INADDR_NONE;
            ++p;
        }
    }
    if (*p != '\0') return INADDR_NONE;
    // Network order: the first number is the lowest-addressed byte.
    uint32_t host = (parts[0] << 24) | (parts[1] << 16) | (parts[2] << 8) | parts[3];
    return htonl(host);
}

char* inet_ntoa(in_addr in) {
    // The address is already in network order, so reading its bytes in memory order gives the
    // numbers from left to right without a swap.
    const u_char* b = reinterpret_cast<const u_char*>(&in.S_un.S_addr);
    std::snprintf(t_szNtoa, sizeof t_szNtoa, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    // The next call on the same thread overwrites this text, so it has to be copied before a
    // second address is formatted.
    return t_szNtoa;
}

// ---- test hooks ----

namespace platform {
// Set this after the socket is created, because Track resets the state. Zero or a negative number
// lifts the limit.
void SetSocketSendLimit(SOCKET s, int nMaxBytes) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_states[s].nSendLimit = nMaxBytes;
}

// Gives 0 for a socket without state, which includes one that has been closed.
int GetSocketSendCount(SOCKET s) {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_states.find(s);
    return it == g_states.end() ? 0 : it->second.nSendCount;
}

// Replaces the number still outstanding instead of adding to it, and applies to binds on whichever
// sockets come next, in any thread.
void FailNextBinds(int n) {
    g_nFailBinds = n;
}
void FailNextSocketCalls(int n) {
    g_nFailSockets = n;
}
// Start-ups not yet matched by a WSACleanup.
int WinsockStartupCount() {
    return g_nStartups.load();
}
}  // namespace platform
