// The extension-record walker: every tag's effect on the state, where the walk stops, the
// picture-size refusal, the events text, the device time, and that no run of any length makes
// it read beyond the bytes it is given.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "readers/device_time.h"
#include "readers/extension_record.h"
#include "tests/readers/bytes.h"
#include "tests/readers/log_capture.h"

namespace {

using Buf = qdxtest::Bytes;
using qdxtest::Cat;
using qdxtest::PutBig16;
using qdxtest::PutBig32;

// FF FE, length (body + 4), tag, body; nLength overrides the length field.
Buf Rec(WORD wTag, const Buf& body, int nLength = -1) {
    Buf b = {0xFF, 0xFE};
    PutBig16(b, nLength >= 0 ? static_cast<DWORD>(nLength) : static_cast<DWORD>(body.size() + 4));
    PutBig16(b, wTag);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}
Buf Text(const std::string& s) {
    return Buf(s.begin(), s.end());
}
Buf TimeBody(DWORD s, DWORD us) {
    Buf b;
    PutBig32(b, s);
    PutBig32(b, us);
    return b;
}
// 0x0F07: a byte, the little-endian frame-type word, two bytes, seconds, microseconds.
Buf H264TimeBody(BYTE lo, BYTE hi, DWORD s, DWORD us) {
    Buf b = {0, lo, hi, 0, 0};
    Buf t = TimeBody(s, us);
    b.insert(b.end(), t.begin(), t.end());
    return b;
}
Buf Lengths(WORD wRun, DWORD dwPayload) {
    Buf b;
    PutBig16(b, wRun);
    PutBig32(b, dwPayload);
    return b;
}
struct Walk {
    int nResult;
    RTPExState st;
};
// The walk over exactly these bytes (a copy of their own size, so a read past them is caught).
Walk WalkOver(const Buf& run) {
    Walk w{};
    Buf exact(run);
    std::memset(&w.st, 0, sizeof(w.st));
    w.nResult = ParserRTPExHeadOverRTSP(exact.data(), static_cast<DWORD>(exact.size()), &w.st);
    return w;
}

TEST(ExtensionRecords, EachTagFillsItsFields) {
    Buf run = Cat({
        Rec(kExtTagPicture, {5, 0x02, 0xC0, 0x01, 0xE0, 30, 0, 7, 8, 9, 10}),
        Rec(kExtTagDateTime, TimeBody(kDeviceTimeEpoch, 0)),
        Rec(kExtTag0F03, Text("tag3")),
        Rec(kExtTag0F04, Text("tag4")),
        Rec(kExtTag0F05, Text("tag5")),
        Rec(kExtTag0F08, Text("tag8")),
        Rec(kExtTagIpConflict, Text("192.168.1.9")),
        Rec(kExtTagFrameType, {0x03, 0x01}),
        Rec(kExtTagAudioMulaw, {}),
        Rec(kExtTagLengths, Lengths(0, 1234)),
    });
    qdxtest::LogCapture log;
    Walk w = WalkOver(run);
    ASSERT_EQ(w.nResult, 1);
    EXPECT_EQ(w.st.bVideoMode, 5);
    EXPECT_EQ(w.st.wVideoWidth, 704);
    EXPECT_EQ(w.st.wVideoHeight, 480);
    EXPECT_EQ(w.st.bVideoQuality, 30);
    EXPECT_EQ(w.st.bTimeValid, 0);
    EXPECT_EQ(w.st.bVideoByte7, 7);
    EXPECT_EQ(w.st.bVideoByte8, 8);
    EXPECT_EQ(w.st.dwFrameKindCode, 9u);
    EXPECT_EQ(w.st.dwVideoByte10, 10u);
    EXPECT_EQ(w.st.bTimeSet, 1);
    EXPECT_EQ(w.st.stTime.wYear, 2007);
    EXPECT_EQ(w.st.stTime.wMonth, 12);
    EXPECT_EQ(w.st.stTime.wDay, 23);
    EXPECT_EQ(w.st.dwTimeMs, 0u);
    EXPECT_EQ(w.st.bTag0F03, 1);
    EXPECT_STREQ(reinterpret_cast<const char*>(w.st.abTag0F03), "tag3");
    EXPECT_EQ(w.st.bTag0F04, 1);
    EXPECT_STREQ(reinterpret_cast<const char*>(w.st.abTag0F04), "tag4");
    EXPECT_EQ(w.st.bTag0F05, 1);
    EXPECT_STREQ(reinterpret_cast<const char*>(w.st.abTag0F05), "tag5");
    EXPECT_EQ(w.st.dwTag0F08, 1u);
    EXPECT_STREQ(reinterpret_cast<const char*>(w.st.abTag0F08), "tag8");
    EXPECT_EQ(w.st.dwIPConflict, 1u);
    EXPECT_STREQ(w.st.chIPConflict, "192.168.1.9");
    EXPECT_TRUE(log.Has("ParserRTPExHeadOverRTSP: chIPConflict=192.168.1.9"));
    EXPECT_EQ(w.st.dwFrameTypeWord, 0x0103u);
    EXPECT_EQ(w.st.dwStreamCodec, 6u);
    EXPECT_EQ(w.st.wExtHeaderLen, 0);
    EXPECT_EQ(w.st.dwPayloadLen, 1234);
}

TEST(ExtensionRecords, CodecRecordsNameThePayload) {
    struct Case {
        Buf run;
        DWORD dwCodec;
    } cases[] = {
        {Rec(kExtTagAudioPcm, {}), 7},
        {Rec(kExtTagAudioG726, {}), 9},
        {Rec(kExtTagAudioMulaw, {}), 6},
        {Rec(kExtTagH264Time, H264TimeBody(0x03, 0x01, kDeviceTimeEpoch + 1, 0)), 8},
        {Rec(kExtTagPicture, {0, 0, 1, 0, 1, 0}), 0},
    };
    for (const Case& c : cases) {
        Walk w = WalkOver(c.run);
        EXPECT_EQ(w.nResult, 1);
        EXPECT_EQ(w.st.dwStreamCodec, c.dwCodec) << std::hex << c.run[5];
    }
    Walk w = WalkOver(cases[3].run);
    EXPECT_EQ(w.st.dwFrameTypeWord, 0x0103u) << "bits 6-0 = 3, bits 14-8 = 1";
    EXPECT_EQ(FrameKindFromTypeWord(w.st.dwFrameTypeWord, 9), 2);
}

TEST(ExtensionRecords, FrameKindOfTheTypeWord) {
    EXPECT_EQ(FrameKindFromTypeWord(0x0002, 9), 3);
    EXPECT_EQ(FrameKindFromTypeWord(0x0103, 9), 2);
    EXPECT_EQ(FrameKindFromTypeWord(0x0201, 9), 4);
    EXPECT_EQ(FrameKindFromTypeWord(0x0301, 9), 9) << "other values keep the kind";
    EXPECT_EQ(FrameKindFromTypeWord(0x8001, 9), 3) << "bit 15 is not part of the value";
}

TEST(ExtensionRecords, TheRecordLengthStepsToTheNextRecord) {
    // A 0x0F01 record of 14 bytes (length field 12): the next record stands 14 bytes after its mark.
    Buf first = Rec(kExtTagDateTime, TimeBody(kDeviceTimeEpoch + 5, 0));
    ASSERT_EQ(first.size(), 14u);
    Walk w = WalkOver(Cat({first, Rec(kExtTagAudioPcm, {})}));
    EXPECT_EQ(w.st.dwTimeMs, 5000u);
    EXPECT_EQ(w.st.dwStreamCodec, 7u);

    // A length longer than its body skips what it covers.
    Buf longer = Cat({Rec(kExtTag0F03, {1, 2, 3, 4, 5, 6, 7, 8}, 12 + 8), Buf(8, 0xEE), Rec(kExtTagAudioG726, {})});
    EXPECT_EQ(WalkOver(longer).st.dwStreamCodec, 9u);

    // A record of a tag the walk does not know is stepped into at its body.
    Buf unknown = Cat({Rec(0x0F42, Rec(kExtTag0F03, Text("in"))), Rec(kExtTagAudioPcm, {})});
    Walk u = WalkOver(unknown);
    EXPECT_EQ(u.nResult, 1);
    EXPECT_EQ(u.st.bTag0F03, 1) << "the record inside the unknown one is read";
    EXPECT_EQ(u.st.dwStreamCodec, 7u);
    // Where the unknown record's body is not a record, the walk ends there.
    EXPECT_EQ(WalkOver(Cat({Rec(0x0F42, Buf(6, 0x11)), Rec(kExtTagAudioPcm, {})})).st.dwStreamCodec, 0u);
}

TEST(ExtensionRecords, TheRunLengthEndsTheWalk) {
    // 0x0F0B first with a run of 40 bytes: a record at offset 40 is not read.
    Buf run = Cat({Rec(kExtTagLengths, Lengths(40, 100)), Rec(kExtTag0F03, Buf(22, 'a'))});
    ASSERT_EQ(run.size(), 40u);
    Walk w = WalkOver(Cat({run, Rec(kExtTagAudioPcm, {})}));
    EXPECT_EQ(w.nResult, 1);
    EXPECT_EQ(w.st.wExtHeaderLen, 40);
    EXPECT_EQ(w.st.dwPayloadLen, 100);
    EXPECT_EQ(w.st.bTag0F03, 1);
    EXPECT_EQ(w.st.dwStreamCodec, 0u);
    // A run that does not begin with a record mark leaves the state alone.
    EXPECT_EQ(WalkOver(Buf{0, 0, 1, 0xB6, 0xFF, 0xFE, 0, 8, 0x0F, 0x06}).st.dwStreamCodec, 0u);
}

TEST(ExtensionRecords, PictureSizeAboveTheLimitIsRefused) {
    Buf ok = Rec(kExtTagPicture, {0, 0x02, 0xD0, 0x02, 0x40, 10});  // 720 x 576
    EXPECT_EQ(WalkOver(ok).nResult, 1);
    qdxtest::LogCapture log;
    for (Buf body : {Buf{0, 0x02, 0xD1, 0x02, 0x40, 10}, Buf{0, 0x02, 0xD0, 0x02, 0x41, 10}}) {
        Walk w = WalkOver(Cat({Rec(kExtTagAudioPcm, {}), Rec(kExtTagPicture, body), Rec(kExtTagAudioG726, {})}));
        EXPECT_EQ(w.nResult, 0);
        EXPECT_EQ(w.st.dwStreamCodec, 7u) << "fields before the picture record stay, later ones are not read";
    }
    EXPECT_TRUE(log.Has("???#"));
    EXPECT_TRUE(log.Has(" ParserRTPExHeadOverRTSP: load RTPHeader, wVideoWidth or wVideoHeight is error. \n"));
}

TEST(ExtensionRecords, ShortPictureBodyKeepsTheOptionalFields) {
    Walk w = WalkOver(Rec(kExtTagPicture, {1, 0, 0x40, 0, 0x30, 20}));
    EXPECT_EQ(w.st.wVideoWidth, 64);
    EXPECT_EQ(w.st.wVideoHeight, 48);
    EXPECT_EQ(w.st.bTimeValid, 1);
    EXPECT_EQ(w.st.bVideoByte7, 0);
    EXPECT_EQ(w.st.dwFrameKindCode, 0u);
    // Byte 6 and 7 present, 8 to 10 not.
    Walk w8 = WalkOver(Rec(kExtTagPicture, {1, 0, 0x40, 0, 0x30, 20, 0, 0x77}));
    EXPECT_EQ(w8.st.bTimeValid, 0);
    EXPECT_EQ(w8.st.bVideoByte7, 0x77);
    EXPECT_EQ(w8.st.bVideoByte8, 0);
}

TEST(ExtensionRecords, TimeRecordsWithoutPositiveSeconds) {
    qdxtest::LogCapture log;
    // 0x0F01 with seconds 0 ends the walk: the record after it is not read.
    Walk a = WalkOver(Cat({Rec(kExtTagDateTime, TimeBody(0, 0)), Rec(kExtTagAudioPcm, {})}));
    EXPECT_EQ(a.nResult, 1);
    EXPECT_EQ(a.st.bTimeSet, 0);
    EXPECT_EQ(a.st.dwStreamCodec, 0u);
    // Seconds negative as a signed value count the same.
    EXPECT_EQ(
        WalkOver(Cat({Rec(kExtTagDateTime, TimeBody(0x80000000u, 0)), Rec(kExtTagAudioPcm, {})})).st.dwStreamCodec, 0u);
    // 0x0F07 with seconds 0 is skipped: its word is kept, no codec is named, the walk goes on.
    Walk b = WalkOver(Cat({Rec(kExtTagH264Time, H264TimeBody(0x05, 0x02, 0, 0)), Rec(kExtTagAudioG726, {})}));
    EXPECT_EQ(b.nResult, 1);
    EXPECT_EQ(b.st.bTimeSet, 0);
    EXPECT_EQ(b.st.dwFrameTypeWord, 0x0205u);
    EXPECT_EQ(b.st.dwStreamCodec, 9u);
    EXPECT_TRUE(log.Has(" ParserRTPExHeadOverRTSP: ParserRTPHeadOverRTSP() error. \n"));
}

TEST(ExtensionRecords, MillisecondTimeCountsFromTheDeviceEpoch) {
    struct Case {
        DWORD s, us;
        DWORD dwMs;
        WORD wMs;
    } cases[] = {
        {1198368001u, 250000u, 1250u, 250},
        {1198367999u, 250000u, 1250u, 250},  // the absolute difference
        {1198368000u, 999999u, 999u, 999},
        // 2024-05-01 00:00:00: (1714521600 - 1198368000) x 1000 kept to 32 bits.
        {1714521600u, 0u, static_cast<DWORD>((1714521600ull - 1198368000ull) * 1000ull), 0},
    };
    for (const Case& c : cases) {
        Walk w = WalkOver(Rec(kExtTagDateTime, TimeBody(c.s, c.us)));
        EXPECT_EQ(w.st.dwTimeMs, c.dwMs) << c.s;
        EXPECT_EQ(w.st.stTime.wMilliseconds, c.wMs) << c.s;
        EXPECT_EQ(w.st.stTime.wDayOfWeek, 0) << "not written";
    }
}

// Python's own calendar breaks the seconds down, as an outside check of ours.
TEST(ExtensionRecords, DateTimeAgreesWithPython) {
    const DWORD aSeconds[] = {1u, 951782400u /* 2000-02-29 */, 1198368000u, 1241504825u, 2147483647u};
    for (DWORD s : aSeconds) {
        std::string cmd =
            "python3 -c \"import datetime as d; t=d.datetime(1970,1,1)+d.timedelta(seconds=" + std::to_string(s) +
            "); print(t.year,t.month,t.day,t.hour,t.minute,t.second)\"";
        FILE* p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
        ASSERT_EQ(fscanf(p, "%d %d %d %d %d %d", &y, &mo, &d, &h, &mi, &se), 6) << cmd;
        pclose(p);
        Walk w = WalkOver(Rec(kExtTagDateTime, TimeBody(s, 0)));
        EXPECT_EQ(w.st.stTime.wYear, y) << s;
        EXPECT_EQ(w.st.stTime.wMonth, mo) << s;
        EXPECT_EQ(w.st.stTime.wDay, d) << s;
        EXPECT_EQ(w.st.stTime.wHour, h) << s;
        EXPECT_EQ(w.st.stTime.wMinute, mi) << s;
        EXPECT_EQ(w.st.stTime.wSecond, se) << s;
    }
}

TEST(ExtensionRecords, EventsText) {
    Walk w = WalkOver(Rec(kExtTagEvents, Text("MOTION:0101;ALARM:1000")));
    EXPECT_EQ(w.st.bMotion, 1);
    EXPECT_STREQ(w.st.szMotion, "0101");
    EXPECT_EQ(w.st.bAlarm, 1);
    EXPECT_STREQ(w.st.szAlarm, "1000");
    EXPECT_EQ(w.st.bVideoLoss, 0);

    // A key in lower case passes the key test but not the pattern: its flag becomes 0 and its
    // text stays.
    RTPExState st{};
    st.bMotion = 1;
    std::strcpy(st.szMotion, "keep");
    Buf lower = Rec(kExtTagEvents, Text("motion:1111;;VLOSS:01;MICROPHONE:1;VCOVER:0011"));
    EXPECT_EQ(ParserRTPExHeadOverRTSP(lower.data(), static_cast<DWORD>(lower.size()), &st), 1);
    EXPECT_EQ(st.bMotion, 0);
    EXPECT_STREQ(st.szMotion, "keep");
    EXPECT_EQ(st.bVideoLoss, 1);
    EXPECT_STREQ(st.szVideoLoss, "01");
    EXPECT_EQ(st.bMicrophone, 1);
    EXPECT_EQ(st.bVideoCover, 1);
    EXPECT_STREQ(st.szVideoCover, "0011");

    // Values longer than their fields are cut to fit (16 characters, 18 for VCOVER); a key with
    // no value sets its flag 0.
    Walk cut = WalkOver(
        Rec(kExtTagEvents, Text("ALARM:" + std::string(40, '1') + ";VCOVER:" + std::string(40, '0') + ";MOTION:")));
    EXPECT_EQ(std::string(cut.st.szAlarm), std::string(16, '1'));
    EXPECT_EQ(std::string(cut.st.szVideoCover), std::string(18, '0'));
    EXPECT_EQ(cut.st.bMotion, 0);
    EXPECT_EQ(cut.st.bAlarm, 1);
    // A NUL inside the body ends the text.
    Walk nul =
        WalkOver(Rec(kExtTagEvents, Buf{'A', 'L', 'A', 'R', 'M', ':', '1', 0, ';', 'V', 'L', 'O', 'S', 'S', ':', '1'}));
    EXPECT_STREQ(nul.st.szAlarm, "1");
    EXPECT_EQ(nul.st.bVideoLoss, 0);
}

TEST(ExtensionRecords, CopiedBodiesAreCutToTheirFields) {
    Walk w = WalkOver(
        Cat({Rec(kExtTag0F03, Buf(40, 'x')), Rec(kExtTag0F08, Buf(300, 'y')), Rec(kExtTagIpConflict, Buf(90, 'z'))}));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(w.st.abTag0F03)), std::string(16, 'x'));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(w.st.abTag0F08)), std::string(127, 'y'));
    EXPECT_EQ(std::string(w.st.chIPConflict), std::string(63, 'z'));
}

