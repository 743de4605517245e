// Waits across threads: who wakes on a signal, time-outs, the wait scale, and the objects under
// the load the pins' rings put on them.
#include "platform/kernel.h"
#include "platform/test_hooks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Waiter threads that each wait once on one handle and count their successes.
class Waiters {
public:
    // The threads start in the constructor body, after the counters have been initialised. They
    // capture this, so the object must stay where it is. The constructor returns only when every
    // thread has announced itself and had a moment to enter its wait, so a signal sent afterwards
    // should find them waiting.
    Waiters(HANDLE hObject, int nCount, DWORD dwTimeout) {
        for (int i = 0; i < nCount; ++i) {
            m_threads.emplace_back([this, hObject, dwTimeout] {
                m_nStarted.fetch_add(1);
                DWORD dwResult = WaitForSingleObject(hObject, dwTimeout);
                // Any other result, such as a failed wait, is counted in neither total, so it
                // shows up as a missing wake-up.
                if (dwResult == WAIT_OBJECT_0) {
                    m_nWoken.fetch_add(1);
                } else if (dwResult == WAIT_TIMEOUT) {
                    m_nTimedOut.fetch_add(1);
                }
            });
        }
        while (m_nStarted.load() < nCount) {
            std::this_thread::yield();
        }
        std::this_thread::sleep_for(milliseconds(30));  // let them reach the wait
    }
    // Joins even when a failed assert leaves the test early. Destroying a joinable std::thread
    // would end the process, and the threads still use the counters.
    ~Waiters() { Join(); }
    // The joinable check lets a test call this itself and the destructor call it again without
    // harm.
    void Join() {
        for (std::thread& t : m_threads) {
            if (t.joinable()) {
                t.join();
            }
        }
    }
    // Waits until at least n have woken, for at most two seconds.
    bool WaitWoken(int n) {
        const auto deadline = Clock::now() + milliseconds(2000);
        while (m_nWoken.load() < n && Clock::now() < deadline) {
            std::this_thread::sleep_for(milliseconds(1));
        }
        // Reads the counter again, so a wake-up that arrived right at the deadline still counts.
        return m_nWoken.load() >= n;
    }
    int Woken() const { return m_nWoken.load(); }
    int TimedOut() const { return m_nTimedOut.load(); }

private:
    std::vector<std::thread> m_threads;
    std::atomic<int> m_nStarted{0};
    std::atomic<int> m_nWoken{0};
    std::atomic<int> m_nTimedOut{0};
};

TEST(KernelWaitThreads, AutoResetEventWakesOneWaiterPerSet) {
    // The two flags are manual reset and initial state: this event resets itself after releasing
    // one waiter, and starts unsignalled.
    HANDLE hEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    {
        Waiters waiters(hEvent, 4, 5000);
        ASSERT_TRUE(SetEvent(hEvent));
        ASSERT_TRUE(waiters.WaitWoken(1));
        // WaitWoken returns as soon as one thread is through. The extra pause gives a wrongly
        // woken second thread time to be counted.
        std::this_thread::sleep_for(milliseconds(50));
        EXPECT_EQ(waiters.Woken(), 1);
        // Each set is followed by a wait for its wake-up. Two sets in a row on an auto-reset event
        // can merge into one signal, which would leave a waiter asleep.
        for (int n = 2; n <= 4; ++n) {
            ASSERT_TRUE(SetEvent(hEvent));
            ASSERT_TRUE(waiters.WaitWoken(n));
        }
        waiters.Join();
        EXPECT_EQ(waiters.Woken(), 4);
    }
    // Nobody waits now: the next set stays until one wait takes it.
    ASSERT_TRUE(SetEvent(hEvent));
    std::this_thread::sleep_for(milliseconds(10));
    EXPECT_EQ(WaitForSingleObject(hEvent, 0), WAIT_OBJECT_0);
    // The wait before this one consumed the signal, so a second wait must find nothing.
    EXPECT_EQ(WaitForSingleObject(hEvent, 0), WAIT_TIMEOUT);
    CloseHandle(hEvent);
}

TEST(KernelWaitThreads, ManualResetEventWakesAllAndStaysSignalled) {
    HANDLE hEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    Waiters waiters(hEvent, 6, 5000);
    // A single set is enough for all six. A thread that reaches its wait late still gets through,
    // because the event stays signalled.
    ASSERT_TRUE(SetEvent(hEvent));
    waiters.Join();
    EXPECT_EQ(waiters.Woken(), 6);
    EXPECT_EQ(WaitForSingleObject(hEvent, 0), WAIT_OBJECT_0);
    CloseHandle(hEvent);
}

