// Millisecond stopwatch over the high-resolution counter.
#pragma once

#include "platform/win_types.h"

class CStopWatch {
public:
    CStopWatch() = default;

    // With bRestart 1: starts (or restarts) the watch and returns 1. Otherwise returns the whole
    // milliseconds since the start, truncated to 32 bits; a watch never started is started
    // first, so its first reading is 0. The calling thread is pinned to processor 0 for the call
    // and its previous affinity restored before returning.
    DWORD Elapsed(BYTE bRestart);

private:
    void Start();

    // All 0 until the first start; a start count of 0 means not started.
    ULONGLONG m_qwFrequency = 0;
    ULONGLONG m_qwStartCount = 0;
    ULONGLONG m_qwLastCount = 0;
};
static_assert(sizeof(CStopWatch) == 24, "frequency, start count, last count");
