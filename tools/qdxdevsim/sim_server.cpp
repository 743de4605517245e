/*
 * Plays the device on a loopback TCP port. Listen must succeed before Run, which accepts
 * connections until a signal, the deadline or, with bOnce, a finished stream, and gives each one a
 * thread in Serve. Serve takes one request at a time, names it, checks its order and credentials,
 * logs it, and then answers through SendReply or hands the connection to Stream. Stream picks the
 * frames, has WireStream lay them out and pushes the units through FaultedSender, which applies
 * the fault knobs by byte count. The threads share the log, the request order, the stop flag and
 * the active count.
 */
#include "tools/qdxdevsim/sim_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "tools/qdxdevsim/device_kinds.h"
#include "tools/qdxdevsim/stream_layouts.h"

namespace qdxdevsim {

namespace {
volatile sig_atomic_t g_nStopSignal = 0;

constexpr int kMaxConnections = 64;  // at once; more are refused
constexpr int kMaxRequestsPerConnection = 32;
constexpr int64_t kCommandCloseWaitMs = 30000;  // for the module to close after a command reply
constexpr int64_t kUntilDeadlineMs = 86400000;  // a wait that only the peer or the deadline ends

// Bytes that hold no start code (no 00, 01) and no record mark (no FF): a reader that meets
// them can only resynchronise at the next real packet.
std::vector<uint8_t> Garbage(int nLen) {
    std::vector<uint8_t> out(static_cast<size_t>(std::max(nLen, 0)));
    uint32_t x = 0x2545F491u;
    for (uint8_t& b : out) {
        x = x * 1664525u + 1013904223u;
        // The top byte modulo 253 gives 0 to 252, so the result lies in 2 to 254: a top byte of
        // 252 becomes 254, and 253 wraps round to 2.
        b = static_cast<uint8_t>(2 + (x >> 24) % 253);
    }
    return out;
}

// The stream's fault knobs over its byte count.
class FaultedSender {
public:
    // Sorted and free of duplicates, the pauses can be walked once with m_nPause as the byte count
    // grows. The sender keeps references to the peer and the options, so both must outlive it.
    FaultedSender(PeerSocket& peer, const SimOptions& opt) : m_peer(peer), m_opt(opt), m_pauses(opt.pauseAt) {
        std::sort(m_pauses.begin(), m_pauses.end());
        m_pauses.erase(std::unique(m_pauses.begin(), m_pauses.end()), m_pauses.end());
    }

