/*
 * Prints a plain-text description of one recording to standard output, as a subcommand of a CLI11
 * application. The facts are gathered once by ExamineRecording, and the print helpers read that
 * one structure without changing it; only the index part opens a file of its own, to fetch the
 * first and last records. A recording that cannot be opened, or whose head does not read properly,
 * ends in Fail before anything is described. Later problems are reported as part of the text and
 * still give kExitOk.
 */
#include "tools/qdxpb/info_command.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "platform/files.h"
#include "platform/kernel.h"
#include "record/index_reading.h"
#include "tools/qdxpb/recording_facts.h"
#include "tools/qdxpb/tool_support.h"

namespace qdxpb_tool {

namespace {

// Milliseconds are dropped, and an unset time comes out as 0000-00-00 00:00:00 instead of being
// hidden.
std::string ClockText(const SYSTEMTIME& t) {
    char text[40];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                  t.wSecond);
    return text;
}

// A text field as one printable line: line breaks shown as \n.
std::string OneLine(const char* text) {
    // Only line feeds and carriage returns are replaced; a backslash already in the text is not
    // doubled, so the result cannot be turned back reliably.
    std::string s;
    for (; *text != '\0'; ++text) {
        if (*text == '\n')
            s += "\\n";
        else if (*text == '\r')
            s += "\\r";
        else
            s += *text;
    }
    return s;
}

void PrintHead(const RecordingFacts& f) {
    const QDX_MAIN_HEADER& head = f.head;
    const QDX_MAIN_OPTIONS& options = f.options;
    // The model is copied as four bytes, and the zeroed fifth byte ends the string even when all
    // four are in use.
    char model[5] = {};
    std::memcpy(model, head.szModel, 4);
    std::printf("head: magic=0x%04X length=%u model=\"%s\" version=%u stream-kind=%u\n", head.wMagic, head.wHeaderLen,
                model, head.wVersion, head.bStreamKind);
    std::printf("head: device-time=%s created=%s first-stamp=%u last-stamp=%u index-count=%u\n",
                ClockText(head.stDeviceTime).c_str(), ClockText(head.stCreateTime).c_str(), head.dwFirstTimeStamp,
                head.dwLastTimeStamp, head.dwIndexCount);
    std::printf("head: device-ip=%u.%u.%u.%u option-flags=0x%08X\n", head.abDeviceIP[0], head.abDeviceIP[1],
                head.abDeviceIP[2], head.abDeviceIP[3], head.dwOptionFlags);
    std::printf("options: option0=%u stamp-wrap=%u sub-channels=0x%X title=\"%s\" duration=%ud %02u:%02u:%02u\n",
                options.bOption0, options.dwTimeStampWrap, options.dwSubChannelMask, OneLine(options.szTitle).c_str(),
                options.stDuration.wDay, options.stDuration.wHour, options.stDuration.wMinute,
                options.stDuration.wSecond);
}

void PrintContents(const RecordingFacts& f) {
    if (f.videoCodec != 0)
        std::printf("video: %s, %ux%u\n", VideoCodecName(f.videoCodec).c_str(), f.width, f.height);
    else
        std::printf("video: none\n");
    if (f.soundCodec != 0)
        std::printf("sound: %s, delivered as %s\n", SoundCodecName(f.soundCodec).c_str(),
                    DeliveredSoundFormat(f.soundCodec).c_str());
    else
        std::printf("sound: none\n");
    // As the module measures a recording: from the head's first to its last stamp, unless the
    // head carries a duration of its own.
    const SYSTEMTIME& d = f.options.stDuration;
    // One nonzero field is enough, so a head duration of 500 milliseconds alone still takes
    // precedence over the stamps.
    if (d.wDay != 0 || d.wHour != 0 || d.wMinute != 0 || d.wSecond != 0 || d.wMilliseconds != 0) {
        std::printf("duration: %ud %02u:%02u:%02u.%03u (from the head)\n", d.wDay, d.wHour, d.wMinute, d.wSecond,
                    d.wMilliseconds);
    } else {
        // Widened to signed 64 bits before subtracting, so a last stamp below the first gives a
        // negative number, printed as 0.000 s, and not a huge unsigned one. Stamps 1000 to 61500
        // give 60.500 s.
        const int64_t ms = static_cast<int64_t>(f.head.dwLastTimeStamp) - f.head.dwFirstTimeStamp;
        std::printf("duration: %.3f s (stamps %u to %u ms)\n", ms > 0 ? ms / 1000.0 : 0.0, f.head.dwFirstTimeStamp,
                    f.head.dwLastTimeStamp);
    }
}

// The checks run from no index at all to one that can be read in full, and each failure prints its
// own line and returns, so the later steps can rely on the earlier ones.
void PrintIndex(const RecordingFacts& f) {
    if (f.indexPath.empty()) {
        std::printf("index: none (the file name has no extension)\n");
        return;
    }
    if (!f.indexExists) {
        std::printf("index: none (%s is missing)\n", f.indexPath.c_str());
        return;
    }
    if (!f.indexProblem.empty()) {
        std::printf("index: unreadable: %s\n", f.indexProblem.c_str());
        return;
    }
    std::printf("frames: %u in the index: %u video (%u key frames), %u sound\n", f.records, f.videoFrames, f.keyFrames,
                f.soundFrames);
    // Records are numbered from 1 here, which leaves 0 free to mean that no packet is missing.
    if (f.firstMissingRecord != 0) {
        std::printf("index: the media file is shorter than its index: it ends before the packet of record %u of %u\n",
                    f.firstMissingRecord, f.records);
        return;
    }
    HANDLE index = nullptr;
    const int consistent = OpenIndexFile(&index, f.path.c_str());
    QDX_INDEX_RECORD first{}, last{};
    // The handle is tested apart from the consistency result, so the first and last records can be
    // shown for an incomplete index too. The count must be above 0 because it doubles as the
    // number of the last record; with a count of 1 both reads fetch the same record.
    const bool read = index != nullptr && index != INVALID_HANDLE_VALUE && f.records > 0 &&
                      ReadIndexRecordFull(index, 0, 1, &first) == 1 &&
                      ReadIndexRecordFull(index, 0, f.records, &last) == 1;
    if (index != nullptr && index != INVALID_HANDLE_VALUE) CloseHandle(index);
    std::printf("index: %s records=%u key-frames=%u", consistent == 1 ? "consistent" : "incomplete", f.records,
                f.keyFrames);
    if (read)
        std::printf(" first-frame=%u last-frame=%u first-time=%s last-time=%s", first.dwFrameNo, last.dwFrameNo,
                    ClockText(first.stDeviceTime).c_str(), ClockText(last.stDeviceTime).c_str());
    std::printf("\n");
    if (consistent != 1)
        std::printf("index: the head counts %u records, so the module will not play it\n", f.head.dwIndexCount);
}

int RunInfo(const std::string& path) {
    const RecordingFacts f = ExamineRecording(path);
    if (!f.openError.empty()) return Fail("cannot open " + path + ": " + f.openError);
    if (f.headResult != 1) {
        const std::string why = ProblemOf(f);
        return Fail(path + ": " + why);
    }
    std::printf("recording: %s, %llu bytes\n", path.c_str(), static_cast<unsigned long long>(f.mediaBytes));
    PrintContents(f);
    PrintIndex(f);
    PrintHead(f);
    const std::string problem = ProblemOf(f);
    // The hint needs both a problem and a repair that can help; a problem that repair cannot help
    // is not mentioned here.
    if (!problem.empty() && RepairCanHelp(f))
        std::printf("the module will refuse or stop early: %s; \"qdxpb repair %s\" can mend it\n", problem.c_str(),
                    path.c_str());
    return kExitOk;
}

}  // namespace

Command AddInfoCommand(CLI::App& app) {
    // The option keeps a reference to this string and fills it during parsing, after this function
    // has returned. The lambda's shared pointer keeps it alive, so the returned Command must
    // outlive the parse.
    auto path = std::make_shared<std::string>();
    CLI::App* sub = app.add_subcommand("info", "describe a recording: codecs, size, sound, duration, index");
    sub->add_option("recording", *path, "media file of the recording")->required();
    return {sub, [path] { return RunInfo(*path); }};
}

}  // namespace qdxpb_tool
