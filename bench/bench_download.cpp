// A whole download through the module against its floor. The device simulator serves a 60 s
// 704x576 H.264 recording with sound from memory as a Gorm-kind device does; each iteration is
// one download of all of it:
//   ours/download/h264    QDXPB_DL_Add to download_end and QDXPB_DL_Stop: login, titles, the
//                         request, every frame composed and written with its index and group
//                         records
//   floor/download/h264   the same requests by hand, then the same stream bytes read from the
//                         socket and written to a file with no parsing at all
// The ratio is ours over the floor in time (the goal: within 2). Afterwards the peak resident
// memory of `qdxpb download` over the same download is measured (the goal: under 64 MiB).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "host/com_host.h"
#include "include/qdxpb.h"
#include "platform/registry.h"
#include "tests/common/devsim_process.h"
#include "tools/qdxpb/tool_support.h"
#include "tools/recmaker/recording.h"

// Compares a full download through the registered module with a bare socket-to-file copy of the
// same stream. Shared builds one fixture on first use: a temporary directory, a generated
// recording, a running simulator and the module's registration. Ours drives the control interface
// and blocks on EndWatch until the module's callback reports the end, while Floor sends its HTTP
// requests through Exchange. After the run main prints the time ratio, spawns the command-line
// tool to measure its peak memory, and then undoes the fixture: registration first, then
// simulator, then directory.
extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr char kPassword[] = "bench-pw";
// The same minute also appears as strStart in Shared and, written with spaces, in Floor's request
// body, so a new range has to be changed in all of these places.
constexpr char kFrom[] = "2024/01/01 12:00:00";
constexpr char kTo[] = "2024/01/01 12:01:00";

// ok turns true only after the last setup step has succeeded. The other members may already be
// filled when it is false, so users check ok first, and main removes dir whenever it is not empty.
struct Fixture {
    std::string dir, recording, passwordFile;
    qdxtest::DevSimProcess sim;
    bool ok = false;
};

Fixture& Shared() {
    static Fixture f;
    static bool made = false;
    if (made) return f;
    // Set before the work starts, so a failed setup is not tried again: later calls get the same
    // fixture with ok still false.
    made = true;
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/qdx_download_benchXXXXXX";
    if (mkdtemp(tmpl) == nullptr) return f;
    f.dir = tmpl;
    // The variables are set before the simulator and the tool are started, because child processes
    // inherit the environment as it is at that moment.
    setenv("QDXPB_REGISTRY", (f.dir + "/registry").c_str(), 1);
    setenv("QDXPB_LOG_FILE", "/dev/null", 1);
    platform::SetRegistryFile((f.dir + "/registry").c_str());
    RecordingOptions rec;
    rec.strOut = f.dir + "/bench.qdx";
    rec.eVideo = VideoKind::kH264;
    rec.eAudio = AudioKind::kPcm8;
    // 1,500 frames over the 60 seconds requested is 25 frames a second, and a GOP of 25 then puts
    // one key frame in each second.
    rec.nFrames = 1500;
    rec.nWidth = 704;
    rec.nHeight = 576;
    rec.nGop = 25;
    rec.strStart = "2024-01-01 12:00:00";
    RecordingResult made_rec;
    if (MakeRecording(rec, &made_rec) != 0 || made_rec.mediaFiles.empty()) {
        std::fprintf(stderr, "bench_download: %s\n", made_rec.strError.c_str());
        return f;
    }
    f.recording = fs::absolute(made_rec.mediaFiles[0]).string();
    f.passwordFile = f.dir + "/pw";
    std::ofstream(f.passwordFile) << kPassword << "\n";
    std::string error;
    if (!f.sim.Start({"--kind", "gorm", "--recording", f.recording, "--user", "admin", "--password-file",
                      f.passwordFile, "--stream-pause-ms", "0", "--max-seconds", "3600", "--log", f.dir + "/sim.log"},
                     &error)) {
        std::fprintf(stderr, "bench_download: %s\n", error.c_str());
        return f;
    }
    // Registration comes last, so a true ok also tells main that there is a registration to undo.
    f.ok = host::RegisterServer(QDXPB_MODULE_PATH, true) == S_OK;
    return f;
}