    // Sends one unit under the knobs; false once the stream is over (cut, stalled, the peer
    // gone, the simulator stopping).
    bool Send(const std::vector<uint8_t>& unit, std::string strPrefix = {}) {
        // A knob at the very first stream byte acts behind the status text, which then goes
        // out on its own.
        if (!strPrefix.empty() && m_llSent == 0 &&
            (m_opt.nGarbageAfter == 0 || m_opt.nCloseAfter == 0 || m_opt.nStallAfter == 0)) {
            if (!m_peer.SendAll(strPrefix.data(), strPrefix.size())) return End("client-closed");
            ++m_llSends;
            strPrefix.clear();
        }
        size_t nOff = 0;
        bool bFirst = true;
        // An empty unit still makes one pass when there is a prefix to send; Stream relies on this
        // when the layout yields no unit at all.
        while (nOff < unit.size() || (bFirst && !strPrefix.empty())) {
            if (!FaultPoint()) return false;
            size_t n = unit.size() - nOff;
            if (m_opt.nChunk > 0) n = std::min<size_t>(n, static_cast<size_t>(m_opt.nChunk));
            const int64_t llPause = m_nPause < m_pauses.size() ? m_pauses[m_nPause] : -1;
            // Each knob still ahead shortens the piece so that it ends exactly on that byte count,
            // since FaultPoint tests for equality. With nChunk 1000 and nCloseAfter 1500, a
            // 2000-byte unit goes out as 1000 and 500 bytes, and then the stream is closed.
            for (int64_t llAt :
                 {m_opt.nStallAfter, m_opt.nCloseAfter, m_bGarbageSent ? -1 : m_opt.nGarbageAfter, llPause})
                if (llAt > m_llSent) n = std::min<size_t>(n, static_cast<size_t>(llAt - m_llSent));
            std::string strOut = bFirst ? strPrefix : std::string();
            strOut.append(reinterpret_cast<const char*>(unit.data()) + nOff, n);
            bFirst = false;
            // The delay lies between sends, so the first one goes out without it.
            if (m_llSends > 0 && m_opt.nDelayMs > 0 && !m_peer.Sleep(m_opt.nDelayMs)) return End("stopped");
            if (!m_peer.SendAll(strOut.data(), strOut.size()))
                return End(m_peer.PeerGone() ? "client-closed" : "stopped");
            ++m_llSends;
            // Only unit bytes count here; the status text in the prefix does not shift the knob
            // offsets.
            m_llSent += static_cast<int64_t>(n);
            nOff += n;
        }
        // A knob that falls on the last byte of the unit acts now and does not wait for a next
        // unit, which may not come.
        return FaultPoint();
    }
    int64_t Sent() const { return m_llSent; }
    int64_t GarbageSent() const { return m_bGarbageSent ? m_opt.nGarbageLen : 0; }
    const std::string& Outcome() const { return m_strOutcome; }

private:
    // Applies the knob that falls at the current byte count; false when it ends the stream.
    bool FaultPoint() {
        if (!m_strOutcome.empty()) return false;
        // Entries below the count are passed over without a sleep, and m_nPause moves on before
        // sleeping, so a pause is not taken twice at the same count.
        while (m_nPause < m_pauses.size() && m_pauses[m_nPause] <= m_llSent) {
            if (m_pauses[m_nPause++] == m_llSent && !m_peer.Sleep(m_opt.nPauseMs)) return End("stopped");
        }
        // At one shared byte count the order is pause, garbage, close, stall, so garbage set at
        // the same place as a close is sent before it. The flag keeps a second call at this count
        // from sending it again, as the garbage is left out of m_llSent.
        if (!m_bGarbageSent && m_opt.nGarbageAfter >= 0 && m_llSent == m_opt.nGarbageAfter) {
            m_bGarbageSent = true;
            const std::vector<uint8_t> g = Garbage(m_opt.nGarbageLen);
            if (!m_peer.SendAll(g.data(), g.size())) return End("client-closed");
        }
        if (m_opt.nCloseAfter >= 0 && m_llSent == m_opt.nCloseAfter) return End("closed");
        if (m_opt.nStallAfter >= 0 && m_llSent == m_opt.nStallAfter) return End("stalled");
        return true;
    }
    bool End(const char* sz) {
        m_strOutcome = sz;
        return false;
    }

    PeerSocket& m_peer;
    const SimOptions& m_opt;
    int64_t m_llSent = 0;
    int64_t m_llSends = 0;
    bool m_bGarbageSent = false;
    std::vector<int64_t> m_pauses;
    size_t m_nPause = 0;
    std::string m_strOutcome;
};
}  // namespace

void RequestStopFromSignal() {
    g_nStopSignal = 1;
}

// Steps are matched strictly in order, and the 1-based step number is handed back. For steps A, B,
// C the requests A, C, B give 1, 0, 2: the early C does not match and leaves m_nNext where it was.
bool RequestOrder::Match(const std::string& strName, int* pnSeq) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_steps.empty() && strName == m_steps[0]) m_nNext = 0;  // a login begins a session
    if (m_nNext < m_steps.size() && strName == m_steps[m_nNext]) {
        *pnSeq = static_cast<int>(++m_nNext);
        return true;
    }
    *pnSeq = 0;
    return false;
}

