#include "support/stopwatch.h"

#include "platform/kernel.h"

namespace {
// Restores the thread's processor affinity however the reading ends.
class ScopedProcessorZero {
public:
    ScopedProcessorZero() : m_dwPrevious(SetThreadAffinityMask(GetCurrentThread(), 1)) {}
    ~ScopedProcessorZero() {
        if (m_dwPrevious != 0) {
            SetThreadAffinityMask(GetCurrentThread(), m_dwPrevious);
        }
    }
    ScopedProcessorZero(const ScopedProcessorZero&) = delete;
    ScopedProcessorZero& operator=(const ScopedProcessorZero&) = delete;

private:
    DWORD_PTR m_dwPrevious;
};

ULONGLONG ReadCounter() {
    LARGE_INTEGER li{};
    QueryPerformanceCounter(&li);
    return static_cast<ULONGLONG>(li.QuadPart);
}
}  // namespace

void CStopWatch::Start() {
    LARGE_INTEGER li{};
    QueryPerformanceFrequency(&li);
    m_qwFrequency = static_cast<ULONGLONG>(li.QuadPart);
    m_qwStartCount = ReadCounter();
}

DWORD CStopWatch::Elapsed(BYTE bRestart) {
    ScopedProcessorZero pin;
    if (bRestart == 1) {
        Start();
        return 1;
    }
    if (m_qwStartCount == 0) {
        Start();
    }
    m_qwLastCount = ReadCounter();
    if (m_qwFrequency == 0) {
        return 0;
    }
    // Whole seconds and the remainder apart: with a nanosecond counter the plain product
    // (count x 1,000) would wrap 64 bits after some 213 days of running.
    const ULONGLONG qwTicks = m_qwLastCount - m_qwStartCount;
    const ULONGLONG qwMs = qwTicks / m_qwFrequency * 1000 + qwTicks % m_qwFrequency * 1000 / m_qwFrequency;
    return static_cast<DWORD>(qwMs);
}
