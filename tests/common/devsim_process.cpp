/*
 * Runs the test tools as child processes. RunTool captures a program's output until it ends, while
 * DevSimProcess leaves the simulator running, learns its port from its first output line and
 * afterwards reads its log from disk. Both start children through Spawn and collect them through
 * WaitExit, with waits measured against a steady clock, so a change of the system time does not
 * stretch them. Start has to succeed before the port and log mean anything, and a new Start needs
 * a Stop first.
 */
#include "tests/common/devsim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

// POSIX leaves this declaration to the program. It stands outside the namespaces so that it names
// the C library's variable.
extern char** environ;

namespace qdxtest {

namespace {
using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative timeout as "wait for ever". A remainder under one
// millisecond also counts as 0.
int MsLeft(Clock::time_point until) {
    const auto n = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    return static_cast<int>(std::max<long long>(n, 0));
}

// Starts strPath with args, its standard output and error on the given descriptors (-1: left
// as they are). -1 when it cannot start.
pid_t Spawn(const std::string& strPath, const std::vector<std::string>& args, int fdOut, int fdErr,
            const std::vector<int>& closeInChild) {
    // The pointers refer to the strings of strPath and args, which outlive the posix_spawn call;
    // the list has to end with a null pointer.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(strPath.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // An empty standard input keeps the child from waiting on, or eating, the input of the test
    // run.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The copies made by dup2 do not inherit close-on-exec, so descriptors 1 and 2 stay open in
    // the child although the callers open theirs with O_CLOEXEC.
    if (fdOut >= 0) posix_spawn_file_actions_adddup2(&actions, fdOut, 1);
    if (fdErr >= 0) posix_spawn_file_actions_adddup2(&actions, fdErr, 2);
    for (int fd : closeInChild) posix_spawn_file_actions_addclose(&actions, fd);
    pid_t pid = -1;
    const int nErr = posix_spawn(&pid, strPath.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return nErr == 0 ? pid : -1;
}

// Waits for the process at most nMs; its exit status, or -2 while it still runs.
int WaitExit(pid_t pid, int nMs) {
    // Polls every 10 ms and looks at least once, so even nMs = 0 collects a child that has already
    // ended. -1 stands both for death by a signal and for a failed waitpid.
    const auto until = Clock::now() + std::chrono::milliseconds(nMs);
    for (;;) {
        int nStatus = 0;
        const pid_t r = waitpid(pid, &nStatus, WNOHANG);
        if (r == pid) return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
        if (r < 0) return -1;
        if (Clock::now() >= until) return -2;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string ReadFile(const std::string& strPath) {
    std::ifstream in(strPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Has(const std::vector<std::string>& args, const char* szName) {
    return std::find(args.begin(), args.end(), szName) != args.end();
}
}  // namespace

std::string DevSimPath() {
    return QDX_DEVSIM_PATH;
}
std::string QdxrecPath() {
    return QDX_QDXREC_PATH;
}

ToolRun RunTool(const std::string& strPath, const std::vector<std::string>& args, int nTimeoutMs) {
    ToolRun run;
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0) return run;
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return run;
    }
    const pid_t pid = Spawn(strPath, args, out[1], err[1], {});
    // The parent has to give up its write ends, or the reads below would never see the end of the
    // output.
    close(out[1]);
    close(err[1]);
    const auto until = Clock::now() + std::chrono::milliseconds(nTimeoutMs);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* texts[2] = {&run.strOut, &run.strErr};
    int nOpen = pid > 0 ? 2 : 0;
    // Both pipes are drained together: reading one to its end first could block for good once the
    // child had filled the other.
    while (nOpen > 0 && MsLeft(until) > 0) {
        // Covers a timeout and an interrupted poll alike; the loop condition then checks the
        // deadline again.
        if (poll(fds, 2, MsLeft(until)) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            char buf[4096];
            const ssize_t n = read(fds[i].fd, buf, sizeof(buf));
            if (n > 0) {
                texts[i]->append(buf, static_cast<size_t>(n));
            } else {
                // poll skips negative descriptors, so a finished pipe can keep its place in the
                // array.
                fds[i].fd = -1;
                --nOpen;
            }
        }
    }
    close(out[0]);
    close(err[0]);
    if (pid > 0) {
        run.nExit = WaitExit(pid, MsLeft(until));
        // Also reached by a child that closed its outputs but runs on. The second WaitExit
        // collects the killed process, so no zombie is left.
        if (run.nExit == -2) {
            kill(pid, SIGKILL);
            WaitExit(pid, 10000);
            run.nExit = -1;
        }
    }
    return run;
}

bool MakeRecording(const std::string& strPath, const std::vector<std::string>& args, std::string* pstrError) {
    std::vector<std::string> all = {strPath};
    all.insert(all.end(), args.begin(), args.end());
    const ToolRun run = RunTool(QdxrecPath(), all);
    if (run.nExit == 0) return true;
    *pstrError = "qdxrec failed (" + std::to_string(run.nExit) + "): " + run.strErr;
    return false;
}

DevSimProcess::DevSimProcess() {
    // mkdtemp writes the final name over the X characters, hence the writable string. On failure
    // m_strDir stays empty, and Start reports that.
    std::string strTemplate = (std::filesystem::temp_directory_path() / "qdx_devsim_XXXXXX").string();
    if (mkdtemp(strTemplate.data())) m_strDir = strTemplate;
}

DevSimProcess::~DevSimProcess() {
    // The simulator has to be gone before its folder is removed, since it may still be writing the
    // log there.
    Stop();
    if (!m_strDir.empty()) {
        // With an error code remove_all reports a failed removal there instead of throwing out of
        // the destructor.
        std::error_code ec;
        std::filesystem::remove_all(m_strDir, ec);
    }
}

bool DevSimProcess::Start(const std::vector<std::string>& args, std::string* pstrError, int nTimeoutMs) {
    if (m_pid > 0) {
        *pstrError = "the simulator runs already";
        return false;
    }
    if (m_strDir.empty()) {
        *pstrError = "no temporary folder for the log";
        return false;
    }
    std::vector<std::string> all = args;
    if (!Has(args, "--port")) all.insert(all.end(), {"--port", "0"});
    if (!Has(args, "--max-seconds")) all.insert(all.end(), {"--max-seconds", "120"});
    if (Has(args, "--log")) {
        // A path chosen by the caller is kept for LogLines; outside m_strDir it survives this
        // object.
        m_strLog = *(std::find(args.begin(), args.end(), "--log") + 1);
    } else {
        m_strLog = m_strDir + "/devsim.log";
        all.insert(all.end(), {"--log", m_strLog});
    }
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        *pstrError = std::string("pipe: ") + strerror(errno);
        return false;
    }
    // A file needs no reader while the simulator runs, and Stderr can still read it after the
    // process has ended.
    const int fdErr = open((m_strDir + "/devsim.stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    m_pid = Spawn(DevSimPath(), all, out[1], fdErr, {});
    // With this copy closed, a simulator that exits early ends the read loop at once instead of
    // using up the timeout.
    close(out[1]);
    if (fdErr >= 0) close(fdErr);
    if (m_pid <= 0) {
        close(out[0]);
        *pstrError = "cannot start " + DevSimPath();
        return false;
    }
    // The first line on standard output names the port.
    std::string strLine;
    const auto until = Clock::now() + std::chrono::milliseconds(nTimeoutMs);
    // A read may bring only part of the line, so the pieces are joined until the newline arrives.
    while (strLine.find('\n') == std::string::npos && MsLeft(until) > 0) {
        pollfd pfd = {out[0], POLLIN, 0};
        if (poll(&pfd, 1, MsLeft(until)) <= 0) continue;
        char buf[256];
        const ssize_t n = read(out[0], buf, sizeof(buf));
        if (n <= 0) break;
        strLine.append(buf, static_cast<size_t>(n));
    }
    close(out[0]);
    int nPort = 0;
    if (sscanf(strLine.c_str(), "LISTENING 127.0.0.1 %d", &nPort) != 1 || nPort <= 0) {
        // Stopped first, so that its error text is complete when Stderr reads it.
        Stop(1000);
        *pstrError = "qdxdevsim did not start: " + Stderr();
        return false;
    }
    m_nPort = nPort;
    return true;
}

std::vector<std::string> DevSimProcess::LogLines() const {
    // The file is opened afresh on each call and so shows what was added since. A missing file
    // gives no lines, and a line still being written may come back cut short.
    std::vector<std::string> lines;
    std::ifstream in(m_strLog);
    for (std::string s; std::getline(in, s);)
        if (!s.empty()) lines.push_back(s);
    return lines;
}

std::vector<std::string> DevSimProcess::LogLinesWith(std::initializer_list<std::string> texts) const {
    // An empty list of texts matches every line.
    std::vector<std::string> out;
    for (const std::string& line : LogLines())
        if (std::all_of(texts.begin(), texts.end(),
                        [&](const std::string& t) { return line.find(t) != std::string::npos; }))
            out.push_back(line);
    return out;
}

bool DevSimProcess::WaitForLogLine(std::initializer_list<std::string> texts, int nTimeoutMs) const {
    const auto until = Clock::now() + std::chrono::milliseconds(nTimeoutMs);
    // The log is checked at least once, even with a timeout of 0.
    do {
        if (!LogLinesWith(texts).empty()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (MsLeft(until) > 0);
    return false;
}

std::string DevSimProcess::Stderr() const {
    return m_strDir.empty() ? "" : ReadFile(m_strDir + "/devsim.stderr");
}

int DevSimProcess::Stop(int nTimeoutMs) {
    // A repeated Stop, such as the destructor's, returns the status saved by the first.
    if (m_pid <= 0) return m_nExit;
    kill(m_pid, SIGTERM);
    m_nExit = WaitExit(m_pid, nTimeoutMs);
    if (m_nExit == -2) {
        kill(m_pid, SIGKILL);
        WaitExit(m_pid, 10000);
        m_nExit = -1;
    }
    // Forgetting the id keeps a later Stop from signalling an unrelated process that was given the
    // same number, and lets Start run again.
    m_pid = -1;
    return m_nExit;
}

}  // namespace qdxtest
