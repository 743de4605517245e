/*
 * Runs a file repair either on a thread of its own or directly on the caller's. Both ways first
 * store the channel, path and callback in one shared run record, then hand it to RunRepair. The
 * started thread holds its own reference to that record, so the record outlives the object if need
 * be. Stopping goes through the same record, by a flag and an event.
 */
#include "filter/repair_job.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "filter/qdxpb_sf.h"
#include "platform/kernel.h"
#include "platform/thread.h"
#include "support/log.h"

CRepairPBFile::CRepairPBFile(CQDXPB_SF* pFilter) : m_pFilter(pFilter) {
    // A failed allocation leaves the pointer null; StoreRun refuses such a run.
    m_spRun.reset(new (std::nothrow) QDX_REPAIR_RUN);
}

CRepairPBFile::~CRepairPBFile() {
    StopRepairThread();
}

int CRepairPBFile::StoreRun(BYTE bChannel, const char* szPath) {
    if (!m_spRun || m_spRun->hStopEvent == nullptr) {
        WriteLog("???#%d QDXRP: error, no stop event. \n", __LINE__);
        return 0;
    }
    if (SetRepairTarget(*m_spRun, bChannel, szPath) != 1) return 0;
    // The filter's default callback comes first; Fn_Thread may replace it afterwards.
    if (m_pFilter != nullptr) UseCallback(m_pFilter->m_stDefaultCallback);
    return 1;
}

// Writes through m_spRun unchecked, so call it only after StoreRun has found the run present.
void CRepairPBFile::UseCallback(const QDXPB_CALLBACK& stCallback) {
    m_spRun->pfnNotify = stCallback.EventCallback;
    m_spRun->UserValue = stCallback.UserValue;
}

int CRepairPBFile::StartRepair(BYTE bChannel, const char* szPath) {
    // The handle stays set until StopRepairThread closes it; until then another start returns 1
    // and leaves the stored run as it is.
    if (m_hThread != nullptr) return 1;
    if (StoreRun(bChannel, szPath) != 1) return 0;
    // The thread owns one reference to the run and drops it when it ends.
    auto* pParam = new (std::nothrow) std::shared_ptr<QDX_REPAIR_RUN>(m_spRun);
    if (pParam == nullptr) return 0;
    DWORD dwId = 0;
    HANDLE hThread = CreateThread(nullptr, 0, RepairThreadProc, pParam, 0, &dwId);
    if (hThread == nullptr) {
        // No thread took over the reference, so it is freed here.
        delete pParam;
        WriteLog("???#%d QDXRP: error=%d. \n", __LINE__, static_cast<int>(GetLastError()));
        return 0;
    }
    m_hThread = hThread;
    m_dwThreadId = dwId;
    return 1;
}

int CRepairPBFile::StopRepair() {
    return StopRepairThread();
}

int CRepairPBFile::StopRepairThread() {
    if (m_spRun) {
        // Set before the event, so a thread woken by it already finds the flag.
        m_spRun->bSilenced.store(true);
        if (m_spRun->hStopEvent != nullptr) SetEvent(m_spRun->hStopEvent);
    }
    if (m_hThread == nullptr) return 1;
    const unsigned uHandle = static_cast<unsigned>(reinterpret_cast<uintptr_t>(m_hThread));
    // Stopped from the host's callback on the job's own thread: waiting would only wait for
    // itself. The thread sees the stop event at its next packet and ends.
    bool bEnded = GetCurrentThreadId() != m_dwThreadId && WaitForSingleObject(m_hThread, 15000) == WAIT_OBJECT_0;
    if (!bEnded) {
        if (GetCurrentThreadId() != m_dwThreadId) TerminateThread(m_hThread, 31);
        WriteLog("???#%d QDX: CRepairPBFile::m_hThread %#x id:%#x is exit with code 31.\n", __LINE__, uHandle,
                 static_cast<unsigned>(m_dwThreadId));
    } else {
        WriteLog("#%d QDX: CRepairPBFile::m_hThread %#x id:%#x is exit with code 0.\n", __LINE__, uHandle,
                 static_cast<unsigned>(m_dwThreadId));
    }
    // Closing the handle does not end a thread: one that stops itself here runs on with its own
    // reference.
    CloseHandle(m_hThread);
    m_hThread = nullptr;
    return 1;
}

// Blocks until RunRepair returns. m_hThread is not set by this path, so a stop from another thread
// signals the run without waiting for it.
int CRepairPBFile::Fn_Thread(BYTE bChannel, const char* szPath, const QDXPB_CALLBACK* pCallback) {
    if (StoreRun(bChannel, szPath) != 1) return 0;
    if (pCallback != nullptr) UseCallback(*pCallback);
    return RunRepair(*m_spRun);
}

DWORD CRepairPBFile::RepairThreadProc(LPVOID pParam) {
    std::unique_ptr<std::shared_ptr<QDX_REPAIR_RUN>> spRun(static_cast<std::shared_ptr<QDX_REPAIR_RUN>*>(pParam));
    return static_cast<DWORD>(RunRepair(**spRun));
}
