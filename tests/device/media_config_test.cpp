// The configuration objects: the Config.cgi reply parse, QDX_Request through an owner reader,
// the channel titles of a download, and the HTTP readers' configuration requests.
#include "device/media_config.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "device/channel_titles.h"
#include "device/product_table.h"
#include "tests/device/fake_device.h"

namespace {

using qdxtest::DeviceHolder;
using qdxtest::FakeDevice;
using qdxtest::ReadRequest;
using qdxtest::Send;
using qdxtest::TestReader;

// Serves both sides: the parser takes the category from it to choose the record type, and
// QDX_Request is expected to send the part that starts at /cgi-bin.
constexpr char kTitleUrl[] = "http://1.2.3.4:80/cgi-bin/user/Config.cgi?action=get&category=DVR.Camera.CH2.Title";

// The URL decides how the record behind p is filled, and the parser cannot check the pointer's
// type. A URL of another category must therefore not be passed here with a DvrConfigRec; the tests
// of other categories call the parser directly.
int Parse(const std::string& reply, DvrConfigRec* p, const char* szUrl = kTitleUrl) {
    QDXTarnMediaConfig config;
    return config.PasringConfigCgiToRec(szUrl, reinterpret_cast<const BYTE*>(reply.data()),
                                        static_cast<DWORD>(reply.size()), p);
}

// Channel numbers count from one and the arrays from zero, so CH2 fills entry 1 and device CH4
// fills entry 3. Words are turned into codes: pal is 1, ptz is 1 and KRT505 is 2. A key that is
// unknown, or a channel outside the array such as CH17, is logged and skipped; the rest is still
// read and the result stays 1.
TEST(ConfigParse, TheDvrCategory) {
    auto rec = std::make_unique<DvrConfigRec>();
    qdxtest::LogCapture log;
    EXPECT_EQ(
        Parse("0\nOK\nDVR.Camera.CH2.Title=Gate\nDVR.Camera.CH3.Title=Back Yard\nDVR.Camera.CH17.Title=X\n"
              "DVR.Camera.CH1.Title=" +
                  std::string(200, 't') +
                  "\nDVR.Misc.VideoSystem=pal\n"
                  "DVR.Misc.Interface.BaudRate=9600\nDVR.Device.CH4.DeviceType=ptz\nDVR.Device.CH4.Protocol=KRT505\n"
                  "DVR.Device.CH4.ID=12\nDVR.Display.QuadSeqDuration=5\nDVR.Unknown=1\n",
              rec.get()),
        1);
    EXPECT_STREQ(rec->aszCameraTitle[1], "Gate");
    EXPECT_STREQ(rec->aszCameraTitle[2], "Back");  // "%s": the first word
    // The 200 characters are cut to 127, which leaves room for the terminator.
    EXPECT_EQ(std::string(rec->aszCameraTitle[0]), std::string(127, 't'));
    EXPECT_EQ(rec->dwDisplayCovert, 1u);  // preset before the keys
    EXPECT_EQ(rec->bVideoSystem, 1);
    EXPECT_EQ(rec->dwBaudRate, 9600u);
    EXPECT_EQ(rec->aDevices[3].dwDeviceType, 1u);
    EXPECT_EQ(rec->aDevices[3].bProtocol, 2);
    EXPECT_EQ(rec->aDevices[3].dwID, 12u);
    EXPECT_EQ(rec->dwQuadSeqDuration, 5u);
    EXPECT_TRUE(log.Has("PasringConfigCgiToRec error. DVR.Camera.CH17.Title=X"));
    EXPECT_TRUE(log.Has("PasringConfigCgiToRec error. DVR.Unknown=1"));
}

// The first line is a number and the second must be OK in either case. A negative number is
// returned as it is, so -3 stays -3. 0 with OK gives 1. An empty reply, a 0 with nothing or
// another word after it, or a positive number gives 0.
TEST(ConfigParse, TheStatusLines) {
    const std::pair<std::string, int> cases[] = {
        {"-3\nERROR: Unknown action.\n", -3},
        {"0\nKO\nDVR.Camera.CH2.Title=Gate\n", 0},
        {"", 0},
        {"0\n", 0},
        {"1\nDVR.Camera.CH2.Title=Gate\n", 0},
        {"0\nok\n", 1},
    };
    for (const auto& [reply, nResult] : cases) {
        auto rec = std::make_unique<DvrConfigRec>();
        EXPECT_EQ(Parse(reply, rec.get()), nResult) << reply;
        if (nResult != 1) {
            // A reply that is not accepted must not change the record, even if valid keys follow
            // its status lines.
            EXPECT_STREQ(rec->aszCameraTitle[1], "") << reply;
        }
    }
}

TEST(ConfigParse, ACrlfReplyGivesCleanTitles) {
    auto rec = std::make_unique<DvrConfigRec>();
    // Lines may end in CRLF. A carriage return left on OK would fail the status check, and one
    // left on the title would fail the comparison below.
    EXPECT_EQ(Parse("0\r\nOK\r\nDVR.Camera.CH2.Title=Gate\r\n", rec.get()), 1);
    EXPECT_STREQ(rec->aszCameraTitle[1], "Gate");
}

// The capability URL has no category and is recognised by its action. A count the reply does not
// mention is set to 0xFFFFFFFF, so that it differs from a real zero: outputs is missing here,
// inputs is 4. In the video part 4CIF and basic each become code 3, while Framerate is kept as the
// number sent.
TEST(ConfigParse, TheOtherCategories) {
    CapabilityConfigRec cap{};
    QDXTarnMediaConfig config;
    const std::string reply = "0\nOK\nProduct.Type=DVR\nVideo.Input.Num=4\nAudio.Format=ulaw\n";
    EXPECT_EQ(config.PasringConfigCgiToRec("http://h/cgi-bin/Machine.cgi?action=get_capability",
                                           reinterpret_cast<const BYTE*>(reply.data()),
                                           static_cast<DWORD>(reply.size()), &cap),
              1);
    EXPECT_STREQ(cap.szProductType, "DVR");
    EXPECT_EQ(cap.dwVideoInputs, 4u);
    EXPECT_EQ(cap.dwVideoOutputs, 0xFFFFFFFFu);
    EXPECT_EQ(cap.dwAudioFormat, 1u);
    VideoConfigRec video{};
    const std::string v = "0\nOK\nVideo.I0.Mpeg4.Resolution=4CIF\nVideo.I0.H264.Quality=basic\nVideo.I0.Framerate=25\n";
    config.PasringConfigCgiToRec("http://h/cgi-bin/user/Config.cgi?action=get&category=Video",
                                 reinterpret_cast<const BYTE*>(v.data()), static_cast<DWORD>(v.size()), &video);
    EXPECT_EQ(video.dwMpeg4Resolution, 3u);
    EXPECT_EQ(video.dwH264Quality, 3u);
    EXPECT_EQ(video.dwFramerate, 25u);
}

// An owner reader whose slot 18 hands back a scripted result and reply.
class ScriptedOwner : public TestReader {
public:
    // The claimed length is separate from the reply's size, so a test can play an owner that
    // reports more bytes than it delivered.
    ScriptedOwner(int nResult, std::string reply, DWORD dwClaimedLen)
        : TestReader(kGet), m_nResult(nResult), m_reply(std::move(reply)), m_dwClaimed(dwClaimedLen) {}
    int RequestAndRespondCmd(MediaDataHolder*, const char* szRequest, DWORD, const BYTE*, DWORD, BYTE* pReply,
                             DWORD* pdwReplyLen, WORD, WORD, DWORD) override {
        m_request = szRequest;
        // Copies no more than the caller's capacity, which is still in pdwReplyLen at this point;
        // the claimed length replaces it afterwards.
        memcpy(pReply, m_reply.data(), std::min<size_t>(m_reply.size(), *pdwReplyLen));
        *pdwReplyLen = m_dwClaimed;
        return m_nResult;
    }
    int m_nResult;
    std::string m_reply, m_request;
    DWORD m_dwClaimed;
};

TEST(QdxRequest, GoesThroughTheOwnersExchangeAndJudgesTheLength) {
    // Only a positive exchange result with a length from 1 to the buffer's size counts as success.
    // An exchange that fails with -3 is reported as -1, and so is a claim of 1100 bytes for a
    // buffer of 1024. Zero stays zero, and so does a success without a reply. The length is 0 in
    // all these failures.
    struct Case {
        int nExchange;
        std::string reply;
        DWORD dwClaimed;
        int nResult;
        DWORD dwLen;
    } cases[] = {
        {1, "0\nOK\n", 5, 1, 5}, {1, std::string(1024, 'r'), 1100, -1, 0},  // an owner that claims more than the buffer
        {1, "", 0, 0, 0},        {-3, "-3\nERROR: Unknown action.\n", 26, -1, 0}, {0, "", 0, 0, 0},
    };
    for (const Case& c : cases) {
        ScriptedOwner owner(c.nExchange, c.reply, c.dwClaimed);
        auto holder = DeviceHolder(1);
        // The holder keeps a plain pointer to a local object. owner is declared before holder, so
        // it is destroyed after it and the pointer stays valid.
        holder->m_pOwner = &owner;
        std::vector<BYTE> reply(1024 + 16, 0xEE);
        DWORD dwLen = 1024;
        QDXTarnMediaConfig config;
        EXPECT_EQ(config.QDX_Request(holder.get(), 1, kTitleUrl, reply.data(), &dwLen), c.nResult) << c.reply;
        EXPECT_EQ(dwLen, c.dwLen);
        // Scheme, host and port are gone from the request: the owner reaches the device through
        // the holder, not through the URL.
        EXPECT_EQ(owner.m_request, "/cgi-bin/user/Config.cgi?action=get&category=DVR.Camera.CH2.Title");
        EXPECT_EQ(reply[1024], 0xEE);
    }
    QDXTarnMediaConfig config;
    auto orphan = DeviceHolder(1);
    DWORD dwLen = 16;
    BYTE reply[16];
    EXPECT_EQ(config.QDX_Request(orphan.get(), 1, kTitleUrl, reply, &dwLen), 0);  // no owner reader
    EXPECT_EQ(config.QDX_Request(orphan.get(), 1, "ftp://x", reply, &dwLen), 0);
}

// A login URL needs no owner reader; the connection goes to the holder's device although the URL
// names another host. The fields split by semicolons come back one to a line below the two status
// lines, with the missing ones added: an empty minor id, 16 video and 4 audio sources. The parser
// above can then read old and new devices alike.
TEST(QdxRequest, ALoginUrlLogsInAndGivesTheReplyInTheLaterForm) {
    FakeDevice device;
    const std::string body = "Product-ID=QXR;Session-ID=9";  // an older reply, on one line
    device.AddConnection(
        {ReadRequest(), Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body)});
    device.Start();
    auto holder = DeviceHolder(device.Port());
    BYTE reply[1024] = {};
    DWORD dwLen = sizeof reply;
    QDXTarnMediaConfig config;
    EXPECT_EQ(config.QDX_Request(holder.get(), 1, "http://h/Login.cgi", reply, &dwLen), 1);
    device.Stop();
    EXPECT_EQ(std::string(reinterpret_cast<char*>(reply), dwLen),
              "0\nOK\nProduct-ID=QXR\nSession-ID=9\nProduct-ID-Minor=\nVideo-NbrOfSources=16\nAudio-NbrOfSources=4\n");
    // The product id is also turned into the numeric code that later calls use to choose their
    // requests.
    EXPECT_EQ(holder->m_pMediaDataRec->wProductCode, 17);
    EXPECT_EQ(device.Received(0).substr(0, 48), "GET /Login.cgi?Username=admin&Password=s3cretPw ");
}

