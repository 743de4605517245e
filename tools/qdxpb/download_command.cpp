/*
 * Downloads a time range of a device's recording through the filter, either only fetching it or
 * playing it while it arrives. RunDownload checks the command line, fills the parameter block and
 * hands over to FetchOnly or FetchAndPlay. The module's status texts pass from its download thread
 * through the queue in DownloadWatch to the main thread, where DownloadFollow turns them into
 * flags, a measured file set and progress output. Those flags decide when the download is stopped
 * and, after the stop, which exit code and reason the user gets.
 */
#include "tools/qdxpb/download_command.h"

#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <vector>

#include "include/qdxpb.h"
#include "platform/files.h"
#include "support/password_file.h"
#include "tools/qdxpb/play_command.h"
#include "tools/qdxpb/tool_support.h"

namespace fs = std::filesystem;

namespace qdxpb_tool {

namespace {

// The start, the sound switch and the stop all use this channel, and OnEvent drops notifications
// for other channels, so they must agree.
constexpr DWORD kDownloadChannel = 101;
// The module's thread ends a silent download within its own bounds; past this the tool
// stops waiting for a word from it.
constexpr auto kSilenceLimit = std::chrono::seconds(120);
constexpr size_t kGroupHeadBytes = 12 + 37;  // three u32 and the version text
constexpr size_t kIndexRecordBytes = 36;

// A signal handler may portably write only an object of this kind (or a lock-free atomic). The
// wait loops poll it, and RunDownload reads it again for the exit code.
volatile sig_atomic_t g_nStopSignal = 0;
// Only stores the number. The stop itself, with its calls into the module, is left to the main
// thread.
void OnStopSignal(int nSignal) {
    g_nStopSignal = nSignal;
}

struct DownloadArgs {
    std::string host;
    int port = 0;
    std::string user;
    std::string passwordFile;
    int channel = 1;
    std::string from, to;
    std::string out;
    int option = 0;
    uint32_t minFreeMb = 0;
    bool quiet = false;
    // Played while it arrives, with what qdxpb play writes.
    bool play = false;
    PlayOutput output;
    std::vector<std::string> at;
};

// The texts the module sends, handed from its download thread to the tool's main thread.
class DownloadWatch {
public:
    // The module calls a plain function pointer, so the object travels as the user value. The
    // DownloadWatch must therefore live until the module makes no more calls.
    static void OnEvent(int32_t nChannel, int32_t nCode, const char* szText, uintptr_t uUser) {
        if (nCode != QDXPB_CALL_DL_NOTIFY || szText == nullptr || nChannel != static_cast<int32_t>(kDownloadChannel))
            return;
        reinterpret_cast<DownloadWatch*>(uUser)->Push(szText);
    }
    // On the module's download thread. The first frame is published only after its text: held
    // here until the host has set the play up (its sound switched on), no frame reaches the
    // pins before, so none is shown twice by the audio switch's reset.
    void Push(const char* szText) {
        // The wait below gives the lock up while it sleeps, so Ready and Next can still get in
        // from the main thread.
        std::unique_lock<std::mutex> lock(m_lock);
        // The 21 characters are the whole of "Status=download_first", so the text must begin with
        // that line. The wait is bounded, so a host that never calls Ready delays the module's
        // thread by 30 s at most.
        if (std::strncmp(szText, "Status=download_first", 21) == 0)
            m_changed.wait_for(lock, kSetUpWait, [&] { return m_bReady; });
        m_texts.emplace_back(szText);
        m_changed.notify_all();
    }
    // The flag is never cleared, so once this has been called no later text is held. It has to be
    // called after a failed start too, or a first text could wait out the full limit.
    void Ready() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_bReady = true;
        m_changed.notify_all();
    }
    // The next text, waiting at most nWaitMs; false when none came.
    bool Next(std::string* pText, int nWaitMs) {
        // The condition is tested before sleeping, so a wait of 0 ms takes a text that is already
        // queued and otherwise returns at once. FetchAndPlay uses that to drain the queue.
        std::unique_lock<std::mutex> lock(m_lock);
        if (!m_changed.wait_for(lock, std::chrono::milliseconds(nWaitMs), [&] { return !m_texts.empty(); }))
            return false;
        *pText = std::move(m_texts.front());
        m_texts.pop_front();
        return true;
    }

private:
    static constexpr auto kSetUpWait = std::chrono::seconds(30);
    // Guards both the queue and the ready flag.
    std::mutex m_lock;
    // Push waits on this for the flag and Next waits on it for a text. Since both kinds of waiter
    // share it, the notifying side wakes all of them; waking one could pick the wrong one.
    std::condition_variable m_changed;
    std::deque<std::string> m_texts;
    bool m_bReady = false;
};

// "YYYY/MM/DD hh:mm:ss" with every field in range; the fields as numbers for the comparison.
bool ParseRangeTime(const std::string& s, long long* pKey) {
    // The key is the fields strung together as decimal digits: 2024/01/02 03:04:05 gives
    // 20240102030405, so a later time has the larger key. It is good for comparing, not for
    // computing a duration.
    int y, mo, d, h, mi, se;
    char tail;
    // The last conversion catches a character after the seconds: the count is then 7 instead of 6
    // and the text is refused.
    if (std::sscanf(s.c_str(), "%4d/%2d/%2d %2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &se, &tail) != 6) return false;
    // sscanf also takes fields with fewer digits, so 2024/1/5 1:2:3 gets this far; the length of
    // 19 turns it away.
    if (s.size() != 19 || y < 1970 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 59)
        return false;
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    // timegm normalizes the fields in place: 31 June becomes 1 July, tm_mday changes from 31 to 1,
    // and the comparison fails.
    if (timegm(&t) == -1 || t.tm_mday != d) return false;  // no 31 June
    *pKey = ((((y * 100LL + mo) * 100 + d) * 100 + h) * 100 + mi) * 100 + se;
    return true;
}

// Bytes are read as unsigned, so those from 0x80 up, such as in UTF-8 names, are not mistaken for
// values below 0x20.
bool HasControlByte(const std::string& s) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

// The module writes its log into a file of the tool's own while the user asked for none, so a
// failed start can be explained; the file goes when the run ends.
class PrivateLog {
public:
    // Has three outcomes: a log file the user named is read in place, an unset variable leaves
    // nothing to read, and /dev/null is replaced by a file in a new temporary folder. RunDownload
    // constructs this before the filter is created, so the changed variable is already set by
    // then.
    PrivateLog() {
        const char* set = std::getenv("QDXPB_LOG_FILE");
        if (set != nullptr && std::strcmp(set, "/dev/null") != 0) {
            m_path = set;  // the user's own file: read from where it stands now
            std::error_code ec;
            // What the file already holds is skipped later, so a message from an earlier run is
            // not taken as the reason for this one's failure.
            m_offset = fs::exists(m_path, ec) ? fs::file_size(m_path, ec) : 0;
            return;
        }
        if (set == nullptr) return;  // standard error: nothing to read back
        // mkdtemp writes the final name over the X characters, so it needs a writable string. If
        // it fails, m_path stays empty and Contains answers false.
        std::string tmpl = (fs::temp_directory_path() / "qdxpb-log-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) return;
        m_dir = tmpl;
        m_path = m_dir + "/module.log";
        setenv("QDXPB_LOG_FILE", m_path.c_str(), 1);
    }
    ~PrivateLog() {
        // m_dir is set only for a folder made here, so a log file of the user's own is never
        // removed.
        if (!m_dir.empty()) {
            std::error_code ec;
            fs::remove_all(m_dir, ec);
        }
    }
    // Reads the file afresh on each call, from the remembered offset on. A file that cannot be
    // opened yields no lines and so counts as not containing the text.
    bool Contains(const char* szText) const {
        if (m_path.empty()) return false;
        std::ifstream in(m_path, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(m_offset));
        std::string line;
        while (std::getline(in, line))
            if (line.find(szText) != std::string::npos) return true;
        return false;
    }

private:
    std::string m_dir, m_path;
    uint64_t m_offset = 0;
};

// Whether a TCP connection to the device can be made at all (within 3 s).
bool Reachable(const std::string& host, int port, std::string* pWhy) {
    // Used only to explain a start that has already failed. It asks for IPv4 addresses and tries
    // the first one in the list.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* pList = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &pList) != 0 || pList == nullptr) {
        *pWhy = "the name " + host + " does not resolve";
        return false;
    }
    // The socket is non-blocking so that connect returns at once and poll can limit the wait to 3
    // s; a blocking connect could take far longer.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    bool ok = false;
    if (fd >= 0) {
        if (::connect(fd, pList->ai_addr, pList->ai_addrlen) == 0) {
            ok = true;
        } else if (errno == EINPROGRESS) {
            // The socket becomes writable when the attempt has ended, whether it succeeded or not,
            // so SO_ERROR has to be read to tell the two apart.
            pollfd p{fd, POLLOUT, 0};
            // Stays 0 when poll times out, which is how the message below tells a timeout from an
            // error the system reported.
            int err = 0;
            socklen_t len = sizeof err;
            if (::poll(&p, 1, 3000) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0)
                ok = true;
            else
                *pWhy = err != 0 ? std::strerror(err) : "no answer within 3 s";
        } else {
            *pWhy = std::strerror(errno);
        }
        ::close(fd);
    }
    freeaddrinfo(pList);
    return ok;
}

// Looks for the most specific reason first: whether the device can be reached, then what the
// module wrote to its log, then the bare result number.
std::string StartFailure(const DownloadArgs& a, int32_t nResult, const PrivateLog& log) {
    const std::string where = a.host + ":" + std::to_string(a.port);
    std::string why;
    // A host with "NAT:" in it is an identifier rather than a name to connect to, so the direct
    // probe is skipped for it.
    if (a.host.find("NAT:") == std::string::npos && !Reachable(a.host, a.port, &why))
        return "cannot reach the device at " + where + ": " + why;
    // This and the two searches below depend on the wording of the module's log lines. If a line
    // is reworded there, its explanation is lost and a more general message takes its place.
    if (log.Contains("LiveReaderTmp.Login"))
        return "the device at " + where +
               " refused the login, or its answer could not be read (check --user and the password)";
    if (log.Contains("the destination"))
        return "the module refused the destination path (it needs an existing folder, an extension and room for its "
               "index and group names)";
    if (log.Contains("the temporary folder")) return "the module cannot make its temporary folder; give --out";
    // A result of 1 does not come here from a failed start, so in practice 0 is what falls through
    // to the general message.
    if (nResult < 0 || nResult > 1)
        return "the device at " + where + " refused the download request (result " + std::to_string(nResult) + ")";
    return "the download could not start (result " + std::to_string(nResult) +
           "); run it again with -v for the module's log";
}

std::string HumanBytes(double d) {
    const char* units[] = {"B", "KB", "MB", "GB", "TB"};
    int u = 0;
    // Units step by 1000, not 1024: 1500000 is divided twice and prints as "1.5 MB". The bound on
    // u stops at the last unit, so larger values just grow in TB.
    while (d >= 1000 && u < 4) {
        d /= 1000;
        ++u;
    }
    char text[32];
    std::snprintf(text, sizeof text, u == 0 ? "%.0f %s" : "%.1f %s", d, units[u]);
    return text;
}

std::string Clock(double seconds) {
    // Rounds to the nearest second before splitting, so 59.6 shows as 1:00. From an hour on the
    // hours are added: 3725 gives 1:02:05.
    const long s = static_cast<long>(seconds + 0.5);
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, (s / 60) % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

// What the tool shows while the download runs.
class DownloadProgress {
public:
    DownloadProgress(bool quiet, bool terminal) : m_quiet(quiet), m_terminal(terminal) {}

    void Show(const DownloadStatusText& t, const DownloadedSet& set, double seconds) {
        if (m_quiet) return;
        // Away from a terminal, redrawing would fill a log with carriage returns, so each status
        // text becomes a line of its own.
        if (!m_terminal) {
            std::fprintf(stderr, "%s\n", DownloadStatusLine(t).c_str());
            std::fflush(stderr);
            return;
        }
        // A text with a negative percent leaves the last known value on display.
        if (t.percent >= 0) m_percent = t.percent;
        // The time left assumes the rate so far: 30 s spent at 25 % gives 30 * 75 / 25 = 90 s,
        // shown as 1:30. At 0 % there is nothing to divide by, so the dashes stay.
        std::string left = "--:--";
        if (m_percent > 0 && m_percent < 100)
            left = Clock(seconds * (100 - m_percent) / m_percent);
        else if (m_percent >= 100)
            left = "0:00";
        char line[256];
        // The leading carriage return puts the cursor back at the start of the line, so this text
        // overwrites the one before.
        std::snprintf(line, sizeof line, "\rdownload %3d%%  %u frames  %s  %s/s  %s left", m_percent, set.frames,
                      HumanBytes(static_cast<double>(set.bytes)).c_str(),
                      HumanBytes(seconds > 0 ? static_cast<double>(set.bytes) / seconds : 0).c_str(), left.c_str());
        std::string text = line;
        // Blanks over what a longer line before left on the terminal.
        const size_t width = text.size();
        // If the last line had 60 characters and this one has 55, five blanks cover the rest. The
        // width remembered is the one without the blanks.
        if (width < m_width) text.append(m_width - width, ' ');
        m_width = width;
        std::fputs(text.c_str(), stderr);
        std::fflush(stderr);
        m_drawn = true;
    }
    // Other lines go below the progress line.
    void EndLine() {
        // The newline is written only when a progress line stands, so calling this twice, as
        // FetchAndPlay can, leaves no empty line.
        if (m_drawn) std::fputs("\n", stderr);
        m_drawn = false;
        m_width = 0;
    }

private:
    const bool m_quiet, m_terminal;
    int m_percent = 0;
    size_t m_width = 0;
    bool m_drawn = false;
};

// What the status texts told so far.
struct DownloadFollow {
    // These flags are only ever set, not cleared. hdd_no_size ends the wait by itself only if no
    // first frame had come; after one, the wait goes on until download_end.
    bool first = false, ended = false, noData = false, noSpace = false, silent = false;
    int percent = 0;
    DownloadedSet set;
    // Starts with the object, so the silence limit also covers the time before the first text.
    std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();

    // One text: the flags, the set measured, the progress shown.
    void Take(const std::string& text, const std::string& localPath, DownloadProgress& progress, double seconds) {
        // Set before parsing, so even a text that cannot be parsed counts as a sign of life.
        last = std::chrono::steady_clock::now();
        DownloadStatusText t;
        if (!ParseDownloadStatusText(text, &t)) return;
        if (t.percent >= 0) percent = t.percent;
        if (t.status == "download_first")
            first = true;
        else if (t.status == "download_end")
            ended = true;
        else if (t.status == "no_record_data")
            noData = true;
        else if (t.status == "hdd_no_size")
            noSpace = true;
        // The counts come from the files on disk, not from the text, and are refreshed with every
        // text that parses.
        set = MeasureDownloadedSet(localPath);
        progress.Show(t, set, seconds);
    }
    // No more texts will come: the download ended, with or without frames.
    bool Over() const { return ended || noData || (noSpace && !first); }
    bool Silent() const { return std::chrono::steady_clock::now() - last > kSilenceLimit; }
};

// The command line, read before anything is sent. kExitOk, or the usage error's exit code.
int CheckArgs(const DownloadArgs& a, std::string* pPassword, std::string* pOut, std::vector<PlayStep>* pSteps) {
    // The checks that need only the arguments come first, then the password is read, and the
    // output folder is made last. A mistake in the options therefore leaves no new folder behind.
    if (a.port < 1 || a.port > 65535) return UsageError("--port wants 1..65535");
    if (a.channel < 1 || a.channel > 255) return UsageError("--channel wants a camera channel 1..255");
    if (a.option < 0 || a.option > 255) return UsageError("--option wants 0..255");
    // The length must be below the field's size, not equal to it, to leave room for the
    // terminating zero. The user name and password follow the same rule.
    if (a.host.empty() || a.host.size() >= sizeof(tagQDXPB_DL::szHost) || HasControlByte(a.host))
        return UsageError("--host wants a host name or address of at most " +
                          std::to_string(sizeof(tagQDXPB_DL::szHost) - 1) + " characters");
    if (a.user.size() >= sizeof(tagQDXPB_DL::szUserName) || HasControlByte(a.user))
        return UsageError("--user wants at most " + std::to_string(sizeof(tagQDXPB_DL::szUserName) - 1) +
                          " printable characters");
    long long from = 0, to = 0;
    if (!ParseRangeTime(a.from, &from))
        return UsageError("--from wants \"YYYY/MM/DD hh:mm:ss\", not \"" + a.from + "\"");
    if (!ParseRangeTime(a.to, &to)) return UsageError("--to wants \"YYYY/MM/DD hh:mm:ss\", not \"" + a.to + "\"");
    if (from == to) return UsageError("--from and --to are the same time: the range is empty");
    if (to < from) return UsageError("--to lies before --from");
    if (a.output.every < 1) return UsageError("--every must be 1 or more");
    // These options have an effect only during a play, so they are refused rather than silently
    // ignored.
    if (!a.play && (!a.output.framesDir.empty() || !a.output.sheet.empty() || !a.output.audioWav.empty() ||
                    !a.at.empty() || a.output.trace))
        return UsageError(
            "--frames, --sheet, --audio, --at and --trace show a download played while it arrives: give --play");
    for (const std::string& item : a.at) {
        PlayStep step;
        std::string error;
        if (!ParsePlayStep(item, &step, &error)) return UsageError(error);
        if (step.channel != 0)
            return UsageError("bad --at item \"" + item + "\": a download plays on one channel; give N:ACTION");
        // The parsed steps are passed on to FetchAndPlay, so the items are not parsed a second
        // time.
        pSteps->push_back(step);
    }
    std::string error;
    if (!ReadPasswordFile(a.passwordFile, pPassword, &error)) return UsageError(error);
    // MakeParam copies the password with memcpy and no check of its own, so it relies on this
    // bound.
    if (pPassword->size() >= sizeof(tagQDXPB_DL::szPassword) || HasControlByte(*pPassword))
        return UsageError("the password must have at most " + std::to_string(sizeof(tagQDXPB_DL::szPassword) - 1) +
                          " printable characters");
    if (!a.out.empty()) {
        std::string& out = *pOut;
        out = fs::absolute(a.out).lexically_normal().string();
        // A path ending in a slash has an empty file name. The search for a dot fails first then,
        // so front() is not called on an empty string.
        const std::string name = fs::path(out).filename().string();
        if (name.find('.') == std::string::npos || name.front() == '.')
            return UsageError("--out wants a file name with an extension, such as PATH.qdx");
        // The sizeof counts 10: nine characters of the longest suffix planned for and the
        // terminating zero. If the field had 100 bytes, the longest path accepted would be 90.
        if (out.size() + sizeof("_9999.qdx") > sizeof(tagQDXPB_DL::szFilePath))
            return UsageError("--out is too long: the set's names must stay below " +
                              std::to_string(sizeof(tagQDXPB_DL::szFilePath)) + " characters");
        // Tried before the device is contacted, so a destination that cannot be written is
        // reported without a login.
        if (!MakeWritableFolder(fs::path(out).parent_path().string(), &error) || !CanWriteFile(out, &error))
            return Fail("cannot write " + out + ": " + error);
    } else {
        // Without --out, *pOut stays empty, which RunDownload later reads as a temporary set. Here
        // only the folder for it is checked.
        const std::string why = platform::CheckFileRoot();
        if (!why.empty()) return Fail("the temporary folder cannot be used: " + why + "; give --out");
    }
    return kExitOk;
}

tagQDXPB_DL MakeParam(const DownloadArgs& a, std::string* pPassword, const std::string& out) {
    // Zeroing the block terminates the password copied below and leaves the fields not set here at
    // 0.
    tagQDXPB_DL param{};
    std::snprintf(param.szUserName, sizeof param.szUserName, "%s", a.user.c_str());
    std::memcpy(param.szPassword, pPassword->data(), pPassword->size());
    // Overwrites the caller's string, so param now holds the copy that StartDownload clears after
    // use.
    std::fill(pPassword->begin(), pPassword->end(), '\0');
    std::snprintf(param.szHost, sizeof param.szHost, "%s", a.host.c_str());
    // The casts narrow the values, but CheckArgs has limited the port to 1..65535 and the channel
    // and option to at most 255, so nothing is cut off.
    param.wPort = static_cast<WORD>(a.port);
    param.bDeviceChannel = static_cast<BYTE>(a.channel);
    param.bDownloadOption = static_cast<BYTE>(a.option);
    std::snprintf(param.szStartTime, sizeof param.szStartTime, "%s", a.from.c_str());
    std::snprintf(param.szEndTime, sizeof param.szEndTime, "%s", a.to.c_str());
    std::snprintf(param.szFilePath, sizeof param.szFilePath, "%s", out.c_str());
    param.dwMinFreeMB = a.minFreeMb;
    param.bPlayWhileDownload = a.play ? 1 : 0;
    return param;
}

// The download's start: QDXPB_DL_Add, its password wiped at once, and the path it uses (the
// module writes back its temporary one). 1 started, or the operation's result.
int32_t StartDownload(IQDXPBControl* control, tagQDXPB_DL* pParam, const DownloadArgs& a, std::string* pLocalPath) {
    DWORD channel = kDownloadChannel;
    const int32_t result = control->QDXPB_DL_Add(&channel, pParam, sizeof *pParam, 0);
    // Cleared before the result is tested, so a refused start does not keep the password in memory
    // either.
    std::memset(pParam->szPassword, 0, sizeof pParam->szPassword);
    if (result != 1) return result;
    // The length is bounded by the field's size, so a path that fills the field without a
    // terminating zero is not read past its end.
    const std::string path(pParam->szFilePath, strnlen(pParam->szFilePath, sizeof pParam->szFilePath));
    *pLocalPath = platform::MapPath(path.c_str());
    if (a.out.empty() && !a.quiet)
        std::fprintf(
            stderr, "qdxpb: no --out given: the download goes to the temporary set %s, which is deleted when it ends\n",
            pLocalPath->c_str());
    return 1;
}

// Fetched without playing: the texts followed until the download ended, then the stop.
int32_t FetchOnly(const DownloadArgs& a, tagQDXPB_DL* pParam, DownloadFollow* pFollow, std::string* pLocalPath,
                  int32_t* pStopped, const std::function<double()>& seconds, const PrivateLog& log) {
    std::string error;
    auto* control = static_cast<IQDXPBControl*>(CreateRegisteredFilter(IID_IQDXPBControl, &error));
    // StartDownload, which normally clears the password, is not reached on this path or when
    // Initial fails, so both clear it themselves.
    if (control == nullptr) {
        std::memset(pParam->szPassword, 0, sizeof pParam->szPassword);
        return Fail("cannot create the filter: " + error);
    }
    DownloadWatch watch;
    // There is no play to set up here. Without this call the first-frame text would be held for
    // the full 30 s.
    watch.Ready();
    QDXPB_CALLBACK callbacks{};
    callbacks.AudioFlag = 1;
    callbacks.EventCallback = &DownloadWatch::OnEvent;
    // The module keeps only the address of this local object, so Exit has to come before the
    // function returns on each path after Initial.
    callbacks.UserValue = reinterpret_cast<uintptr_t>(&watch);
    if (control->Initial(&callbacks) != 1) {
        std::memset(pParam->szPassword, 0, sizeof pParam->szPassword);
        control->Exit();
        control->Release();
        return Fail("Initial failed");
    }
    const int32_t result = StartDownload(control, pParam, a, pLocalPath);
    if (result != 1) {
        control->Exit();
        control->Release();
        return Fail(StartFailure(a, result, log));
    }
    DownloadProgress progress(a.quiet, isatty(STDERR_FILENO) != 0);
    DownloadFollow& follow = *pFollow;
    // Next waits at most 100 ms per pass, so a stop signal is noticed soon even when no texts
    // arrive. Silence is tested only when the queue was empty.
    while (!follow.Over() && g_nStopSignal == 0) {
        std::string text;
        if (watch.Next(&text, 100)) {
            follow.Take(text, *pLocalPath, progress, seconds());
        } else if (follow.Silent()) {
            follow.silent = true;
            break;
        }
    }
    // The stop finishes and closes the files (and deletes a temporary set).
    if (follow.set.files == 0 || !a.out.empty()) follow.set = MeasureDownloadedSet(*pLocalPath);
    *pStopped = control->QDXPB_DL_Stop(kDownloadChannel);
    // The set was measured before the stop because a temporary one is deleted by it. The order
    // from here is fixed: stop, then Exit, then Release.
    control->Exit();
    control->Release();
    progress.EndLine();
    return kExitOk;
}

// Played while it arrives: the session of qdxpb play on the download channel, with the texts
// followed on the host's thread as it waits.
int32_t FetchAndPlay(const DownloadArgs& a, tagQDXPB_DL* pParam, const std::vector<PlayStep>& steps,
                     DownloadFollow* pFollow, std::string* pLocalPath, int32_t* pStopped, int* pPlayExit,
                     const std::function<double()>& seconds, const PrivateLog& log) {
    DownloadWatch watch;
    DownloadProgress progress(a.quiet, isatty(STDERR_FILENO) != 0);
    DownloadFollow& follow = *pFollow;
    // Stays 0 if the play fails before fnStart runs, so that case also ends in the failed-start
    // report below.
    int32_t started = 0;
    const bool sound = !a.output.audioWav.empty();
    PlayOptions options;
    options.nChannel = static_cast<int>(kDownloadChannel);
    options.steps = steps;
    // The callbacks set on d capture this function's locals by reference, so they may run only
    // until PlayDownloadAndReport returns.
    DownloadPlay& d = options.download;
    // The texts enter the same queue as in FetchOnly, only handed over by the play session instead
    // of OnEvent.
    d.fnText = [&watch](const char* szText) { watch.Push(szText); };
    d.fnStart = [&](IQDXPBControl* control) {
        started = StartDownload(control, pParam, a, pLocalPath);
        if (started == 1) {
            // The sound of a download stays off until the host asks for it; asked before its
            // first frame, every frame plays with it.
            if (sound && control->QDXPB_DL_AVControl(kDownloadChannel, 3, 0, 0) != 1)
                std::fprintf(stderr, "qdxpb: the download's sound could not be switched on\n");
            options.strRecording = *pLocalPath;
        }
        // Called after a refused start as well, so a thread waiting in Push is let go either way.
        watch.Ready();
        return started;
    };
    d.fnPoll = [&] {
        std::string text;
        while (watch.Next(&text, 0)) follow.Take(text, *pLocalPath, progress, seconds());
        // A signal is looked at first, so the user's stop wins over what the texts say.
        if (g_nStopSignal != 0) return DownloadPhase::kInterrupted;
        // Over() is also true for an ended download, so this test must come first; otherwise a
        // finished download would be reported as one that brought nothing.
        if (follow.ended) return DownloadPhase::kEnded;
        if (follow.Over()) return DownloadPhase::kNothing;
        if (follow.Silent()) {
            follow.silent = true;
            return DownloadPhase::kNothing;
        }
        return DownloadPhase::kRunning;
    };
    d.fnStop = [&](IQDXPBControl* control) {
        // Ends the progress line first so later output starts on a new line. The measuring comes
        // before the stop, which deletes a temporary set.
        progress.EndLine();
        if (follow.set.files == 0 || !a.out.empty()) follow.set = MeasureDownloadedSet(*pLocalPath);
        *pStopped = control->QDXPB_DL_Stop(kDownloadChannel);
    };
    *pPlayExit = PlayDownloadAndReport(std::move(options), a.output);
    // Clears the password again for the case that the play failed before fnStart was called.
    std::memset(pParam->szPassword, 0, sizeof pParam->szPassword);
    progress.EndLine();
    if (started != 1) return Fail(StartFailure(a, started, log));
    return kExitOk;
}

int RunDownload(const DownloadArgs& a) {
    // The command line first: nothing is sent for one that is wrong.
    std::string password, out;
    std::vector<PlayStep> steps;
    // The password may already have been read when a later check fails, so it is overwritten
    // before leaving.
    if (const int checked = CheckArgs(a, &password, &out, &steps); checked != kExitOk) {
        std::fill(password.begin(), password.end(), '\0');
        return checked;
    }
    tagQDXPB_DL param = MakeParam(a, &password, out);

    // A stop asked while the download starts is served once it has started.
    struct sigaction action {};
    action.sa_handler = &OnStopSignal;
    sigemptyset(&action.sa_mask);
    struct sigaction oldInt {
    }, oldTerm{};
    // Installed before the filter is created, so a signal during the start is only recorded and
    // the wait loop finds it afterwards.
    sigaction(SIGINT, &action, &oldInt);
    sigaction(SIGTERM, &action, &oldTerm);

    PrivateLog log;
    const auto startedAt = std::chrono::steady_clock::now();
    const std::function<double()> seconds = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - startedAt).count();
    };
    DownloadFollow follow;
    std::string localPath;
    int32_t stopped = 0;
    int playExit = kExitOk;
    const int32_t rc = a.play ? FetchAndPlay(a, &param, steps, &follow, &localPath, &stopped, &playExit, seconds, log)
                              : FetchOnly(a, &param, &follow, &localPath, &stopped, seconds, log);
    // The former handlers come back once the module has stopped, so a further signal during the
    // report acts as it did before.
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);
    if (rc != kExitOk) return rc;

    const bool temporary = out.empty();
    // A signal that arrives after the download had ended, or after the device reported no data,
    // does not turn that result into an interruption.
    const bool interrupted = g_nStopSignal != 0 && !follow.ended && !follow.noData;
    // Measured again because the stop has finished the files. A temporary set no longer exists, so
    // its earlier figures are kept.
    if (!temporary) follow.set = MeasureDownloadedSet(localPath);
    // Printed for each download that started, including those that fail below, so a script finds
    // the counts whatever the exit code.
    std::printf("downloaded frames=%u files=%u bytes=%llu seconds=%.2f percent=%d path=%s\n", follow.set.frames,
                follow.set.files, static_cast<unsigned long long>(follow.set.bytes), seconds(), follow.percent,
                localPath.c_str());
    std::fflush(stdout);
    if (temporary && !a.quiet)
        std::fprintf(stderr, "qdxpb: the temporary set was deleted; give --out to keep a download\n");
    // Reports without returning, so a more specific reason below can still decide the exit code.
    // If none applies, the last line returns a failure.
    if (stopped != 1) Fail("the download did not stop cleanly (QDXPB_DL_Stop gave " + std::to_string(stopped) + ")");
    if (interrupted) {
        std::fprintf(stderr, "qdxpb: stopped by signal %d; the files written so far are closed\n",
                     static_cast<int>(g_nStopSignal));
        // 130 is the shell's convention for SIGINT (128 + 2); SIGTERM gives the same code here.
        return 130;
    }
    if (follow.silent)
        return Fail("the download went silent: no status text for " + std::to_string(kSilenceLimit.count()) + " s");
    if (follow.noData)
        return Fail(
            "no frame was recorded: the device has nothing in the range, or its stream ended before the first key "
            "frame (no_record_data)");
    if (follow.noSpace)
        return Fail("the disk reached the free-space limit of " + std::to_string(a.minFreeMb) + " MiB (hdd_no_size)" +
                    (follow.first ? "; the frames before it were kept" : ""));
    // The play's own failure counts only when the download has no reason of its own to report.
    if (playExit != kExitOk) return playExit;
    return stopped == 1 ? kExitOk : kExitFailed;
}

}  // namespace

