// The download session and its thread through the filter's QDXPB_DL_Add and QDXPB_DL_Stop,
// against the device simulator on loopback: the status texts exact and in order, the frames at
// the end of a stream that closes right after its range, small packets in small blocks, the
// switch to further media files, the disk at the host's limit, the paths Run refuses, the
// temporary path, the NAT prefix, and stops and Exit while 16 channels download at once. Every
// set written is checked by the independent checker (tests/record/qdx_check.py).
#include <gtest/gtest.h>

#include <unistd.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "download/tarn_load_playback.h"
#include "platform/files.h"
#include "platform/natt/natt.h"
#include "platform/test_hooks.h"
#include "tests/common/devsim_process.h"
#include "tests/filter/filter_fixture.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr char kPassword[] = "dl-Secret9";
constexpr char kFrom[] = "2024/01/01 12:00:01";
constexpr char kTo[] = "2024/01/01 12:00:03";

// The texts each download channel received, in order.
class TextLog {
public:
    // While set, the callback holds the download thread (as a host that blocks in it would).
    static inline std::atomic<bool> s_bHold{false};
    static inline std::atomic<int> s_nHeld{0};

    static void OnEvent(int32_t nChannel, int32_t nCode, const char* szText, uintptr_t uUser) {
        if (s_bHold) {
            ++s_nHeld;
            while (s_bHold) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        auto* self = reinterpret_cast<TextLog*>(uUser);
        std::lock_guard<std::mutex> lock(self->m_lock);
        if (nCode == QDXPB_CALL_DL_NOTIFY && szText != nullptr)
            self->m_texts[nChannel].emplace_back(szText);
        else
            self->m_other += 1;
        self->m_changed.notify_all();
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_texts.clear();
    }
    std::vector<std::string> Texts(int nChannel) {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_texts[nChannel];
    }
    // Waits until the channel received a text that begins with szStart.
    bool WaitFor(int nChannel, const char* szStart, int nMs = 60000) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::milliseconds(nMs), [&] {
            for (const std::string& s : m_texts[nChannel])
                if (s.rfind(szStart, 0) == 0) return true;
            return false;
        });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::map<int, std::vector<std::string>> m_texts;
    int m_other = 0;
};

// The sessions the filter makes here: the module's own, with a switch size the test chooses.
std::atomic<DWORD> g_dwSwitchBytes{CTarnLoadPlayback::kSwitchFileBytes};
std::mutex g_sessionsLock;
std::vector<std::weak_ptr<CTarnLoadPlayback>> g_sessions;
std::shared_ptr<IDownloadSession> MakeSession(CQDXPB_SF* pOwner) {
    auto p = std::make_shared<CTarnLoadPlayback>(pOwner);
    p->SetSwitchFileBytes(g_dwSwitchBytes);
    std::lock_guard<std::mutex> lock(g_sessionsLock);
    g_sessions.push_back(p);
    return p;
}

// The disk's free bytes as the download sees them.
std::atomic<bool> g_bDiskFull{false};
ULONGLONG FakeFreeSpace(const char*) {
    return g_bDiskFull ? 0 : 1ull << 40;
}

struct Checked {
    bool bOk = false;
    int nFiles = 0, nFrames = 0, nKeyFirst = 0;
    std::string strOutput;
};

