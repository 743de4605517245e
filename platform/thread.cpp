/*
 * A ThreadObject holds each thread's id, end state and recorded settings, shared by the handle
 * table, the running thread and calls in progress, so closing a handle early leaves a running
 * thread's state intact. StartThread creates the object and its handle, then detaches a
 * std::thread into RunThread, which binds the object to the new thread, runs the body and records
 * its result. End state and exit code change under the kernel mutex, with waiters notified after
 * it is released; affinity and priority are atomics outside that lock.
 */
#include "platform/thread.h"

#include "platform/handle_table.h"
#include "platform/kernel.h"
#include "platform/test_hooks.h"

#include <sched.h>

#include <atomic>
#include <functional>
#include <new>
#include <system_error>
#include <thread>

namespace {

std::atomic<DWORD> g_dwNextThreadId{4};
// Counts threads begun by StartThread; threads that merely got an object through Self are not
// included.
std::atomic<uint32_t> g_nLiveThreads{0};

DWORD NewThreadId() {
    // Ids step by 4 like Windows' and skip 0, which names no thread.
    DWORD dwId = g_dwNextThreadId.fetch_add(4);
    // The counter stays a multiple of 4, so after 0xFFFFFFFC it yields 0 and the second fetch
    // gives 4. Ids may repeat after that wrap.
    if (dwId == 0) {
        dwId = g_dwNextThreadId.fetch_add(4);
    }
    return dwId;
}

// Every processor of the process's mask (the first 64), or just the first when it cannot be read.
DWORD_PTR ProcessAffinityMask() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0) {
        return 1;
    }
    DWORD_PTR mask = 0;
    for (unsigned cpu = 0; cpu < sizeof(DWORD_PTR) * 8; ++cpu) {
        if (CPU_ISSET(cpu, &set)) {
            // Bit n stands for processor n: processors 0 and 2 give mask 5.
            mask |= DWORD_PTR{1} << cpu;
        }
    }
    // The mask is empty when every allowed processor is numbered above 63. It must not stay 0,
    // because SetThreadAffinityMask returns the previous mask and uses 0 for failure.
    return mask != 0 ? mask : 1;
}

class ThreadObject final : public platform::KernelObject {
public:
    ThreadObject() : m_dwId(NewThreadId()), m_affinityMask(ProcessAffinityMask()) {}

    bool IsWaitable() const override { return true; }
    // Signalled once the function has returned or the thread was abandoned; never consumed.
    bool IsSignalledLocked() const override { return m_bEnded || m_bAbandoned; }

    DWORD Id() const { return m_dwId; }

    // Under the kernel lock.
    void EndLocked(DWORD dwExitCode) {
        // Set for an abandoned thread too, but its exit code stays: abandoned with 1 and later
        // returning 0, it still reports 1.
        m_bEnded = true;
        if (!m_bAbandoned) {
            m_dwExitCode = dwExitCode;
        }
    }
    void AbandonLocked(DWORD dwExitCode) {
        if (m_bEnded || m_bAbandoned) {
            return;  // the first ending decides the exit code
        }
        m_bAbandoned = true;
        m_dwExitCode = dwExitCode;
    }
    DWORD ExitCodeLocked() const { return m_dwExitCode; }

    std::atomic<DWORD_PTR>& AffinityMask() { return m_affinityMask; }
    std::atomic<int>& Priority() { return m_nPriority; }

private:
    const DWORD m_dwId;
    bool m_bEnded = false;              // guarded by the kernel lock
    bool m_bAbandoned = false;          // guarded by the kernel lock
    // Reported while the thread runs. A function that returns this same value cannot be told from
    // a running thread by its exit code; the handle's signalled state can.
    DWORD m_dwExitCode = STILL_ACTIVE;  // guarded by the kernel lock
    std::atomic<DWORD_PTR> m_affinityMask;
    std::atomic<int> m_nPriority{THREAD_PRIORITY_NORMAL};
};

// Not an entry of the handle table: ThreadOf resolves it to whichever thread makes the call.
const HANDLE kCurrentThreadPseudoHandle = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));

// The calling thread's object: set by the start routine for our threads, made on first use for
// threads we did not start (the main thread, a host's threads). Shared so that the object lives
// until the thread's last thread-local destructor has run.
thread_local std::shared_ptr<ThreadObject> t_pSelf;

