// The filter's worker thread: it waits for commands and, from the first successful Add on,
// runs the push loop that feeds the playback pins' rings.
#pragma once

#include "platform/dshow_thread.h"

class CQDXPB_SF;

enum : DWORD {
    WORKER_CMD_INIT = 80,  // accepted once, first; before it every request gets E_UNEXPECTED
    WORKER_CMD_81 = 81,    // nothing
    WORKER_CMD_RUN = 82,   // after the reply, run the push loop until it returns
    WORKER_CMD_83 = 83,    // nothing
    WORKER_CMD_EXIT = 84,  // the thread procedure returns 0
};

class CPushStreamWorker : public CAMThread {
public:
    explicit CPushStreamWorker(CQDXPB_SF* pFilter);
    // Sends WORKER_CMD_EXIT and waits, without a time-out, for the thread to end. A running push
    // loop takes the command only once it has returned, so the owner sets its close event first.
    ~CPushStreamWorker() override;

    // Replies to the commands as above.
    DWORD ThreadProc() override;

    // 1 when the loop ends because the close event is set, 0 when it ends on an error.
    int32_t PushStreamLoop();

private:
    CQDXPB_SF* m_pFilter;
};
