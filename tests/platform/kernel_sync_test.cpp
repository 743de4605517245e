// Events, semaphores, waits, handles, critical sections, interlocked operations and the last
// error, on one thread: the state each call leaves behind.
#include "platform/kernel.h"
#include "platform/test_hooks.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Closes what a test created, also when an assertion returns early.
class Handles {
public:
    // Closes in order of creation and ignores the results. A null from a refused creation may be
    // in the list; CloseHandle merely returns FALSE for it.
    ~Handles() {
        for (HANDLE h : m_handles) {
            CloseHandle(h);
        }
    }
    // Takes over the closing of the handle and passes the value through, so a creation can be
    // wrapped in place. A test must not close such a handle itself.
    HANDLE Keep(HANDLE h) {
        m_handles.push_back(h);
        return h;
    }
    // Creates an unnamed event, since names are refused. Both helpers may return null, which the
    // test has to check where it matters.
    HANDLE Event(BOOL bManual, BOOL bInitial) { return Keep(CreateEvent(nullptr, bManual, bInitial, nullptr)); }
    HANDLE Semaphore(LONG lInitial, LONG lMax) { return Keep(CreateSemaphore(nullptr, lInitial, lMax, nullptr)); }

private:
    std::vector<HANDLE> m_handles;
};

// Polls twice because one poll cannot tell the reset kinds apart: an initially set event answers
// the first poll either way, and just a manual-reset one answers the second.
TEST(KernelEvent, InitialStateAndResetKind) {
    struct Case {
        BOOL bManual;
        BOOL bInitial;
        DWORD dwFirst;   // first 0 ms poll
        DWORD dwSecond;  // second 0 ms poll
    };
    const Case cases[] = {
        {FALSE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
        {FALSE, TRUE, WAIT_OBJECT_0, WAIT_TIMEOUT},  // the poll takes the signal
        {TRUE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
        {TRUE, TRUE, WAIT_OBJECT_0, WAIT_OBJECT_0},  // polling does not consume
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "manual=" << c.bManual << " initial=" << c.bInitial);
        // Declared inside the loop, so each row's event is closed before the next row starts.
        Handles handles;
        HANDLE hEvent = handles.Event(c.bManual, c.bInitial);
        ASSERT_NE(hEvent, nullptr);
        EXPECT_EQ(WaitForSingleObject(hEvent, 0), c.dwFirst);
        EXPECT_EQ(WaitForSingleObject(hEvent, 0), c.dwSecond);
    }
}

// An auto-reset event holds one signal at most, however often it is set; a manual-reset event
// stays set until ResetEvent.
TEST(KernelEvent, SetAndResetChangeTheState) {
    Handles handles;
    HANDLE hAuto = handles.Event(FALSE, FALSE);
    HANDLE hManual = handles.Event(TRUE, FALSE);
    EXPECT_TRUE(SetEvent(hAuto));
    EXPECT_TRUE(SetEvent(hAuto));  // setting twice still gives one signal
    EXPECT_EQ(WaitForSingleObject(hAuto, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(hAuto, 0), WAIT_TIMEOUT);

    EXPECT_TRUE(SetEvent(hManual));
    EXPECT_EQ(WaitForSingleObject(hManual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(hManual, 10), WAIT_OBJECT_0);
    EXPECT_TRUE(ResetEvent(hManual));
    EXPECT_EQ(WaitForSingleObject(hManual, 0), WAIT_TIMEOUT);

    // A reset also withdraws a signal that no wait has taken yet.
    EXPECT_TRUE(SetEvent(hAuto));
    EXPECT_TRUE(ResetEvent(hAuto));
    EXPECT_EQ(WaitForSingleObject(hAuto, 0), WAIT_TIMEOUT);
}

// The call returns null, so there is nothing to close.
TEST(KernelEvent, NamedEventsAreRefused) {
    SetLastError(0);
    EXPECT_EQ(CreateEvent(nullptr, TRUE, FALSE, "Global\\stop"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

// A valid pair has a maximum of at least 1 and an initial count from 0 up to that maximum, both
// ends included.
TEST(KernelSemaphore, CreationChecksItsCounts) {
    struct Case {
        LONG lInitial;
        LONG lMax;
        bool bValid;
    };
    const Case cases[] = {{0, 1, true},   {9, 9, true},  {0, 49, true}, {0, 0, false},
                          {-1, 5, false}, {6, 5, false}, {0, -3, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lInitial << " of " << c.lMax);
        Handles handles;
        SetLastError(0);
        HANDLE hSemaphore = handles.Semaphore(c.lInitial, c.lMax);
        EXPECT_EQ(hSemaphore != nullptr, c.bValid);
        if (!c.bValid) {
            EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
        }
    }
}

// Starts at 3 of 9 to show that the current count, not the maximum, limits how many waits succeed.
TEST(KernelSemaphore, EachWaitTakesOneCount) {
    Handles handles;
    HANDLE hSemaphore = handles.Semaphore(3, 9);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(WaitForSingleObject(hSemaphore, 0), WAIT_OBJECT_0) << i;
    }
    EXPECT_EQ(WaitForSingleObject(hSemaphore, 0), WAIT_TIMEOUT);
    // A timed wait on an empty semaphore ends in the same result as a poll.
    EXPECT_EQ(WaitForSingleObject(hSemaphore, 20), WAIT_TIMEOUT);
}

// A release is all or nothing: at 8 of 9, adding 2 is refused and the count stays 8, with no
// partial step to 9.
TEST(KernelSemaphore, ReleasePastTheMaximumFailsAndChangesNothing) {
    struct Case {
        LONG lInitial;
        LONG lMax;
        LONG lRelease;
        BOOL bResult;
        DWORD dwError;     // last error when it fails
        LONG lCountAfter;  // counted by polling afterwards
    };
    const Case cases[] = {
        {0, 9, 9, TRUE, 0, 9},
        {0, 9, 10, FALSE, ERROR_TOO_MANY_POSTS, 0},
        {8, 9, 1, TRUE, 0, 9},
        {8, 9, 2, FALSE, ERROR_TOO_MANY_POSTS, 8},
        {9, 9, 1, FALSE, ERROR_TOO_MANY_POSTS, 9},
        {3, 9, 0, FALSE, ERROR_INVALID_PARAMETER, 3},
        {3, 9, -1, FALSE, ERROR_INVALID_PARAMETER, 3},
        {1, INT32_MAX, INT32_MAX, FALSE, ERROR_TOO_MANY_POSTS, 1},  // no overflow in the check
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lInitial << " of " << c.lMax << " + " << c.lRelease);
        Handles handles;
        HANDLE hSemaphore = handles.Semaphore(c.lInitial, c.lMax);
        ASSERT_NE(hSemaphore, nullptr);
        // A value no count can have, so an untouched output is recognisable after a failure.
        LONG lPrevious = -12345;
        SetLastError(0);
        // In the last row the sum 1 + INT32_MAX does not fit in a LONG, so the check cannot simply
        // add the two.
        EXPECT_EQ(ReleaseSemaphore(hSemaphore, c.lRelease, &lPrevious), c.bResult);
        if (c.bResult) {
            EXPECT_EQ(lPrevious, c.lInitial);
        } else {
            EXPECT_EQ(GetLastError(), c.dwError);
            EXPECT_EQ(lPrevious, -12345);  // the out value is left alone on failure
        }
        if (c.lCountAfter < 100) {
            LONG lTaken = 0;
            // The count cannot be read directly, so it is taken one by one until a poll times out.
            // This empties the semaphore.
            while (WaitForSingleObject(hSemaphore, 0) == WAIT_OBJECT_0) {
                ++lTaken;
            }
            EXPECT_EQ(lTaken, c.lCountAfter);
        }
    }
}

// The value reported is the count before the release: the first call raised 0 to 1, so the second
// reports 1.
TEST(KernelSemaphore, PreviousCountIsOptional) {
    Handles handles;
    HANDLE hSemaphore = handles.Semaphore(0, 2);
    EXPECT_TRUE(ReleaseSemaphore(hSemaphore, 1, nullptr));
    LONG lPrevious = 0;
    EXPECT_TRUE(ReleaseSemaphore(hSemaphore, 1, &lPrevious));
    EXPECT_EQ(lPrevious, 1);
}

// Each expected result depends on what the earlier waits took, so the order of calls in this test
// matters.
TEST(KernelWaitMultiple, LowestSignalledIndexWinsAndOnlyThatIsTaken) {
    Handles handles;
    HANDLE hSemaphore = handles.Semaphore(0, 5);
    HANDLE hAuto = handles.Event(FALSE, FALSE);
    HANDLE hManual = handles.Event(TRUE, FALSE);
    HANDLE hAuto2 = handles.Event(FALSE, FALSE);
    // The position in this array is the priority: the semaphore first, the second auto-reset event
    // last.
    const HANDLE list[] = {hSemaphore, hAuto, hManual, hAuto2};

    SetEvent(hAuto);
    SetEvent(hAuto2);
    EXPECT_EQ(WaitForMultipleObjects(4, list, FALSE, 0), WAIT_OBJECT_0 + 1);
    // The auto-reset event at 1 was taken; the one at 3 was not.
    EXPECT_EQ(WaitForMultipleObjects(4, list, FALSE, 0), WAIT_OBJECT_0 + 3);
    EXPECT_EQ(WaitForMultipleObjects(4, list, FALSE, 0), WAIT_TIMEOUT);

    // Everything but the last event is now signalled. The two counts win twice at index 0, then
    // the auto-reset event wins once at 1, which leaves the manual-reset event at 2.
    ReleaseSemaphore(hSemaphore, 2, nullptr);
    SetEvent(hManual);
    SetEvent(hAuto);
    EXPECT_EQ(WaitForMultipleObjects(4, list, FALSE, 0), WAIT_OBJECT_0 + 0);
    EXPECT_EQ(WaitForMultipleObjects(4, list, FALSE, 0), WAIT_OBJECT_0 + 0);
    EXPECT_EQ(WaitForMultipleObjects(4, list, FALSE, 0), WAIT_OBJECT_0 + 1);
    // A manual-reset event stays signalled however often it wins.
    EXPECT_EQ(WaitForMultipleObjects(4, list, FALSE, 0), WAIT_OBJECT_0 + 2);
    EXPECT_EQ(WaitForMultipleObjects(4, list, FALSE, 5), WAIT_OBJECT_0 + 2);
    // The manual-reset event was the last object still signalled, so after this nothing is left to
    // wake the wait.
    ResetEvent(hManual);
    EXPECT_EQ(WaitForMultipleObjects(4, list, FALSE, 0), WAIT_TIMEOUT);
}

// Callers find the winning index by subtracting WAIT_OBJECT_0, which works only if the largest
// index result stays below WAIT_TIMEOUT.
TEST(KernelWaitMultiple, ResultCodesAreDistinct) {
    EXPECT_NE(WAIT_OBJECT_0, WAIT_TIMEOUT);
    EXPECT_NE(WAIT_TIMEOUT, WAIT_FAILED);
    EXPECT_NE(WAIT_OBJECT_0, WAIT_FAILED);
    EXPECT_LT(WAIT_OBJECT_0 + MAXIMUM_WAIT_OBJECTS - 1, WAIT_TIMEOUT);
    EXPECT_EQ(WAIT_TIMEOUT, 258u);
    EXPECT_EQ(WAIT_FAILED, 0xFFFFFFFFu);
    // INFINITE has the same bits as WAIT_FAILED, but one is a timeout argument and the other a
    // result.
    EXPECT_EQ(INFINITE, 0xFFFFFFFFu);
}

// All handles have to be validated before any signal is taken. The good event comes first in the
// list, so a wait that checked and took one object at a time would consume it and report success.
TEST(KernelWaitMultiple, BadHandleFailsTheWholeWaitAndTakesNothing) {
    Handles handles;
    // Not given to the Handles object, because it is closed right away and needed as a stale
    // value.
    HANDLE hClosed = CreateEvent(nullptr, TRUE, TRUE, nullptr);
    ASSERT_TRUE(CloseHandle(hClosed));
    // Covers null, a closed handle, the invalid marker, the pseudo handle of the current thread,
    // which cannot be waited on here, and a number that was never handed out.
    const HANDLE bad[] = {nullptr, hClosed, INVALID_HANDLE_VALUE, GetCurrentThread(),
                          reinterpret_cast<HANDLE>(uintptr_t{0x7777771})};
    for (HANDLE hBad : bad) {
        SCOPED_TRACE(testing::Message() << "bad handle " << hBad);
        // A new auto-reset event per round starts signalled, so the poll at the end can tell
        // whether this round took it.
        HANDLE hSignalled = handles.Event(FALSE, TRUE);
        const HANDLE list[] = {hSignalled, hBad};
        SetLastError(0);
        EXPECT_EQ(WaitForMultipleObjects(2, list, FALSE, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        SetLastError(0);
        // The endless timeout must not matter: a bad handle has to fail at once, or the test would
        // hang here.
        EXPECT_EQ(WaitForSingleObject(hBad, INFINITE), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        // The signalled event before the bad handle was not taken.
        EXPECT_EQ(WaitForSingleObject(hSignalled, 0), WAIT_OBJECT_0);
    }
}

TEST(KernelWaitMultiple, BadArgumentsFail) {
    Handles handles;
    HANDLE hEvent = handles.Event(TRUE, TRUE);
    // One handle repeated past the limit is enough, as the same object may appear in a list more
    // than once.
    std::vector<HANDLE> many(MAXIMUM_WAIT_OBJECTS + 1, hEvent);
    struct Case {
        DWORD nCount;
        const HANDLE* pList;
        BOOL bWaitAll;
    };
    // In order: an empty list, one entry too many, a missing array and a wait for all objects. The
    // event is signalled, so just the arguments can make these fail.
    const Case cases[] = {{0, many.data(), FALSE},
                          {MAXIMUM_WAIT_OBJECTS + 1, many.data(), FALSE},
                          {1, nullptr, FALSE},
                          {2, many.data(), TRUE}};  // wait-all is not offered
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "count " << c.nCount << " all " << c.bWaitAll);
        SetLastError(0);
        EXPECT_EQ(WaitForMultipleObjects(c.nCount, c.pList, c.bWaitAll, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    // Exactly the maximum is still accepted, and with every entry signalled the lowest index is
    // reported.
    EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, many.data(), FALSE, 0), WAIT_OBJECT_0);
}

// Since values are not reused, a stale handle can never reach an object created later; it keeps
// failing with ERROR_INVALID_HANDLE.
TEST(KernelHandle, ClosedValuesStayInvalidAndAreNeverReused) {
    std::vector<HANDLE> seen;
    for (int i = 0; i < 200; ++i) {
        // Alternates between two kinds of object to show that they do not hand out each other's
        // old values.
        HANDLE h = (i % 2 == 0) ? CreateEvent(nullptr, FALSE, FALSE, nullptr) : CreateSemaphore(nullptr, 0, 1, nullptr);
        ASSERT_NE(h, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        for (HANDLE hOld : seen) {
            ASSERT_NE(h, hOld) << "value handed out twice";
        }
        seen.push_back(h);
        // Closing at once means every earlier value is free when the next object is created, which
        // gives reuse its best chance to show.
        ASSERT_TRUE(CloseHandle(h));
    }
    // Checked after all 200 creations, so the oldest values have had the most chances of being
    // handed out again.
    for (HANDLE hOld : seen) {
        SetLastError(0);
        EXPECT_FALSE(SetEvent(hOld));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_FALSE(CloseHandle(hOld));  // a second close fails too
    }
}

// The handle is valid in each of the first calls, but its object is of another kind, and that is
// reported with the same code as an unknown handle.
TEST(KernelHandle, CallsOnTheWrongKindOfObjectFail) {
    Handles handles;
    HANDLE hEvent = handles.Event(FALSE, FALSE);
    HANDLE hSemaphore = handles.Semaphore(0, 1);
    SetLastError(0);
    EXPECT_FALSE(SetEvent(hSemaphore));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(ResetEvent(hSemaphore));
    EXPECT_FALSE(ReleaseSemaphore(hEvent, 1, nullptr));
    // The refused SetEvent must not have added a count to the semaphore.
    EXPECT_EQ(WaitForSingleObject(hSemaphore, 0), WAIT_TIMEOUT);
    EXPECT_FALSE(CloseHandle(nullptr));
    EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));
}

// Entries by the owning thread are counted, and a successful TryEnterCriticalSection counts like
// any other: two enters and one try need three leaves.
TEST(KernelCriticalSection, IsRecursiveAndOwnedByOneThread) {
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    EnterCriticalSection(&cs);
    EXPECT_TRUE(TryEnterCriticalSection(&cs));
    LeaveCriticalSection(&cs);
    LeaveCriticalSection(&cs);
    LeaveCriticalSection(&cs);
    EXPECT_TRUE(TryEnterCriticalSection(&cs));
    LeaveCriticalSection(&cs);
    DeleteCriticalSection(&cs);
}

// Exchange, ExchangeAdd and CompareExchange return the value from before the change, Increment and
// Decrement the value after it. Mixing these up gives results that are off by one step.
TEST(KernelInterlocked, ReturnValuesFollowWindows) {
    LONG l = 5;
    EXPECT_EQ(InterlockedExchange(&l, 9), 5);
    EXPECT_EQ(l, 9);
    EXPECT_EQ(InterlockedIncrement(&l), 10);
    EXPECT_EQ(InterlockedDecrement(&l), 9);
    EXPECT_EQ(InterlockedExchangeAdd(&l, -4), 9);
    EXPECT_EQ(l, 5);
    // The arguments are target, new value and expected value, in that order. The old value comes
    // back either way, so the caller compares it with the expected one to learn whether the
    // exchange took place.
    EXPECT_EQ(InterlockedCompareExchange(&l, 7, 4), 5);  // no match: unchanged
    EXPECT_EQ(l, 5);
    EXPECT_EQ(InterlockedCompareExchange(&l, 7, 5), 5);  // match: exchanged
    EXPECT_EQ(l, 7);

    LONG lTop = INT32_MAX;
    EXPECT_EQ(InterlockedIncrement(&lTop), INT32_MIN);  // wraps as on Windows
    EXPECT_EQ(InterlockedDecrement(&lTop), INT32_MAX);

    // The same operations on an unsigned DWORD, where going past the top gives 0. The last lines
    // go from 5 to 8 by adding 3, then down to 7.
    DWORD dw = 0xFFFFFFFF;
    EXPECT_EQ(InterlockedIncrement(&dw), 0u);
    EXPECT_EQ(InterlockedExchange(&dw, 1234u), 0u);
    EXPECT_EQ(InterlockedCompareExchange(&dw, 5u, 1234u), 1234u);
    EXPECT_EQ(dw, 5u);
    EXPECT_EQ(InterlockedExchangeAdd(&dw, 3u), 5u);
    EXPECT_EQ(InterlockedDecrement(&dw), 7u);
}

// An injection belongs to a handle and takes effect in the next wait that includes it, single or
// multiple. It overrides the object's real state, and the wait after that sees the real state
// again.
TEST(KernelTestHooks, InjectedWaitResultsAreTakenOnce) {
    Handles handles;
    HANDLE hEvent = handles.Event(TRUE, TRUE);
    HANDLE hOther = handles.Event(TRUE, FALSE);
    const HANDLE list[] = {hOther, hEvent};

    // The event is signalled, so without the injection this wait would succeed with index 1, as
    // the one after it does.
    platform::FailNextWait(hEvent, ERROR_NOT_ENOUGH_MEMORY);
    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(2, list, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(WaitForMultipleObjects(2, list, FALSE, 0), WAIT_OBJECT_0 + 1);

    // The timeout is reported even for an INFINITE wait, which otherwise could never return it.
    // This lets a test reach the timeout branch of its caller.
    platform::TimeOutNextWait(hEvent);
    EXPECT_EQ(WaitForSingleObject(hEvent, INFINITE), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(hEvent, INFINITE), WAIT_OBJECT_0);

    platform::FailNextWait(hEvent);
    // Drops an injection that no wait has taken, so it cannot leak into a later test.
    platform::ClearWaitInjections();
    EXPECT_EQ(WaitForSingleObject(hEvent, 0), WAIT_OBJECT_0);
}

// Waits below 1,000 ms stay as they are, and so does INFINITE. Longer ones are multiplied by
// num/den, so 15,000 at 1/1000 becomes 15, and the result is kept between 1 and INFINITE - 1.
TEST(KernelTestHooks, WaitScaleAppliesFromOneSecondUp) {
    struct Case {
        uint32_t num;
        uint32_t den;
        DWORD dwIn;
        DWORD dwOut;
    };
    const Case cases[] = {
        {1, 1000, 15000, 15},
        {1, 1000, 1000, 1},
        {1, 1000, 999, 999},
        {1, 1000, 0, 0},
        {1, 1000, INFINITE, INFINITE},
        {1, 100000, 1000, 1},  // never turns a wait into a poll
        {1, 1, 15000, 15000},
        {3, 2, 2000, 3000},
        {2, 1, 0xFFFFFFF0u, INFINITE - 1},  // stays finite
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.num << "/" << c.den << " of " << c.dwIn);
        ASSERT_TRUE(platform::SetWaitScale(c.num, c.den));
        EXPECT_EQ(platform::ScaleWait(c.dwIn), c.dwOut);
    }
    // Sets a scale other than 1 first, so it shows whether a refused call has reset it.
    ASSERT_TRUE(platform::SetWaitScale(1, 1000));
    EXPECT_FALSE(platform::SetWaitScale(0, 1));
    EXPECT_FALSE(platform::SetWaitScale(1, 0));
    EXPECT_EQ(platform::ScaleWait(15000), 15u);  // a refused setting changes nothing
    // The scale applies to the whole process and would otherwise shorten the waits of later tests.
    platform::SetWaitScale(1, 1);
}

TEST(KernelTestHooks, ScopedScaleRestoresRealTime) {
    {
        // The scale lasts as long as this object, so leaving the block in any way, a failed
        // assertion included, ends it.
        platform::ScopedWaitScale scale(1, 1000);
        EXPECT_EQ(platform::ScaleWait(15000), 15u);
    }
    EXPECT_EQ(platform::ScaleWait(15000), 15000u);
}

// Run in a child started with QDX_WAIT_SCALE by the test below; skipped otherwise.
TEST(KernelTestHooks, ScaleFromEnvironmentChild) {
    // The variable both marks the process as the child and carries the expected result, so a
    // normal run of all tests skips this one.
    const char* szExpect = std::getenv("QDX_EXPECT_15000_AS");
    if (szExpect == nullptr) {
        GTEST_SKIP() << "runs as a child of ScaleComesFromTheEnvironment";
    }
    EXPECT_EQ(platform::ScaleWait(15000), static_cast<DWORD>(std::atoi(szExpect)));
}

// Each row starts this test program again, so the scale comes from the environment of a new
// process and not from a call made by an earlier test.
TEST(KernelTestHooks, ScaleComesFromTheEnvironment) {
    char szSelf[4096] = {};
    // readlink does not add a terminating zero. The buffer is zeroed and one byte is held back, so
    // the path is always a proper string.
    const ssize_t n = readlink("/proc/self/exe", szSelf, sizeof(szSelf) - 1);
    ASSERT_GT(n, 0);
    struct Case {
        const char* szScale;
        int nExpect;  // 15,000 ms under that scale; 15000 when the text is refused
    };
    // A number without a slash is a whole factor, so "2" doubles the wait to 30,000. A zero on
    // either side, other text or trailing characters leave the scale at 1.
    const Case cases[] = {{"1/1000", 15}, {"1/10", 1500}, {"2", 30000},         {"0/5", 15000},
                          {"1/0", 15000}, {"x", 15000},   {"1/1000junk", 15000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szScale);
        // The assignments in front of the program name apply to the child alone. Single quotes
        // keep the shell from interpreting the scale text or the path, and the filter selects just
        // the child test.
        const std::string command = std::string("QDX_WAIT_SCALE='") + c.szScale +
                                    "' QDX_EXPECT_15000_AS=" + std::to_string(c.nExpect) + " '" + szSelf +
                                    "' --gtest_filter=KernelTestHooks.ScaleFromEnvironmentChild >/dev/null 2>&1";
        // The child exits with zero when its check passes. Its output is discarded, so the trace
        // with the scale text is what identifies a failing row.
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
}

}  // namespace
