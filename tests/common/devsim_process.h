// The device simulator for C++ tests: starts qdxdevsim on a free port of 127.0.0.1 with its
// JSON request log in a temporary folder of its own, reads its LISTENING line before Start
// returns, and stops it again (at the latest when the object goes). Recordings for it come from
// qdxrec (MakeRecording).
//
// Link the CMake target qdx_test_devsim (by name: it is defined with the tools' tests, after the
// other test folders); it names the two tools it runs.
//
//   qdxtest::DevSimProcess sim;
//   ASSERT_TRUE(sim.Start({"--kind", "fjel", "--recording", path, "--user", "admin"}, &error)) << error;
//   ... connect the module to 127.0.0.1:sim.Port() ...
//   EXPECT_TRUE(sim.WaitForLogLine({"\"request\":\"download\"", "\"form\":\"exact\""}));
#pragma once

#include <sys/types.h>
#include <initializer_list>
#include <string>
#include <vector>

namespace qdxtest {

struct ToolRun {
    int nExit = -1;  // -1: it did not start, or ran past its bound and was killed
    std::string strOut;
    std::string strErr;
};

// Runs a program to its end, at most nTimeoutMs, with its standard output and error captured.
ToolRun RunTool(const std::string& strPath, const std::vector<std::string>& args, int nTimeoutMs = 120000);
// qdxrec PATH ARGS...: true when it made the recording, else false with its message.
bool MakeRecording(const std::string& strPath, const std::vector<std::string>& args, std::string* pstrError);

std::string DevSimPath();
std::string QdxrecPath();

class DevSimProcess {
public:
    DevSimProcess();
    ~DevSimProcess();
    DevSimProcess(const DevSimProcess&) = delete;
    DevSimProcess& operator=(const DevSimProcess&) = delete;

    // Starts the simulator with these arguments; --port 0, --log and --max-seconds 120 are
    // added unless given. false with the reason (the simulator's own message when it refused
    // its arguments or the recording) when no LISTENING line came within nTimeoutMs.
    bool Start(const std::vector<std::string>& args, std::string* pstrError, int nTimeoutMs = 20000);
    int Port() const { return m_nPort; }
    pid_t Pid() const { return m_pid; }
    // The JSON log, one object a line; its standard error lies beside it.
    const std::string& LogPath() const { return m_strLog; }
    std::vector<std::string> LogLines() const;
    // The log lines that contain every one of the texts.
    std::vector<std::string> LogLinesWith(std::initializer_list<std::string> texts) const;
    // Waits at most nTimeoutMs until the log holds such a line (lines are written as the
    // simulator answers).
    bool WaitForLogLine(std::initializer_list<std::string> texts, int nTimeoutMs = 10000) const;
    std::string Stderr() const;
    // Stops it with SIGTERM (SIGKILL after nTimeoutMs); its exit status, -1 when it had to be
    // killed or never ran.
    int Stop(int nTimeoutMs = 10000);

private:
    std::string m_strDir;
    std::string m_strLog;
    pid_t m_pid = -1;
    int m_nPort = 0;
    int m_nExit = -1;
};

}  // namespace qdxtest
