#include "platform/kernel.h"

#include "platform/handle_table.h"
#include "platform/test_hooks.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_map>

namespace {

thread_local DWORD t_dwLastError = ERROR_SUCCESS;

class EventObject final : public platform::KernelObject {
public:
    EventObject(bool bManualReset, bool bSignalled) : m_bManualReset(bManualReset), m_bSignalled(bSignalled) {}

    bool IsWaitable() const override { return true; }
    bool IsSignalledLocked() const override { return m_bSignalled; }
    void ConsumeLocked() override {
        if (!m_bManualReset) {
            m_bSignalled = false;
        }
    }

    void SetLocked(bool bSignalled) { m_bSignalled = bSignalled; }

private:
    const bool m_bManualReset;
    bool m_bSignalled;  // guarded by the kernel lock
};

class SemaphoreObject final : public platform::KernelObject {
public:
    SemaphoreObject(LONG lCount, LONG lMaximum) : m_lCount(lCount), m_lMaximum(lMaximum) {}

    bool IsWaitable() const override { return true; }
    bool IsSignalledLocked() const override { return m_lCount > 0; }
    void ConsumeLocked() override { --m_lCount; }

    // Adds lRelease unless that would pass the maximum; then nothing changes.
    bool ReleaseLocked(LONG lRelease, LONG* plPrevious) {
        if (lRelease > m_lMaximum - m_lCount) {
            return false;
        }
        if (plPrevious != nullptr) {
            *plPrevious = m_lCount;
        }
        m_lCount += lRelease;
        return true;
    }

private:
    LONG m_lCount;  // guarded by the kernel lock
    const LONG m_lMaximum;
};

// Wait scale and injections (test hooks).
// num in the high half, den in the low half, so a wait never sees half of a change.
std::atomic<uint64_t> g_nWaitScale{(uint64_t{1} << 32) | 1};

struct Injection {
    DWORD dwResult;
    DWORD dwLastError;
};

struct InjectionTable {
    std::mutex mutex;
    std::unordered_map<uintptr_t, Injection> pending;
    std::atomic<bool> bAny{false};
};

InjectionTable& Injections() {
    static InjectionTable* pTable = new InjectionTable;
    return *pTable;
}

// Takes the injection of the first listed handle that has one.
bool TakeInjection(DWORD nCount, const HANDLE* phHandles, Injection* pOut) {
    InjectionTable& table = Injections();
    if (!table.bAny.load()) {
        return false;
    }
    std::lock_guard<std::mutex> lock(table.mutex);
    for (DWORD i = 0; i < nCount; ++i) {
        auto it = table.pending.find(reinterpret_cast<uintptr_t>(phHandles[i]));
        if (it != table.pending.end()) {
            *pOut = it->second;
            table.pending.erase(it);
            table.bAny.store(!table.pending.empty());
            return true;
        }
    }
    return false;
}

void Inject(HANDLE hObject, DWORD dwResult, DWORD dwLastError) {
    InjectionTable& table = Injections();
    std::lock_guard<std::mutex> lock(table.mutex);
    table.pending[reinterpret_cast<uintptr_t>(hObject)] = Injection{dwResult, dwLastError};
    table.bAny.store(true);
}

// QDX_WAIT_SCALE="num/den" sets the scale for whole-program test runs.
[[maybe_unused]] const bool g_bScaleFromEnvironment = [] {
    const char* szScale = std::getenv("QDX_WAIT_SCALE");
    if (szScale == nullptr) {
        return false;
    }
    char* pEnd = nullptr;
    unsigned long num = std::strtoul(szScale, &pEnd, 10);
    unsigned long den = 1;
    if (pEnd != nullptr && *pEnd == '/') {
        den = std::strtoul(pEnd + 1, &pEnd, 10);
    }
    if (pEnd == nullptr || *pEnd != '\0' || num == 0 || den == 0 || num > UINT32_MAX || den > UINT32_MAX) {
        return false;
    }
    return platform::SetWaitScale(static_cast<uint32_t>(num), static_cast<uint32_t>(den));
}();

std::atomic_ref<LONG> AtomicOf(volatile LONG* p) {
    return std::atomic_ref<LONG>(*const_cast<LONG*>(p));
}

std::atomic_ref<DWORD> AtomicOf(volatile DWORD* p) {
    return std::atomic_ref<DWORD>(*const_cast<DWORD*>(p));
}

// Allocates a kernel object without letting an allocation failure escape as an exception.
template <class T, class... Args>
std::shared_ptr<T> NewObject(Args... args) {
    try {
        return std::make_shared<T>(args...);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Increment and decrement wrap as on Windows; the arithmetic is done unsigned so it is defined.
LONG WrapAdd(LONG a, LONG b) {
    return static_cast<LONG>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

std::recursive_mutex& MutexOf(LPCRITICAL_SECTION pcs) {
    return *std::launder(reinterpret_cast<std::recursive_mutex*>(pcs->storage));
}

}  // namespace

namespace platform {

bool SetWaitScale(uint32_t num, uint32_t den) {
    if (num == 0 || den == 0) {
        return false;
    }
    g_nWaitScale.store((static_cast<uint64_t>(num) << 32) | den);
    return true;
}

DWORD ScaleWait(DWORD dwMilliseconds) {
    if (dwMilliseconds < 1000 || dwMilliseconds == INFINITE) {
        return dwMilliseconds;
    }
    const uint64_t scale = g_nWaitScale.load();
    const uint64_t num = scale >> 32;
    const uint64_t den = scale & 0xFFFFFFFFu;
    uint64_t scaled = static_cast<uint64_t>(dwMilliseconds) * num / den;
    if (scaled < 1) {
        scaled = 1;
    }
    if (scaled >= INFINITE) {
        scaled = INFINITE - 1;  // a scaled finite wait stays finite
    }
    return static_cast<DWORD>(scaled);
}

void FailNextWait(HANDLE hObject, DWORD dwLastError) {
    Inject(hObject, WAIT_FAILED, dwLastError);
}

void TimeOutNextWait(HANDLE hObject) {
    Inject(hObject, WAIT_TIMEOUT, ERROR_SUCCESS);
}

void ClearWaitInjections() {
    InjectionTable& table = Injections();
    std::lock_guard<std::mutex> lock(table.mutex);
    table.pending.clear();
    table.bAny.store(false);
}

}  // namespace platform

// Handles.

BOOL CloseHandle(HANDLE hObject) {
    if (hObject == GetCurrentThread()) {
        return TRUE;  // a pseudo handle needs no closing
    }
    if (!platform::RemoveHandle(hObject)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

// Events.

HANDLE CreateEvent(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCSTR lpName) {
    if (lpName != nullptr) {
        // Named events would be shared between processes; the system creates none.
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    std::shared_ptr<EventObject> pEvent = NewObject<EventObject>(bManualReset != FALSE, bInitialState != FALSE);
    if (!pEvent) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    HANDLE hEvent = platform::AddHandle(std::move(pEvent));
    if (hEvent != nullptr) {
        SetLastError(ERROR_SUCCESS);
    }
    return hEvent;
}

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState, LPCSTR lpName) {
    return CreateEvent(lpEventAttributes, bManualReset, bInitialState, lpName);
}

static BOOL SetEventState(HANDLE hEvent, bool bSignalled) {
    std::shared_ptr<EventObject> pEvent = platform::LookupHandleAs<EventObject>(hEvent);
    if (!pEvent) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    {
        std::lock_guard<std::mutex> lock(platform::KernelMutex());
        pEvent->SetLocked(bSignalled);
    }
    if (bSignalled) {
        platform::NotifyKernelWaiters();
    }
    return TRUE;
}

BOOL SetEvent(HANDLE hEvent) {
    return SetEventState(hEvent, true);
}

BOOL ResetEvent(HANDLE hEvent) {
    return SetEventState(hEvent, false);
}

// Semaphores.

HANDLE CreateSemaphore(LPSECURITY_ATTRIBUTES, LONG lInitialCount, LONG lMaximumCount, LPCSTR lpName) {
    if (lpName != nullptr) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    if (lMaximumCount <= 0 || lInitialCount < 0 || lInitialCount > lMaximumCount) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::shared_ptr<SemaphoreObject> pSemaphore = NewObject<SemaphoreObject>(lInitialCount, lMaximumCount);
    if (!pSemaphore) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    HANDLE hSemaphore = platform::AddHandle(std::move(pSemaphore));
    if (hSemaphore != nullptr) {
        SetLastError(ERROR_SUCCESS);
    }
    return hSemaphore;
}

HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES lpSemaphoreAttributes, LONG lInitialCount, LONG lMaximumCount,
                        LPCSTR lpName) {
    return CreateSemaphore(lpSemaphoreAttributes, lInitialCount, lMaximumCount, lpName);
}

BOOL ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount, LONG* lpPreviousCount) {
    std::shared_ptr<SemaphoreObject> pSemaphore = platform::LookupHandleAs<SemaphoreObject>(hSemaphore);
    if (!pSemaphore) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (lReleaseCount <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    bool bReleased;
    {
        std::lock_guard<std::mutex> lock(platform::KernelMutex());
        bReleased = pSemaphore->ReleaseLocked(lReleaseCount, lpPreviousCount);
    }
    if (!bReleased) {
        SetLastError(ERROR_TOO_MANY_POSTS);
        return FALSE;
    }
    platform::NotifyKernelWaiters();
    return TRUE;
}

// Waits.

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    return WaitForMultipleObjects(1, &hHandle, FALSE, dwMilliseconds);
}

DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds) {
    if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || lpHandles == nullptr || bWaitAll != FALSE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    Injection injected;
    if (TakeInjection(nCount, lpHandles, &injected)) {
        if (injected.dwResult == WAIT_FAILED) {
            SetLastError(injected.dwLastError);
        }
        return injected.dwResult;
    }
    // Our own references keep every object alive for the whole wait, even if a handle is
    // closed meanwhile.
    std::shared_ptr<platform::KernelObject> objects[MAXIMUM_WAIT_OBJECTS];
    for (DWORD i = 0; i < nCount; ++i) {
        objects[i] = platform::LookupHandle(lpHandles[i]);
        if (!objects[i] || !objects[i]->IsWaitable()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
    }
    const DWORD dwWait = platform::ScaleWait(dwMilliseconds);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(dwWait);
    std::unique_lock<std::mutex> lock(platform::KernelMutex());
    for (;;) {
        for (DWORD i = 0; i < nCount; ++i) {
            if (objects[i]->IsSignalledLocked()) {
                objects[i]->ConsumeLocked();
                return WAIT_OBJECT_0 + i;
            }
        }
        if (dwWait == 0) {
            return WAIT_TIMEOUT;
        }
        if (dwWait == INFINITE) {
            platform::KernelCondition().wait(lock);
        } else if (platform::KernelCondition().wait_until(lock, deadline) == std::cv_status::timeout) {
            // One last look: a signal that raced the time-out still counts.
            for (DWORD i = 0; i < nCount; ++i) {
                if (objects[i]->IsSignalledLocked()) {
                    objects[i]->ConsumeLocked();
                    return WAIT_OBJECT_0 + i;
                }
            }
            return WAIT_TIMEOUT;
        }
    }
}

// Last error.

DWORD GetLastError() {
    return t_dwLastError;
}

void SetLastError(DWORD dwErrCode) {
    t_dwLastError = dwErrCode;
}

// Critical sections.

void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    new (lpCriticalSection->storage) std::recursive_mutex();
    lpCriticalSection->bInitialized = TRUE;
}

void DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    if (lpCriticalSection->bInitialized) {
        MutexOf(lpCriticalSection).~recursive_mutex();
        lpCriticalSection->bInitialized = FALSE;
    }
}

void EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    MutexOf(lpCriticalSection).lock();
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    return MutexOf(lpCriticalSection).try_lock() ? TRUE : FALSE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    MutexOf(lpCriticalSection).unlock();
}