// Reads lines of the form key=value: "Status=normal" followed by "DVR.Percent=40" gives the status
// normal and the percent 40. Unknown keys are passed over, and a repeated key keeps its last
// value.
bool ParseDownloadStatusText(const std::string& text, DownloadStatusText* pOut) {
    DownloadStatusText t;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        // Steps past the newline; after a last line without one, this lies beyond the end and the
        // loop stops.
        at = end + 1;
        // Splitting at the first equals sign lets a value, such as a path, contain further ones.
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "Status")
            t.status = value;
        else if (key == "File.Path")
            t.path = value;
        else if (key == "Download.TotalTime")
            t.totalTime = value;
        else if (key == "Server.Time")
            t.serverTime = value;
        else if (key == "DVR.Percent")
            t.percent = std::atoi(value.c_str());
    }
    // Without a status *pOut is left untouched, and the caller drops the text.
    if (t.status.empty()) return false;
    *pOut = t;
    return true;
}

std::string DownloadStatusLine(const DownloadStatusText& t) {
    // Each status shows only the fields that belong to it, for example "status normal percent=40";
    // one not named below prints its name alone.
    std::string line = "status " + t.status;
    if (t.status == "download_first")
        line += " path=" + t.path + " total=" + t.totalTime;
    else if (t.status == "normal")
        line += " percent=" + std::to_string(t.percent);
    else if (t.status == "download_switch_file" || t.status == "download_end")
        line += " path=" + t.path;
    if (!t.serverTime.empty()) line += " server_time=" + t.serverTime;
    return line;
}