// Carries the end of a download from the module's event callback to the benchmark thread. m_lock
// guards both flags. OnEvent is static because the module takes a plain function pointer, and it
// finds its object through the user value.
class EndWatch {
public:
    static void OnEvent(int32_t, int32_t nCode, const char* szText, uintptr_t uUser) {
        if (nCode != QDXPB_CALL_DL_NOTIFY || szText == nullptr) return;
        auto* self = reinterpret_cast<EndWatch*>(uUser);
        // Only the prefix is compared, so more text may follow the status. Both statuses end the
        // wait, but only the first counts as success.
        const bool end = std::strncmp(szText, "Status=download_end", 19) == 0 ||
                         std::strncmp(szText, "Status=no_record_data", 21) == 0;
        std::lock_guard<std::mutex> lock(self->m_lock);
        if (end) {
            self->m_ended = true;
            // Index 7 is the first character after "Status=": 'd' for download_end, 'n' for
            // no_record_data.
            self->m_ok = szText[7] == 'd';
            self->m_changed.notify_all();
        }
    }
    // Has to run before the download is added. Without it Wait would return at once on the
    // previous iteration's result, and after the add it could wipe out an end already reported.
    void Reset() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_ended = m_ok = false;
    }
    bool Wait() {
        std::unique_lock<std::mutex> lock(m_lock);
        // The predicate covers an end that arrives before the wait begins, as well as spurious
        // wakeups. After 300 seconds without an end m_ok is still false from Reset, so a timeout
        // reads as a failure.
        m_changed.wait_for(lock, std::chrono::seconds(300), [&] { return m_ended; });
        return m_ok;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_ended = false, m_ok = false;
};

void Ours(benchmark::State& state) {
    Fixture& f = Shared();
    if (!f.ok) {
        state.SkipWithError("no recording, simulator or module");
        return;
    }
    std::string error;
    auto* control = static_cast<IQDXPBControl*>(qdxpb_tool::CreateRegisteredFilter(IID_IQDXPBControl, &error));
    if (control == nullptr) {
        state.SkipWithError(error.c_str());
        return;
    }
    EndWatch watch;
    QDXPB_CALLBACK cb{};
    cb.AudioFlag = 1;
    cb.EventCallback = &EndWatch::OnEvent;
    // The module gets the address of a local, so watch has to outlive the callbacks; Exit and
    // Release below both run while it is still in scope.
    cb.UserValue = reinterpret_cast<uintptr_t>(&watch);
    control->Initial(&cb);
    fs::create_directories(f.dir + "/ours");
    int64_t bytes = 0;
    for (auto _ : state) {
        tagQDXPB_DL p{};
        std::snprintf(p.szUserName, sizeof p.szUserName, "admin");
        std::snprintf(p.szPassword, sizeof p.szPassword, "%s", kPassword);
        std::snprintf(p.szHost, sizeof p.szHost, "127.0.0.1");
        p.wPort = static_cast<WORD>(f.sim.Port());
        p.bDeviceChannel = 1;
        std::snprintf(p.szStartTime, sizeof p.szStartTime, "%s", kFrom);
        std::snprintf(p.szEndTime, sizeof p.szEndTime, "%s", kTo);
        std::snprintf(p.szFilePath, sizeof p.szFilePath, "%s/ours/dl.qdx", f.dir.c_str());
        watch.Reset();
        DWORD channel = 101;
        // Wait is reached only when the add returned 1, since a refused download would send no end
        // and hold the benchmark for the full timeout.
        if (control->QDXPB_DL_Add(&channel, &p, sizeof p, 0) != 1 || !watch.Wait()) {
            // SkipWithError does not leave the loop by itself, so the break is needed.
            state.SkipWithError("the download failed");
            break;
        }
        control->QDXPB_DL_Stop(101);
        bytes += static_cast<int64_t>(fs::file_size(f.dir + "/ours/dl.qdx"));
    }
    control->Exit();
    control->Release();
    state.SetBytesProcessed(bytes);
}

// One request on a fresh connection; the socket is left open when keep is set.
int Exchange(int port, const std::string& request, bool keep, std::string* pHead) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE
    // that would end the process. A short send counts as a failure too.
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    std::string got;
    char buf[4096];
    // Without keep the loop reads until the peer closes the connection. With keep it stops once
    // the blank line after the headers has arrived, and by then got may also hold the first bytes
    // of the body, which the caller has to take from pHead.
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
        if (keep && got.find("\r\n\r\n") != std::string::npos) break;
    }
    if (pHead != nullptr) *pHead = got;
    if (!keep) {
        ::close(fd);
        return 0;
    }
    // The caller now owns the socket and closes it. The other results are 0 for a finished
    // exchange and -1 for a failed one.
    return fd;
}

// cred is expected in Base64 already, and Content-Length is taken from the body so that the two
// cannot disagree.
std::string Post(int port, const char* szPath, const std::string& body, const std::string& cred) {
    return std::string("POST ") + szPath +
           " HTTP/1.1\r\nAccept: */*\r\nAccept-Language: en-us\r\nUser-Agent: Mozilla/4.0\r\nHost: 127.0.0.1:" +
           std::to_string(port) + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nContent-Type: application/x-www-form-urlencoded\r\nConnection: Keep-Alive\r\nAuthorization: Basic " +
           cred + "\r\n\r\n" + body;
}

