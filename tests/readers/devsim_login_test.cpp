// The device client against the device simulator on loopback, for each device kind: the
// temporary reader's login, the reader the product facts choose, the channel titles, and the
// chosen reader's login that opens the download stream. The simulator checks every request the
// module sends against the forms it was built to (its log says "exact" or "differs").
#include <gtest/gtest.h>

#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "device/channel_titles.h"
#include "device/product_family.h"
#include "device/product_table.h"
#include "device/reader_choice.h"
#include "platform/test_hooks.h"
#include "readers/http_readers.h"
#include "readers/tarn_readers.h"
#include "tests/common/devsim_process.h"
#include "tests/device/fake_device.h"

namespace {

// Each test starts its own simulators on loopback, while two recordings and a password file are
// made once and shared through the static members. A test takes a client from LoginReader, logs
// in, and then checks either the result and the record it filled or the simulator's log. Nothing
// may run before SetUpTestSuite has set s_bReady, because Start passes the paths of those shared
// files to the simulator.
class DevSimLogin : public ::testing::Test {
protected:
    // A failure here is only stored, and SetUp reports it for each test. The && skips the second
    // recording when the first fails, so s_error keeps the message of the one that went wrong. The
    // process id in the directory name keeps test processes running side by side apart.
    static void SetUpTestSuite() {
        s_dir = std::filesystem::temp_directory_path() / ("qdx_devsim_login_" + std::to_string(getpid()));
        std::filesystem::create_directories(s_dir);
        std::string strError;
        s_mpeg4 = (s_dir / "m.qdx").string();
        s_h264 = (s_dir / "h.qdx").string();
        s_bReady =
            qdxtest::MakeRecording(s_mpeg4, {"--video", "mpeg4-1", "--frames", "8", "--size", "176x144"}, &strError) &&
            qdxtest::MakeRecording(s_h264, {"--video", "h264", "--frames", "8", "--size", "176x144"}, &strError);
        s_error = strError;
        s_password = (s_dir / "pw").string();
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before a simulator can be told to read it.
        std::ofstream(s_password) << qdxtest::kTestPassword << "\n";
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(s_dir); }
    // A fatal failure in SetUp makes gtest skip the test body, so no simulator is started on a
    // missing recording.
    void SetUp() override { ASSERT_TRUE(s_bReady) << s_error; }