// The download's channel titles, through a Tarn exchange owner.
struct TitleRun {
    // nConnections tells a title that was made up locally from one that was asked for, which the
    // result and the text alone do not show.
    int nResult;
    std::string title;
    std::string request;
    size_t nConnections;
};

// Runs one title request with the product code and channel given, against a device that answers
// with the raw reply passed in. The owner does a real Tarn exchange, so the status mapping and the
// length checks of both layers take part.
TitleRun Titles(WORD wProductCode, BYTE bChannel, const std::string& reply) {
    FakeDevice device;
    device.AddConnection({ReadRequest(), Send(reply)});
    device.Start();
    auto holder = DeviceHolder<SessionDataHolder>(device.Port());
    TestReader owner(TestReader::kTarn);
    holder->m_pOwner = &owner;
    holder->m_pMediaDataRec->wProductCode = wProductCode;
    // Left in place when the call writes no title, so a test can tell untouched from emptied.
    snprintf(holder->m_pMediaDataRec->szChannelTitle, 512, "stale");
    const int n = RequestChannelTitles(holder.get(), bChannel);
    // Gives a connection the test does not expect the time to be counted before the device stops.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    device.Stop();
    return {n, holder->m_pMediaDataRec->szChannelTitle, device.Received(0), device.Accepted()};
}