class DownloadSession : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = fs::temp_directory_path() / ("qdx_download_session_" + std::to_string(getpid()));
        fs::remove_all(s_dir);
        fs::create_directories(s_dir);
        const std::vector<std::string> common = {"--frames", "100",    "--fps",   "25",      "--gop",
                                                 "25",       "--size", "176x144", "--start", "2024-01-01 12:00:00"};
        auto make = [&](const char* szName, std::vector<std::string> args) {
            args.insert(args.end(), common.begin(), common.end());
            const std::string path = (s_dir / szName).string();
            std::string strError;
            if (!qdxtest::MakeRecording(path, args, &strError)) s_error += strError;
            return path;
        };
        s_rec["mpeg4"] = make("mpeg4.qdx", {"--video", "mpeg4-1", "--audio", "adpcm"});
        s_rec["h264"] = make("h264.qdx", {"--video", "h264", "--audio", "pcm8"});
        s_rec["jpeg"] = make("jpeg.qdx", {"--video", "jpeg", "--audio", "mulaw"});
        s_password = (s_dir / "pw").string();
        std::ofstream(s_password) << kPassword << "\n";
    }
    static void TearDownTestSuite() { fs::remove_all(s_dir); }

    void SetUp() override {
        ASSERT_TRUE(s_error.empty()) << s_error;
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_dir = s_dir / info->name();
        fs::create_directories(m_dir);
        platform::SetFileRoot((m_dir / "root").c_str());
        g_dwSwitchBytes = CTarnLoadPlayback::kSwitchFileBytes;
        g_bDiskFull = false;
        SetDownloadSessionFactory(&MakeSession);
        ASSERT_NE(m_filter.pControl, nullptr);
        QDXPB_CALLBACK cb{};
        cb.AudioFlag = 1;
        cb.EventCallback = &TextLog::OnEvent;
        cb.UserValue = reinterpret_cast<uintptr_t>(&m_texts);
        ASSERT_EQ(m_filter.pControl->Initial(&cb), 1);
    }
    void TearDown() override {
        TextLog::s_bHold = false;  // a test that failed while it held a thread lets it go
        if (m_filter.pControl != nullptr) m_filter.pControl->Exit();
        m_filter.Reset();
        SetDownloadSessionFactory(nullptr);
        platform::SetFreeSpaceSource(nullptr);
        platform::SetFileRoot("");
        std::lock_guard<std::mutex> lock(g_sessionsLock);
        g_sessions.clear();
    }

    bool StartSim(qdxtest::DevSimProcess* pSim, const std::string& strKind, std::vector<std::string> extra = {}) {
        const std::string& rec = s_rec[strKind == "gorm" ? "h264" : strKind == "dw" ? "jpeg" : "mpeg4"];
        std::vector<std::string> args = {"--kind", strKind, "--recording",     rec,
                                         "--user", "admin", "--password-file", s_password};
        args.insert(args.end(), extra.begin(), extra.end());
        std::string strError;
        const bool ok = pSim->Start(args, &strError);
        EXPECT_TRUE(ok) << strError;
        return ok;
    }

    static tagQDXPB_DL Param(int nPort, const std::string& strOut, const char* szFrom = kFrom, const char* szTo = kTo) {
        tagQDXPB_DL p{};
        std::snprintf(p.szUserName, sizeof p.szUserName, "admin");
        std::snprintf(p.szPassword, sizeof p.szPassword, "%s", kPassword);
        std::snprintf(p.szHost, sizeof p.szHost, "127.0.0.1");
        p.wPort = static_cast<WORD>(nPort);
        p.bDeviceChannel = 1;
        p.bDownloadOption = 1;
        std::snprintf(p.szStartTime, sizeof p.szStartTime, "%s", szFrom);
        std::snprintf(p.szEndTime, sizeof p.szEndTime, "%s", szTo);
        std::snprintf(p.szFilePath, sizeof p.szFilePath, "%s", strOut.c_str());
        return p;
    }

    int32_t Add(DWORD dwChannel, tagQDXPB_DL* pParam) {
        return m_filter.pControl->QDXPB_DL_Add(&dwChannel, pParam, sizeof *pParam, 0);
    }

    // A whole download on channel 101: started, waited for to its end, stopped.
    std::vector<std::string> DownloadToTheEnd(int nPort, const std::string& strOut, const char* szTo = kTo) {
        tagQDXPB_DL p = Param(nPort, strOut, kFrom, szTo);
        EXPECT_EQ(Add(101, &p), 1);
        EXPECT_TRUE(m_texts.WaitFor(101, "Status=download_end"));
        EXPECT_EQ(m_filter.pControl->QDXPB_DL_Stop(101), 1);
        return m_texts.Texts(101);
    }

    // The independent checker over the set (strict: the writer's own invariants too).
    static Checked Check(const std::string& strPath) {
        Checked c;
        static std::atomic<int> s_nJson{0};
        const std::string strJson = (s_dir / ("check" + std::to_string(++s_nJson) + ".json")).string();
        const qdxtest::ToolRun run = qdxtest::RunTool(
            QDX_PYTHON, {QDX_SOURCE_DIR "/tests/record/qdx_check.py", strPath, "--strict", "--json", strJson});
        c.strOutput = run.strOut + run.strErr;
        std::smatch m;
        if (run.nExit != 0 ||
            !std::regex_search(run.strOut, m, std::regex(R"(ok: (\d+) media file\(s\), (\d+) frames)")))
            return c;
        c.bOk = true;
        c.nFiles = std::stoi(m[1]);
        c.nFrames = std::stoi(m[2]);
        std::ifstream in(strJson);
        const std::string json((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (size_t at = json.find("\"first_kind\": 4097"); at != std::string::npos;
             at = json.find("\"first_kind\": 4097", at + 1))
            c.nKeyFirst += 1;
        return c;
    }

    // The frames the simulator sent in its stream.
    static int SentFrames(const qdxtest::DevSimProcess& sim) {
        for (const std::string& line : sim.LogLines()) {
            std::smatch m;
            if (line.find("\"event\":\"stream\"") != std::string::npos &&
                std::regex_search(line, m, std::regex(R"("frames":(\d+))")))
                return std::stoi(m[1]);
        }
        return -1;
    }

    // dl.qdx in a folder of its own, made here.
    std::string Out(const std::string& strName) const {
        fs::create_directories(m_dir / strName);
        return (m_dir / strName / "dl.qdx").string();
    }

    static inline fs::path s_dir;
    static inline std::map<std::string, std::string> s_rec;
    static inline std::string s_password, s_error;
    fs::path m_dir;
    TextLog m_texts;
    CreatedFilter m_filter;
};

TEST_F(DownloadSession, TheTextsComeInOrderAndExact) {
    qdxtest::DevSimProcess sim;
    ASSERT_TRUE(StartSim(&sim, "dw1"));
    const std::string out = Out("dw1");
    tagQDXPB_DL p = Param(sim.Port(), out);
    ASSERT_EQ(Add(101, &p), 1);
    // The record comes back as the session uses it, with the caller's own password.
    EXPECT_STREQ(p.szHost, "127.0.0.1");
    EXPECT_STREQ(p.szFilePath, out.c_str());
    EXPECT_STREQ(p.szPassword, kPassword);
    ASSERT_TRUE(m_texts.WaitFor(101, "Status=download_end"));
    std::shared_ptr<CTarnLoadPlayback> pSession = g_sessions.back().lock();
    ASSERT_TRUE(pSession);
    const std::vector<std::string> texts = m_texts.Texts(101);
    ASSERT_GE(texts.size(), 4u);
    EXPECT_EQ(texts[0], "Status=download_first\nFile.Path=" + out +
                            "\nDownload.TotalTime=00/00/00 00:00:02\nServer.Time=2024/01/01 12:00:01\nDVR.Percent=0\n"
                            "CH1.Title=Camera1\n\n");
    EXPECT_EQ(texts[1], "Status=normal\nServer.Time=2024/01/01 12:00:01\nDVR.Percent=0\n");
    EXPECT_EQ(texts.back(),
              "Status=download_end\nFile.Path=" + out + "\nServer.Time=2024/01/01 12:00:03\nDVR.Percent=100\n");
    int nLast = -1;
    for (size_t i = 1; i + 1 < texts.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(
            texts[i], m, std::regex("Status=normal\nServer.Time=2024/01/01 12:00:0[123]\nDVR.Percent=(\\d+)\n")))
            << texts[i];
        EXPECT_GT(std::stoi(m[1]), nLast);
        nLast = std::stoi(m[1]);
    }
    EXPECT_EQ(nLast, 99);
    EXPECT_TRUE(pSession->DownloadEnded());
    EXPECT_EQ(pSession->SharedPercent(), 100u);
    const Checked c = Check(out);
    ASSERT_TRUE(c.bOk) << c.strOutput;
    EXPECT_EQ(static_cast<int>(pSession->FramesRecorded()), c.nFrames);
    EXPECT_EQ(m_filter.pControl->QDXPB_DL_Stop(101), 1);
    // The files outlive the session when the host named them.
    EXPECT_TRUE(fs::exists(out));
}

