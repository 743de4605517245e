/*
 * Runs the module's repair job on one media file and reports the outcome. RunRepair examines the
 * file first and turns away one whose head cannot be read, then starts the job and blocks in
 * RepairWatch until notifications report the end or stop coming. Once the job is stopped and the
 * filter released, the file is examined again, and the difference between the packet counts before
 * and after becomes the summary. CountPackets supplies those counts by walking the packets from
 * the head.
 */
#include "tools/qdxpb/repair_command.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>

#include "include/qdxpb.h"
#include "record/packet_header.h"
#include "tools/qdxpb/recording_facts.h"
#include "tools/qdxpb/tool_support.h"

namespace qdxpb_tool {

namespace {

// A job that sends nothing for this long is taken as ended without a word.
constexpr auto kIdleLimit = std::chrono::seconds(60);

// Links the module's notifications to the waiting command. Notifications can come from the job's
// thread, so Note changes the state under m_lock, and WaitForTheEnd reads it and ends the progress
// line under the same lock.
class RepairWatch {
public:
    explicit RepairWatch(bool terminal) : m_terminal(terminal) {}

    // A plain static function because the module takes a function pointer; the object travels in
    // the user value. Other event codes and null texts are dropped and do not count as a sign of
    // life.
    static void OnEvent(int32_t, int32_t code, const char* text, uintptr_t user) {
        if (code != QDXPB_CALL_REPAIR_NOTIFY || text == nullptr) return;
        reinterpret_cast<RepairWatch*>(user)->Note(text);
    }

    // Until the job ended or went silent; true when it reached 100 percent.
    bool WaitForTheEnd(std::string* error) {
        std::unique_lock<std::mutex> lock(m_lock);
        // m_done is tested before the first wait, so a job that ended before this call is not
        // missed.
        while (!m_done) {
            // Waking each second lets the silence be measured even when no notification comes. The
            // wait releases the lock, so Note can get in.
            if (m_changed.wait_for(lock, std::chrono::seconds(1), [&] { return m_done; })) break;
            if (std::chrono::steady_clock::now() - m_last > kIdleLimit) {
                EndProgressLine();
                *error = "the repair job went silent";
                return false;
            }
        }
        EndProgressLine();
        return !m_failed;
    }

private:
    void Note(const std::string& text) {
        std::lock_guard<std::mutex> lock(m_lock);
        // Every repair notification restarts the idle time, including one without a percentage, so
        // a slow job is not given up while it still reports.
        m_last = std::chrono::steady_clock::now();
        if (text.rfind("Status=error", 0) == 0) {
            m_failed = m_done = true;
        } else {
            const size_t at = text.find("Repair.Percent=");
            if (at != std::string::npos) {
                // 15 is the length of "Repair.Percent=", so "Repair.Percent=42" gives 42. Text
                // that is not a number gives 0.
                const int percent = std::atoi(text.c_str() + at + 15);
                Draw(percent);
                if (percent >= 100) m_done = true;
            }
        }
        m_changed.notify_all();
    }

    // On a terminal one line redrawn in place; otherwise a line for each new percent.
    void Draw(int percent) {
        if (percent == m_shown) return;
        m_shown = percent;
        if (m_terminal)
            std::printf("\rrepair: %3d%%", percent);
        else
            std::printf("repair: %d%%\n", percent);
        // Without a newline the redrawn line would stay in the output buffer, and piped output
        // would arrive late.
        std::fflush(stdout);
    }

    void EndProgressLine() {
        // Ends the redrawn line so that the next message starts on its own line. Nothing is
        // printed if no percentage was ever drawn.
        if (m_terminal && m_shown >= 0) std::printf("\n");
        m_shown = -1;
    }

