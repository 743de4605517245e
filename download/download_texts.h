// The download's status texts: Key=Value lines, each ended by a line feed, that the download
// thread hands to the host's event callback with code 5. Their wording is what hosts parse, so
// it stays exactly as the devices' own clients send it.
#pragma once

#include <cstddef>

#include "platform/win_types.h"

inline constexpr size_t kDownloadTextSize = 1024;

enum DownloadStatus : int {
    kStatusFirst,         // "download_first": the first recorded frame
    kStatusNormal,        // "normal": the percent changed
    kStatusSwitchFile,    // "download_switch_file": a new media file
    kStatusEnd,           // "download_end": the stop after something was recorded
    kStatusHddNoSize,     // "hdd_no_size": free space at the host's limit
    kStatusNoRecordData,  // "no_record_data": the stream stopped before any frame was recorded
};

struct DownloadTextFacts {
    const char* szFilePath = "";  // File.Path: the current media file (bounded by MAX_PATH)
    bool bServerTime = false;     // the device's date-time is valid: a Server.Time line
    SYSTEMTIME stFrameTime{};     // of the current frame
    SYSTEMTIME stTotalTime{};     // the download's length: day, hour, minute, second
    DWORD dwPercent = 0;
    const char* szChannelTitle = "";  // the "CH%d.Title=%s\n" lines (bounded by 512)
};

// The text of a status into szText (cchText bytes, zeroed first; cut, never overrun). Its
// length.
size_t BuildDownloadText(DownloadStatus eStatus, const DownloadTextFacts& facts, char* szText, size_t cchText);

// Server.Time: the device's date-time taken as local time, normalised by the local calendar
// (an hour of 24 becomes the next day) and formatted "%Y/%m/%d %H:%M:%S". A year before 1900,
// or a date-time the calendar cannot hold, gives the calendar's origin, 1970-01-01 00:00:00
// UTC, in local time.
void FormatServerTime(const SYSTEMTIME& stTime, char* szOut, size_t cchOut);
// Reads the local zone once, before any download thread uses the calendar.
void PrepareLocalCalendar();
