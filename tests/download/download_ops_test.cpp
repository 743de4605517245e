// QDXPB_DL_Add, QDXPB_DL_Stop, Exit and the filter's release with sessions the test makes: the
// checks of the record's size and the channel, a second start, a failed start, a stop the pin
// refuses, and the log lines.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "download/tarn_load_playback.h"
#include "filter/download_session.h"
#include "tests/filter/filter_fixture.h"

namespace {

// What the fake sessions were asked, process-wide (one test at a time uses them).
struct SessionLog {
    // Atomic because the test with sixteen threads raises them from all of these at once. The two
    // results below are plain, since they are written only while no other thread runs.
    std::atomic<int> made{0}, runs{0}, closes{0}, destroyed{0};
    int32_t nRunResult = 1;
    int32_t nCloseResult = 1;
    std::atomic<int> nChannel{0};
};
SessionLog g_log;

class FakeSession final : public IDownloadSession {
public:
    // Runs when the last owner lets go, so the count tells whether the filter still holds a
    // session, which Close alone does not show.
    ~FakeSession() override { ++g_log.destroyed; }
    int InitSession() override { return 1; }
    int32_t Run(tagQDXPB_DL*, DWORD) override {
        ++g_log.runs;
        return g_log.nRunResult;
    }
    int32_t PlayControl(BYTE, BYTE, BYTE) override { return 0; }
    int32_t Close() override {
        ++g_log.closes;
        // 0 plays a pin that refuses to stop.
        return g_log.nCloseResult;
    }
    int ResetPlayState() override { return 1; }
    int CreateDWFile() override { return 0; }
    void SetChannel(int nChannel) override { g_log.nChannel = nChannel; }
    DownloadPlayState& PlayState() override { return m_stPlay; }
    DWORD FramesRecorded() const override { return 0; }

private:
    DownloadPlayState m_stPlay;
};

// Installed as the filter's session factory; its count tells a newly made session from one that
// was kept.
std::shared_ptr<IDownloadSession> MakeFake(CQDXPB_SF*) {
    ++g_log.made;
    return std::make_shared<FakeSession>();
}

class DownloadOps : public ::testing::Test {
protected:
    void SetUp() override {
        // The counters outlive each fixture, so they start from zero here for every test.
        g_log.made = g_log.runs = g_log.closes = g_log.destroyed = 0;
        g_log.nRunResult = g_log.nCloseResult = 1;
        SetDownloadSessionFactory(&MakeFake);
        ASSERT_NE(m_filter.pControl, nullptr);
    }
    void TearDown() override {
        // The filter goes first and takes its remaining sessions with it; then the factory is
        // removed, so no later test gets a fake by accident.
        m_filter.Reset();
        SetDownloadSessionFactory(nullptr);
    }
    int32_t Add(DWORD dwChannel, DWORD dwSize = sizeof(tagQDXPB_DL)) {
        // The filter takes the channel by pointer, here the address of this call's own copy, so
        // calls from several threads do not share it.
        return m_filter.pControl->QDXPB_DL_Add(&dwChannel, &m_param, dwSize, 0);
    }
    CreatedFilter m_filter;
    tagQDXPB_DL m_param{};
};

TEST_F(DownloadOps, TheRecordMustHaveItsSizeAndTheChannelItsRange) {
    LogCapture log;
    // Only exactly 528 bytes pass: one less, one more and zero are all refused.
    for (DWORD dwSize : {527u, 529u, 0u}) EXPECT_EQ(Add(101, dwSize), 0) << dwSize;
    bool bSeen = false;
    for (const std::string& line : log.Lines())
        if (line.find("CQDXPB_SF::QDXPB_DL_Add: error, pParam3=527, sizeof tagQDXPB_DL=528. \n") != std::string::npos)
            bSeen = true;
    EXPECT_TRUE(bSeen);
    for (DWORD dwChannel : {0u, 1u, 16u, 17u, 100u, 117u, 0xFFFFFFFFu}) {
        EXPECT_EQ(Add(dwChannel), 0) << dwChannel;
        EXPECT_EQ(m_filter.pControl->QDXPB_DL_Stop(dwChannel), 0) << dwChannel;
    }
    EXPECT_EQ(g_log.made, 0);
    DWORD dwChannel = 101;
    // A null channel or a null record is refused before a session is made, so the count stays 0.
    EXPECT_EQ(m_filter.pControl->QDXPB_DL_Add(nullptr, &m_param, sizeof m_param, 0), 0);
    EXPECT_EQ(m_filter.pControl->QDXPB_DL_Add(&dwChannel, nullptr, sizeof m_param, 0), 0);
    EXPECT_EQ(g_log.made, 0);
}

TEST_F(DownloadOps, AStartedChannelAnswersOneAndKeepsItsSession) {
    LogCapture log;
    EXPECT_EQ(Add(116), 1);
    // The session gets 116 - 100 = 16. The start's log lines use that number too, while the stop's
    // use 116.
    EXPECT_EQ(g_log.nChannel, 16);
    EXPECT_TRUE(log.Contains("QDXPB CH16, QDXPB_DL_Add in. \n"));
    EXPECT_TRUE(log.Contains("QDXPB CH16, QDXPB_DL_Add out, 1. \n"));
    // A start on a running channel answers 1 but neither makes nor runs another session.
    EXPECT_EQ(Add(116), 1);
    EXPECT_EQ(g_log.made, 1);
    EXPECT_EQ(g_log.runs, 1);
    EXPECT_EQ(g_log.closes, 0);
    EXPECT_EQ(m_filter.pControl->QDXPB_DL_Stop(116), 1);
    EXPECT_TRUE(log.Contains("QDXPB, QDXPB_DL_Stop in, nChannelNo=116. \n"));
    EXPECT_TRUE(log.Contains("QDXPB, QDXPB_DL_Stop out, nResult=1. \n"));
    EXPECT_EQ(g_log.destroyed, 1);
    // The channel is free again; without a session a stop gives 0.
    EXPECT_EQ(m_filter.pControl->QDXPB_DL_Stop(116), 0);
    EXPECT_EQ(Add(116), 1);
    EXPECT_EQ(g_log.made, 2);
}

TEST_F(DownloadOps, AFailedRunLeavesNoSession) {
    // Only 1 counts as started. Any other result, even the positive 3, drops the session and is
    // handed back unchanged.
    for (int32_t nResult : {0, -1, -2, 3}) {
        g_log.nRunResult = nResult;
        const int nDestroyed = g_log.destroyed;
        EXPECT_EQ(Add(103), nResult);
        EXPECT_EQ(g_log.destroyed, nDestroyed + 1) << nResult;
        EXPECT_EQ(m_filter.pControl->QDXPB_DL_Stop(103), 0);
    }
    g_log.nRunResult = 1;
    EXPECT_EQ(Add(103), 1);
}

TEST_F(DownloadOps, AStopThePinRefusesKeepsTheSessionForAnotherTry) {
    ASSERT_EQ(Add(105), 1);
    g_log.nCloseResult = 0;
    // The session's 0 becomes the stop's result and the filter keeps the session, so the next
    // start finds the channel busy and a later stop can try again.
    EXPECT_EQ(m_filter.pControl->QDXPB_DL_Stop(105), 0);
    EXPECT_EQ(g_log.destroyed, 0);
    EXPECT_EQ(Add(105), 1);  // still running
    EXPECT_EQ(g_log.made, 1);
    g_log.nCloseResult = 1;
    EXPECT_EQ(m_filter.pControl->QDXPB_DL_Stop(105), 1);
    EXPECT_EQ(g_log.destroyed, 1);
}

TEST_F(DownloadOps, ExitClosesEverySessionAndStartsNoMore) {
    for (DWORD dwChannel = 101; dwChannel <= 116; ++dwChannel) ASSERT_EQ(Add(dwChannel), 1);
    EXPECT_EQ(m_filter.pControl->Exit(), 1);
    EXPECT_EQ(g_log.closes, 16);
    EXPECT_EQ(g_log.destroyed, 16);
    // The slot is empty, but after Exit a start is refused before the factory is asked, so made
    // stays at 16.
    EXPECT_EQ(Add(101), 0);
    EXPECT_EQ(g_log.made, 16);
}

TEST_F(DownloadOps, TheReleaseWithoutExitClosesTheSessions) {
    for (DWORD dwChannel : {101u, 108u, 116u}) ASSERT_EQ(Add(dwChannel), 1);
    m_filter.Reset();
    // Only the three started channels have a session to close.
    EXPECT_EQ(g_log.closes, 3);
    EXPECT_EQ(g_log.destroyed, 3);
}

TEST_F(DownloadOps, StartsAndStopsOnEveryChannelAtOnce) {
    // Each channel's operations are serialised; different channels go side by side.
    std::vector<std::thread> threads;
    std::atomic<int> nStarted{0}, nStopped{0};
    for (DWORD dwChannel = 101; dwChannel <= 116; ++dwChannel)
        threads.emplace_back([&, dwChannel] {
            // 16 channels with 20 rounds each give 320. A start that overlapped its own channel's
            // stop would miss a count. Each comparison adds 0 or 1.
            for (int i = 0; i < 20; ++i) {
                nStarted += Add(dwChannel) == 1;
                nStopped += m_filter.pControl->QDXPB_DL_Stop(dwChannel) == 1;
            }
        });
    // All threads must have ended before the totals are read and the filter is released.
    for (auto& th : threads) th.join();
    EXPECT_EQ(nStarted, 320);
    EXPECT_EQ(nStopped, 320);
    EXPECT_EQ(g_log.destroyed, 320);
}

TEST_F(DownloadOps, WithoutAFactoryEveryStartFailsAsAFailedAllocation) {
    SetDownloadSessionFactory(nullptr);
    LogCapture log;
    // With no factory there is no session to run, so the start answers 0 yet still writes its
    // "out" line.
    EXPECT_EQ(Add(101), 0);
    EXPECT_TRUE(log.Contains("QDXPB CH1, QDXPB_DL_Add out, 0. \n"));
    // The module's own factory makes the download session.
    RegisterDownloadSessions();
    // Only the registration is checked, without a start; TearDown removes this factory again.
    EXPECT_EQ(GetDownloadSessionFactory(), &CreateTarnLoadPlayback);
}

}  // namespace
