// Kernel objects of the Windows API the system is written against: events, semaphores, the wait
// calls, handles, critical sections, interlocked operations and the per-thread last error.
// Stands in for the kernel32 synchronisation calls. Including this header also brings in the
// thread calls (platform/thread.h) and the clock and calendar calls (platform/clock.h).
//
// Semantics the system relies on, kept exactly:
// - A wait returns WAIT_OBJECT_0 + i for the lowest signalled index and takes only that object:
//   an auto-reset event clears, a semaphore's count drops by one, a manual-reset event and a
//   thread handle stay signalled. A 0 ms wait polls and still takes.
// - An auto-reset event wakes one waiter and stays signalled while nobody waits.
// - A semaphore release past the maximum fails with ERROR_TOO_MANY_POSTS and changes nothing.
// - A null, closed, pseudo or never issued handle fails the whole wait: WAIT_FAILED with
//   ERROR_INVALID_HANDLE. Handle values are never reused (platform/handle_table.h).
// - Only wait-any exists: bWaitAll = TRUE fails with ERROR_INVALID_PARAMETER.
// Deliberate difference: finite time-outs of 1,000 ms and more are multiplied by the test wait
// scale (platform/test_hooks.h), which is 1 unless a test sets it.
#pragma once

#include "platform/win_errors.h"
#include "platform/win_types.h"

#include <cstddef>
#include <mutex>

// Handles.
BOOL CloseHandle(HANDLE hObject);

// Events.
HANDLE CreateEvent(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState, LPCSTR lpName);
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState, LPCSTR lpName);
BOOL SetEvent(HANDLE hEvent);
BOOL ResetEvent(HANDLE hEvent);

// Semaphores.
HANDLE CreateSemaphore(LPSECURITY_ATTRIBUTES lpSemaphoreAttributes, LONG lInitialCount, LONG lMaximumCount,
                       LPCSTR lpName);
HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES lpSemaphoreAttributes, LONG lInitialCount, LONG lMaximumCount,
                        LPCSTR lpName);
BOOL ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount, LONG* lpPreviousCount);

// Waits.
DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds);

// Last error, one per thread.
DWORD GetLastError();
void SetLastError(DWORD dwErrCode);

// Critical sections: recursive locks owned by a thread. Initialize before use and Delete after;
// the struct is not copied or moved while initialised.
struct CRITICAL_SECTION {
    alignas(std::recursive_mutex) unsigned char storage[sizeof(std::recursive_mutex)];
    BOOL bInitialized;
};
typedef CRITICAL_SECTION* LPCRITICAL_SECTION;

void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection);

// Interlocked operations: sequentially consistent atomics on plain 32-bit variables. Each returns
// what Windows returns: Exchange, CompareExchange and ExchangeAdd the previous value, Increment
// and Decrement the new one. The DWORD forms save the casts for unsigned fields.
LONG InterlockedExchange(volatile LONG* Target, LONG Value);
LONG InterlockedIncrement(volatile LONG* Addend);
LONG InterlockedDecrement(volatile LONG* Addend);
LONG InterlockedCompareExchange(volatile LONG* Destination, LONG Exchange, LONG Comparand);
LONG InterlockedExchangeAdd(volatile LONG* Addend, LONG Value);
DWORD InterlockedExchange(volatile DWORD* Target, DWORD Value);
DWORD InterlockedIncrement(volatile DWORD* Addend);
DWORD InterlockedDecrement(volatile DWORD* Addend);
DWORD InterlockedCompareExchange(volatile DWORD* Destination, DWORD Exchange, DWORD Comparand);
DWORD InterlockedExchangeAdd(volatile DWORD* Addend, DWORD Value);

#include "platform/clock.h"
#include "platform/thread.h"
