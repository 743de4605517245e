// Threads: start, identity, the handle signalled at the end, exit codes, the termination policy
// (mark abandoned, never kill), affinity and priority.
#include "platform/kernel.h"
#include "platform/test_hooks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace {

using std::chrono::milliseconds;

// Waits until the threads this test started have all really ended, for at most two seconds.
bool AllThreadsEnded(uint32_t nBefore) {
    // The steady clock keeps the two-second limit unaffected by changes to the system time.
    // Polling the count also covers threads whose handles are already closed and so can no longer
    // be waited on.
    const auto deadline = std::chrono::steady_clock::now() + milliseconds(2000);
    while (platform::LiveThreadCount() > nBefore && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(1));
    }
    // The count is read once more after the loop, so a thread that ended right at the deadline
    // still counts as ended.
    return platform::LiveThreadCount() <= nBefore;
}

// Shared between a test and the thread running RunJob. The test fills in hGo and dwResult before
// CreateThread, so plain fields suffice; the atomics are written by the thread while the test may
// be reading. The thread holds a raw pointer, so the job must outlive it.
struct Job {
    HANDLE hGo = nullptr;  // the thread waits for this before it returns
    DWORD dwResult = 0;    // what the thread returns
    std::atomic<DWORD> dwSeenId{0};
    std::atomic<bool> bDone{false};
};

// Stores its own id first, so a test can compare it with the id CreateThread reported. A null hGo
// means return at once; otherwise the wait is capped at five seconds, so a test that never sets
// the event cannot hang the thread for good. bDone is set last, just before the return.
DWORD RunJob(LPVOID pParam) {
    Job* pJob = static_cast<Job*>(pParam);
    pJob->dwSeenId.store(GetCurrentThreadId());
    if (pJob->hGo != nullptr) {
        WaitForSingleObject(pJob->hGo, 5000);
    }
    pJob->bDone.store(true);
    return pJob->dwResult;
}