DeviceSimulator::DeviceSimulator(const SimOptions& opt, const DeviceRecording& rec, const DeviceIdentity& identity,
                                 SimLog& log)
    : m_opt(opt),
      m_rec(rec),
      m_log(log),
      m_order(RequestScript(opt.eKind, ProductCodeOf(identity.strProductId, identity.strProductMinor))) {
    m_ctx.pOpt = &m_opt;
    m_ctx.identity = identity;
    m_ctx.wProductCode = ProductCodeOf(identity.strProductId, identity.strProductMinor);
    m_ctx.bVideoCodec = rec.bVideoCodec;
    m_bSendAudio = SendsAudio(opt);
    const auto span = std::chrono::duration<double>(opt.dMaxSeconds);
    // The time limit counts from construction, not from Run, and the same deadline is handed to
    // each connection's PeerSocket.
    m_deadline = SimClock::now() + std::chrono::duration_cast<SimClock::duration>(span);
}

DeviceSimulator::~DeviceSimulator() {
    m_bStop = true;
    JoinConnections(true);
    if (m_listenFd >= 0) close(m_listenFd);
}

// With bAll false only threads that have set their done flag are joined, so the accept loop is not
// held up by a connection still being served. With bAll true the call blocks until all of them
// have finished.
void DeviceSimulator::JoinConnections(bool bAll) {
    for (auto it = m_threads.begin(); it != m_threads.end();) {
        if (bAll || *it->pbDone) {
            if (it->thread.joinable()) it->thread.join();
            it = m_threads.erase(it);
        } else {
            ++it;
        }
    }
}

bool DeviceSimulator::Listen(std::string* pstrError) {
    m_listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0) {
        *pstrError = std::string("socket: ") + strerror(errno);
        return false;
    }
    const int nOne = 1;
    setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &nOne, sizeof(nOne));
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(m_opt.nPort));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // a test device: never reachable from elsewhere
    if (bind(m_listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(m_listenFd, 16) != 0) {
        *pstrError = "cannot listen on 127.0.0.1:" + std::to_string(m_opt.nPort) + ": " + strerror(errno);
        return false;
    }
    // With nPort 0 the system picks a free port, so the real number is read back for m_ctx.
    socklen_t len = sizeof(addr);
    getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&addr), &len);
    m_ctx.nPort = ntohs(addr.sin_port);
    return true;
}

std::string DeviceSimulator::Run() {
    int nConn = 0;
    std::string strReason = "deadline";
    for (;;) {
        if (g_nStopSignal) {
            strReason = "signal";
            break;
        }
        if (SimClock::now() >= m_deadline) break;
        // The active count matters as well: m_bStreamDone is set before the connection's last wait
        // for the peer to close.
        if (m_opt.bOnce && m_bStreamDone && m_nActive == 0) {
            strReason = "once";
            break;
        }
        JoinConnections(false);
        pollfd pfd = {m_listenFd, POLLIN, 0};
        // The 100 ms limit brings the loop back to the stop tests above even when nobody connects;
        // a poll broken off by a signal also lands there.
        if (poll(&pfd, 1, 100) <= 0) continue;
        const int fd = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ++nConn;
        if (m_nActive >= kMaxConnections) {
            m_log.Write(
                JsonLine().Number("t_ms", m_log.ElapsedMs()).Text("event", "refused").Number("conn", nConn).Close());
            close(fd);
            continue;
        }
        const int nOne = 1;
        // Turns off Nagle's algorithm, which could otherwise hold back small sends and merge the
        // pieces of split replies and chunked streams.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nOne, sizeof(nOne));
        // Counted here and not in the thread, so the limit and the bOnce test already see a
        // connection whose thread has not begun to run.
        ++m_nActive;
        auto pbDone = std::make_shared<std::atomic<bool>>(false);
        m_threads.push_back({std::thread([this, fd, nConn, pbDone] {
                                 Serve(fd, nConn);
                                 *pbDone = true;
                             }),
                             pbDone});
    }
    m_bStop = true;
    JoinConnections(true);
    m_log.Write(JsonLine().Number("t_ms", m_log.ElapsedMs()).Text("event", "stop").Text("reason", strReason).Close());
    return strReason;
}