TEST(KernelWaitThreads, SemaphoreReleaseWakesAsManyAsItCounts) {
    // Starts at zero with a maximum of 10, so every waiter blocks until something is released.
    HANDLE hSemaphore = CreateSemaphore(nullptr, 0, 10, nullptr);
    Waiters waiters(hSemaphore, 5, 5000);
    ASSERT_TRUE(ReleaseSemaphore(hSemaphore, 3, nullptr));
    ASSERT_TRUE(waiters.WaitWoken(3));
    std::this_thread::sleep_for(milliseconds(50));
    // Three of the five waiters take the three counts and two remain blocked until the next
    // release.
    EXPECT_EQ(waiters.Woken(), 3);
    ASSERT_TRUE(ReleaseSemaphore(hSemaphore, 2, nullptr));
    waiters.Join();
    EXPECT_EQ(waiters.Woken(), 5);
    // All counts are used up: 3 + 2 released, 5 taken, so the semaphore is back at zero.
    EXPECT_EQ(WaitForSingleObject(hSemaphore, 0), WAIT_TIMEOUT);
    CloseHandle(hSemaphore);
}

TEST(KernelWaitThreads, InfiniteWaitEndsOnTheSignal) {
    HANDLE hEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    std::thread setter([hEvent] {
        std::this_thread::sleep_for(milliseconds(40));
        SetEvent(hEvent);
    });
    const auto t0 = Clock::now();
    EXPECT_EQ(WaitForSingleObject(hEvent, INFINITE), WAIT_OBJECT_0);
    // The bound is a little under the setter's 40 ms because its sleep may have begun before t0
    // was taken.
    EXPECT_GE(Clock::now() - t0, milliseconds(35));
    setter.join();
    CloseHandle(hEvent);
}

TEST(KernelWaitThreads, FiniteWaitTimesOutAfterItsTime) {
    HANDLE hEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    HANDLE hSemaphore = CreateSemaphore(nullptr, 0, 1, nullptr);
    const HANDLE list[] = {hEvent, hSemaphore};
    const auto t0 = Clock::now();
    EXPECT_EQ(WaitForSingleObject(hEvent, 60), WAIT_TIMEOUT);
    const auto t1 = Clock::now();
    // Neither object is ever signalled, so the wait for any one of them must run its full time as
    // well.
    EXPECT_EQ(WaitForMultipleObjects(2, list, FALSE, 40), WAIT_TIMEOUT);
    const auto t2 = Clock::now();
    EXPECT_GE(t1 - t0, milliseconds(60));
    EXPECT_GE(t2 - t1, milliseconds(40));
    // The two waits need about 100 ms together. The wide limit only catches a wait that hangs,
    // without failing on a slow machine.
    EXPECT_LT(t2 - t0, milliseconds(2000));
    CloseHandle(hEvent);
    CloseHandle(hSemaphore);
}

TEST(KernelWaitThreads, FifteenSecondWaitUnderTheTestScaleTakesMilliseconds) {
    HANDLE hEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    HANDLE hSemaphore = CreateSemaphore(nullptr, 0, 1, nullptr);
    const HANDLE list[] = {hEvent, hSemaphore};
    // Scales waits by 1/1000, so each 15,000 ms time-out becomes 15 ms. Two in a row give the
    // lower bound of 30 ms checked below.
    ASSERT_TRUE(platform::SetWaitScale(1, 1000));
    const auto t0 = Clock::now();
    const DWORD dwSingle = WaitForSingleObject(hEvent, 15000);
    const DWORD dwMultiple = WaitForMultipleObjects(2, list, FALSE, 15000);
    const auto t1 = Clock::now();
    // Real time is restored before the results are checked, so later waits are not shortened.
    platform::SetWaitScale(1, 1);
    EXPECT_EQ(dwSingle, WAIT_TIMEOUT);
    EXPECT_EQ(dwMultiple, WAIT_TIMEOUT);
    EXPECT_GE(t1 - t0, milliseconds(30));
    EXPECT_LT(t1 - t0, milliseconds(500));
    CloseHandle(hEvent);
    CloseHandle(hSemaphore);
}