TEST(KernelThread, HandleIsSignalledWhenTheFunctionReturns) {
    ASSERT_TRUE(AllThreadsEnded(0));  // earlier tests' threads may still be on their way out
    // Zero is the right baseline because the assert above has just established that no counted
    // thread is left.
    const uint32_t nBefore = 0;
    Job job;
    job.hGo = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    job.dwResult = 1234;
    DWORD dwId = 0;
    HANDLE hThread = CreateThread(nullptr, 0, RunJob, &job, 0, &dwId);
    ASSERT_NE(hThread, nullptr);
    EXPECT_NE(dwId, 0u);

    DWORD dwCode = 0;
    // The job is still blocked on hGo, so this short wait has to time out, and the exit code read
    // next must be the still-running value.
    EXPECT_EQ(WaitForSingleObject(hThread, 30), WAIT_TIMEOUT);
    ASSERT_TRUE(GetExitCodeThread(hThread, &dwCode));
    EXPECT_EQ(dwCode, STILL_ACTIVE);
    EXPECT_EQ(STILL_ACTIVE, 259u);

    SetEvent(job.hGo);
    EXPECT_EQ(WaitForSingleObject(hThread, 5000), WAIT_OBJECT_0);
    EXPECT_TRUE(job.bDone.load());
    // Three sources must agree on the id: what the thread saw itself, what CreateThread wrote to
    // dwId, and what GetThreadId derives from the handle.
    EXPECT_EQ(job.dwSeenId.load(), dwId);
    EXPECT_EQ(GetThreadId(hThread), dwId);
    ASSERT_TRUE(GetExitCodeThread(hThread, &dwCode));
    EXPECT_EQ(dwCode, 1234u);
    // An ended thread's handle stays signalled: waiting does not consume it.
    const HANDLE list[] = {hThread, hThread};
    EXPECT_EQ(WaitForSingleObject(hThread, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForMultipleObjects(2, list, FALSE, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(hThread));
    // Once closed, the handle must be refused, although the same call succeeded a few lines
    // earlier.
    EXPECT_FALSE(GetExitCodeThread(hThread, &dwCode));
    CloseHandle(job.hGo);
    EXPECT_TRUE(AllThreadsEnded(nBefore));
}

TEST(KernelThread, ExitCodesPassThrough) {
    // Covers both ends of the 32-bit range. 259 is left out because it equals STILL_ACTIVE, so a
    // thread returning it would look as if it were still running.
    for (DWORD dwCode : {0u, 1u, 31u, 258u, 0xFFFFFFFFu}) {
        Job job;
        job.dwResult = dwCode;
        HANDLE hThread = CreateThread(nullptr, 0, RunJob, &job, 0, nullptr);  // the id is optional
        ASSERT_NE(hThread, nullptr);
        ASSERT_EQ(WaitForSingleObject(hThread, 5000), WAIT_OBJECT_0);
        DWORD dwGot = 0;
        ASSERT_TRUE(GetExitCodeThread(hThread, &dwGot));
        EXPECT_EQ(dwGot, dwCode);
        CloseHandle(hThread);
    }
}

// Has the signature _beginthreadex expects: an unsigned result and a void pointer. The counter
// lets the test prove that the function ran exactly once.
unsigned RunCrt(void* pParam) {
    static_cast<std::atomic<int>*>(pParam)->fetch_add(1);
    return 77;
}

TEST(KernelThread, CrtFormStartsTheSameKindOfThread) {
    std::atomic<int> nRuns{0};
    unsigned nId = 0;
    // The handle comes back as an integer and zero means failure, so it is checked before the cast
    // to HANDLE. From there on the ordinary wait, exit code and id calls must accept it.
    uintptr_t uHandle = _beginthreadex(nullptr, 0, RunCrt, &nRuns, 0, &nId);
    ASSERT_NE(uHandle, 0u);
    HANDLE hThread = reinterpret_cast<HANDLE>(uHandle);
    ASSERT_EQ(WaitForSingleObject(hThread, 5000), WAIT_OBJECT_0);
    DWORD dwCode = 0;
    ASSERT_TRUE(GetExitCodeThread(hThread, &dwCode));
    EXPECT_EQ(dwCode, 77u);
    EXPECT_EQ(nRuns.load(), 1);
    EXPECT_EQ(GetThreadId(hThread), nId);
    CloseHandle(hThread);
}

TEST(KernelThread, RefusedCreations) {
    // Clearing the last error first ensures that the code checked below was set by the refused
    // call and is not left over from earlier.
    SetLastError(0);
    EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    Job job;
    SetLastError(0);
    // This job has no hGo, so a thread started by mistake would set bDone almost at once. The
    // short sleep below gives it time to show up.
    EXPECT_EQ(CreateThread(nullptr, 0, RunJob, &job, CREATE_SUSPENDED, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    EXPECT_EQ(_beginthreadex(nullptr, 0, nullptr, nullptr, 0, nullptr), 0u);
    std::this_thread::sleep_for(milliseconds(10));
    EXPECT_FALSE(job.bDone.load());  // nothing ran
}

// What an abandoned thread works on, shared between it and its owner.
struct Session {
    // Owned by the session and closed in its destructor, so the event lives until the last shared
    // reference is gone, whichever side drops it.
    HANDLE hStopEvent = nullptr;
    std::vector<int> buffer = std::vector<int>(1024, 0);
    std::atomic<bool> bEnded{false};
    ~Session() { CloseHandle(hStopEvent); }
};

// A heap box that carries a shared_ptr through the single void pointer a thread function receives.
// The starter allocates it and the thread deletes it.
struct SessionRef {
    std::shared_ptr<Session> pSession;
};

DWORD RunSession(LPVOID pParam) {
    // The thread takes over the shared reference its starter handed it.
    std::unique_ptr<SessionRef> pRef(static_cast<SessionRef*>(pParam));
    // A second reference beside the one in the box. Both are locals of this function, so they are
    // released when it returns and not before.
    std::shared_ptr<Session> pSession = pRef->pSession;
    WaitForSingleObject(pSession->hStopEvent, 5000);
    // Runs after the owner gave up on the thread and dropped its own reference: the memory
    // must still be there (ASan checks this).
    for (int& n : pSession->buffer) {
        n = 7;
    }
    pSession->bEnded.store(true);
    // Differs from the 31 given to TerminateThread, so the test can tell which of the two codes
    // was kept.
    return 5;
}

TEST(KernelThread, TerminateMarksTheThreadAbandonedAndKillsNothing) {
    ASSERT_TRUE(AllThreadsEnded(0));  // earlier tests' threads may still be on their way out
    const uint32_t nBefore = 0;
    auto pSession = std::make_shared<Session>();
    pSession->hStopEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    // A plain copy of the handle, needed because pSession is reset before the event is set.
    HANDLE hStop = pSession->hStopEvent;
    // Observes the session without keeping it alive, so it shows when the last real reference
    // goes.
    std::weak_ptr<Session> watch = pSession;
    HANDLE hThread = CreateThread(nullptr, 0, RunSession, new SessionRef{pSession}, 0, nullptr);
    ASSERT_NE(hThread, nullptr);

    // The stopper's wait gives up; it terminates the thread.
    EXPECT_EQ(WaitForSingleObject(hThread, 20), WAIT_TIMEOUT);
    // From here the handle reports the thread as ended with code 31, while the function itself is
    // still blocked on the stop event.
    ASSERT_TRUE(TerminateThread(hThread, 31));
    EXPECT_EQ(WaitForSingleObject(hThread, 0), WAIT_OBJECT_0);  // signalled at once
    DWORD dwCode = 0;
    ASSERT_TRUE(GetExitCodeThread(hThread, &dwCode));
    EXPECT_EQ(dwCode, 31u);
    EXPECT_EQ(platform::LiveThreadCount(), nBefore + 1);  // still running
    EXPECT_FALSE(pSession->bEnded.load());

    // The owner lets go; the thread keeps the session alive and runs on to its end.
    pSession.reset();
    EXPECT_FALSE(watch.expired());
    // The handle is still valid here: the thread's references keep the session from being
    // destroyed, and only its destructor closes the event.
    SetEvent(hStop);
    // Must come before the expiry check, since the thread releases its references only when its
    // function returns.
    EXPECT_TRUE(AllThreadsEnded(nBefore));
    EXPECT_TRUE(watch.expired());  // the thread's reference went with it
    ASSERT_TRUE(GetExitCodeThread(hThread, &dwCode));
    EXPECT_EQ(dwCode, 31u);  // the function's own return value does not replace it
    // A second termination also reports success but changes nothing: the first recorded code, 31,
    // stays and 99 is ignored.
    EXPECT_TRUE(TerminateThread(hThread, 99));
    ASSERT_TRUE(GetExitCodeThread(hThread, &dwCode));
    EXPECT_EQ(dwCode, 31u);
    CloseHandle(hThread);
}

TEST(KernelThread, TerminatingAnEndedThreadKeepsItsExitCode) {
    Job job;
    job.dwResult = 3;
    HANDLE hThread = CreateThread(nullptr, 0, RunJob, &job, 0, nullptr);
    ASSERT_EQ(WaitForSingleObject(hThread, 5000), WAIT_OBJECT_0);
    // The thread has already returned 3, so the call succeeds without overwriting that code with
    // 31.
    EXPECT_TRUE(TerminateThread(hThread, 31));
    DWORD dwCode = 0;
    ASSERT_TRUE(GetExitCodeThread(hThread, &dwCode));
    EXPECT_EQ(dwCode, 3u);
    CloseHandle(hThread);
    SetLastError(0);
    EXPECT_FALSE(TerminateThread(hThread, 1));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(TerminateThread(GetCurrentThread(), 1));  // never the caller itself
}

TEST(KernelThread, ClosingTheHandleEarlyLetsTheThreadFinish) {
    ASSERT_TRUE(AllThreadsEnded(0));  // earlier tests' threads may still be on their way out
    const uint32_t nBefore = 0;
    auto pJob = std::make_shared<Job>();
    pJob->hGo = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    HANDLE hThread = CreateThread(nullptr, 0, RunJob, pJob.get(), 0, nullptr);
    ASSERT_TRUE(CloseHandle(hThread));
    SetEvent(pJob->hGo);
    // With the handle closed, the live count is the way left to learn that the thread has ended.
    // This wait comes before the event is closed and the job is destroyed, because the thread uses
    // both through a raw pointer.
    EXPECT_TRUE(AllThreadsEnded(nBefore));
    EXPECT_TRUE(pJob->bDone.load());
    CloseHandle(pJob->hGo);
}

TEST(KernelThread, EightyThreadsHaveDistinctIdsAndAllEnd) {
    constexpr int kThreads = 80;
    ASSERT_TRUE(AllThreadsEnded(0));  // earlier tests' threads may still be on their way out
    const uint32_t nBefore = 0;
    // Manual reset, so one SetEvent releases all the threads. Until then they are all alive
    // together, so no id can be freed and given out again while the ids are collected.
    HANDLE hGo = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    // Each job is allocated separately so that its address stays fixed when the vector grows; the
    // running threads hold pointers to them.
    std::vector<std::unique_ptr<Job>> jobs;
    std::vector<HANDLE> handles;
    // Starts with the test thread's own id, so the expected size is 80 + 1 = 81 and a clash with
    // that id would show too.
    std::set<DWORD> ids{GetCurrentThreadId()};
    for (int i = 0; i < kThreads; ++i) {
        jobs.push_back(std::make_unique<Job>());
        jobs.back()->hGo = hGo;
        jobs.back()->dwResult = static_cast<DWORD>(i);
        DWORD dwId = 0;
        HANDLE hThread = CreateThread(nullptr, 0, RunJob, jobs.back().get(), 0, &dwId);
        ASSERT_NE(hThread, nullptr);
        handles.push_back(hThread);
        ids.insert(dwId);
    }
    EXPECT_EQ(ids.size(), static_cast<size_t>(kThreads + 1));
    SetEvent(hGo);
    for (int i = 0; i < kThreads; ++i) {
        // Waiting in start order works whatever order the threads end in, because an ended
        // thread's handle stays signalled.
        ASSERT_EQ(WaitForSingleObject(handles[i], 5000), WAIT_OBJECT_0);
        DWORD dwCode = 0;
        ASSERT_TRUE(GetExitCodeThread(handles[i], &dwCode));
        EXPECT_EQ(dwCode, static_cast<DWORD>(i));
        EXPECT_EQ(jobs[i]->dwSeenId.load(), GetThreadId(handles[i]));
        CloseHandle(handles[i]);
    }
    EXPECT_TRUE(AllThreadsEnded(nBefore));
    CloseHandle(hGo);
}

TEST(KernelThread, CurrentThreadIdIsStableAndNonZero) {
    const DWORD dwId = GetCurrentThreadId();
    EXPECT_NE(dwId, 0u);
    EXPECT_EQ(GetCurrentThreadId(), dwId);
    std::atomic<DWORD> dwOther{0};
    // A thread made by the standard library, not by CreateThread, must still get a non-zero id of
    // its own.
    std::thread other([&dwOther] { dwOther.store(GetCurrentThreadId()); });  // not started by us
    other.join();
    EXPECT_NE(dwOther.load(), 0u);
    EXPECT_NE(dwOther.load(), dwId);
    EXPECT_EQ(GetThreadId(GetCurrentThread()), dwId);
}

TEST(KernelThread, AffinityIsRecordedAndThePreviousMaskReturned) {
    // The call returns the previous mask, so this first one doubles as a way to read the initial
    // mask, which is restored later.
    const DWORD_PTR dwProcess = SetThreadAffinityMask(GetCurrentThread(), 1);
    EXPECT_NE(dwProcess, 0u);
    // Mask 6 selects processors 1 and 2. Each call returns what the one before it set: first 1,
    // then 6.
    EXPECT_EQ(SetThreadAffinityMask(GetCurrentThread(), 6), 1u);
    EXPECT_EQ(SetThreadAffinityMask(GetCurrentThread(), dwProcess), 6u);
    SetLastError(0);
    // Zero is the failure result, and an empty mask is refused as an argument.
    EXPECT_EQ(SetThreadAffinityMask(GetCurrentThread(), 0), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(SetThreadAffinityMask(nullptr, 1), 0u);

    // Each thread has its own mask.
    std::atomic<DWORD_PTR> dwOtherFirst{0};
    std::thread other([&dwOtherFirst] { dwOtherFirst.store(SetThreadAffinityMask(GetCurrentThread(), 1)); });
    other.join();
    EXPECT_EQ(dwOtherFirst.load(), dwProcess);

    // Held on hGo so that the thread is still running while its mask is changed from outside
    // through its handle.
    Job job;
    job.hGo = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    HANDLE hThread = CreateThread(nullptr, 0, RunJob, &job, 0, nullptr);
    EXPECT_EQ(SetThreadAffinityMask(hThread, 2), dwProcess);
    EXPECT_EQ(SetThreadAffinityMask(hThread, 4), 2u);
    SetEvent(job.hGo);
    WaitForSingleObject(hThread, 5000);
    CloseHandle(hThread);
    CloseHandle(job.hGo);
}

TEST(KernelThread, PriorityIsAcceptedAndRecorded) {
    const int valid[] = {THREAD_PRIORITY_IDLE,         THREAD_PRIORITY_LOWEST,       THREAD_PRIORITY_BELOW_NORMAL,
                         THREAD_PRIORITY_NORMAL,       THREAD_PRIORITY_ABOVE_NORMAL, THREAD_PRIORITY_HIGHEST,
                         THREAD_PRIORITY_TIME_CRITICAL};
    for (int nPriority : valid) {
        EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), nPriority)) << nPriority;
        EXPECT_EQ(GetThreadPriority(GetCurrentThread()), nPriority);
    }
    // Values just outside the accepted ones: 3 and -3 lie next to the range -2 to 2, and 16 is one
    // above THREAD_PRIORITY_TIME_CRITICAL, which is 15.
    for (int nPriority : {3, -3, 16, 100}) {
        SetLastError(0);
        EXPECT_FALSE(SetThreadPriority(GetCurrentThread(), nPriority)) << nPriority;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    // Puts the test thread back to normal, since the loop above left it at the time-critical
    // level.
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);
    EXPECT_FALSE(SetThreadPriority(nullptr, THREAD_PRIORITY_NORMAL));
    EXPECT_EQ(GetThreadPriority(nullptr), THREAD_PRIORITY_ERROR_RETURN);
}

// Converts each clock reading to a file time as a validity check, because the conversion rejects
// fields that are out of range. A round adds at most one to the shared counter, even if both
// readings are bad.
DWORD ReadClocks(LPVOID pParam) {
    auto* pBad = static_cast<std::atomic<int>*>(pParam);
    for (int i = 0; i < 300; ++i) {
        SYSTEMTIME local{};
        SYSTEMTIME utc{};
        GetLocalTime(&local);
        GetSystemTime(&utc);
        FILETIME a{};
        FILETIME b{};
        if (!SystemTimeToFileTime(&local, &a) || !SystemTimeToFileTime(&utc, &b)) {
            pBad->fetch_add(1);
        }
    }
    return 0;
}

TEST(KernelThread, CalendarCallsAreSafeFromManyThreads) {
    std::atomic<int> nBad{0};
    std::vector<HANDLE> handles;
    for (int i = 0; i < 8; ++i) {
        handles.push_back(CreateThread(nullptr, 0, ReadClocks, &nBad, 0, nullptr));
    }
    // The threads write to nBad on this stack frame, so each one is waited for before the total is
    // read.
    for (HANDLE h : handles) {
        ASSERT_EQ(WaitForSingleObject(h, 10000), WAIT_OBJECT_0);
        CloseHandle(h);
    }
    EXPECT_EQ(nBad.load(), 0);
}

}  // namespace
