// The simulated device on 127.0.0.1: accepts the module's connections, each on a thread of its
// own (a Hask download keeps its /Getvideo.cgi connection open beside the data connection),
// answers each request as the device kind does and streams the recording for a download.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/qdxdevsim/device_replies.h"
#include "tools/qdxdevsim/peer_socket.h"
#include "tools/qdxdevsim/recording_frames.h"
#include "tools/qdxdevsim/sim_log.h"
#include "tools/qdxdevsim/sim_options.h"

namespace qdxdevsim {

// The requests of a session in the order the module sends them; a login starts a new one.
class RequestOrder {
public:
    explicit RequestOrder(std::vector<std::string> steps) : m_steps(std::move(steps)) {}
    // Whether the request is the next one the module sends, and its place in the session.
    bool Match(const std::string& strName, int* pnSeq);

private:
    std::mutex m_mutex;
    std::vector<std::string> m_steps;
    size_t m_nNext = 0;
};

class DeviceSimulator {
public:
    DeviceSimulator(const SimOptions& opt, const DeviceRecording& rec, const DeviceIdentity& identity, SimLog& log);
    ~DeviceSimulator();

    // Binds 127.0.0.1 at the configured port (0 picks a free one).
    bool Listen(std::string* pstrError);
    int Port() const { return m_ctx.nPort; }
    // Serves until the deadline, a stop signal, or (with --once) the end of the first download.
    // Returns the reason.
    std::string Run();

private:
    void Serve(int fd, int nConn);
    // Sends a command reply with the reply knobs when selected; the outcome for the log.
    std::string SendReply(PeerSocket& peer, const Reply& reply, bool bSelected);
    // What the reply knobs make of a reply: "sent", "split", "cut" or "silent".
    std::string ReplyShape(const Reply& reply, bool bSelected) const;
    // Logs the request with the reply's shape, then sends the reply; false when the
    // connection has nothing more to carry (the reply was cut or never sent).
    bool Answer(PeerSocket& peer, JsonLine& line, const Reply& reply, bool bSelected);
    // The recording's stream for a download request; pReply is the status text sent first
    // (Tarn), null for the Hask data connection.
    void Stream(PeerSocket& peer, const Reply* pReply, bool bSelected, const StreamRange& range, int nConn);
    void LogRequest(JsonLine& line, const std::string& strOutcome);
    // Joins the connection threads that have ended (all of them with bAll).
    void JoinConnections(bool bAll);

    struct Connection {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> pbDone;
    };

    SimOptions m_opt;
    const DeviceRecording& m_rec;
    SimLog& m_log;
    DeviceContext m_ctx;
    RequestOrder m_order;
    bool m_bSendAudio = true;
    int m_listenFd = -1;
    SimClock::time_point m_deadline;
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bStreamDone{false};
    std::atomic<int> m_nActive{0};
    std::vector<Connection> m_threads;
};

// Makes Run return soon after; safe in a signal handler.
void RequestStopFromSignal();

}  // namespace qdxdevsim