ThreadObject* Self() {
    if (!t_pSelf) {
        try {
            t_pSelf = std::make_shared<ThreadObject>();
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }
    return t_pSelf.get();
}

// The shared reference keeps the object usable even if another thread closes the handle during the
// call. Empty for an unknown handle, or when the caller's own object could not be allocated.
std::shared_ptr<ThreadObject> ThreadOf(HANDLE hThread) {
    if (hThread == kCurrentThreadPseudoHandle) {
        // Called for its side effect of filling t_pSelf.
        Self();
        return t_pSelf;
    }
    return platform::LookupHandleAs<ThreadObject>(hThread);
}

void RunThread(const std::shared_ptr<ThreadObject>& pThread, const std::function<DWORD()>& body) {
    // Bound before the body runs, so GetCurrentThreadId inside it gives the id reported to the
    // creator instead of making a second object.
    t_pSelf = pThread;
    SetLastError(ERROR_SUCCESS);
    const DWORD dwExitCode = body();
    {
        std::lock_guard<std::mutex> lock(platform::KernelMutex());
        pThread->EndLocked(dwExitCode);
    }
    // Comes after the state change and outside the lock, so a woken waiter finds the thread ended
    // and can take the mutex.
    platform::NotifyKernelWaiters();
    // Lowered last: a waiter may see the handle signalled while this thread is still counted.
    g_nLiveThreads.fetch_sub(1);
}

HANDLE StartThread(std::function<DWORD()> body, DWORD dwCreationFlags, DWORD* pdwThreadId) {
    // Refused before anything is created; other flag bits are ignored.
    if ((dwCreationFlags & CREATE_SUSPENDED) != 0) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    std::shared_ptr<ThreadObject> pThread;
    try {
        pThread = std::make_shared<ThreadObject>();
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // The handle is made before the thread starts, so a failure here leaves no running thread to
    // undo.
    HANDLE hThread = platform::AddHandle(pThread);
    if (hThread == nullptr) {
        return nullptr;
    }
    // Raised before the start, since a short body could otherwise reach its decrement first and
    // wrap the unsigned count below 0.
    g_nLiveThreads.fetch_add(1);
    try {
        std::thread(RunThread, pThread, std::move(body)).detach();
    } catch (const std::exception&) {
        // No thread was started, so RunThread will not lower the count or end the object; both
        // steps are undone here.
        g_nLiveThreads.fetch_sub(1);
        platform::RemoveHandle(hThread);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // The thread may already be running, or finished, before the creator's id variable is written.
    if (pdwThreadId != nullptr) {
        *pdwThreadId = pThread->Id();
    }
    SetLastError(ERROR_SUCCESS);
    return hThread;
}

}  // namespace

namespace platform {

uint32_t LiveThreadCount() {
    return g_nLiveThreads.load();
}

}  // namespace platform

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter,
                    DWORD dwCreationFlags, LPDWORD lpThreadId) {
    if (lpStartAddress == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Wrapping the lambda in a std::function may allocate, and that happens before StartThread's
    // own handlers apply.
    try {
        return StartThread([lpStartAddress, lpParameter] { return lpStartAddress(lpParameter); }, dwCreationFlags,
                           lpThreadId);
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

uintptr_t _beginthreadex(void*, unsigned, unsigned (*start_address)(void*), void* arglist, unsigned initflag,
                         unsigned* thrdaddr) {
    if (start_address == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    DWORD dwId = 0;
    HANDLE hThread = nullptr;
    try {
        hThread = StartThread([start_address, arglist] { return static_cast<DWORD>(start_address(arglist)); }, initflag,
                              &dwId);
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    // The caller's variable is left untouched on failure.
    if (hThread != nullptr && thrdaddr != nullptr) {
        *thrdaddr = dwId;
    }
    return reinterpret_cast<uintptr_t>(hThread);
}

BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
    std::shared_ptr<ThreadObject> pThread = ThreadOf(hThread);
    if (!pThread || lpExitCode == nullptr) {
        // A bad handle takes precedence over a null output pointer.
        SetLastError(pThread ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(platform::KernelMutex());
    *lpExitCode = pThread->ExitCodeLocked();
    return TRUE;
}

BOOL TerminateThread(HANDLE hThread, DWORD dwExitCode) {
    std::shared_ptr<ThreadObject> pThread = platform::LookupHandleAs<ThreadObject>(hThread);
    if (!pThread) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    {
        std::lock_guard<std::mutex> lock(platform::KernelMutex());
        // For a thread that has already ended this changes nothing, and the call still succeeds.
        pThread->AbandonLocked(dwExitCode);
    }
    platform::NotifyKernelWaiters();
    return TRUE;
}

DWORD GetCurrentThreadId() {
    ThreadObject* pSelf = Self();
    return pSelf != nullptr ? pSelf->Id() : 0;
}

HANDLE GetCurrentThread() {
    return kCurrentThreadPseudoHandle;
}

DWORD GetThreadId(HANDLE hThread) {
    std::shared_ptr<ThreadObject> pThread = ThreadOf(hThread);
    if (!pThread) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return pThread->Id();
}

DWORD_PTR SetThreadAffinityMask(HANDLE hThread, DWORD_PTR dwThreadAffinityMask) {
    std::shared_ptr<ThreadObject> pThread = ThreadOf(hThread);
    if (!pThread) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (dwThreadAffinityMask == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // One atomic step, so concurrent callers each get the mask they actually replaced.
    return pThread->AffinityMask().exchange(dwThreadAffinityMask);
}

BOOL SetThreadPriority(HANDLE hThread, int nPriority) {
    std::shared_ptr<ThreadObject> pThread = ThreadOf(hThread);
    if (!pThread) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Accepts -2 to 2, -15 and 15; 3, for example, is refused and the recorded priority stays.
    const bool bKnown = (nPriority >= THREAD_PRIORITY_LOWEST && nPriority <= THREAD_PRIORITY_HIGHEST) ||
                        nPriority == THREAD_PRIORITY_IDLE || nPriority == THREAD_PRIORITY_TIME_CRITICAL;
    if (!bKnown) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    pThread->Priority().store(nPriority);
    return TRUE;
}

int GetThreadPriority(HANDLE hThread) {
    std::shared_ptr<ThreadObject> pThread = ThreadOf(hThread);
    if (!pThread) {
        SetLastError(ERROR_INVALID_HANDLE);
        // Lies outside the accepted priorities, so it cannot be mistaken for one.
        return THREAD_PRIORITY_ERROR_RETURN;
    }
    return pThread->Priority().load();
}