void DeviceSimulator::LogRequest(JsonLine& line, const std::string& strOutcome) {
    line.Text("reply", strOutcome);
    m_log.Write(line.Close());
}

// Foretells the outcome from the knobs, because the log line is written before SendReply runs. The
// tests stand in the same order as there: silence, then cut, then split. A limit equal to the
// reply's length is no cut: 80 on an 80-byte reply sends it whole.
std::string DeviceSimulator::ReplyShape(const Reply& reply, bool bSelected) const {
    if (!bSelected) return "sent";
    if (m_opt.bReplySilent) return "silent";
    if (m_opt.nReplyCloseAfter >= 0 && static_cast<size_t>(m_opt.nReplyCloseAfter) < reply.strBytes.size())
        return "cut";
    return m_opt.replySplits.empty() ? "sent" : "split";
}

bool DeviceSimulator::Answer(PeerSocket& peer, JsonLine& line, const Reply& reply, bool bSelected) {
    // The line goes out before the reply, so a test that has the reply finds it in the log.
    const std::string strShape = ReplyShape(reply, bSelected);
    LogRequest(line, strShape);
    SendReply(peer, reply, bSelected);
    return strShape != "cut" && strShape != "silent";
}

std::string DeviceSimulator::SendReply(PeerSocket& peer, const Reply& reply, bool bSelected) {
    if (bSelected && m_opt.bReplySilent) {
        peer.WaitPeerClose(kUntilDeadlineMs);
        return "silent";
    }
    std::string strBytes = reply.strBytes;
    bool bCut = false;
    // The truncation comes before the splits are worked out, so split offsets behind the cut drop
    // out. For a 100-byte reply with a 60-byte head, the splits "20" and "head" give pieces of 20,
    // 40 and 40 bytes; cut at 50, they give 20 and 30.
    if (bSelected && m_opt.nReplyCloseAfter >= 0 && static_cast<size_t>(m_opt.nReplyCloseAfter) < strBytes.size()) {
        strBytes.resize(static_cast<size_t>(m_opt.nReplyCloseAfter));
        bCut = true;
    }
    std::vector<size_t> cuts;
    if (bSelected) {
        for (const std::string& s : m_opt.replySplits) {
            const size_t n = s == "head" ? reply.nHeadLen : static_cast<size_t>(std::stoul(s));
            // Offset 0 and the full length would each make an empty piece, so they are left out.
            if (n > 0 && n < strBytes.size()) cuts.push_back(n);
        }
        std::sort(cuts.begin(), cuts.end());
        cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    }
    cuts.push_back(strBytes.size());
    size_t nFrom = 0;
    for (size_t nTo : cuts) {
        if (nFrom > 0 && !peer.Sleep(m_opt.nReplyPauseMs)) return "stopped";
        if (!peer.SendAll(strBytes.data() + nFrom, nTo - nFrom)) return "client-closed";
        nFrom = nTo;
    }
    return bCut ? "cut" : cuts.size() > 1 ? "split" : "sent";
}