    // A simulator of the kind, with the test credentials; extra arguments after them.
    bool Start(qdxtest::DevSimProcess* pSim, const std::string& strKind, std::vector<std::string> extra = {}) {
        // Only the gorm kind plays the H.264 recording; the other kinds get the MPEG-4 one.
        std::vector<std::string> args = {"--kind",          strKind,
                                         "--recording",     strKind == "gorm" ? s_h264 : s_mpeg4,
                                         "--user",          "admin",
                                         "--password-file", s_password,
                                         "--clock-start",   "2009-05-05 06:27:05"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::string strError;
        const bool ok = pSim->Start(args, &strError);
        // EXPECT, since ASSERT returns without a value and does not compile in a function
        // returning bool. Callers must act on the result themselves.
        EXPECT_TRUE(ok) << strError;
        return ok;
    }

    // The temporary login reader of a download, set up for the simulator.
    static std::unique_ptr<LiveReader> LoginReader(int nPort, const char* szPassword = qdxtest::kTestPassword) {
        auto p = std::make_unique<LiveReader>();
        EXPECT_EQ(p->Init(), 1);
        MediaDataRec& r = *p->m_pHolder->m_pMediaDataRec;
        snprintf(r.szHost, sizeof r.szHost, "127.0.0.1");
        r.dwPort = static_cast<DWORD>(nPort);
        r.dwChannel = 101;
        snprintf(r.szUserName, sizeof r.szUserName, "admin");
        // The password goes through "%s" so that a percent sign in it would not be taken as a
        // format. An empty string leaves the field empty, which the refusal test uses.
        snprintf(r.szPassword, sizeof r.szPassword, "%s", szPassword);
        return p;
    }

    // No line of the simulator's log shows a credential in the clear.
    static void ExpectNoCredentialIn(const qdxtest::DevSimProcess& sim) {
        // Both callers stop the simulator first, so no line can be added to the log after it was
        // searched.
        for (const std::string& line : sim.LogLines()) {
            EXPECT_EQ(line.find(qdxtest::kTestPassword), std::string::npos) << line;
            EXPECT_EQ(line.find(qdxtest::kTestBasic), std::string::npos) << line;
        }
    }

    static inline std::filesystem::path s_dir;
    static inline std::string s_mpeg4, s_h264, s_password, s_error;
    static inline bool s_bReady = false;
};

// Two logins are made per kind: the temporary reader's, which yields the product code and name,
// and the chosen reader's, which opens the stream. An ASSERT that fails for one kind ends the
// whole test, so the kinds after it are not tried.
TEST_F(DevSimLogin, EachKindLogsInChoosesItsReaderAndOpensTheDownloadStream) {
    for (const char* szKind : {"dw1", "hask", "fjel", "gorm", "dw"}) {
        SCOPED_TRACE(szKind);
        qdxtest::DevSimProcess sim;
        if (!Start(&sim, szKind)) continue;
        std::unique_ptr<LiveReader> tmp = LoginReader(sim.Port());
        ASSERT_EQ(tmp->Login(tmp->m_pHolder.get()), 1);
        const MediaDataRec& t = *tmp->m_pHolder->m_pMediaDataRec;
        // The code and name are copied out because t refers into the temporary reader's record,
        // and the Hask branch below resets that holder before they are used again.
        const WORD wProductCode = t.wProductCode;
        char szProductName[sizeof t.szProductName];
        memcpy(szProductName, t.szProductName, sizeof szProductName);
        const DownloadReaderKind kind = ChooseDownloadReader(wProductCode, szProductName);
        EXPECT_STREQ(DownloadReaderKindWord(kind), szKind);

        // What the download session does with the chosen reader before its login.
        std::unique_ptr<LiveReader> reader = CreateDownloadReader(kind);
        ASSERT_EQ(reader->Init(), 1);
        // static_cast makes no check at run time, so this holds only while the readers from
        // CreateDownloadReader keep a SessionDataHolder.
        auto* pHolder = static_cast<SessionDataHolder*>(reader->m_pHolder.get());
        // The Hask reader carries on from the temporary login instead of logging in anew: the log
        // must show a single login request for both Login calls. The copy has to come before the
        // Reset that drops its source.
        if (kind == DownloadReaderKind::HaskDWReader) {
            pHolder->CopyFrom(*tmp->m_pHolder);
            tmp->m_pHolder->Reset();
        }
        // The record is filled after the copy above, so these values replace whatever CopyFrom
        // brought over.
        MediaDataRec& r = *pHolder->m_pMediaDataRec;
        r.wProductCode = wProductCode;
        memcpy(r.szProductName, szProductName, sizeof r.szProductName);
        ASSERT_EQ(pHolder->AllocVideoDataRec(), 1);
        ASSERT_EQ(pHolder->AllocAudioDataRec(), 1);
        snprintf(r.szUserName, sizeof r.szUserName, "admin");
        snprintf(r.szPassword, sizeof r.szPassword, "%s", qdxtest::kTestPassword);
        snprintf(r.szHost, sizeof r.szHost, "127.0.0.1");
        r.dwPort = static_cast<DWORD>(sim.Port());
        r.dwChannel = 101;
        DownloadRequestRec& d = *pHolder->m_pDownloadRequest;
        // The third value is the day of the week, left 0, and the fourth is the day: this reads
        // 2009-05-05 06:27:00. With the end at 06:28:00 the range covers the simulator's clock
        // start of 06:27:05.
        d.stStartTime = {2009, 5, 0, 5, 6, 27, 0, 0};
        d.stEndTime = {2009, 5, 0, 5, 6, 28, 0, 0};
        d.bDownloadNum = 1;
        d.bDownloadChannel = 1;
        ASSERT_EQ(RequestChannelTitles(pHolder, 1), 1);
        // Only the Fjel kind reports four titles. Hask is left out of the comparison, as no title
        // request is expected from it in the list below.
        if (kind == DownloadReaderKind::FjelDWReader) {
            EXPECT_STREQ(r.szChannelTitle,
                         "CH1.Title=Camera1\nCH2.Title=Camera2\nCH3.Title=Camera3\nCH4.Title=Camera4\n");
        } else if (kind != DownloadReaderKind::HaskDWReader) {
            EXPECT_STREQ(r.szChannelTitle, "CH1.Title=Camera1\n");
        }
        ASSERT_EQ(reader->Login(pHolder), 1);
        ASSERT_NE(r.hVideoSocket, 0u);
        EXPECT_EQ(r.hCmdSocket, 0u);
        // The recording comes on the data connection (or came with the answer already).
        char ab[256];
        // The || reads the socket only when no stream bytes were staged during the login.
        EXPECT_TRUE(r.dwRecvResideLen > 0 || qdxtest::RecvSome(r.hVideoSocket, ab, sizeof ab, 10000) > 0);
        // pHolder, r and d reach into this reader's holder and must not be used from here on; the
        // checks below need only kind and sim.
        reader.reset();  // the Hask reader closes its session here

        const std::vector<std::string> requests =
            kind == DownloadReaderKind::HaskDWReader
                ? std::vector<std::string>{"login", "deviceinfo", "getvideo", "networkbk"}
                : std::vector<std::string>{"login", "title", "download"};
        // A count of exactly one catches a request sent twice as well as one never sent.
        for (const std::string& name : requests)
            EXPECT_EQ(sim.LogLinesWith({"\"request\":\"" + name + "\"", "\"form\":\"exact\""}).size(), 1u) << name;
        if (kind == DownloadReaderKind::HaskDWReader) {
            // The simulator may log the close some time after the reader has gone, so this line is
            // waited for rather than looked up once.
            EXPECT_TRUE(sim.WaitForLogLine({"\"request\":\"closeplay\"", "\"form\":\"exact\""}));
        }
        EXPECT_TRUE(sim.LogLinesWith({"\"form\":\"differs\""}).empty());
        sim.Stop();
        ExpectNoCredentialIn(sim);
    }
}

// The correct login comes last and on the same simulator, which shows that two refusals do not
// keep a later good login out.
TEST_F(DevSimLogin, WrongCredentialsAreRefusedWithMinusTwo) {
    qdxtest::DevSimProcess sim;
    ASSERT_TRUE(Start(&sim, "dw1"));
    for (const char* szPassword : {"wrong", ""}) {
        std::unique_ptr<LiveReader> tmp = LoginReader(sim.Port(), szPassword);
        EXPECT_EQ(tmp->Login(tmp->m_pHolder.get()), -2) << szPassword;
    }
    std::unique_ptr<LiveReader> right = LoginReader(sim.Port());
    EXPECT_EQ(right->Login(right->m_pHolder.get()), 1);
    sim.Stop();
    ExpectNoCredentialIn(sim);
}

TEST_F(DevSimLogin, StatusCodesMapAsTheExchangeSays) {
    for (int nStatus : {201, 202, 203, 209, 216, 217, 401, 404, 500}) {
        qdxtest::DevSimProcess sim;
        ASSERT_TRUE(Start(&sim, "dw1", {"--status", std::to_string(nStatus), "--reply-to", "login"}));
        std::unique_ptr<LiveReader> tmp = LoginReader(sim.Port());
        // Codes 201 to 216 become 200 minus the status: 203 gives -3 and 216 gives -16. 217 lies
        // just past the range and gives 0, like 404 and 500. 401 gives -2, the same result as 202.
        const int nExpected = nStatus == 401 ? -2 : nStatus >= 201 && nStatus <= 216 ? 200 - nStatus : 0;
        EXPECT_EQ(tmp->Login(tmp->m_pHolder.get()), nExpected) << nStatus;
        sim.Stop();
    }
}

TEST_F(DevSimLogin, EveryRowOfTheProductTableAndEachWordChoosesItsReader) {
    struct Facts {
        std::string id, minor, name;
        WORD wCode;
    };
    std::vector<Facts> facts;
    // A null szMinor becomes an empty string, since a std::string must not be built from a null
    // pointer. The rows all get the same name, so only the code can tell their readers apart.
    for (const QDX_PRODUCT_ROW& row : kProductIdTable)
        facts.push_back({row.szId, row.szMinor != nullptr ? row.szMinor : "", "Recorder", row.wCode});
    // These entries share id, minor and code 17, so the name alone decides. The word stands
    // between other text, which requires a substring search rather than a whole match.
    for (const char* szWord : {kProductWordFjel, kProductWordGorm, kProductWordExtension})
        facts.push_back({kProductFamilyWordRecorder, "R16A", std::string("DVR ") + szWord + "16", 17});
    for (const Facts& f : facts) {
        SCOPED_TRACE(f.id + " " + f.minor + " " + f.name);
        // The reader by the session's rule, written out here; the simulator, told the kind,
        // refuses facts that its own reading of the rule gives to another kind.
        auto has = [&](const char* szWord) { return f.name.find(szWord) != std::string::npos; };
        // The order of the tests matters: a Gorm word in the name wins over a family 2 code, while
        // family 2 wins over the extension word. DWReader1 is what remains when nothing matches.
        const DownloadReaderKind expected = f.wCode == kProductCodeFourCamera || has(kProductWordFjel)
                                                ? DownloadReaderKind::FjelDWReader
                                            : has(kProductWordGorm)             ? DownloadReaderKind::GormDWReader
                                            : ProductCodeToFamily(f.wCode) == 2 ? DownloadReaderKind::HaskDWReader
                                            : has(kProductWordExtension)        ? DownloadReaderKind::ExtensionDWReader
                                                                                : DownloadReaderKind::DWReader1;
        qdxtest::DevSimProcess sim;
        ASSERT_TRUE(Start(&sim, DownloadReaderKindWord(expected),
                          {"--product-id", f.id, "--product-minor", f.minor, "--product-name", f.name}));
        std::unique_ptr<LiveReader> tmp = LoginReader(sim.Port());
        ASSERT_EQ(tmp->Login(tmp->m_pHolder.get()), 1);
        const MediaDataRec& t = *tmp->m_pHolder->m_pMediaDataRec;
        EXPECT_EQ(t.wProductCode, f.wCode);
        EXPECT_EQ(ChooseDownloadReader(t.wProductCode, t.szProductName), expected);
        sim.Stop();
    }
}

}  // namespace

namespace {

// The simulator's reply knobs: pieces, a status text behind its head, stream bytes in the same
// send as the answer, silence and an early close.
TEST_F(DevSimLogin, TheReplyShapesOfADevice) {
    std::vector<std::string> bytes;
    for (int i = 1; i < 120; ++i) bytes.push_back(std::to_string(i));
    // --reply-split must stand last, because the numbers "1" to "119" are appended behind it as
    // its values.
    std::vector<std::string> loginSplit = {"--reply-to", "login", "--reply-pause-ms", "1", "--reply-split"};
    loginSplit.insert(loginSplit.end(), bytes.begin(), bytes.end());
    {
        qdxtest::DevSimProcess sim;
        ASSERT_TRUE(Start(&sim, "dw1", loginSplit));
        std::unique_ptr<LiveReader> tmp = LoginReader(sim.Port());
        EXPECT_EQ(tmp->Login(tmp->m_pHolder.get()), 1);  // the first 120 bytes one at a time
        EXPECT_EQ(tmp->m_pHolder->m_pMediaDataRec->wProductCode, 20);
    }
    {
        qdxtest::DevSimProcess sim;
        ASSERT_TRUE(Start(&sim, "dw1", {"--crlf-bodies", "--reply-to", "login"}));
        std::unique_ptr<LiveReader> tmp = LoginReader(sim.Port());
        // The status lines end in CR and fail the tagged reply's test, as on the devices.
        EXPECT_EQ(tmp->Login(tmp->m_pHolder.get()), 0);
    }
    // Each reply shape is paired with whether stream bytes must already be in the receive buffer
    // when Login returns.
    for (const auto& [shape, nStaged] : std::vector<std::pair<std::vector<std::string>, bool>>{
             {{"--reply-to", "download", "--reply-split", "head", "--reply-pause-ms", "40"}, false},
             {{"--stream-pause-ms", "0"}, true}}) {
        qdxtest::DevSimProcess sim;
        ASSERT_TRUE(Start(&sim, "dw1", shape));
        // No temporary login or title request is made here; the chosen reader logs in with the
        // credentials in its own record.
        auto reader = CreateDownloadReader(DownloadReaderKind::DWReader1);
        ASSERT_EQ(reader->Init(), 1);
        auto* pHolder = static_cast<SessionDataHolder*>(reader->m_pHolder.get());
        MediaDataRec& r = *pHolder->m_pMediaDataRec;
        snprintf(r.szHost, sizeof r.szHost, "127.0.0.1");
        r.dwPort = static_cast<DWORD>(sim.Port());
        snprintf(r.szUserName, sizeof r.szUserName, "admin");
        snprintf(r.szPassword, sizeof r.szPassword, "%s", qdxtest::kTestPassword);
        pHolder->m_pDownloadRequest->stStartTime = {2009, 5, 0, 5, 6, 27, 0, 0};
        pHolder->m_pDownloadRequest->stEndTime = {2009, 5, 0, 5, 6, 28, 0, 0};
        // The download start gives the holder its receive records before the reader's login.
        ASSERT_EQ(pHolder->AllocVideoDataRec(), 1);
        ASSERT_EQ(pHolder->AllocAudioDataRec(), 1);
        EXPECT_EQ(reader->Login(pHolder), 1);
        // Stream bytes that came with the answer are in the composer's receive buffer, none
        // left staged behind.
        const VideoDataRec& v = *pHolder->m_pVideoDataRec;
        // The sum is taken before the comparison, so a lone pending odd byte (0 + 1 > 0) also
        // counts as stream data.
        EXPECT_EQ(v.dwRecvPacketLen + v.bOddBytePending > 0, nStaged);
        EXPECT_EQ(r.dwRecvResideLen, 0u);
        EXPECT_EQ(r.bRecvResideFlag, 0);
    }
    {
        // Waits shrink to a hundredth, so 5 s would take 50 ms. The scale must be in place before
        // Login and ends with this block.
        platform::ScopedWaitScale scale(1, 100);
        qdxtest::DevSimProcess sim;
        ASSERT_TRUE(Start(&sim, "dw1", {"--reply-silent", "--reply-to", "login"}));
        std::unique_ptr<LiveReader> tmp = LoginReader(sim.Port());
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(tmp->Login(tmp->m_pHolder.get()), 0);
        // The bound fails the test if the silent reply is waited for far beyond the scaled time.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    }
    {
        qdxtest::DevSimProcess sim;
        ASSERT_TRUE(Start(&sim, "dw1", {"--reply-close-after", "60", "--reply-to", "login"}));
        std::unique_ptr<LiveReader> tmp = LoginReader(sim.Port());
        // A reply cut off after 60 bytes gives 0, as silence does, and not the -2 of refused
        // credentials.
        EXPECT_EQ(tmp->Login(tmp->m_pHolder.get()), 0);
    }
}

}  // namespace