TEST(KernelWaitThreads, ScaledWaitStillWakesOnTheSignal) {
    HANDLE hEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    ASSERT_TRUE(platform::SetWaitScale(1, 10));  // 15,000 ms becomes 1.5 s
    std::thread setter([hEvent] {
        // This is a standard library sleep, not one of the scaled waits, so it lasts a real 20 ms.
        std::this_thread::sleep_for(milliseconds(20));
        SetEvent(hEvent);
    });
    const auto t0 = Clock::now();
    EXPECT_EQ(WaitForSingleObject(hEvent, 15000), WAIT_OBJECT_0);
    // The limit lies below the scaled time-out of 1,500 ms, so passing it shows that the signal
    // ended the wait.
    EXPECT_LT(Clock::now() - t0, milliseconds(1400));
    setter.join();
    platform::SetWaitScale(1, 1);
    CloseHandle(hEvent);
}

TEST(KernelWaitThreads, HandleClosedDuringAWaitKeepsTheObjectAlive) {
    HANDLE hEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    // Starts with a value that differs from the expected WAIT_TIMEOUT, so a result that was never
    // stored would be noticed.
    std::atomic<DWORD> dwResult{0xDEAD};
    std::thread waiter([hEvent, &dwResult] { dwResult.store(WaitForSingleObject(hEvent, 150)); });
    // Gives the waiter time to get into its 150 ms wait, so that the close below happens in the
    // middle of it.
    std::this_thread::sleep_for(milliseconds(30));
    ASSERT_TRUE(CloseHandle(hEvent));
    waiter.join();
    // The wait already under way ran to its own time-out instead of failing, while a new wait on
    // the closed handle is refused.
    EXPECT_EQ(dwResult.load(), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(hEvent, 0), WAIT_FAILED);
}

TEST(KernelWaitThreads, LastErrorBelongsToEachThread) {
    SetLastError(42);
    std::atomic<DWORD> dwSeen{0xDEAD};
    std::thread other([&dwSeen] {
        // Read before anything else in this thread: a new thread must start at zero and not
        // inherit the 42 set by the test thread.
        DWORD dwFresh = GetLastError();
        SetLastError(7);
        WaitForSingleObject(nullptr, 0);  // sets this thread's error only
        // Both observations are folded into one value, so the test thread can check them after the
        // join.
        dwSeen.store(dwFresh == 0 && GetLastError() == ERROR_INVALID_HANDLE ? 1 : 0);
    });
    other.join();
    EXPECT_EQ(dwSeen.load(), 1u);
    EXPECT_EQ(GetLastError(), 42u);
}

// The pins' ring: a free-slot semaphore and a filled-slot semaphore, both with maximum n - 1,
// handing slots from a producer to a consumer. No release may ever fail and every item arrives
// once, in order.
TEST(KernelWaitThreads, RingOfTwoSemaphoresHandsOverEveryItemInOrder) {
    constexpr LONG kSlots = 29;
    constexpr int kItems = 20000;
    // All slots start free and none filled. A slot's count is taken from one semaphore before it
    // is given to the other, so the two counts together never exceed 29 and no release can pass
    // the maximum.
    HANDLE hFree = CreateSemaphore(nullptr, kSlots, kSlots, nullptr);
    HANDLE hFilled = CreateSemaphore(nullptr, 0, kSlots, nullptr);
    std::vector<int> ring(kSlots, -1);  // handed over by the semaphores alone
    std::atomic<int> nFailedReleases{0};
    std::vector<int> received;
    received.reserve(kItems);

    std::thread producer([&] {
        for (int i = 0, w = 0; i < kItems; ++i) {
            while (WaitForSingleObject(hFree, 0) != WAIT_OBJECT_0) {  // the push loop polls
                std::this_thread::yield();
            }
            // The slot is written before hFilled is released. The other way round, the consumer
            // could read it before the item is there.
            ring[w] = i;
            // Wraps from slot 28 to slot 0, so item 29 lands where item 0 was, once the consumer
            // has freed that slot.
            w = (w + 1) % kSlots;
            if (!ReleaseSemaphore(hFilled, 1, nullptr)) {
                nFailedReleases.fetch_add(1);
            }
        }
    });
    std::thread consumer([&] {
        for (int i = 0, r = 0; i < kItems; ++i) {
            if (WaitForSingleObject(hFilled, 5000) != WAIT_OBJECT_0) {
                return;
            }
            // The item is copied out before hFree is released, because after that the producer may
            // overwrite the slot.
            received.push_back(ring[r]);
            r = (r + 1) % kSlots;
            if (!ReleaseSemaphore(hFree, 1, nullptr)) {
                nFailedReleases.fetch_add(1);
            }
        }
    });
    producer.join();
    consumer.join();
    EXPECT_EQ(nFailedReleases.load(), 0);
    ASSERT_EQ(received.size(), static_cast<size_t>(kItems));
    for (int i = 0; i < kItems; ++i) {
        // Asserting stops at the first item out of order instead of reporting thousands of
        // mismatches.
        ASSERT_EQ(received[i], i);
    }
    CloseHandle(hFree);
    CloseHandle(hFilled);
}

