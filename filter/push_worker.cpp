/*
 * Runs a command thread that accepts only the init command at first, then answers requests until
 * exit. The run command turns that thread into the push loop, so no further command is answered
 * until the loop returns. Each pass holds the filter's list lock while it removes at most one
 * marked stream and visits the others in list order.
 */
#include "filter/push_worker.h"

#include "filter/push_stream.h"
#include "filter/qdxpb_sf.h"
#include "platform/kernel.h"
#include "support/log.h"

CPushStreamWorker::CPushStreamWorker(CQDXPB_SF* pFilter) : m_pFilter(pFilter) {}

CPushStreamWorker::~CPushStreamWorker() {
    if (ThreadExists()) {
        // A thread that never got its first command answers the exit with E_UNEXPECTED and
        // would wait on for ever; give it the first command, then the exit.
        if (CallWorker(WORKER_CMD_EXIT) == static_cast<DWORD>(E_UNEXPECTED)) {
            CallWorker(WORKER_CMD_INIT);
            CallWorker(WORKER_CMD_EXIT);
        }
    }
    Close();
}

DWORD CPushStreamWorker::ThreadProc() {
    for (;;) {
        DWORD dwCommand = GetRequest();
        if (dwCommand == WORKER_CMD_INIT) {
            Reply(0);
            break;
        }
        Reply(static_cast<DWORD>(E_UNEXPECTED));
    }
    for (;;) {
        DWORD dwCommand = GetRequest();
        switch (dwCommand) {
            case WORKER_CMD_INIT:
            case WORKER_CMD_81:
            case WORKER_CMD_83: Reply(0); break;
            case WORKER_CMD_RUN:
                // Replies before looping, because CallWorker blocks its caller until the reply.
                Reply(0);
                PushStreamLoop();
                break;
            case WORKER_CMD_EXIT: Reply(0); return 0;
            default: Reply(static_cast<DWORD>(E_NOTIMPL)); break;
        }
    }
}

int32_t CPushStreamWorker::PushStreamLoop() {
    for (;;) {
        Sleep(1);
        int32_t nResult = RunOnePass();
        if (nResult != -1) {
            // Cleared so that a later EnsureLoopRunning can start the loop again.
            m_bLoopRunning = false;
            return nResult;
        }
    }
}

int32_t CPushStreamWorker::RunOnePass() {
    HANDLE ahWait[2] = {m_pFilter->m_hCloseEvent, m_pFilter->m_hListLockEvent};
    // The lowest signalled index wins, so closing takes precedence over the lock. Index 1 resets
    // the auto-reset event, which takes the list lock, so every path from there must reach the
    // SetEvent below.
    DWORD dwWait = WaitForMultipleObjects(2, ahWait, FALSE, 15000);
    if (dwWait == WAIT_OBJECT_0) return 1;
    if (dwWait != WAIT_OBJECT_0 + 1) {
        WriteLog("???#%d QDXPB: Lock list error. \n", __LINE__);
        return 0;
    }
    int32_t nResult = -1;
    RemoveMarkedStream(*m_pFilter);
    // Only this loop removes streams, so the links stay put while the pass walks them.
    for (CCHStream* pStream = m_pFilter->m_StreamList.pHead; pStream != nullptr; pStream = pStream->pNext) {
        PushVisit visit = VisitStream(*m_pFilter, *pStream);
        if (visit == PushVisit::kClosed) {
            nResult = 1;
            break;
        }
        if (visit == PushVisit::kFailed) {
            nResult = 0;
            break;
        }
    }
    SetEvent(m_pFilter->m_hListLockEvent);
    return nResult;
}

void CPushStreamWorker::EnsureLoopRunning() {
    // The exchange lets one of several simultaneous callers send the command; the others see true
    // and return.
    if (m_bLoopRunning.exchange(true)) return;
    if (CallWorker(WORKER_CMD_RUN) != 0) m_bLoopRunning = false;
}
