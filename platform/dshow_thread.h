// DirectShow subset: the filter's locks and the worker-thread class with its synchronous
// request/reply handshake. Stands in for the base classes' CCritSec, CAutoLock and CAMThread.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/com.h"

// A recursive lock, as the base classes' critical section is.
class CCritSec {
public:
    void Lock() { m_mutex.lock(); }
    void Unlock() { m_mutex.unlock(); }

private:
    std::recursive_mutex m_mutex;
};

class CAutoLock {
public:
    explicit CAutoLock(CCritSec* pLock) : m_pLock(pLock) { m_pLock->Lock(); }
    ~CAutoLock() { m_pLock->Unlock(); }
    CAutoLock(const CAutoLock&) = delete;
    CAutoLock& operator=(const CAutoLock&) = delete;

private:
    CCritSec* m_pLock;
};

// A thread that serves requests one at a time. CallWorker blocks the caller until the worker
// answers with Reply; the value of the last request stays readable (GetRequestParam). The
// thread counts as a live module thread from Create until ThreadProc has returned.
class CAMThread {
public:
    CAMThread() = default;
    virtual ~CAMThread();  // Close: joins the thread, without a time-out
    CAMThread(const CAMThread&) = delete;
    CAMThread& operator=(const CAMThread&) = delete;

    // Starts the thread; FALSE when it already runs or cannot be started.
    BOOL Create();
    bool ThreadExists() const { return m_thread.joinable(); }
    // Waits for the thread procedure to return and releases the thread.
    void Close();

    // Caller side: post dwRequest and wait for the worker's reply; E_FAIL when there is no
    // thread or its procedure returned without answering.
    DWORD CallWorker(DWORD dwRequest);

    // Worker side.
    DWORD GetRequest();                    // blocks until a request arrives
    BOOL CheckRequest(DWORD* pdwRequest);  // TRUE and the request when one waits; never blocks
    void Reply(DWORD dwReply);
    DWORD GetRequestParam() const;  // the value of the last request taken

    virtual DWORD ThreadProc() = 0;

private:
    void Main();

    mutable std::mutex m_lock;
    std::condition_variable m_cvRequest;
    std::condition_variable m_cvReply;
    std::mutex m_callLock;  // one caller at a time
    bool m_bRequestPending = false;
    bool m_bReplyReady = false;
    bool m_bThreadDone = false;  // the thread procedure has returned
    DWORD m_dwParam = 0;
    DWORD m_dwReturnVal = 0;
    std::thread m_thread;
};