// Interlocked operations.

LONG InterlockedExchange(volatile LONG* Target, LONG Value) {
    return AtomicOf(Target).exchange(Value);
}

LONG InterlockedIncrement(volatile LONG* Addend) {
    return WrapAdd(AtomicOf(Addend).fetch_add(1), 1);
}

LONG InterlockedDecrement(volatile LONG* Addend) {
    return WrapAdd(AtomicOf(Addend).fetch_sub(1), -1);
}

LONG InterlockedCompareExchange(volatile LONG* Destination, LONG Exchange, LONG Comparand) {
    AtomicOf(Destination).compare_exchange_strong(Comparand, Exchange);
    return Comparand;  // holds the previous value whether or not the exchange happened
}

LONG InterlockedExchangeAdd(volatile LONG* Addend, LONG Value) {
    return AtomicOf(Addend).fetch_add(Value);
}

DWORD InterlockedExchange(volatile DWORD* Target, DWORD Value) {
    return AtomicOf(Target).exchange(Value);
}

DWORD InterlockedIncrement(volatile DWORD* Addend) {
    return AtomicOf(Addend).fetch_add(1) + 1;
}

DWORD InterlockedDecrement(volatile DWORD* Addend) {
    return AtomicOf(Addend).fetch_sub(1) - 1;
}

DWORD InterlockedCompareExchange(volatile DWORD* Destination, DWORD Exchange, DWORD Comparand) {
    AtomicOf(Destination).compare_exchange_strong(Comparand, Exchange);
    return Comparand;
}

DWORD InterlockedExchangeAdd(volatile DWORD* Addend, DWORD Value) {
    return AtomicOf(Addend).fetch_add(Value);
}
