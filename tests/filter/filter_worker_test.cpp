/*
 * Drives the worker thread through its commands and its push loop. CallWorker hands over a command
 * and returns the thread's reply, while PushStreamLoop is also called directly on the test's
 * thread to read its result. The first command has to be WORKER_CMD_INIT, and the loop needs the
 * filter's list lock event on each pass.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/test_hooks.h"
#include "tests/filter/filter_fixture.h"

namespace {

TEST(PushWorkerTest, AnswersCommandsLikeTheTable) {
    CreatedFilter f;
    {
        CPushStreamWorker worker(f.pFilter);
        ASSERT_TRUE(worker.Create());
        // The order matters, since one worker keeps its state through the list: 7 gets
        // E_UNEXPECTED before the first INIT, while 79 and 85 get E_NOTIMPL after it.
        struct Case {
            DWORD dwCommand;
            DWORD dwReply;
        } cases[] = {
            {WORKER_CMD_RUN, static_cast<DWORD>(E_UNEXPECTED)},  // before 80 everything is refused
            {WORKER_CMD_EXIT, static_cast<DWORD>(E_UNEXPECTED)},
            {7, static_cast<DWORD>(E_UNEXPECTED)},
            {WORKER_CMD_INIT, 0},
            {WORKER_CMD_81, 0},
            {WORKER_CMD_83, 0},
            {WORKER_CMD_INIT, 0},
            {79, static_cast<DWORD>(E_NOTIMPL)},
            {85, static_cast<DWORD>(E_NOTIMPL)},
        };
        for (const auto& c : cases) {
            EXPECT_EQ(worker.CallWorker(c.dwCommand), c.dwReply) << c.dwCommand;
            EXPECT_EQ(worker.GetRequestParam(), c.dwCommand) << "the last request stays readable";
        }
        EXPECT_EQ(worker.CallWorker(WORKER_CMD_EXIT), 0u);
        // Close waits for the thread to finish, so the exit command has to come first.
        worker.Close();
        EXPECT_FALSE(worker.ThreadExists());
    }
    // A worker destroyed before its first command still ends.
    {
        CPushStreamWorker worker(f.pFilter);
        ASSERT_TRUE(worker.Create());
    }
}

TEST(PushWorkerTest, ExitEndsARunningLoopAndTheThread) {
    CreatedFilter f;
    // Creating the filter has already sent its worker the first command, so RUN is accepted
    // straight away.
    EXPECT_EQ(f.pFilter->m_pWorker->GetRequestParam(), static_cast<DWORD>(WORKER_CMD_INIT));
    EXPECT_EQ(f.pFilter->m_pWorker->CallWorker(WORKER_CMD_RUN), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The loop passes with the list lock and lets go of it between passes.
    EXPECT_EQ(WaitForSingleObject(f.pFilter->m_hListLockEvent, 1000), WAIT_OBJECT_0);
    // The successful wait took the lock; without this the loop could not make another pass.
    SetEvent(f.pFilter->m_hListLockEvent);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(f.pControl->Exit(), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
    EXPECT_EQ(f.pFilter->m_pWorker, nullptr);
    EXPECT_EQ(dshow::ThreadCount(), 0);
}

TEST(PushWorkerTest, LoopEndsWithAnErrorWhenTheListLockStaysTaken) {
    platform::SetWaitScale(1, 1000);  // the 15,000 ms lock wait lasts 15 ms
    CreatedFilter f;
    {
        CPushStreamWorker worker(f.pFilter);
        ASSERT_TRUE(worker.Create());
        ASSERT_EQ(worker.CallWorker(WORKER_CMD_INIT), 0u);
        // Otherwise this worker could compete for the list lock.
        ASSERT_EQ(f.pFilter->m_pWorker->CallWorker(WORKER_CMD_EXIT), 0u);               // the filter's own worker rests
        ASSERT_EQ(WaitForSingleObject(f.pFilter->m_hListLockEvent, 0), WAIT_OBJECT_0);  // hold the lock
        LogCapture log;
        EXPECT_EQ(worker.PushStreamLoop(), 0);
        bool bLogged = false;
        for (const auto& line : log.Lines()) bLogged |= line.find("QDXPB: Lock list error.") != std::string::npos;
        EXPECT_TRUE(bLogged);
        SetEvent(f.pFilter->m_hListLockEvent);
        SetEvent(f.pFilter->m_hCloseEvent);
        // Both events are signalled now, and the result 1 marks a normal end, against 0 for the
        // lock error.
        EXPECT_EQ(worker.PushStreamLoop(), 1) << "the close event wins";
    }
    // The scale applies to waits in general, so it is set back for the tests that follow.
    platform::SetWaitScale(1, 1);
}

}  // namespace
