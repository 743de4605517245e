// The status texts a download hands the host, byte for byte, and the Server.Time value through
// the local calendar (the tests run with TZ=UTC; one case moves to a zone with summer time).
#include "download/download_texts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

std::string Text(DownloadStatus e, const DownloadTextFacts& f) {
    char sz[kDownloadTextSize];
    const size_t n = BuildDownloadText(e, f, sz, sizeof sz);
    EXPECT_EQ(n, std::string(sz).size());
    return sz;
}

DownloadTextFacts Facts(bool bTime) {
    DownloadTextFacts f;
    f.szFilePath = "C:\\tempvideo\\test3.qdx";
    f.bServerTime = bTime;
    f.stFrameTime = {2009, 5, 0, 5, 6, 27, 5, 250};
    f.stTotalTime = {0, 0, 0, 1, 2, 3, 4, 0};
    f.dwPercent = 42;
    f.szChannelTitle = "CH2.Title=NAS\n";
    return f;
}

TEST(DownloadTexts, EveryStatusWithAndWithoutTheDeviceTime) {
    struct Case {
        DownloadStatus e;
        bool bTime;
        const char* szText;
    } cases[] = {
        {kStatusFirst, true,
         "Status=download_first\nFile.Path=C:\\tempvideo\\test3.qdx\nDownload.TotalTime=00/00/01 02:03:04\n"
         "Server.Time=2009/05/05 06:27:05\nDVR.Percent=0\nCH2.Title=NAS\n\n"},
        {kStatusFirst, false,
         "Status=download_first\nFile.Path=C:\\tempvideo\\test3.qdx\nDownload.TotalTime=00/00/01 02:03:04\n"
         "DVR.Percent=0\nCH2.Title=NAS\n\n"},
        {kStatusNormal, true, "Status=normal\nServer.Time=2009/05/05 06:27:05\nDVR.Percent=42\n"},
        {kStatusNormal, false, "Status=normal\nDVR.Percent=42\n"},
        {kStatusSwitchFile, true,
         "Status=download_switch_file\nFile.Path=C:\\tempvideo\\test3.qdx\nServer.Time=2009/05/05 "
         "06:27:05\nDVR.Percent=42\n"},
        {kStatusSwitchFile, false, "Status=download_switch_file\nFile.Path=C:\\tempvideo\\test3.qdx\nDVR.Percent=42\n"},
        {kStatusEnd, true,
         "Status=download_end\nFile.Path=C:\\tempvideo\\test3.qdx\nServer.Time=2009/05/05 06:27:05\nDVR.Percent=100\n"},
        {kStatusEnd, false, "Status=download_end\nFile.Path=C:\\tempvideo\\test3.qdx\nDVR.Percent=100\n"},
        {kStatusHddNoSize, true, "Status=hdd_no_size\n"},
        {kStatusNoRecordData, true, "Status=no_record_data\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(Text(c.e, Facts(c.bTime)), c.szText) << c.szText;
}

TEST(DownloadTexts, TheLongestFieldsStayWithinTheTextAndItsFields) {
    // A path of 259 characters and a title of 511 without their terminators in reach: the text
    // reads neither field past its size and still fits its 1,024 bytes whole.
    char szPath[300];
    std::fill(szPath, szPath + sizeof szPath, 'p');
    char szTitle[600];
    std::fill(szTitle, szTitle + sizeof szTitle, 't');
    DownloadTextFacts f = Facts(true);
    f.szFilePath = szPath;
    f.szChannelTitle = szTitle;
    const std::string s = Text(kStatusFirst, f);
    EXPECT_NE(s.find("File.Path=" + std::string(259, 'p') + "\n"), std::string::npos);
    EXPECT_NE(s.find("DVR.Percent=0\n" + std::string(511, 't') + "\n"), std::string::npos);
    EXPECT_EQ(s.back(), '\n');
    // A buffer too small cuts the text; it never runs past it.
    char szSmall[16];
    EXPECT_EQ(BuildDownloadText(kStatusFirst, f, szSmall, sizeof szSmall), sizeof szSmall - 1);
    EXPECT_EQ(std::string(szSmall), "Status=download");
}

std::string ServerTime(const SYSTEMTIME& st) {
    char sz[64];
    FormatServerTime(st, sz, sizeof sz);
    return sz;
}

// Sets TZ for one scope.
class ScopedZone {
public:
    explicit ScopedZone(const char* szZone) {
        const char* old = std::getenv("TZ");
        m_had = old != nullptr;
        if (m_had) m_old = old;
        setenv("TZ", szZone, 1);
        tzset();
    }
    ~ScopedZone() {
        if (m_had)
            setenv("TZ", m_old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool m_had = false;
    std::string m_old;
};

TEST(DownloadTexts, ServerTimeGoesThroughTheLocalCalendar) {
    ScopedZone utc("UTC");
    struct Case {
        SYSTEMTIME st;
        const char* szWant;
    } cases[] = {
        {{2009, 5, 0, 5, 6, 27, 5, 999}, "2009/05/05 06:27:05"},
        {{2009, 5, 0, 5, 24, 0, 0, 0}, "2009/05/06 00:00:00"},      // hour 24 is the next day
        {{2024, 2, 0, 29, 23, 59, 60, 0}, "2024/03/01 00:00:00"},   // a leap day's last second, and one more
        {{2023, 2, 0, 29, 12, 0, 0, 0}, "2023/03/01 12:00:00"},     // no 29 February that year
        {{1899, 12, 0, 31, 23, 59, 59, 0}, "1970/01/01 00:00:00"},  // before 1900: the calendar's origin
        {{0, 0, 0, 0, 0, 0, 0, 0}, "1970/01/01 00:00:00"},
    };
    for (const Case& c : cases) EXPECT_EQ(ServerTime(c.st), c.szWant) << c.szWant;
}

TEST(DownloadTexts, ServerTimeInAZoneWithSummerTime) {
    ScopedZone berlin("Europe/Berlin");
    // The origin is shown in local time; an hour the clocks skip comes out as the hour after.
    EXPECT_EQ(ServerTime({1800, 1, 0, 1, 0, 0, 0, 0}), "1970/01/01 01:00:00");
    EXPECT_EQ(ServerTime({2024, 3, 0, 31, 2, 30, 0, 0}), "2024/03/31 03:30:00");
    EXPECT_EQ(ServerTime({2024, 7, 0, 1, 12, 0, 0, 0}), "2024/07/01 12:00:00");
}

}  // namespace
