// Threads of the Windows API the system is written against: creation, the thread handle, exit
// codes, identity, affinity and priority. Stands in for the kernel32 thread calls and the CRT's
// _beginthreadex. Runs on std::thread; every thread is detached at once and followed through its
// handle, which becomes signalled when the thread function returns.
//
// Deliberate differences, because Linux cannot stop a thread safely:
// - TerminateThread kills nothing. It marks the thread abandoned: the handle becomes signalled at
//   once, GetExitCodeThread reports the given code from then on, and the thread runs on until its
//   function returns (its own return value is then ignored). Whatever an abandoned thread uses
//   must stay alive until it really ends: the thread's owner hands it a shared reference (for
//   example a std::shared_ptr to its session or job) instead of a pointer to memory it frees after
//   the stop. Stoppable threads bound every blocking call below their stopper's wait and watch
//   their stop event, so they do end.
// - SetThreadAffinityMask pins nothing. It records the mask and returns the previous one (at
//   first every processor of the process mask). The system pins only to read the high-resolution
//   counter on one processor, and the monotonic clock under QueryPerformanceCounter is consistent
//   across processors; real pinning also fails in containers whose cpuset lacks processor 0.
// - SetThreadPriority is accepted and recorded; the scheduler's priority is left alone.
// - CREATE_SUSPENDED is not supported: CreateThread fails with ERROR_NOT_SUPPORTED.
#pragma once

#include "platform/win_types.h"

#include <cstdint>

typedef DWORD (*LPTHREAD_START_ROUTINE)(LPVOID lpThreadParameter);

constexpr DWORD CREATE_SUSPENDED = 0x00000004;
constexpr DWORD STACK_SIZE_PARAM_IS_A_RESERVATION = 0x00010000;

constexpr int THREAD_PRIORITY_IDLE = -15;
constexpr int THREAD_PRIORITY_LOWEST = -2;
constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
constexpr int THREAD_PRIORITY_HIGHEST = 2;
constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;
constexpr int THREAD_PRIORITY_ERROR_RETURN = 0x7FFFFFFF;

// Creation. The handle is closed with CloseHandle; the thread runs on if it is closed early.
// The stack size is a hint and is ignored. Null with the last error set on failure.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize, LPTHREAD_START_ROUTINE lpStartAddress,
                    LPVOID lpParameter, DWORD dwCreationFlags, LPDWORD lpThreadId);
// The CRT form: the same thread, its handle as an integer (0 on failure).
uintptr_t _beginthreadex(void* security, unsigned stack_size, unsigned (*start_address)(void*), void* arglist,
                         unsigned initflag, unsigned* thrdaddr);

// Exit codes and termination (see above). TerminateThread refuses the pseudo handle: a thread
// that wants to end returns from its function.
BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode);
BOOL TerminateThread(HANDLE hThread, DWORD dwExitCode);

// Identity. GetCurrentThread returns a pseudo handle that the affinity and priority calls accept
// and that needs no CloseHandle; the wait calls refuse it.
DWORD GetCurrentThreadId();
HANDLE GetCurrentThread();
DWORD GetThreadId(HANDLE hThread);

// Affinity and priority (recorded, see above).
DWORD_PTR SetThreadAffinityMask(HANDLE hThread, DWORD_PTR dwThreadAffinityMask);
BOOL SetThreadPriority(HANDLE hThread, int nPriority);
int GetThreadPriority(HANDLE hThread);