DownloadedSet MeasureDownloadedSet(const std::string& path) {
    DownloadedSet set;
    std::error_code ec;
    const fs::path first(path);
    const std::string name = first.filename().string();
    // The last dot counts, so a.b.qdx has the base a.b and its companions are a.b.grp and a.b.idx.
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || !fs::exists(first, ec)) return set;
    const fs::path base = first.parent_path() / name.substr(0, dot);
    // The first file is taken under its given name, and the ones after it as base_1.qdx,
    // base_2.qdx and so on. The first number that is missing ends the count.
    for (uint32_t n = 0;; ++n) {
        const fs::path media = n == 0 ? first : fs::path(base.string() + "_" + std::to_string(n) + ".qdx");
        const uintmax_t size = fs::file_size(media, ec);
        if (ec) break;
        set.files += 1;
        set.bytes += size;
    }
    // The group file is preferred: 409 bytes are 49 of head and 360 / 36 = 10 records. A record
    // still being written is dropped by the integer division.
    uintmax_t group = fs::file_size(base.string() + ".grp", ec);
    if (!ec && group >= kGroupHeadBytes) {
        set.frames = static_cast<uint32_t>((group - kGroupHeadBytes) / kIndexRecordBytes);
    } else {
        // The index file has no head to subtract here, so 360 bytes are 10 frames.
        const uintmax_t index = fs::file_size(base.string() + ".idx", ec);
        if (!ec) set.frames = static_cast<uint32_t>(index / kIndexRecordBytes);
    }
    return set;
}