void DeviceSimulator::Serve(int fd, int nConn) {
    {
        PeerSocket peer(fd, m_bStop, m_deadline);
        for (int nRequest = 0; nRequest < kMaxRequestsPerConnection; ++nRequest) {
            HttpRequest req;
            if (peer.ReadRequest(&req) <= 0) break;
            const std::string strName = RequestName(req);
            int nSeq = 0;
            const bool bExpected = m_order.Match(strName, &nSeq);
            const std::string strAuth = CheckCredential(req, strName, m_ctx);
            const bool bSelected = (m_opt.dwReplyTargets & ReplyTargetOf(strName)) != 0;
            const std::string strWant = ExpectedRequest(strName, req, m_ctx);
            JsonLine line;
            line.Number("t_ms", m_log.ElapsedMs())
                .Number("conn", nConn)
                .Text("request", strName.empty() ? "unknown" : strName)
                .Flag("expected", bExpected)
                .Number("seq", nSeq)
                .Text("form", strWant.empty()         ? "unknown"
                              : strWant == req.strRaw ? "exact"
                                                      : "differs")
                .Text("auth", strAuth)
                .Text("method", req.strMethod)
                .Text("target", req.strTarget)
                .Text("raw", req.strRaw);
            if (!strWant.empty() && strWant != req.strRaw) line.Text("want", strWant);

            if (strName.empty()) {
                line.Number("status", 404);
                // Passing false keeps the reply knobs off this answer, whatever dwReplyTargets
                // holds.
                Answer(peer, line, StatusReply(404, m_ctx), false);
                break;
            }
            if (strAuth == "wrong" || strAuth == "missing") {
                line.Number("status", 401);
                Answer(peer, line, StatusReply(401, m_ctx), false);
                break;
            }
            if (strName == "closeplay") {
                LogRequest(line, "none");
                continue;  // the module closes the connection next
            }
            if (strName == "getvideo") {
                // Any bytes answer it; the connection then stays open for the close request.
                line.Number("status", bSelected ? m_opt.nStatus : 200);
                if (!Answer(peer, line, GetVideoReply(m_ctx, bSelected), bSelected)) break;
                continue;
            }
            if (strName == "download" || strName == "networkbk") {
                StreamRange range;
                int nNum = 0, nChannel = 0;
                const bool bTarn = strName == "download";
                const bool bParsed = bTarn ? ParseTarnDownload(req.strBody, &range, &nNum, &nChannel)
                                           : ParseHaskNetworkBk(req.strQuery, &range, &nNum, &nChannel);
                if (!m_opt.strEndTime.empty()) {
                    range.bHasEnd = ParseDeviceTime(m_opt.strEndTime, &range.llEndMs);
                }
                // A forced status wins over both the stream and the error for an unreadable
                // request, so this test comes first.
                if (bSelected && m_opt.nStatus != 200) {
                    line.Number("status", m_opt.nStatus);
                    Answer(peer, line, StatusReply(m_opt.nStatus, m_ctx), true);
                    break;
                }
                if (!bParsed) {
                    // A device answers a request it cannot read with its error text (Tarn) or a
                    // status (the Hask data connection carries no text reply).
                    line.Number("status", bTarn ? 200 : 400);
                    Answer(peer, line,
                           bTarn ? TextReply("-3\nERROR: Unknown action.\n", m_ctx, false) : StatusReply(400, m_ctx),
                           false);
                    break;
                }
                line.Number("status", 200)
                    .Text("start", FormatDeviceTime(range.llStartMs))
                    .Text("end", range.bHasEnd ? FormatDeviceTime(range.llEndMs) : "")
                    .Number("num", nNum)
                    .Number("ch", nChannel);
                LogRequest(line, "stream");
                const Reply status = TextReply(DownloadStatusBody(m_ctx, bSelected), m_ctx, bSelected);
                // Only the Tarn download gets a status text ahead of the stream; the null pointer
                // makes Stream begin directly with the layout's bytes.
                Stream(peer, bTarn ? &status : nullptr, bSelected, range, nConn);
                // Set for a stream that a knob cut short too, but not for a refused request, so a
                // bOnce run goes on until some request has reached Stream.
                m_bStreamDone = true;
                break;
            }
            std::string strBody;
            if (strName == "login") strBody = LoginBody(m_ctx, bSelected);
            if (strName == "deviceinfo") strBody = DeviceInfoBody(m_ctx, bSelected);
            if (strName == "title") strBody = TitleBody(req, m_ctx, bSelected);
            line.Number("status", bSelected ? m_opt.nStatus : 200);
            Answer(peer, line, TextReply(strBody, m_ctx, bSelected), bSelected);
            break;  // the module closes after every command reply
        }
        // Our side ends first, and the module's close follows: it has read everything sent.
        peer.ShutdownWrite();
        peer.WaitPeerClose(kCommandCloseWaitMs);
    }
    // Comes after the block that holds peer, so the count drops only when that object has been
    // destroyed.
    --m_nActive;
}

