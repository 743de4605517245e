// The repair job's thread through the control interface: Repair and QDXPB_Repair_Stop, one job
// per filter, a stop in the middle (from the host's thread and from its own callback), a thread
// that does not end within the stop's wait, and Exit and release with a job running.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <thread>

#include "filter/repair_job.h"
#include "platform/test_hooks.h"
#include "tests/filter/filter_fixture.h"
#include "tests/record/repair_fixture.h"

namespace {

using namespace repair_test;

// Polls a condition for up to 20 s of real time.
template <class F>
bool WaitUntil(F f) {
    // The condition is tested before the clock, so it is evaluated at least once and a true one
    // returns without sleeping.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!f()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A damaged file of nPackets JPEG packets numbered from 5, with a stale count in the head.
std::vector<BYTE> DamagedFile(int nPackets) {
    // The 99 is the count that the tests read back at offset 48. It stays 99 until a repair
    // rewrites the head; a full run over three packets makes it 3.
    Bytes b = Head("GEN", 0, 99);
    // Repair numbers the packets from 1, so a start at 5 shows which were handled: the first goes
    // from 5 to 1, while an untouched second one still says 6.
    for (int i = 0; i < nPackets; ++i) b.raw(VideoPacket(5 + i, JpegPayload(100)).v);
    return b.v;
}

// Gives each test an initialised filter whose events go to m_sink. Tests that need to act inside
// the callback set m_sink.onNotice before they call Repair.
class RepairJob : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(m_filter.pControl, nullptr);
        QDXPB_CALLBACK cb{};
        cb.EventCallback = m_sink.Callback();
        cb.UserValue = m_sink.UserValue();
        ASSERT_EQ(m_filter.pControl->Initial(&cb), 1);
    }
    std::string Damaged(const std::string& strName, int nPackets) {
        std::string strPath = WorkPath(strName + ".qdx");
        WriteBytes(strPath, DamagedFile(nPackets));
        return strPath;
    }
    // Looks for a notice of an error or of 100 percent among all those received so far. It says
    // that a run has reported its outcome, not that its thread has ended; a job stopped halfway
    // may never make it true.
    bool Finished() {
        for (const Notice& n : m_sink.Notices())
            if (n.strText == "Status=error\n" || n.strText.find("Repair.Percent=100\n") != std::string::npos)
                return true;
        return false;
    }
    // Declared before the filter and so destroyed after it: a notice sent while the filter is
    // going away still finds its sink.
    NoticeSink m_sink;
    CreatedFilter m_filter;
};

TEST_F(RepairJob, RepairsThenStops) {
    LogCapture log;
    std::string strPath = Damaged("job_basic", 3);
    // 0x105 is 261, with a low byte of 5. The log lines carry the full number, the notices the low
    // byte.
    EXPECT_EQ(m_filter.pControl->Repair(0x105, strPath.c_str(), 0, 0), 1);
    ASSERT_TRUE(WaitUntil([&] { return Finished(); }));
    // The finished job is still held by the filter, so this first stop answers 1 and the one at
    // the end answers 0.
    EXPECT_EQ(m_filter.pControl->QDXPB_Repair_Stop(0), 1);
    std::vector<BYTE> media = ReadBytes(strPath);
    EXPECT_EQ(Le32(media, 48), 3u);
    // Replaces the four characters of ".qdx" by ".idx" to get the index file, which has one entry
    // for each packet.
    EXPECT_EQ(ReadIndex(strPath.substr(0, strPath.size() - 4) + ".idx").size(), 3u);
    for (const Notice& n : m_sink.Notices()) {
        EXPECT_EQ(n.nChannel, 5) << "the channel's low byte, without 100 added";
        EXPECT_EQ(n.nCode, QDXPB_CALL_REPAIR_NOTIFY);
    }
    EXPECT_TRUE(log.Contains("QDXPB CH261: Repair in. \n"));
    EXPECT_TRUE(log.Contains("QDXPB CH261: Repair out, result=1. \n"));
    EXPECT_TRUE(log.Contains("QDXPB, QDXPB_Repair_Stop out. \n"));
    bool bEnded = false;
    // The thread's name and its exit code must stand in the same log line to count.
    for (const std::string& s : log.Lines())
        bEnded |=
            s.find("QDX: CRepairPBFile::m_hThread") != std::string::npos && s.find("code 0.") != std::string::npos;
    EXPECT_TRUE(bEnded);
    EXPECT_EQ(m_filter.pControl->QDXPB_Repair_Stop(0), 0) << "no job any more";
}