Command AddDownloadCommand(CLI::App& app) {
    // The options refer to fields of this object, and the returned run function holds a share of
    // it. The Command must therefore be kept until the line has been parsed and run.
    auto a = std::make_shared<DownloadArgs>();
    CLI::App* sub = app.add_subcommand("download", "download a time range of a device's recording through the filter");
    sub->add_option("--host", a->host, "the device's host name or address (\"NAT:id\" through NAT traversal)")
        ->required();
    // The range is checked in CheckArgs, not by the parser, so a port of 0 is accepted here and
    // refused when the command runs.
    sub->add_option("--port", a->port, "the device's TCP port")->required();
    sub->add_option("--user", a->user, "the user name of the device's login")->required();
    sub->add_option("--password-file", a->passwordFile,
                    "file whose first line is the password; - reads it from standard input (it never appears on the "
                    "command line, in a log line or in the output)")
        ->required();
    sub->add_option("--channel", a->channel, "the device's camera channel to download (1..255)")->required();
    sub->add_option("--from", a->from, "start of the range, \"YYYY/MM/DD hh:mm:ss\" (device time)")->required();
    sub->add_option("--to", a->to, "end of the range, \"YYYY/MM/DD hh:mm:ss\"")->required();
    sub->add_option("--out", a->out,
                    "first media file of the set to write, PATH.qdx (with PATH.idx and PATH.grp beside it, and "
                    "PATH_1.qdx ... after each 500 MiB); without it the module's temporary path is used and the set "
                    "is deleted at the end");
    sub->add_option("--option", a->option, "the download request's \"num\" value (0..255, default 0)");
    sub->add_option("--min-free-mb", a->minFreeMb,
                    "stop once the destination's disk has this many MiB free or fewer (default 0)");
    sub->add_flag("--quiet", a->quiet, "no progress on standard error");
    sub->add_flag("--play", a->play,
                  "play the download while it arrives, through the download channel's pins (channel 101), as "
                  "qdxpb play does");
    sub->add_option("--frames", a->output.framesDir, "with --play: write the delivered pictures here as PNG files");
    sub->add_option("--every", a->output.every, "with --frames or --sheet: keep only every K-th picture (1 or more)");
    sub->add_option("--sheet", a->output.sheet,
                    "with --play: write a contact sheet (PNG) of the first ten pictures kept, as the demo does");
    sub->add_option("--audio", a->output.audioWav,
                    "with --play: switch the download's sound on and write it to FILE.wav (fillers left out)");
    sub->add_option("--at", a->at,
                    "with --play, N:ACTION, repeatable: the control script of qdxpb play on the download channel "
                    "(play, pause, step, first, forward, backward, speed=S, seek=P, audio=on|off, video=on|off, "
                    "option1..3=V); seek=P is a percent of what is recorded so far");
    sub->add_flag("--trace", a->output.trace,
                  "with --play: one line per delivered video sample, \"frame N\" or \"filler\"");
    sub->footer(
        "Progress goes to standard error: on a terminal one line redrawn in place (percent, frames, bytes, rate, "
        "time left); otherwise one line per status text of the module (\"status normal percent=N\", ...). At the end "
        "one line on standard output: \"downloaded frames=N files=F bytes=B seconds=S percent=P path=PATH\". Exit "
        "codes: 0 the download ended (download_end); 1 it failed (the reason in one line); 2 the command line is "
        "wrong; 130 stopped by SIGINT or SIGTERM (the files written so far are closed and consistent). With "
        "--play the lines of qdxpb play (events, controls, the summary \"frames=N fillers=F ...\", the sound) "
        "come on standard output before the download's line, and the play ends at the download's last frame.");
    return {sub, [a] { return RunDownload(*a); }};
}

}  // namespace qdxpb_tool