// Computes Content-Length from the body, so a case that uses it fails for its content and not for
// a wrong length.
std::string Ok(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The stored line loses its DVR.Camera. prefix and keeps its line end. The query travels in the
// request's body, so the check looks for it straight after the blank line that ends the head.
TEST(ChannelTitles, OneCamera) {
    const TitleRun run = Titles(17, 2, Ok("0\nOK\nDVR.Camera.CH2.Title=Gate\n"));
    EXPECT_EQ(run.nResult, 1);
    EXPECT_EQ(run.title, "CH2.Title=Gate\n");
    EXPECT_NE(run.request.find("\r\n\r\naction=get&category=DVR.Camera.CH2.Title"), std::string::npos);
}

// This product code makes the call ask for all four cameras at once, whatever channel is passed;
// here it is 3. The wildcard also brings back other keys, and the Enable line must not reach the
// title field.
TEST(ChannelTitles, FourCamerasForProductCodeThirtyOne) {
    const TitleRun run = Titles(kProductCodeFourCamera, 3,
                                Ok("0\nOK\nDVR.Camera.CH1.Title=A\nDVR.Camera.CH2.Title=B\nDVR.Camera.CH3.Title=C\n"
                                   "DVR.Camera.CH4.Title=D\nDVR.Camera.CH1.Enable=1\n"));
    EXPECT_EQ(run.nResult, 1);
    EXPECT_EQ(run.title, "CH1.Title=A\nCH2.Title=B\nCH3.Title=C\nCH4.Title=D\n");
    EXPECT_NE(run.request.find("\r\n\r\naction=get&category=DVR.Camera.CH1.*,DVR.Camera.CH2.*,DVR.Camera.CH3.*,"
                               "DVR.Camera.CH4.*"),
              std::string::npos);
}

// Each stored line takes 10 + 127 + 1 = 138 characters, so four need 552, more than the 512-byte
// field holds. The text is cut at 511 plus the terminator, and the call still succeeds.
TEST(ChannelTitles, FourLongTitlesFillTheFieldAndNoMore) {
    const std::string t(127, 'T');
    std::string body = "0\nOK\n";
    for (int n = 1; n <= 4; ++n) body += "DVR.Camera.CH" + std::to_string(n) + ".Title=" + t + "\n";
    // The reply itself is 601 bytes and must fit the 1024 allowed for it, or the request would
    // fail before the title field is ever filled.
    ASSERT_LE(body.size(), 1024u);
    const TitleRun run = Titles(kProductCodeFourCamera, 1, Ok(body));
    EXPECT_EQ(run.nResult, 1);
    ASSERT_EQ(run.title.size(), 511u);
    // rfind with position 0 tests whether the text starts with the given part, without searching
    // further.
    EXPECT_EQ(run.title.rfind("CH1.Title=" + t + "\nCH2.Title=", 0), 0u);
}

// Both return 1 without connecting, but they differ in the field: the storage device gets a fixed
// title for the channel, while product code 8 leaves the old text as it was.
TEST(ChannelTitles, StorageAndHaskDevicesMakeNoRequest) {
    const TitleRun nas = Titles(kProductCodeNas, 2, "");
    EXPECT_EQ(nas.nResult, 1);
    EXPECT_EQ(nas.title, "CH2.Title=NAS\n");
    EXPECT_EQ(nas.nConnections, 0u);
    const TitleRun hask = Titles(8, 2, "");
    EXPECT_EQ(hask.nResult, 1);
    EXPECT_EQ(hask.title, "stale");
    EXPECT_EQ(hask.nConnections, 0u);
}

// A refused status and a negative first line both end as -1. An empty reply and one of 1100 bytes,
// too long for the buffer, end as 0. Channel 40 is no failure: the request succeeds, no line
// matches it, and an empty title is stored for that channel.
TEST(ChannelTitles, AFailedRequestEndsWithItsResult) {
    EXPECT_EQ(Titles(17, 2, "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n").nResult, -1);
    EXPECT_EQ(Titles(17, 2, "HTTP/1.1 200 OK\r\n\r\n").nResult, 0);
    EXPECT_EQ(Titles(17, 2, Ok("-4\nERROR: no camera\n")).nResult, -1);
    EXPECT_EQ(Titles(17, 2, Ok(std::string(1100, 'x'))).nResult, 0);
    const TitleRun outside = Titles(17, 40, Ok("0\nOK\n"));
    EXPECT_EQ(outside.nResult, 1);
    EXPECT_EQ(outside.title, "CH40.Title=\n");
}

// The HTTP readers' configuration requests check the caller's buffer before they use it.
TEST(HttpConfig, ShortBuffersAreRefusedBeforeAnythingIsSent) {
    FakeDevice device;
    device.Start();
    auto holder = DeviceHolder(device.Port());
    holder->m_pMediaDataRec->wProductCode = 2;
    BYTE data[64] = {};
    HttpCgiMediaConfig cgi;
    // The array itself is large enough; only the length passed in is short, and the check has to
    // go by that. 2, 47 and 6 are each one less than the section needs. The last call passes a
    // sufficient 8 and is refused for its section number alone.
    DWORD dwLen = 2;
    EXPECT_EQ(cgi.SetSystemConfig(holder.get(), 10, data, &dwLen), 0);  // CON/BRI/HUE need three bytes
    dwLen = 47;
    EXPECT_EQ(cgi.SetSystemConfig(holder.get(), 41, data, &dwLen), 0);  // the search record is 48
    HttpSessionMediaConfig session;
    dwLen = 6;
    EXPECT_EQ(session.SetSystemConfig(holder.get(), 4, data, &dwLen), 0);  // byte 6 decides Refresh
    dwLen = 8;
    EXPECT_EQ(session.GetSystemConfig(holder.get(), 25, data, &dwLen), 0);  // no such section
    device.Stop();
    EXPECT_EQ(device.Accepted(), 0u);
}

// Each request opens its own connection, so the three scripts answer the three calls in order. The
// session id is sent as Cookie by the first class and as SessionID by the second.
TEST(HttpConfig, RequestsAndReplies) {
    FakeDevice device;
    device.AddConnection({ReadRequest(), Send(Ok("CON=10;BRI=200;HUE=128"))});
    device.AddConnection({ReadRequest(), Send(Ok("0\nOK\n"))});
    device.AddConnection({ReadRequest(), Send(Ok("settings"))});
    device.Start();
    auto holder = DeviceHolder(device.Port());
    holder->m_pMediaDataRec->wProductCode = 2;
    snprintf(holder->m_pMediaDataRec->szSessionID, 64, "S1");
    HttpCgiMediaConfig cgi;
    BYTE data[64] = {};
    DWORD dwLen = 3;
    EXPECT_EQ(cgi.GetSystemConfig(holder.get(), 10, data, &dwLen), 1);
    // Colour values are stored shifted by 128 and wrapped to a byte: 10 - 128 = -118 is stored as
    // 138, 200 gives 72 and 128 gives 0.
    EXPECT_EQ(data[0], 138);
    EXPECT_EQ(data[1], 72);
    EXPECT_EQ(data[2], 0);
    // Builds the 48-byte search record: the time as text with its terminator at the start, and
    // four DWORDs from byte 32 on. In the request the year is sent as 9 for 2009, month and time
    // lose their leading zeros, and the fourth DWORD, 7, appears as eventType.
    memcpy(data, "2009/02/10 08:05:03", 20);
    const DWORD search[4] = {0, 256, 3, 7};
    memcpy(data + 32, search, sizeof search);
    dwLen = 48;
    EXPECT_EQ(cgi.SetSystemConfig(holder.get(), 41, data, &dwLen), 1);
    HttpSessionMediaConfig session;
    BYTE out[8] = {};
    dwLen = 4;  // "settings" does not fit: the bytes stay, and the length 0 says nothing came
    EXPECT_EQ(session.GetSystemConfig(holder.get(), 2, out, &dwLen), 1);
    EXPECT_EQ(dwLen, 0u);
    EXPECT_EQ(out[0], 0);
    device.Stop();
    EXPECT_EQ(device.Received(0).rfind("GET /GetColor.cgi?Cookie=S1 HTTP/", 0), 0u);
    EXPECT_EQ(
        device.Received(1).rfind("GET /SearchPlayBack.cgi?searchType=event&channelNum=3&eventType=7&year=9&month=2&"
                                 "day=10&hour=8&min=5&sec=3&hddNum=ALL&Cookie=S1 HTTP/",
                                 0),
        0u);
    // The capacity of 4 is sent along as Size, yet the device answers with 8 bytes, so the client
    // still has to compare the reply with the buffer itself.
    EXPECT_EQ(device.Received(2).rfind("GET /GetSysCfg.cgi?Option=IP&Size=4&SessionID=S1 HTTP", 0), 0u);
}

}  // namespace