TEST_F(DownloadSession, TheLastFramesArriveWhenTheDeviceClosesRightAfterTheRange) {
    // Only the frames up to 12:00:03, no trailer behind the last packet, then the close, while
    // the module's range runs on: whatever lies whole in the readers' buffers is still recorded.
    for (const char* szKind : {"dw1", "hask", "fjel", "gorm", "dw"}) {
        SCOPED_TRACE(szKind);
        qdxtest::DevSimProcess sim;
        ASSERT_TRUE(
            StartSim(&sim, szKind, {"--end-mode", "range", "--trailer", "0", "--end-time", "2024-01-01 12:00:03"}));
        const std::string out = Out(szKind);
        const std::vector<std::string> texts = DownloadToTheEnd(sim.Port(), out, "2024/01/01 12:00:04");
        const Checked c = Check(out);
        ASSERT_TRUE(c.bOk) << c.strOutput;
        // Everything sent from the first key frame on; the range starts at one.
        EXPECT_EQ(c.nFrames, SentFrames(sim));
        m_texts.Clear();
        ASSERT_TRUE(texts.back().find("Server.Time=2024/01/01 12:00:03\n") != std::string::npos) << texts.back();
    }
}

TEST_F(DownloadSession, SmallPacketsInSmallBlocksDoNotPileUp) {
    // 320-byte sound packets in 500-byte blocks: each block leaves more behind, and a whole
    // packet held is composed before the next receive.
    qdxtest::DevSimProcess sim;
    ASSERT_TRUE(StartSim(&sim, "hask", {"--hask-block", "500", "--end-time", "2024-01-01 12:00:03"}));
    const std::string out = Out("hask");
    DownloadToTheEnd(sim.Port(), out);
    const Checked c = Check(out);
    ASSERT_TRUE(c.bOk) << c.strOutput;
    EXPECT_EQ(c.nFrames, 82);
}

