// "qdxpb download": fetches a time range of a device's recording through the registered module
// into a recorded-file set, as any host does: Initial, QDXPB_DL_Add on download channel 101, the
// status texts through the event callback, and QDXPB_DL_Stop once the download ended (or on
// SIGINT / SIGTERM, after which the tool exits 130).
#pragma once

#include <cstdint>
#include <string>

#include "tools/qdxpb/command.h"

namespace qdxpb_tool {

// One status text of a download as its Key=Value lines give it.
struct DownloadStatusText {
    std::string status;      // Status=
    std::string path;        // File.Path=
    std::string totalTime;   // Download.TotalTime=
    std::string serverTime;  // Server.Time=
    int percent = -1;        // DVR.Percent=; -1 when the text has none
};
// false when the text has no Status line.
bool ParseDownloadStatusText(const std::string& text, DownloadStatusText* pOut);
// The line printed for it when standard error is not a terminal:
// "status download_first path=P total=00/00/DD hh:mm:ss", "status normal percent=N",
// "status download_switch_file path=P", "status download_end path=P", "status hdd_no_size",
// "status no_record_data", each followed by " server_time=..." when the text has one.
std::string DownloadStatusLine(const DownloadStatusText& text);

// What a download wrote: the media files of the set whose first media file is path, their
// bytes, and the frames its group file counts (the index file's when there is no group).
struct DownloadedSet {
    uint32_t files = 0;
    uint64_t bytes = 0;
    uint32_t frames = 0;
};
DownloadedSet MeasureDownloadedSet(const std::string& path);

Command AddDownloadCommand(CLI::App& app);

}  // namespace qdxpb_tool
