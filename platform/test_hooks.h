// Test hooks of the kernel layer: the process-wide wait scale, injected wait results and
// replaceable clock sources. Nothing here exists on Windows; the system never calls these, only
// tests and the test tools do. Every hook is process-wide and safe to set from any thread.
#pragma once

#include "platform/win_types.h"

#include <cstdint>

namespace platform {

// Wait scale. Every finite wait of 1,000 ms or more (the wait calls and Sleep) lasts
// ms * num / den, at least 1 ms, so a 15,000 ms time-out costs 15 ms at 1/1000. Shorter waits,
// 0 ms polls and INFINITE stay as they are. SetWaitScale(1, 1) restores real time; a zero num
// or den is refused (false). The environment variable QDX_WAIT_SCALE="num/den" sets the scale at
// start-up, for test runs of whole programs.
bool SetWaitScale(uint32_t num, uint32_t den);
// The time-out a wait of dwMilliseconds really uses under the current scale. Other parts of the
// layer with time-outs (select, socket waits) pass theirs through it too.
DWORD ScaleWait(DWORD dwMilliseconds);

// Injected wait results. The next wait whose handle list holds hObject returns the injected
// result at once, before looking at any object, and takes nothing; the injection is then gone.
// FailNextWait: WAIT_FAILED with the given last error. TimeOutNextWait: WAIT_TIMEOUT.
void FailNextWait(HANDLE hObject, DWORD dwLastError = 6 /* ERROR_INVALID_HANDLE */);
void TimeOutNextWait(HANDLE hObject);
// Drops every pending injection.
void ClearWaitInjections();

// Clock sources. GetTickCount/GetTickCount64 read the tick source in milliseconds and
// QueryPerformanceCounter the counter source in nanoseconds (the frequency stays 1e9). Null
// restores the monotonic clock. The wait calls and Sleep always use real (scaled) time.
using TickSource = ULONGLONG (*)();
using CounterSource = LONGLONG (*)();
void SetTickSource(TickSource pfnSource);
void SetCounterSource(CounterSource pfnSource);

// Threads created by CreateThread or _beginthreadex whose function has not returned yet,
// abandoned ones included: lets a test wait until an abandoned thread has really ended.
uint32_t LiveThreadCount();

}  // namespace platform