TEST_F(DownloadSession, FurtherMediaFilesBeginWithKeyFramesAndLoseNoFrame) {
    g_dwSwitchBytes = 20000;
    for (const char* szKind : {"dw1", "gorm"}) {
        SCOPED_TRACE(szKind);
        qdxtest::DevSimProcess sim;
        ASSERT_TRUE(StartSim(&sim, szKind, {"--end-mode", "range", "--end-time", "2024-01-01 12:00:03"}));
        const std::string out = Out(szKind);
        const std::vector<std::string> texts = DownloadToTheEnd(sim.Port(), out, "2024/01/01 12:00:04");
        const Checked c = Check(out);
        ASSERT_TRUE(c.bOk) << c.strOutput;
        EXPECT_GE(c.nFiles, 2);
        EXPECT_EQ(c.nKeyFirst, c.nFiles);
        EXPECT_EQ(c.nFrames, SentFrames(sim));
        const std::string base = out.substr(0, out.size() - 4);
        std::vector<std::string> switches;
        for (const std::string& s : texts)
            if (s.rfind("Status=download_switch_file\n", 0) == 0) switches.push_back(s);
        ASSERT_EQ(static_cast<int>(switches.size()), c.nFiles - 1);
        EXPECT_TRUE(std::regex_match(switches[0], std::regex("Status=download_switch_file\nFile.Path=" + base +
                                                             "_1\\.qdx\nServer.Time=[0-9/: ]+\nDVR.Percent=\\d+\n")))
            << switches[0];
        EXPECT_EQ(texts.back().find("File.Path=" + base + "_" + std::to_string(c.nFiles - 1) + ".qdx\n"), 20u)
            << texts.back();
        m_texts.Clear();
    }
}