    const bool m_terminal;
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_done = false;
    bool m_failed = false;
    // Last percentage drawn, or -1 when no progress line is open.
    int m_shown = -1;
    // Starts at construction, so a job that never reports anything also runs into the idle limit.
    std::chrono::steady_clock::time_point m_last = std::chrono::steady_clock::now();
};

// Why a job that said "Status=error" failed, as far as the files tell.
std::string FailureReason(const RecordingFacts& after) {
    if (!after.indexExists) return "it could not create the index file " + after.indexPath;
    const PacketCount packets = CountPackets(after.path);
    if (after.records == 0 && packets.media == 0)
        return "it found no media packet to keep in " + after.path + " (" + std::to_string(after.mediaBytes) +
               " bytes)";
    return "the repair job reported an error; run it again with -v for the module's log";
}

int RunRepair(const std::string& path) {
    const RecordingFacts before = ExamineRecording(path);
    if (!before.openError.empty()) return Fail("cannot open " + path + ": " + before.openError);
    if (before.headResult == -2)
        return Fail(path + ": its head has no end mark; a repair cannot mend it and leaves it as it is");
    if (before.headResult != 1)
        return Fail(path + ": it has no readable head (too short, or not a recording); a repair cannot mend it");
    // Counted before the job starts, because the repair changes the file in place and fillers from
    // an earlier repair must not be credited to this one.
    const PacketCount packetsBefore = CountPackets(path);
    std::string error;
    auto* control = static_cast<IQDXPBControl*>(CreateRegisteredFilter(IID_IQDXPBControl, &error));
    if (control == nullptr) return Fail("cannot create the filter: " + error);
    RepairWatch watch(isatty(STDOUT_FILENO) != 0);
    QDXPB_CALLBACK callbacks{};
    callbacks.AudioFlag = 1;
    callbacks.EventCallback = &RepairWatch::OnEvent;
    // The module gets a bare pointer to a local object, so watch has to outlive every
    // notification; Exit and Release both run before this function returns.
    callbacks.UserValue = reinterpret_cast<uintptr_t>(&watch);
    // Failure is the default: the branches below print their reason through Fail and ignore its
    // result, and only a finished and stopped job sets kExitOk.
    int exitCode = kExitFailed;
    bool finished = false;
    if (control->Initial(&callbacks) != 1) {
        Fail("Initial failed");
    } else if (control->Repair(1, path.c_str(), 0, 0) != 1) {
        Fail("the module refused to repair " + path + "; run it again with -v for the module's log");
    } else {
        finished = watch.WaitForTheEnd(&error);
        // The stop waits for the job's thread, which finishes the head after its last packet.
        const bool stopped = control->QDXPB_Repair_Stop(0) == 1;
        if (finished && stopped)
            exitCode = kExitOk;
        else if (!error.empty())
            Fail("repairing " + path + " failed: " + error);
        else if (!finished)
            Fail("repairing " + path + " failed: " + FailureReason(ExamineRecording(path)));
        else
            Fail("repairing " + path + " failed: the repair job did not stop");
    }
    control->Exit();
    control->Release();
    if (exitCode != kExitOk) return exitCode;
    const RecordingFacts after = ExamineRecording(path);
    const PacketCount packets = CountPackets(path);
    // The subtraction stops at zero: 2 fillers before and 5 after give 3 new ones, while 5 before
    // and 2 after give 0 instead of wrapping round.
    const uint32_t fillers = packets.fillers - std::min(packets.fillers, packetsBefore.fillers);
    const uint64_t covered = packets.fillerBytes - std::min(packets.fillerBytes, packetsBefore.fillerBytes);
    const auto count = [](uint64_t n, const char* one, const char* many) {
        return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    std::printf("repaired %s: %s kept, %s written covering %s, %s written\n", path.c_str(),
                count(packets.media, "packet", "packets").c_str(), count(fillers, "filler", "fillers").c_str(),
                count(covered, "byte", "bytes").c_str(), count(after.records, "index record", "index records").c_str());
    return kExitOk;
}

}  // namespace

// Stops at the first packet that does not parse or runs past the end of the file, and returns what
// was counted so far with readToEnd still false. An unreadable head gives all zeros.
PacketCount CountPackets(const std::string& mediaPath) {
    PacketCount count;
    const RecordingFacts facts = ExamineRecording(mediaPath);
    if (facts.headResult != 1) return count;
    std::ifstream media(mediaPath, std::ios::binary);
    // The first packet starts two bytes after the main header; a stored header length of 0 stands
    // for the standard size.
    uint64_t at = (facts.head.wHeaderLen == 0 ? QDX_MAIN_HEADER_SIZE : facts.head.wHeaderLen) + 2u;
    while (at < facts.mediaBytes) {
        BYTE window[QDX_PACKET_WINDOW] = {};
        // Near the end of the file a window is read only in part, which sets the stream's fail
        // state. Without the clear, the next seek and read would do nothing.
        media.clear();
        media.seekg(static_cast<std::streamoff>(at));
        media.read(reinterpret_cast<char*>(window), sizeof window);
        QDX_PACKET_INFO info;
        DWORD headerLen = 0;
        if (media.gcount() <= 0 ||
            ParseStreamPacketHeader(window, static_cast<DWORD>(media.gcount()), &info, &headerLen) != 1)
            return count;
        // Computed in 64 bits so that a huge payload length cannot wrap. A 20-byte header with
        // 1000 payload bytes gives 1022; the result is at least 2, so the walk always moves on.
        const uint64_t length = uint64_t{headerLen} + 2 + info.dwPayloadLen;
        if (at + length > facts.mediaBytes) return count;
        if (info.wMagic == QDX_FILLER_MAGIC) {
            ++count.fillers;
            count.fillerBytes += length;
        } else {
            ++count.media;
        }
        at += length;
    }
    count.readToEnd = true;
    return count;
}

Command AddRepairCommand(CLI::App& app) {
    auto path = std::make_shared<std::string>();
    CLI::App* sub = app.add_subcommand("repair", "repair a damaged recorded media file and rebuild its index");
    sub->add_option("file", *path, "media file to repair")->required();
    // The path is made absolute before the module sees it, and the same text then appears in the
    // messages.
    return {sub, [path] { return RunRepair(std::filesystem::absolute(*path).string()); }};
}

}  // namespace qdxpb_tool
