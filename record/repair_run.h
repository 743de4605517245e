// One repair of a damaged media file: the packet walk, the scan for the next good packet and
// the three ways of mending a gap, the rebuilt index file, the head rewrite and the host's
// notifications. The repair job runs it on its own thread; tests and fuzzing run it on theirs.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/win_types.h"

// How a repair tells the host of its progress: the host's event callback with the job's
// channel, the repair's event code and a Key=Value text (the filter hands in its default
// callback and value).
using QDX_REPAIR_NOTIFY = void (*)(int32_t nChannel, int32_t nCode, const char* szText, uintptr_t UserValue);
inline constexpr int32_t QDX_REPAIR_NOTIFY_CODE = 6;

// What a repair thread shares with the job that started it. The job and the thread each hold
// a reference, so a thread that outlives its stop (an abandoned thread) still finds its path,
// its stop event and its callback block.
struct QDX_REPAIR_RUN {
    QDX_REPAIR_RUN();
    ~QDX_REPAIR_RUN();
    QDX_REPAIR_RUN(const QDX_REPAIR_RUN&) = delete;
    QDX_REPAIR_RUN& operator=(const QDX_REPAIR_RUN&) = delete;

    DWORD dwChannel = 0;                    // the channel given to Repair, low byte only
    char szPath[MAX_PATH] = {};             // the media file
    HANDLE hStopEvent = nullptr;            // manual reset, created unsignalled, never reset
    QDX_REPAIR_NOTIFY pfnNotify = nullptr;  // null: nothing is told
    uintptr_t UserValue = 0;                // handed back to pfnNotify
    // Set when the job is stopped: from then on nothing more reaches the host.
    std::atomic<bool> bSilenced{false};
};

// The channel and the media file of the run. The path is kept in MAX_PATH bytes with its
// terminator; a longer one, or none, is refused (logged), never cut. 1; 0 refused.
int SetRepairTarget(QDX_REPAIR_RUN& run, DWORD dwChannel, const char* szPath);

// The run itself: 1 done (a run that found no media packet has told the host "Status=error");
// 0 error (told); -1 stopped; -2 the head lacks its end mark (nothing touched, nothing told).
int RunRepair(QDX_REPAIR_RUN& run);

// The index file of a media file: its base and ".idx"; a name whose last component has no '.'
// gets ".idx" appended. false when the name does not fit nCap.
bool RepairIndexFileName(const char* szMediaPath, char* szOut, size_t nCap);

// The progress figure: position x 100 / length, in floating point, truncated; at most 100.
int RepairPercent(unsigned long long qwPosition, unsigned long long qwFileLen);
