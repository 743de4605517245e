/*
 * Turns a download status and its facts into the text the download thread sends to the host.
 * BuildDownloadText copies the bounded strings, has FormatServerTime render the frame's time when
 * there is one, and prints the layout chosen by status. The calendar work shares one process-wide
 * lock, and the zone is read once before the first conversion.
 */
#include "download/download_texts.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "support/time_convert.h"

namespace {
// The C library guards its zone with a lock of its own, which race detectors cannot see; and
// without TZ set it reads the zone anew on every normalisation. The calendar calls of the
// download threads go one at a time through this lock instead.
std::mutex g_calendarLock;
}  // namespace

void PrepareLocalCalendar() {
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        std::lock_guard<std::mutex> lock(g_calendarLock);
        tzset();
    });
}

void FormatServerTime(const SYSTEMTIME& stTime, char* szOut, size_t cchOut) {
    if (szOut == nullptr || cchOut == 0) return;
    // Must come before the lock below: its first run takes the same non-recursive mutex, so
    // calling it with the lock held would deadlock.
    PrepareLocalCalendar();
    std::lock_guard<std::mutex> lock(g_calendarLock);
    time_t t = 0;
    // A year such as 1899 skips the conversion and leaves t at 0, the same value a failed mktime
    // ends with.
    if (stTime.wYear >= 1900) {
        std::tm calendar = TmFromSystemTime(stTime);
        t = std::mktime(&calendar);
        if (t == static_cast<time_t>(-1)) t = 0;
    }
    std::tm local{};
    // strftime returns 0 when the result doesn't fit and leaves the buffer undefined, hence the
    // explicit empty string. A four-digit year needs 20 bytes with the terminator.
    if (localtime_r(&t, &local) == nullptr || std::strftime(szOut, cchOut, "%Y/%m/%d %H:%M:%S", &local) == 0)
        szOut[0] = '\0';
}

size_t BuildDownloadText(DownloadStatus eStatus, const DownloadTextFacts& f, char* szText, size_t cchText) {
    if (szText == nullptr || cchText == 0) return 0;
    std::memset(szText, 0, cchText);
    // The texts name files and titles the record holds in fixed fields; read no further.
    char szPath[MAX_PATH] = {};
    // Copying at most size - 1 bytes into a zeroed array keeps the last byte as terminator, even
    // if the source has none within its field.
    std::memcpy(szPath, f.szFilePath, strnlen(f.szFilePath, sizeof szPath - 1));
    char szTitle[512] = {};
    std::memcpy(szTitle, f.szChannelTitle, strnlen(f.szChannelTitle, sizeof szTitle - 1));
    char szTime[64] = {};
    if (f.bServerTime) FormatServerTime(f.stFrameTime, szTime, sizeof szTime);
    const int nPercent = static_cast<int>(f.dwPercent);
    const SYSTEMTIME& t = f.stTotalTime;
    int n = 0;
    switch (eStatus) {
        case kStatusFirst:
            // The title lines bring their own line feeds, so the one after %s adds an empty line
            // at the end. Day 1, 2:03:04 prints as 00/00/01 02:03:04.
            n = f.bServerTime
                    ? std::snprintf(
                          szText, cchText,
                          "Status=download_first\nFile.Path=%s\nDownload.TotalTime=00/00/%.2d %.2d:%.2d:%.2d\n"
                          "Server.Time=%s\nDVR.Percent=0\n%s\n",
                          szPath, t.wDay, t.wHour, t.wMinute, t.wSecond, szTime, szTitle)
                    : std::snprintf(
                          szText, cchText,
                          "Status=download_first\nFile.Path=%s\nDownload.TotalTime=00/00/%.2d %.2d:%.2d:%.2d\n"
                          "DVR.Percent=0\n%s\n",
                          szPath, t.wDay, t.wHour, t.wMinute, t.wSecond, szTitle);
            break;
        case kStatusNormal:
            n = f.bServerTime ? std::snprintf(szText, cchText, "Status=normal\nServer.Time=%s\nDVR.Percent=%d\n",
                                              szTime, nPercent)
                              : std::snprintf(szText, cchText, "Status=normal\nDVR.Percent=%d\n", nPercent);
            break;
        case kStatusSwitchFile:
            n = f.bServerTime
                    ? std::snprintf(szText, cchText,
                                    "Status=download_switch_file\nFile.Path=%s\nServer.Time=%s\nDVR.Percent=%d\n",
                                    szPath, szTime, nPercent)
                    : std::snprintf(szText, cchText, "Status=download_switch_file\nFile.Path=%s\nDVR.Percent=%d\n",
                                    szPath, nPercent);
            break;
        case kStatusEnd:
            // The percent is a literal 100 because the thread caps its count at 99 and raises it
            // only after sending this text.
            n = f.bServerTime
                    ? std::snprintf(szText, cchText,
                                    "Status=download_end\nFile.Path=%s\nServer.Time=%s\nDVR.Percent=100\n", szPath,
                                    szTime)
                    : std::snprintf(szText, cchText, "Status=download_end\nFile.Path=%s\nDVR.Percent=100\n", szPath);
            break;
        case kStatusHddNoSize: n = std::snprintf(szText, cchText, "Status=hdd_no_size\n"); break;
        case kStatusNoRecordData: n = std::snprintf(szText, cchText, "Status=no_record_data\n"); break;
    }
    if (n < 0) {
        szText[0] = '\0';
        return 0;
    }
    // snprintf returns the length it wanted, not what it stored: 1100 wanted in 1024 bytes gives
    // 1023.
    return static_cast<size_t>(n) < cchText ? static_cast<size_t>(n) : cchText - 1;
}
