// The repair job CRepairPBFile: one thread that mends one damaged media file in place and
// rebuilds its index file (the run itself is in record/repair_run.h). The filter holds at most one job;
// Repair starts it, QDXPB_Repair_Stop and Exit stop and free it.
#pragma once

#include <memory>
#include <type_traits>

#include "include/qdxpb.h"
#include "record/repair_run.h"

// The run tells the host through its event callback, with the repair's own code.
static_assert(std::is_same_v<QDX_REPAIR_NOTIFY, QDXPB_EVENT_CALLBACK>);
static_assert(QDX_REPAIR_NOTIFY_CODE == QDXPB_CALL_REPAIR_NOTIFY);

class CQDXPB_SF;

class CRepairPBFile final {
public:
    // Creates the stop event; no thread yet.
    explicit CRepairPBFile(CQDXPB_SF* pFilter);
    // Stops the thread through StopRepairThread.
    ~CRepairPBFile();
    CRepairPBFile(const CRepairPBFile&) = delete;
    CRepairPBFile& operator=(const CRepairPBFile&) = delete;

    // The job's operations. StartRepair starts the thread once: while a thread handle is held it
    // starts and changes nothing and gives 1. 0 for a missing path, a path of 260 characters or
    // more (logged), a job without its stop event, or a thread that could not be created.
    virtual int StartRepair(BYTE bChannel, const char* szPath);
    virtual int StopRepair();

    // Sets the stop event, waits up to 15,000 ms for the thread, then abandons it with exit code
    // 31; closes the handle. After it the host hears nothing more from the job. 1.
    int StopRepairThread();
    // The thread's body on the calling thread (tests and fuzzing): the channel and path are
    // stored as StartRepair stores them, and no thread is started; pCallback, when given, stands
    // in for the filter's default block. The run's result, or 0 when the path is refused.
    int Fn_Thread(BYTE bChannel, const char* szPath, const QDXPB_CALLBACK* pCallback = nullptr);

    // True while a thread handle is held (started and not yet stopped).
    bool HasThread() const { return m_hThread != nullptr; }

private:
    int StoreRun(BYTE bChannel, const char* szPath);
    void UseCallback(const QDXPB_CALLBACK& stCallback);
    static DWORD RepairThreadProc(LPVOID pParam);

    CQDXPB_SF* m_pFilter = nullptr;           // gives the default callback block at the start
    std::shared_ptr<QDX_REPAIR_RUN> m_spRun;  // channel, path and stop event, shared with the thread
    HANDLE m_hThread = nullptr;
    DWORD m_dwThreadId = 0;
};
