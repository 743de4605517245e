// The device login: the login reply parse, the product table and the login's exchange.
#include "device/device_login.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "device/product_family.h"
#include "device/product_table.h"
#include "tests/device/fake_device.h"

namespace {

using qdxtest::DeviceHolder;
using qdxtest::FakeDevice;
using qdxtest::ReadRequest;
using qdxtest::Send;

std::unique_ptr<MediaDataHolder> Parsed(const std::string& reply, BYTE bTag, int* pnResult, BYTE bFormat = 0) {
    auto h = std::make_unique<MediaDataHolder>();
    h->Alloc();
    h->m_pMediaDataRec->bServerTag = bTag;
    h->m_pMediaDataRec->bStreamFormat = bFormat;
    h->m_pMediaDataRec->bUserLevel = 9;
    h->m_pMediaDataRec->dwLifeTime = 7;
    *pnResult = ParserReq1Data(reply.data(), static_cast<DWORD>(reply.size()), h.get());
    return h;
}

TEST(LoginReply, StatusLinesAreRequiredWithTheServerTagOnly) {
    const std::pair<std::string, int> withTag[] = {
        {"0\nOK\nSession-ID=ab;Product-ID=QXR", 1},
        {"0\nOK\n", 1},
        {"0\nOK \nProduct-ID=QXR\n", 0},  // the line must be exactly "OK"
        {"0\nKO\n", 0},
        {"0\n", 0},
        {"", 0},
        {"0\r\nOK\r\nProduct-ID=QXR\r\n", 0},  // CRLF lines keep their CR
        {"\n\n0;;OK\n", 1},                    // separators in a row make no lines
    };
    for (const auto& [reply, nResult] : withTag) {
        int n = 0;
        Parsed(reply, 1, &n);
        EXPECT_EQ(n, nResult) << reply;
    }
    int n = 0;
    auto h = Parsed("", 0, &n);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(h->m_pMediaDataRec->dwVideoSources, 0xFFFFFFFFu);
    EXPECT_EQ(h->m_pMediaDataRec->dwAudioSources, 0xFFFFFFFFu);
    EXPECT_STREQ(h->m_pMediaDataRec->szProductID, "");
}

TEST(LoginReply, ReadsEveryKey) {
    int n = 0;
    auto h = Parsed(
        "0\nOK\nSession-ID=ab;Product-ID=QXR\nProduct-ID-Minor=F04A\nProduct-Name=FJ-4 Four\n"
        "Firmware-Version=1046\nMAC-Address=00:1B:2c:33:44:55\nHost-Name=dvr\nUser-Level=POWER USER\n"
        "Video-System=pal\nLife-Time=10 MIN\nDevice-Title=Front door\nStream-Format=MPEG4\n"
        "Server-Language=EN\nProduct-ShortName=V_Indep\nVideo-NbrOfSources=8\nAudio-NbrOfSources=2\n"
        "Capability=ptz audio\n",
        1, &n);
    ASSERT_EQ(n, 1);
    const MediaDataRec& r = *h->m_pMediaDataRec;
    EXPECT_STREQ(r.szSessionID, "ab");
    EXPECT_STREQ(r.szProductID, "QXR");
    EXPECT_STREQ(r.szProductIDMinor, "F04A");
    EXPECT_STREQ(r.szProductName, "FJ-4 Four");  // blanks kept
    EXPECT_STREQ(r.szFirmwareVersion, "1046");
    const BYTE mac[6] = {0x00, 0x1B, 0x2C, 0x33, 0x44, 0x55};
    EXPECT_EQ(memcmp(r.baMacAddress, mac, 6), 0);
    EXPECT_EQ(r.bUserLevel, 1);
    EXPECT_EQ(r.bVideoSystem, 1);
    EXPECT_EQ(r.dwLifeTime, 600000u);
    EXPECT_STREQ(r.szDeviceTitle, "Front door");
    EXPECT_EQ(r.bStreamFormat, 0);
    EXPECT_STREQ(r.szServerLanguage, "EN");
    EXPECT_EQ(r.bVIndep, 1);
    EXPECT_EQ(r.dwVideoSources, 8u);
    EXPECT_EQ(r.dwAudioSources, 2u);
    EXPECT_STREQ(r.szCapability, "ptz");  // "%s": up to the first blank
}

TEST(LoginReply, ValueWordsAndTheirDefaults) {
    struct Case {
        std::string line;
        BYTE bUserLevel;
        DWORD dwLifeTime;
    } cases[] = {
        {"User-Level=POWER USER", 1, 7},
        {"User-Level=user", 2, 7},
        {"User-Level=ADMIN", 9, 7},
        {"User-Level=Supervisor", 0, 7},
        {"User-Level=guest", 3, 7},
        {"Life-Time=1 MIN", 9, 60000},
        {"Life-Time=10 MIN", 9, 600000},
        {"Life-Time=infinite", 9, 0},
        {"Life-Time=1 DAY", 9, 86400000},
        {"Life-Time=1 HOUR", 9, 3600000},
        {"Life-Time=5 MIN", 9, 300000},
        {"Life-Time=2 MIN", 9, 7},
        {"Life-Time=", 9, 7},
    };
    for (const Case& c : cases) {
        int n = 0;
        auto h = Parsed(c.line, 0, &n);
        EXPECT_EQ(h->m_pMediaDataRec->bUserLevel, c.bUserLevel) << c.line;
        EXPECT_EQ(h->m_pMediaDataRec->dwLifeTime, c.dwLifeTime) << c.line;
    }
}

TEST(LoginReply, StreamFormatAndVideoDefault) {
    struct Case {
        std::string reply;
        BYTE bBefore, bAfter;
    } cases[] = {
        {"Stream-Format=H264\nVideo-Default=JPEG", 255, 2},
        {"Video-Default=JPEG", 255, 1},
        {"Video-Default=H.264", 255, 2},
        {"Video-Default=other", 255, 0},
        {"Video-Default=JPEG\nStream-Format=MJPG", 255, 1},
        {"Video-Default=JPEG", 0, 0},  // only a format not yet set takes the default
        {"Stream-Format=VP8", 0, 0},
    };
    for (const Case& c : cases) {
        int n = 0;
        auto h = Parsed(c.reply, 0, &n, c.bBefore);
        EXPECT_EQ(h->m_pMediaDataRec->bStreamFormat, c.bAfter) << c.reply;
    }
}

TEST(LoginReply, ValuesAreCutToTheirFields) {
    int n = 0;
    auto h = Parsed("Session-ID=" + std::string(200, 's') + "\nProduct-Name=" + std::string(40, 'n') +
                        "\nCapability=" + std::string(30, 'c') + "\nDevice-Title=" + std::string(300, 't'),
                    0, &n);
    const MediaDataRec& r = *h->m_pMediaDataRec;
    EXPECT_EQ(std::string(r.szSessionID), std::string(63, 's'));
    EXPECT_EQ(std::string(r.szProductName), std::string(31, 'n'));
    EXPECT_EQ(std::string(r.szCapability), std::string(25, 'c'));
    EXPECT_EQ(std::string(r.szDeviceTitle), std::string(31, 't'));
}

TEST(LoginReply, ACrlfReplyKeepsItsCrsButNotInTheSessionId) {
    int n = 0;
    auto h = Parsed("Session-ID=ab12\r\nProduct-ID=HK-0401\r\nVideo-NbrOfSources=4\r\n", 0, &n);
    const MediaDataRec& r = *h->m_pMediaDataRec;
    EXPECT_STREQ(r.szSessionID, "ab12");
    EXPECT_STREQ(r.szProductID, "HK-0401\r");
    EXPECT_EQ(ProductCodeFromIds(r.szProductID, r.szProductIDMinor), kProductCodeUnknown);
    EXPECT_EQ(r.dwVideoSources, 4u);
}

TEST(LoginReply, KeysNeedTheirValues) {
    int n = 0;
    auto h = Parsed("Product-Name=\nVideo-NbrOfSources=many\nX-Session-ID=zz\nCapability= \n", 0, &n);
    const MediaDataRec& r = *h->m_pMediaDataRec;
    EXPECT_STREQ(r.szProductName, "");
    EXPECT_EQ(r.dwVideoSources, 0xFFFFFFFFu);
    EXPECT_STREQ(r.szSessionID, "zz");  // the session key is found anywhere in its line
    EXPECT_STREQ(r.szCapability, "");
}

TEST(ProductTable, EveryRowGivesItsCodeAndTheFamilyWordsTheirDefaults) {
    for (const QDX_PRODUCT_ROW& row : kProductIdTable) {
        const WORD w = ProductCodeFromIds(row.szId, row.szMinor != nullptr ? row.szMinor : "anything");
        // A few codes have two rows; the first row of a code is the one a lookup finds first.
        EXPECT_EQ(w, row.wCode) << row.szId << " " << (row.szMinor ? row.szMinor : "");
    }
    EXPECT_EQ(ProductCodeFromIds("NOPE", ""), 17);
    EXPECT_EQ(ProductCodeFromIds(kProductFamilyWordRecorder, "ZZZZ"), 17);
    EXPECT_EQ(ProductCodeFromIds(kProductFamilyWordHybrid, "ZZZZ"), 22);
    EXPECT_EQ(ProductCodeFromIds("hk-0401", ""), 17);   // letter case counts
    EXPECT_EQ(ProductCodeFromIds("HK-0401 ", ""), 17);  // whole texts
    char szUnended[32];
    memset(szUnended, 'Q', sizeof szUnended);
    EXPECT_EQ(ProductCodeFromIds(szUnended, szUnended), 17);
}

TEST(ProductTable, CodesAndFamiliesOfTheModels) {
    EXPECT_EQ(ProductCodeToFamily(ProductCodeFromIds("QX-0401", nullptr)), 1);
    EXPECT_EQ(ProductCodeToFamily(ProductCodeFromIds("HK-0804", nullptr)), 2);
    EXPECT_EQ(ProductCodeToFamily(ProductCodeFromIds("BN-0101", nullptr)), 3);
    EXPECT_EQ(ProductCodeToFamily(ProductCodeFromIds(kProductFamilyWordRecorder, "T08C")), 4);
    EXPECT_EQ(ProductCodeToFamily(ProductCodeFromIds(kProductFamilyWordRecorder, "R16A")), 0);
    const std::pair<int, int> families[] = {{0, 0}, {1, 1}, {3, 3}, {16, 2}, {17, 0}, {39, 4}, {53, 4}, {54, 0}};
    for (auto [code, family] : families) EXPECT_EQ(ProductCodeToFamily(static_cast<WORD>(code)), family) << code;
}

struct LoginRun {
    int nResult;
    std::string request;
    std::unique_ptr<MediaDataHolder> holder;
};

LoginRun Login(const std::string& reply, const char* szUser = "admin", const char* szPassword = "s3cretPw",
               BYTE bFormat = 0, BYTE bStreamMode = 0) {
    FakeDevice device;
    device.AddConnection({ReadRequest(), Send(reply)});
    device.Start();
    auto holder = DeviceHolder(device.Port(), szUser, szPassword);
    holder->m_pMediaDataRec->bStreamFormat = bFormat;
    holder->m_pMediaDataRec->bStreamMode = bStreamMode;
    qdxtest::TestReader reader(qdxtest::TestReader::kGet);
    const int n = DeviceLogin(reader, holder.get());
    device.Stop();
    return {n, device.Received(0), std::move(holder)};
}

std::string Reply(const std::string& body, bool bTag = true) {
    return "HTTP/1.1 200 OK\r\n" + std::string(bTag ? "NServer: Korvan\r\n" : "") +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST(DeviceLogin, LogsInAndDerivesTheProductCodeAndSources) {
    LoginRun run =
        Login(Reply("0\nOK\nProduct-ID=QXR\nProduct-ID-Minor=F04A\nSession-ID=77\n"), "admin", "s3cretPw", 0, 1);
    ASSERT_EQ(run.nResult, 1);
    EXPECT_EQ(run.request.substr(0, 50), "GET /Login.cgi?Username=admin&Password=s3cretPw HT");
    EXPECT_NE(run.request.find("Authorization: Basic YWRtaW46czNjcmV0UHc=\r\n\r\n"), std::string::npos);
    const MediaDataRec& r = *run.holder->m_pMediaDataRec;
    EXPECT_EQ(r.wProductCode, 31);
    EXPECT_EQ(r.dwVideoSources, 4u);
    EXPECT_EQ(r.dwAudioSources, 0u);
    EXPECT_EQ(r.bStreamMode, 0);  // no audio sources: video only
    EXPECT_STREQ(r.szUserName, "admin");
    EXPECT_EQ(r.bServerTag, 1);
}

TEST(DeviceLogin, AnUnknownModelIsCodeSeventeenWithSixteenVideoAndFourAudioSources) {
    LoginRun run = Login(Reply("Product-ID=NEW-MODEL\n", false));
    ASSERT_EQ(run.nResult, 1);
    EXPECT_EQ(run.holder->m_pMediaDataRec->wProductCode, 17);
    EXPECT_EQ(run.holder->m_pMediaDataRec->dwVideoSources, 16u);
    EXPECT_EQ(run.holder->m_pMediaDataRec->dwAudioSources, 4u);
}

TEST(DeviceLogin, AnEmptyPasswordIsLeftOutAndBothCredentialsAreCleared) {
    LoginRun run = Login(Reply("0\nOK\n"), "admin", "");
    ASSERT_EQ(run.nResult, 1);
    EXPECT_EQ(run.request.substr(0, 40), "GET /Login.cgi?Username=admin HTTP/1.1\r\n");
    EXPECT_NE(run.request.find("Authorization: Basic Og==\r\n\r\n"), std::string::npos);
    EXPECT_STREQ(run.holder->m_pMediaDataRec->szUserName, "");
    LoginRun none = Login(Reply("0\nOK\n"), "", "");
    EXPECT_EQ(none.request.substr(0, 29), "GET /Login.cgi HTTP/1.1\r\nAcce");
}

TEST(DeviceLogin, FailuresKeepTheCredentials) {
    LoginRun refused = Login("HTTP/1.1 401 Unauthorized\r\n\r\n", "admin", "");
    EXPECT_EQ(refused.nResult, -2);
    EXPECT_STREQ(refused.holder->m_pMediaDataRec->szUserName, "admin");
    LoginRun busy = Login("HTTP/1.1 209 Busy\r\n\r\n");
    EXPECT_EQ(busy.nResult, -9);
    LoginRun noStatus = Login(Reply("Product-ID=QXR\n"));
    EXPECT_EQ(noStatus.nResult, 0);
}

TEST(DeviceLogin, TheStreamFormatOfTheH264ModelsWhenNotYetSet) {
    LoginRun run = Login(Reply("0\nOK\nProduct-ID=QXR\nProduct-ID-Minor=R04E\n"), "admin", "s3cretPw", 255);
    ASSERT_EQ(run.nResult, 1);
    EXPECT_EQ(run.holder->m_pMediaDataRec->wProductCode, 34);
    EXPECT_EQ(run.holder->m_pMediaDataRec->bStreamFormat, 2);
}

TEST(DeviceLogin, CredentialsThatWouldSplitTheRequestAreRefusedBeforeSending) {
    FakeDevice device;
    device.Start();
    for (const char* szUser : {"ad\rmin", "ad\nmin", "ad\x1bmin"}) {
        auto holder = DeviceHolder(device.Port(), szUser, "pw");
        qdxtest::TestReader reader(qdxtest::TestReader::kGet);
        EXPECT_EQ(DeviceLogin(reader, holder.get()), 0);
    }
    device.Stop();
    EXPECT_EQ(device.Accepted(), 0u);
}

TEST(LoginKeys, TheSessionReadersKeys) {
    SessionDataHolder h;
    h.Alloc();
    h.m_pMediaDataRec->bStreamFormat = 1;
    ParserLoginKeysSession(
        "life-time=60;DEVICE-ID0=3;MPEG4-WIDTH=352;MPEG4-HEIGHT=240;JPEG-WIDTH=704;"
        "JPEG-HEIGHT=480;JPEG-Q=50;EXTRAOPERATION-MODE=1;USER-LEVEL=20;FIELD-MODE=0",
        &h);
    SessionLoginRec s;
    memcpy(&s, h.m_pDownloadRequest.get(), sizeof s);
    EXPECT_EQ(s.dwLoginLifeTime, 60u);
    EXPECT_EQ(s.bDeviceId, 3);
    EXPECT_EQ(s.bJpegQuant, 31 - 50 * 31 / 100);
    EXPECT_EQ(s.bExtraOperation, 0);
    const MediaDataRec& r = *h.m_pMediaDataRec;
    EXPECT_EQ(r.dwUserLevelCode, 20u);
    EXPECT_EQ(r.bFrameKind, 3);
    EXPECT_EQ(r.wFrameWidth, 704);  // JPEG stream: the JPEG size
    EXPECT_EQ(r.bVideoSystem, 0);   // 480 lines
    ParserLoginKeysSession("EXTRAOPERATION-MODE=0;VIDEO-FORMAT=whatever", &h);
    EXPECT_EQ(r.bStreamFormat, 0);
    EXPECT_EQ(r.wFrameWidth, 352);
    EXPECT_EQ(r.bVideoSystem, 0);  // left as it was with a VIDEO-FORMAT key
}

TEST(LoginKeys, TheCgiReadersKeysAreBounded) {
    CgiDataHolder h;
    h.Alloc();
    snprintf(h.m_pMediaDataRec->szProductID, 32, "%s", kNewHeaderProductIds[0]);
    snprintf(h.m_pMediaDataRec->szFirmwareVersion, 32, "1040");
    const std::string keys =
        "LIFETIME=5;MASTERNUM=200;MID=1;MTYPE=1;MID=2;MTYPE=4;SLAVENUM=1;SID=9;STYPE=1;"
        "SPROTOCOL=1;BOOT-VERSION=" +
        std::string(40, 'b') + ";VIDEOMODE=1;USERLEVEL=10;RETR=3";
    ParserLoginKeysCgi(keys.c_str(), &h);
    CgiLoginRec c;
    memcpy(&c, h.m_pCgiLogin.get(), sizeof c);
    EXPECT_EQ(c.dwLoginLifeTime, 5u);
    EXPECT_EQ(c.bMasterCount, kCgiLinkDevices);  // 200 masters claimed, the list holds six
    EXPECT_EQ(c.aMasters[0].bType, 11);
    EXPECT_EQ(c.aMasters[1].bId, 2);
    EXPECT_EQ(c.aMasters[1].dwBaudRate, 2400u);
    EXPECT_EQ(c.aSlaves[0].bType, 18);
    EXPECT_EQ(std::string(c.szBootVersion), std::string(19, 'B'));
    EXPECT_EQ(c.dwRetr, 3u);
    EXPECT_EQ(h.m_pMediaDataRec->bVideoSystem, 1);
    EXPECT_EQ(h.m_pMediaDataRec->dwUserLevelCode, 20u);
    // The Hask reader's holder is a session holder: the same facts fit its smaller record.
    SessionDataHolder s;
    s.Alloc();
    ParserLoginKeysCgi("LINKDEVICE=7;MULTICH=1", &s);
    memcpy(&c, s.m_pDownloadRequest.get(), sizeof c);
    EXPECT_EQ(c.bMasterCount, 1);
    EXPECT_EQ(c.aMasters[0].bType, 7);
    EXPECT_EQ(c.bMultiChannel, 1);
}

}  // namespace