TEST_F(DownloadSession, TheDiskAtTheLimitEndsTheDownloadWithItsFramesKept) {
    platform::SetFreeSpaceSource(&FakeFreeSpace);
    qdxtest::DevSimProcess sim;
    ASSERT_TRUE(StartSim(&sim, "fjel", {"--delay-ms", "10"}));
    const std::string out = Out("fjel");
    tagQDXPB_DL p = Param(sim.Port(), out);
    p.dwMinFreeMB = 100;
    ASSERT_EQ(Add(101, &p), 1);
    ASSERT_TRUE(m_texts.WaitFor(101, "Status=normal\nServer.Time=2024/01/01 12:00:01\nDVR.Percent=10\n"));
    g_bDiskFull = true;
    ASSERT_TRUE(m_texts.WaitFor(101, "Status=download_end"));
    const std::vector<std::string> texts = m_texts.Texts(101);
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[texts.size() - 2], "Status=hdd_no_size\n");
    EXPECT_EQ(m_filter.pControl->QDXPB_DL_Stop(101), 1);
    const Checked c = Check(out);
    ASSERT_TRUE(c.bOk) << c.strOutput;
    EXPECT_GT(c.nFrames, 5);
    EXPECT_LT(c.nFrames, SentFrames(sim));
}

TEST_F(DownloadSession, RunRefusesWhatCannotWorkBeforeItSendsAnything) {
    qdxtest::DevSimProcess sim;
    ASSERT_TRUE(StartSim(&sim, "dw1"));
    LogCapture log;
    const std::string dotted = (m_dir / "a.b" / "rec").string();  // the '.' is the folder's
    const std::string noExt = (m_dir / "rec").string();
    const std::string tooLong = (m_dir / (std::string(250 - m_dir.string().size(), 'x') + ".qdx")).string();
    const std::string noFolder = (m_dir / "missing" / "rec.qdx").string();
    for (const std::string& path : {dotted, noExt, tooLong, noFolder}) {
        tagQDXPB_DL p = Param(sim.Port(), path);
        EXPECT_EQ(Add(101, &p), 0) << path;
    }
    EXPECT_TRUE(sim.LogLinesWith({"\"request\""}).empty());
    EXPECT_FALSE(fs::exists(m_dir / "a.idx"));
    // Times: equal, or a calendar that has no such day, after the login.
    for (auto [szFrom, szTo] : {std::pair{kFrom, kFrom}, std::pair{"2024/02/30 12:00:00", kTo}}) {
        tagQDXPB_DL p = Param(sim.Port(), Out("times"), szFrom, szTo);
        EXPECT_EQ(Add(101, &p), 0) << szFrom;
    }
    EXPECT_TRUE(sim.LogLinesWith({"\"request\":\"download\""}).empty());
    EXPECT_TRUE(log.Contains("QDXPB CH1: CTarnLoadPlayback.Run, Login out, 0. \n"));
    // A '.' in a folder of a path whose file has its own extension is just part of the folder.
    const std::string inDotted = (m_dir / "a.b" / "rec.qdx").string();
    fs::create_directories(m_dir / "a.b");
    DownloadToTheEnd(sim.Port(), inDotted);
    EXPECT_TRUE(fs::exists(m_dir / "a.b" / "rec.grp"));
    EXPECT_TRUE(Check(inDotted).bOk);
}