TEST(ExtensionRecords, DeviceTextIsEscapedInTheLog) {
    qdxtest::LogCapture log;
    WalkOver(Rec(kExtTagIpConflict, Text("a\nb\x01")));
    EXPECT_TRUE(log.Has("chIPConflict=a\\x0Ab\\x01")) << log.Text();
}

TEST(ExtensionRecords, ShortTailWithAMarkIsLogged) {
    qdxtest::LogCapture log;
    Walk w = WalkOver(Cat({Rec(kExtTagAudioPcm, {}), Buf{0xFF, 0xFE, 0x00, 0x0A}}));
    EXPECT_EQ(w.nResult, 1);
    EXPECT_EQ(w.st.dwStreamCodec, 7u);
    EXPECT_TRUE(log.Has("??#"));
    EXPECT_TRUE(log.Has(" ParserRTPExHeadOverRTSP: It confused to get the RTP header. \n"));
    EXPECT_EQ(WalkOver(Buf{}).nResult, 1);
}

// A run with every tag, cut at every length: the walk never reads past the cut (the address
// checker sees each copy at its exact size) and fixed-size bodies cut short are not decoded.
TEST(ExtensionRecords, RunsCutAtEveryLengthStayInside) {
    Buf run = Cat({
        Rec(kExtTagPicture, {5, 0x02, 0xC0, 0x01, 0xE0, 30, 0, 7, 8, 9, 10}),
        Rec(kExtTagEvents, Text("MOTION:01;ALARM:10")),
        Rec(kExtTagH264Time, H264TimeBody(1, 1, kDeviceTimeEpoch + 9, 5000)),
        Rec(kExtTagDateTime, TimeBody(kDeviceTimeEpoch + 2, 0)),
        Rec(kExtTag0F05, Buf(70, 'q')),
        Rec(kExtTagFrameType, {2, 2}),
        Rec(kExtTagLengths, Lengths(0, 77)),
    });
    Walk whole = WalkOver(run);
    ASSERT_EQ(whole.nResult, 1);
    ASSERT_EQ(whole.st.dwPayloadLen, 77);
    for (size_t n = 0; n <= run.size(); ++n) {
        Buf cut(run.begin(), run.begin() + n);
        Walk w = WalkOver(cut);
        EXPECT_EQ(w.nResult, 1) << n;
        EXPECT_EQ(w.st.dwPayloadLen, n == run.size() ? 77 : 0) << n;
    }
    // Record lengths that lie: 0, 1, 3 and 0xFFFF.
    for (int nLength : {0, 1, 3, 0xFFFF}) {
        for (WORD wTag : {kExtTagPicture, kExtTagDateTime, kExtTagH264Time, kExtTagLengths, kExtTagEvents}) {
            Walk w = WalkOver(Rec(wTag, Buf(4, 0x11), nLength));
            EXPECT_EQ(w.nResult, 1);
        }
    }
}

}  // namespace