// An auto-reset event created signalled serves as a lock: waiting takes it, setting releases it.
TEST(KernelWaitThreads, AutoResetEventUsedAsALockExcludes) {
    HANDLE hLock = CreateEvent(nullptr, FALSE, TRUE, nullptr);
    int nShared = 0;  // guarded by hLock
    std::atomic<int> nInside{0};
    std::atomic<bool> bOverlap{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                ASSERT_EQ(WaitForSingleObject(hLock, INFINITE), WAIT_OBJECT_0);
                // fetch_add returns the count before the addition, so anything but zero means
                // another thread is already inside the lock.
                if (nInside.fetch_add(1) != 0) {
                    bOverlap.store(true);
                }
                ++nShared;
                // Done before the lock is released. Otherwise the next owner could still see this
                // thread counted and report a false overlap.
                nInside.fetch_sub(1);
                SetEvent(hLock);
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_FALSE(bOverlap.load());
    // nShared is a plain int, so lost updates from overlapping threads would leave it short of
    // 12,000.
    EXPECT_EQ(nShared, 6 * 2000);
    CloseHandle(hLock);
}

TEST(KernelWaitThreads, CriticalSectionExcludesOtherThreads) {
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    long nShared = 0;  // guarded by cs
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 5000; ++i) {
                EnterCriticalSection(&cs);
                EnterCriticalSection(&cs);  // recursive entry by the owner
                ++nShared;
                // The first leave only undoes the inner entry; the section becomes free for other
                // threads at the second.
                LeaveCriticalSection(&cs);
                LeaveCriticalSection(&cs);
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(nShared, 8 * 5000);

    EnterCriticalSection(&cs);
    std::atomic<int> nTry{-1};
    // The attempt is made from another thread because the owner itself would succeed by recursive
    // entry.
    std::thread other([&] {
        BOOL bGot = TryEnterCriticalSection(&cs);
        if (bGot) {
            LeaveCriticalSection(&cs);
        }
        nTry.store(bGot);
    });
    other.join();
    EXPECT_EQ(nTry.load(), FALSE);  // held by this thread
    LeaveCriticalSection(&cs);
    DeleteCriticalSection(&cs);
}

TEST(KernelWaitThreads, InterlockedOperationsAreAtomic) {
    LONG lCount = 0;
    DWORD dwSum = 0;
    LONG lClaims = 0;
    std::atomic<int> nWinners{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                // Each round adds one, takes one away and adds one again, a net gain of one, so 8
                // threads with 10,000 rounds end at 80,000.
                InterlockedIncrement(&lCount);
                InterlockedExchangeAdd(&dwSum, 3u);
                InterlockedDecrement(&lCount);
                InterlockedIncrement(&lCount);
            }
            // The call returns the old value, and only the first thread to swap finds 0 there. The
            // others see 1, so there is exactly one winner.
            if (InterlockedCompareExchange(&lClaims, 1, 0) == 0) {
                nWinners.fetch_add(1);
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(lCount, 8 * 10000);
    EXPECT_EQ(dwSum, 8u * 10000u * 3u);
    EXPECT_EQ(nWinners.load(), 1);
}

TEST(KernelWaitThreads, ManyThreadsCreateAndCloseHandlesWithoutReuse) {
    constexpr int kThreads = 8;
    constexpr int kEach = 500;
    // One list per thread, sized up front, so the threads can record handles without a lock.
    std::vector<std::vector<uintptr_t>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&seen, t] {
            for (int i = 0; i < kEach; ++i) {
                HANDLE h = CreateEvent(nullptr, FALSE, TRUE, nullptr);
                // The value is recorded while the handle is open. It is closed before the next one
                // is created, so a recycled value would appear twice.
                seen[t].push_back(reinterpret_cast<uintptr_t>(h));
                WaitForSingleObject(h, 0);
                CloseHandle(h);
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    std::vector<uintptr_t> all;
    for (const auto& v : seen) {
        all.insert(all.end(), v.begin(), v.end());
    }
    std::sort(all.begin(), all.end());
    // Sorting puts equal values side by side, so this finds any repeat among the 8 * 500 = 4,000
    // handles.
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
    // The smallest value comes first after sorting, so if it is not zero, none of the creations
    // returned a null handle.
    EXPECT_EQ(all.front() != 0, true);
}

}  // namespace