TEST_F(DownloadSession, TheTemporaryPathIsTheUsersAndGoesWithTheStop) {
    qdxtest::DevSimProcess sim;
    ASSERT_TRUE(StartSim(&sim, "gorm"));
    tagQDXPB_DL p = Param(sim.Port(), "");
    ASSERT_EQ(Add(103, &p), 1);
    EXPECT_STREQ(p.szFilePath, "C:\\tempvideo\\test3.qdx");
    ASSERT_TRUE(m_texts.WaitFor(103, "Status=download_end"));
    const fs::path folder = m_dir / "root" / "tempvideo";
    EXPECT_TRUE(fs::exists(folder / "test3.qdx"));
    EXPECT_TRUE(fs::exists(folder / "test3.idx"));
    EXPECT_TRUE(fs::exists(folder / "test3.grp"));
    EXPECT_TRUE(Check((folder / "test3.qdx").string()).bOk);
    EXPECT_EQ(m_texts.Texts(103)[0].find("File.Path=C:\\tempvideo\\test3.qdx\n"), 22u);
    EXPECT_EQ(m_filter.pControl->QDXPB_DL_Stop(103), 1);
    EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(DownloadSession, ANatIdentifierIsLoggedInToAndWrittenBackWithoutItsPrefix) {
    qdxtest::DevSimProcess sim;
    ASSERT_TRUE(StartSim(&sim, "fjel"));
    QDX_NATT_SetMap("cam7=127.0.0.1");
    tagQDXPB_DL p = Param(sim.Port(), Out("nat"));
    std::snprintf(p.szHost, sizeof p.szHost, "NAT:cam7");
    EXPECT_EQ(Add(101, &p), 1);
    EXPECT_STREQ(p.szHost, "cam7");
    EXPECT_TRUE(m_texts.WaitFor(101, "Status=download_end"));
    EXPECT_EQ(m_filter.pControl->QDXPB_DL_Stop(101), 1);
    QDX_NATT_SetMap(nullptr);
    EXPECT_TRUE(Check(Out("nat")).bOk);
}

// The host switches the sound on while the download thread records the first frame (held in
// its first text, after it took the pass's copy of the host's choice): the first frame's audio
// setting must not undo it, or the download plays without its sound.
TEST_F(DownloadSession, SoundSwitchedOnWhileTheFirstFrameIsRecordedStaysOn) {
    qdxtest::DevSimProcess sim;
    ASSERT_TRUE(StartSim(&sim, "dw1"));
    tagQDXPB_DL p = Param(sim.Port(), Out("sound"));
    p.bPlayWhileDownload = 1;
    TextLog::s_nHeld = 0;
    TextLog::s_bHold = true;
    ASSERT_EQ(Add(101, &p), 1);
    std::shared_ptr<CTarnLoadPlayback> pSession = g_sessions.back().lock();
    ASSERT_TRUE(pSession);
    const auto t0 = Clock::now();
    while (TextLog::s_nHeld == 0 && Clock::now() - t0 < std::chrono::seconds(20))
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_GT(TextLog::s_nHeld, 0);
    // The test answers the pins' lock requests as their streaming threads would.
    CQDXPB_SF* f = m_filter.pFilter;
    auto rings = [f] { return std::vector<CFrameRing*>{&f->m_apDownloadPin[0]->m_ring, &f->m_pAudioPin->m_ring}; };
    EXPECT_EQ(AnsweringLocks(rings, [&] { return m_filter.pControl->QDXPB_DL_AVControl(101, 3, 0, 0); }), 1);
    TextLog::s_bHold = false;
    ASSERT_TRUE(m_texts.WaitFor(101, "Status=download_end"));
    EXPECT_EQ(pSession->PlayState().m_bStreamMode.load(), 1);
    EXPECT_EQ(pSession->PlayState().m_bAudioState.load(), 1);
    EXPECT_EQ(pSession->PlayState().m_bAudioOn.load(), 1);
    EXPECT_EQ(AnsweringLocks(rings, [&] { return m_filter.pControl->QDXPB_DL_Stop(101); }), 1);
}

TEST_F(DownloadSession, AThreadThatMissesItsStopKeepsItsSessionUntilItReallyEnds) {
    qdxtest::DevSimProcess sim;
    ASSERT_TRUE(StartSim(&sim, "dw1"));
    const std::string out = Out("held");
    tagQDXPB_DL p = Param(sim.Port(), out);
    // Held from its first text on: a download let run first could end before a later hold.
    TextLog::s_nHeld = 0;
    TextLog::s_bHold = true;
    ASSERT_EQ(Add(101, &p), 1);
    std::weak_ptr<CTarnLoadPlayback> wSession = g_sessions.back();
    const auto t0 = Clock::now();
    while (TextLog::s_nHeld == 0 && Clock::now() - t0 < std::chrono::seconds(20))
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_GT(TextLog::s_nHeld, 0);
    {
        // The stop's 15 s wait, scaled to 15 ms, runs out while the host holds the thread.
        platform::ScopedWaitScale scale(1, 1000);
        LogCapture log;
        EXPECT_EQ(m_filter.pControl->QDXPB_DL_Stop(101), 1);
        bool bAbandoned = false;
        for (const std::string& line : log.Lines())
            bAbandoned |= line.find("is exit with code 31.") != std::string::npos;
        EXPECT_TRUE(bAbandoned);
    }
    // The filter let the session go; the thread still holds it, its reader and its files.
    EXPECT_FALSE(wSession.expired());
    TextLog::s_bHold = false;
    const auto t1 = Clock::now();
    while (!wSession.expired() && Clock::now() - t1 < std::chrono::seconds(20))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(wSession.expired());
    // It finished its files on its way out.
    EXPECT_EQ(m_texts.Texts(101).back().rfind("Status=download_end\n", 0), 0u);
    const Checked c = Check(out);
    EXPECT_TRUE(c.bOk) << c.strOutput;
}

// 16 downloads at once, stopped (or ended by Exit) while the device still sends: each stop
// returns at once, and every set is finished and consistent.
class DownloadSixteen : public DownloadSession, public ::testing::WithParamInterface<bool> {};

TEST_P(DownloadSixteen, StopsDuringTheDownloadReturnAtOnceAndLeaveWholeSets) {
    const bool bExit = GetParam();
    qdxtest::DevSimProcess sim;
    // Slow enough that no channel can finish its range while the others still start.
    ASSERT_TRUE(StartSim(&sim, "dw1", {"--delay-ms", "40"}));
    std::vector<std::thread> threads;
    std::atomic<int> nStarted{0};
    for (DWORD ch = 101; ch <= 116; ++ch)
        threads.emplace_back([&, ch] {
            const std::string out = Out("ch" + std::to_string(ch));
            tagQDXPB_DL p = Param(sim.Port(), out);
            nStarted += Add(ch, &p) == 1;
        });
    for (auto& th : threads) th.join();
    threads.clear();
    ASSERT_EQ(nStarted, 16);
    for (int ch = 101; ch <= 116; ++ch) ASSERT_TRUE(m_texts.WaitFor(ch, "Status=download_first")) << ch;
    std::atomic<int> nSlow{0};
    if (bExit) {
        const auto t0 = Clock::now();
        EXPECT_EQ(m_filter.pControl->Exit(), 1);
        nSlow += Clock::now() - t0 > std::chrono::seconds(3);
    } else {
        for (DWORD ch = 101; ch <= 116; ++ch)
            threads.emplace_back([&, ch] {
                const auto t0 = Clock::now();
                EXPECT_EQ(m_filter.pControl->QDXPB_DL_Stop(ch), 1);
                nSlow += Clock::now() - t0 > std::chrono::seconds(3);
            });
        for (auto& th : threads) th.join();
    }
    EXPECT_EQ(nSlow, 0);
    for (int ch = 101; ch <= 116; ++ch) {
        SCOPED_TRACE(ch);
        const std::vector<std::string> texts = m_texts.Texts(ch);
        EXPECT_EQ(texts.back().rfind("Status=download_end\n", 0), 0u) << texts.back();
        const Checked c = Check(Out("ch" + std::to_string(ch)));
        EXPECT_TRUE(c.bOk) << c.strOutput;
        EXPECT_GT(c.nFrames, 0);
        EXPECT_LT(c.nFrames, 82);  // the whole range has 82
    }
    // No session outlives its stop: each one's thread let go of it.
    std::lock_guard<std::mutex> lock(g_sessionsLock);
    for (const auto& w : g_sessions) EXPECT_TRUE(w.expired());
}

INSTANTIATE_TEST_SUITE_P(StopOrExit, DownloadSixteen, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Exit" : "Stop"; });

}  // namespace

namespace {

// 16 downloads played while they arrive, in three states at once: playing with a consumer that
// takes every frame, paused, and with a consumer blocked in its delivery (a third of a second per
// frame, so the ring fills and the playback-load thread waits for a slot). Each consumer answers
// its pin's lock requests only when it comes back for the next frame, as a streaming thread does.
// Every stop returns within its bound, no session outlives it, the played channels saw their
// frames once and in order.
enum class PlayMode { kPlay, kPause, kBlocked };

TEST_F(DownloadSession, StopsWhilePlayingPausedOrBlockedOnSixteenChannels) {
    qdxtest::DevSimProcess sim;
    ASSERT_TRUE(StartSim(&sim, "dw1", {"--delay-ms", "10"}));
    CQDXPB_SF* f = m_filter.pFilter;
    auto modeOf = [](DWORD ch) {
        return ch % 3 == 0 ? PlayMode::kPlay : ch % 3 == 1 ? PlayMode::kPause : PlayMode::kBlocked;
    };
    std::vector<std::thread> threads;
    std::atomic<int> nStarted{0};
    for (DWORD ch = 101; ch <= 116; ++ch)
        threads.emplace_back([&, ch] {
            tagQDXPB_DL p = Param(sim.Port(), Out("play" + std::to_string(ch)));
            p.bPlayWhileDownload = 1;
            nStarted += Add(ch, &p) == 1;
        });
    for (auto& th : threads) th.join();
    threads.clear();
    ASSERT_EQ(nStarted, 16);

    std::atomic<bool> bQuit{false};
    std::vector<std::vector<DWORD>> taken(16);
    std::vector<std::thread> consumers;
    for (DWORD ch = 101; ch <= 116; ++ch)
        consumers.emplace_back([&, ch] {
            CQDXPB_VOutPin& pin = *f->m_apDownloadPin[ch - 101];
            const bool bBlocked = modeOf(ch) == PlayMode::kBlocked;
            while (!bQuit) {
                const RingTake e = pin.m_ring.Take(
                    f->m_hCloseEvent, ch, [] { return true; },
                    [&](QDX_FRAME_SLOT& s) {
                        taken[ch - 101].push_back(s.dwFrameNo);
                        if (bBlocked) std::this_thread::sleep_for(std::chrono::milliseconds(300));
                    });
                if (e != RingTake::kFrame) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    for (int ch = 101; ch <= 116; ++ch) ASSERT_TRUE(m_texts.WaitFor(ch, "Status=download_first")) << ch;
    for (DWORD ch = 101; ch <= 116; ++ch) {
        if (modeOf(ch) == PlayMode::kPause) {
            EXPECT_EQ(m_filter.pControl->QDXPB_DL_PlayControl(ch, 1, 255, 255), 1) << ch;
        }
    }
    // Let frames flow a while: the blocked channels' rings fill meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));

    std::atomic<int> nSlow{0};
    for (DWORD ch = 101; ch <= 116; ++ch)
        threads.emplace_back([&, ch] {
            const auto t0 = Clock::now();
            EXPECT_EQ(m_filter.pControl->QDXPB_DL_Stop(ch), 1) << ch;
            nSlow += Clock::now() - t0 > std::chrono::milliseconds(platform::ScaleWait(5000));
        });
    for (auto& th : threads) th.join();
    bQuit = true;
    for (auto& th : consumers) th.join();
    EXPECT_EQ(nSlow, 0);
    for (DWORD ch = 101; ch <= 116; ++ch) {
        SCOPED_TRACE(ch);
        const std::vector<DWORD>& got = taken[ch - 101];
        for (size_t i = 1; i < got.size(); ++i) EXPECT_LT(got[i - 1], got[i]);
        if (modeOf(ch) == PlayMode::kPlay) {
            EXPECT_FALSE(got.empty());
        }
        EXPECT_EQ(m_filter.pControl->QDXPB_DL_Stop(ch), 0);  // nothing left to stop
    }
    std::lock_guard<std::mutex> lock(g_sessionsLock);
    for (const auto& w : g_sessions) EXPECT_TRUE(w.expired());
}

}  // namespace