void Floor(benchmark::State& state) {
    Fixture& f = Shared();
    if (!f.ok) {
        state.SkipWithError("no recording or simulator");
        return;
    }
    const int port = f.sim.Port();
    // This literal is not derived from kPassword, so a change to the password has to be made here
    // as well.
    const std::string cred = "YWRtaW46YmVuY2gtcHc=";  // admin:bench-pw
    const std::string login = "GET /Login.cgi?Username=admin&Password=" + std::string(kPassword) +
                              " HTTP/1.1\r\nAccept: */* \r\nHost: 127.0.0.1\r\nConnection: Keep-Alive\r\n"
                              "Authorization: Basic " +
                              cred + "\r\n\r\n";
    const std::string title = Post(port, "/cgi-bin/user/Config.cgi", "action=get&category=DVR.Camera.CH1.Title", cred);
    const std::string request =
        Post(port, "/cgi-bin/supervisor/NetworkBk.cgi",
             "action=download&start_time=2024 01 01 12 00 00&end_time=2024 01 01 12 01 00&num=0&ch=1", cred);
    std::vector<char> buf(64 * 1024);
    int64_t bytes = 0;
    for (auto _ : state) {
        // Login and title each use their own connection, and only the third exchange keeps its
        // socket open for the stream.
        std::string head;
        if (Exchange(port, login, false, nullptr) != 0 || Exchange(port, title, false, nullptr) != 0) {
            state.SkipWithError("the simulator did not answer");
            break;
        }
        const int fd = Exchange(port, request, true, &head);
        const int out = ::open((f.dir + "/floor.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || out < 0) {
            state.SkipWithError("no stream");
            break;
        }
        // The 4 skips the blank line's "\r\n\r\n". With 200 header bytes in a 1,000-byte head,
        // body is 200 and the remaining 800 bytes are stream data that must reach the file before
        // the loop below continues.
        const size_t body = head.find("\r\n\r\n") + 4;
        if (head.size() > body && ::write(out, head.data() + body, head.size() - body) < 0) break;
        for (;;) {
            const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
            if (n <= 0) break;
            if (::write(out, buf.data(), static_cast<size_t>(n)) != n) break;
            bytes += n;
        }
        ::close(out);
        ::close(fd);
    }
    state.SetBytesProcessed(bytes);
}

// Much of the work happens outside the benchmark's own thread, so CPU time would miss it and real
// time is used. These options lengthen the reported name; main can still look up the short one
// because the reporter stores function_name.
BENCHMARK(Ours)->Name("ours/download/h264")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(Floor)->Name("floor/download/h264")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Peak resident memory of `qdxpb download` over the whole download, in KiB; -1 when it failed.
long QdxpbPeakKiB(Fixture& f) {
    std::vector<std::string> args = {QDXPB_TOOL_PATH,
                                     "download",
                                     "--host",
                                     "127.0.0.1",
                                     "--port",
                                     std::to_string(f.sim.Port()),
                                     "--user",
                                     "admin",
                                     "--password-file",
                                     f.passwordFile,
                                     "--channel",
                                     "1",
                                     "--from",
                                     kFrom,
                                     "--to",
                                     kTo,
                                     "--out",
                                     f.dir + "/tool/dl.qdx",
                                     "--quiet"};
    // The pointers refer to the strings held in args, so args must stay unchanged until the spawn.
    // The list has to end with a null pointer.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Sends the tool's standard output to /dev/null to keep it out of the report; its error output
    // stays visible.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // posix_spawn does not search PATH, so the first argument has to be a usable path. Passing
    // environ hands on the registry setting made in Shared.
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    rusage usage{};
    // wait4 returns the usage of this one child, where getrusage for children would mix in others
    // already waited for. On Linux ru_maxrss is in KiB.
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // RateRatio gives floor time over our time, hence the 1.0 / ratio below: 300 ms against 200 ms
    // gives 0.67 and prints as 1.50. A result above 0 also means that both names exist, so at()
    // cannot throw.
    const double ratio = reporter.RateRatio("ours/download/h264", "floor/download/h264");
    if (ratio > 0)
        std::printf("download/h264   ours %8.1f ms  floor %8.1f ms  ours/floor %.2f (goal: 2 or less)\n",
                    reporter.times.at("ours/download/h264"), reporter.times.at("floor/download/h264"), 1.0 / ratio);
    // Returns the fixture the benchmarks used, or builds it now if a filter left both of them out.
    Fixture& f = Shared();
    if (f.ok) {
        const long kib = QdxpbPeakKiB(f);
        if (kib > 0)
            std::printf("qdxpb download peak RSS %.1f MiB (goal: under 64 MiB)\n", kib / 1024.0);
        else
            std::printf("qdxpb download failed; no peak RSS\n");
        host::RegisterServer(QDXPB_MODULE_PATH, false);
    }
    // The simulator is stopped before the directory goes, because its recording, password file and
    // log are in there.
    f.sim.Stop();
    if (!f.dir.empty()) fs::remove_all(f.dir);
    benchmark::Shutdown();
    return 0;
}