TEST_F(RepairJob, SecondRepairWithoutStopStartsNothing) {
    std::string strPath = Damaged("job_twice", 3);
    ASSERT_EQ(m_filter.pControl->Repair(1, strPath.c_str(), 0, 0), 1);
    ASSERT_TRUE(WaitUntil([&] { return Finished(); }));
    size_t nNotices = m_sink.Notices().size();
    std::vector<BYTE> damagedAgain = DamagedFile(3);
    // Damages the file again, so that a second run would show in its bytes as well as in new
    // notices.
    WriteBytes(strPath, damagedAgain);
    // Answers 1 although a job is still held and nothing new is started; the result alone does not
    // tell the two cases apart.
    EXPECT_EQ(m_filter.pControl->Repair(1, strPath.c_str(), 0, 0), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(m_sink.Notices().size(), nNotices);
    EXPECT_EQ(ReadBytes(strPath), damagedAgain) << "the file was not touched";
    // Once stopped, the next Repair makes a new job that runs.
    EXPECT_EQ(m_filter.pControl->QDXPB_Repair_Stop(0), 1);
    EXPECT_EQ(m_filter.pControl->Repair(1, strPath.c_str(), 0, 0), 1);
    // Waits on the number of notices, because Finished would already be true from those of the
    // first run.
    ASSERT_TRUE(WaitUntil([&] { return m_sink.Notices().size() >= nNotices + 3; }));
    EXPECT_EQ(m_filter.pControl->QDXPB_Repair_Stop(0), 1);
    EXPECT_EQ(Le32(ReadBytes(strPath), 48), 3u);
}

TEST(RepairJobAlone, APathOfTwoHundredSixtyCharactersStartsNoThread) {
    std::string strBase = WorkPath("");
    // Fills up to exactly 260 characters: a base of 40 gets 216 letters and the 4 of the
    // extension. The base must be shorter than 256, or the unsigned subtraction wraps around.
    std::string strPath = strBase + std::string(260 - strBase.size() - 4, 'p') + ".qdx";
    ASSERT_EQ(strPath.size(), 260u);
    CRepairPBFile tooLong(nullptr);
    // Both ways to start must refuse the path, and neither may leave a thread handle behind.
    EXPECT_EQ(tooLong.Fn_Thread(1, strPath.c_str()), 0);
    EXPECT_EQ(tooLong.StartRepair(1, strPath.c_str()), 0);
    EXPECT_FALSE(tooLong.HasThread());
}

TEST_F(RepairJob, RepairThatCannotStartLeavesNoJob) {
    EXPECT_EQ(m_filter.pControl->QDXPB_Repair_Stop(0), 0);
    std::string strLong(300, 'x');
    EXPECT_EQ(m_filter.pControl->Repair(1, strLong.c_str(), 0, 0), 0);
    EXPECT_EQ(m_filter.pControl->Repair(1, nullptr, 0, 0), 0);
    // A refused start must not leave its job behind: the next Repair would take it for a running
    // one and start nothing.
    EXPECT_EQ(m_filter.pFilter->m_pRepair, nullptr);
    EXPECT_EQ(m_filter.pControl->QDXPB_Repair_Stop(0), 0);
    // A missing file starts a job whose run reports the error.
    EXPECT_EQ(m_filter.pControl->Repair(1, WorkPath("job_missing.qdx").c_str(), 0, 0), 1);
    ASSERT_TRUE(WaitUntil([&] { return m_sink.SawError(); }));
    // A run that ended in an error still has to be stopped before the filter lets go of its job.
    EXPECT_EQ(m_filter.pControl->QDXPB_Repair_Stop(0), 1);
}

TEST_F(RepairJob, StopFromTheHostsThreadEndsTheRunAndSilencesIt) {
    // So many packets that the stop normally falls in the middle of the run.
    std::string strPath = Damaged("job_stop", 20000);
    std::atomic<int> nSeen{0};
    m_sink.onNotice = [&](const Notice&) { ++nSeen; };
    ASSERT_EQ(m_filter.pControl->Repair(1, strPath.c_str(), 0, 0), 1);
    // The first notice proves that the thread is at work, so the stop meets a run and not a thread
    // that is just starting.
    ASSERT_TRUE(WaitUntil([&] { return nSeen.load() > 0; }));
    EXPECT_EQ(m_filter.pControl->QDXPB_Repair_Stop(0), 1);
    size_t nAfterStop = m_sink.Notices().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(m_sink.Notices().size(), nAfterStop) << "nothing after the stop";
    // On a fast machine the run may be complete before the stop; its head is then rewritten, and
    // the old count can be expected only of a run that was cut short.
    if (!Finished()) {
        EXPECT_EQ(Le32(ReadBytes(strPath), 48), 99u) << "a stopped run leaves the head alone";
    }
}

// The stop is called on the job's own thread, which cannot wait for its own end. It must still
// answer 1, and the thread must end after the callback returns.
TEST_F(RepairJob, StopFromTheJobsOwnCallback) {
    std::string strPath = Damaged("job_stop_inside", 5);
    uint32_t nThreadsBefore = platform::LiveThreadCount();
    // -5 stands for "not called yet"; it differs from the 0 and 1 that the stop answers.
    std::atomic<int32_t> nStopResult{-5};
    m_sink.onNotice = [&](const Notice&) {
        if (nStopResult.load() == -5) nStopResult = m_filter.pControl->QDXPB_Repair_Stop(0);
    };
    ASSERT_EQ(m_filter.pControl->Repair(1, strPath.c_str(), 0, 0), 1);
    ASSERT_TRUE(WaitUntil([&] { return nStopResult.load() != -5; }));
    EXPECT_EQ(nStopResult.load(), 1);
    // Also makes the file checks below valid, since the thread has finished writing by then.
    ASSERT_TRUE(WaitUntil([&] { return platform::LiveThreadCount() <= nThreadsBefore; })) << "the thread ends";
    EXPECT_EQ(m_sink.Notices().size(), 1u);
    std::vector<BYTE> media = ReadBytes(strPath);
    EXPECT_EQ(Le32(media, 48), 99u) << "no head rewrite";
    EXPECT_EQ(FrameNoAt(media, 82), 1u) << "the packet handled before the stop is mended";
    // The second packet starts 134 bytes after the first one at offset 82, so its number is looked
    // up from 216.
    EXPECT_EQ(FrameNoAt(media, 82 + 134), 6u) << "the next one is not";
    EXPECT_EQ(ReadIndex(strPath.substr(0, strPath.size() - 4) + ".idx").size(), 1u) << "a partial index";
}

TEST_F(RepairJob, ThreadThatOutlivesTheStopsWaitIsAbandonedAndStaysSilent) {
    platform::ScopedWaitScale scale(1, 100);  // the 15 s wait lasts 150 ms
    LogCapture log;
    std::string strPath = Damaged("job_abandon", 50);
    uint32_t nThreadsBefore = platform::LiveThreadCount();
    std::mutex mtx;
    std::condition_variable cv;
    bool bRelease = false;
    std::atomic<int> nSeen{0};
    m_sink.onNotice = [&](const Notice&) {
        // Blocks on the first notice alone; a later one would just raise the count and fail the
        // check for silence.
        if (++nSeen != 1) return;
        // The host's callback blocks the job's thread past the stop's wait.
        std::unique_lock<std::mutex> lock(mtx);
        // The predicate covers a release that comes before the wait begins, and the 20 s limit
        // keeps a failing test from hanging.
        cv.wait_for(lock, std::chrono::seconds(20), [&] { return bRelease; });
    };
    ASSERT_EQ(m_filter.pControl->Repair(1, strPath.c_str(), 0, 0), 1);
    ASSERT_TRUE(WaitUntil([&] { return nSeen.load() > 0; }));
    // Answers 1 even though the thread is still blocked in the callback and has outlasted the
    // wait.
    EXPECT_EQ(m_filter.pControl->QDXPB_Repair_Stop(0), 1);
    {
        std::lock_guard<std::mutex> lock(mtx);
        bRelease = true;
    }
    cv.notify_all();
    // The callback uses the mutex, the condition variable and the flag of this test by reference,
    // so the thread has to be gone before they are.
    ASSERT_TRUE(WaitUntil([&] { return platform::LiveThreadCount() <= nThreadsBefore; })) << "the thread ends";
    EXPECT_EQ(nSeen.load(), 1) << "nothing reaches the host after the stop";
    bool bAbandoned = false;
    for (const std::string& s : log.Lines())
        bAbandoned |= s.rfind("???#", 0) == 0 && s.find("is exit with code 31.") != std::string::npos;
    EXPECT_TRUE(bAbandoned);
    EXPECT_EQ(Le32(ReadBytes(strPath), 48), 99u);
}

TEST_F(RepairJob, LongDamagedStretchDoesNotHoldOffTheStop) {
    std::string strPath = Damaged("job_long_scan", 1);
    // The single packet gives the one early notice; after it the run has nothing but zeros to
    // search, with no further packet at which it could notice the stop.
    std::filesystem::resize_file(strPath, 400u << 20);  // 400 MiB of zeros (sparse) to scan through
    std::atomic<int> nSeen{0};
    m_sink.onNotice = [&](const Notice&) { ++nSeen; };
    ASSERT_EQ(m_filter.pControl->Repair(1, strPath.c_str(), 0, 0), 1);
    ASSERT_TRUE(WaitUntil([&] { return nSeen.load() > 0; }));
    // Capturing starts here, so the log lines examined below are those from the stop onwards.
    LogCapture log;
    {
        platform::ScopedWaitScale scale(1, 1000);  // the stop waits 15 ms: the scan must see it
        // The result cannot show whether the thread ended in time, as an abandoned one gives 1
        // too. The exit code in the log decides.
        EXPECT_EQ(m_filter.pControl->QDXPB_Repair_Stop(0), 1);
    }
    bool bEnded = false;
    for (const std::string& s : log.Lines()) bEnded |= s.find("is exit with code 0.") != std::string::npos;
    EXPECT_TRUE(bEnded) << "the thread ended within the stop's wait";
    std::filesystem::remove(strPath);
}

TEST_F(RepairJob, ExitStopsTheJobAndRepairIsRefusedAfter) {
    std::string strPath = Damaged("job_exit", 20000);
    uint32_t nThreadsBefore = platform::LiveThreadCount();
    ASSERT_EQ(m_filter.pControl->Repair(1, strPath.c_str(), 0, 0), 1);
    EXPECT_EQ(m_filter.pControl->Exit(), 1);
    EXPECT_EQ(m_filter.pFilter->m_pRepair, nullptr);
    size_t nAfterExit = m_sink.Notices().size();
    // Exit must have ended the thread as well as cleared the pointer checked above.
    EXPECT_TRUE(WaitUntil([&] { return platform::LiveThreadCount() <= nThreadsBefore; }))
        << "the repair thread has ended";
    // After Exit the control interface still answers, but a valid path no longer starts a job.
    EXPECT_EQ(m_filter.pControl->Repair(1, strPath.c_str(), 0, 0), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(m_sink.Notices().size(), nAfterExit);
}

TEST_F(RepairJob, ReleaseWithoutExitStopsTheJob) {
    std::string strPath = Damaged("job_release", 20000);
    uint32_t nThreadsBefore = platform::LiveThreadCount();
    ASSERT_EQ(m_filter.pControl->Repair(1, strPath.c_str(), 0, 0), 1);
    // Releases the filter without a call of Exit, so the release itself has to end the job. The
    // sink belongs to the fixture and can still be read afterwards.
    m_filter.Reset();
    size_t nAfter = m_sink.Notices().size();
    // The count drops just after the thread's handle is signalled.
    EXPECT_TRUE(WaitUntil([&] { return platform::LiveThreadCount() <= nThreadsBefore; }))
        << "the repair thread is gone";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // A thread that survived the release would go on reporting its 20,000 packets and raise this
    // count.
    EXPECT_EQ(m_sink.Notices().size(), nAfter);
}

}  // namespace