void DeviceSimulator::Stream(PeerSocket& peer, const Reply* pReply, bool bSelected, const StreamRange& range,
                             int nConn) {
    const std::vector<size_t> frames = SelectFrames(m_rec, range, m_opt.eEndMode, m_bSendAudio);
    LayoutOptions layout;
    layout.eKind = m_opt.eKind;
    layout.nBridHead = m_opt.nBridHead;
    layout.bPesDts = m_opt.bPesDts;
    layout.eDwLead = m_opt.eDwLead;
    const int nTrailer = m_opt.nTrailer >= 0 ? m_opt.nTrailer : ParseThreshold(m_opt.eKind);
    WireStream wire(m_rec, frames, layout, m_opt.bSwap, m_opt.nHaskBlock, nTrailer);
    FaultedSender sender(peer, m_opt);

    std::string strPrefix;
    bool bGoOn = true;
    if (pReply) {
        const bool bShaped =
            bSelected && (!m_opt.replySplits.empty() || m_opt.bReplySilent || m_opt.nReplyCloseAfter >= 0);
        // A shaped status reply needs SendReply for its splits, silence or cut, so it is not
        // joined with the stream bytes even when the pause is 0.
        if (m_opt.nStreamPauseMs == 0 && !bShaped) {
            strPrefix = pReply->strBytes;  // the status text and the first stream bytes in one send
        } else {
            const std::string s = SendReply(peer, *pReply, bSelected);
            // Stream bytes follow only a status reply that went out whole; after a cut, a silence
            // or a lost peer the loop below is skipped.
            bGoOn = (s == "sent" || s == "split") && peer.Sleep(m_opt.nStreamPauseMs);
        }
    }
    std::vector<uint8_t> unit;
    bool bFirst = true;
    while (bGoOn && wire.Next(&unit)) {
        bGoOn = sender.Send(unit, bFirst ? strPrefix : std::string());
        bFirst = false;
    }
    if (bGoOn && bFirst && !strPrefix.empty()) bGoOn = sender.Send({}, strPrefix);
    std::string strEnd = sender.Outcome();
    // With no outcome from the sender, either the units ran out, or the status reply did not lead
    // on to the stream, which is logged as stopped.
    if (strEnd.empty()) strEnd = bGoOn ? (m_opt.eAtEnd == AtEnd::kIdle ? "idle" : "end") : "stopped";

    // The clamp keeps the index nTaken - 1 inside the list, whatever count the layout reports.
    const size_t nTaken = std::min(wire.FramesTaken(), frames.size());
    JsonLine line;
    line.Number("t_ms", m_log.ElapsedMs()).Number("conn", nConn).Text("event", "stream").Text("end", strEnd);
    line.Number("frames", static_cast<int64_t>(nTaken));
    if (nTaken > 0) {
        const DeviceFrame& a = m_rec.frames[frames.front()];
        const DeviceFrame& b = m_rec.frames[frames[nTaken - 1]];
        line.Number("first_frame", a.dwRecordNo).Number("last_frame", b.dwRecordNo);
        line.Text("first_time", FormatDeviceTime(a.llTimeMs)).Text("last_time", FormatDeviceTime(b.llTimeMs));
    }
    // Garbage is reported apart from the stream bytes, so the byte count lines up with the offsets
    // given to the knobs.
    line.Number("bytes", sender.Sent()).Number("garbage", sender.GarbageSent());
    m_log.Write(line.Close());

    // After these two outcomes the sending side is shut first, so the peer sees the end of the
    // data. The outcomes client-closed and stopped take neither branch and go straight back to
    // Serve.
    if (strEnd == "closed" || strEnd == "end") {
        peer.ShutdownWrite();
        peer.WaitPeerClose(kUntilDeadlineMs);
    } else if (strEnd == "stalled" || strEnd == "idle") {
        peer.WaitPeerClose(kUntilDeadlineMs);  // the connection stays open, silent, until the module closes it
    }
}

}  // namespace qdxdevsim
