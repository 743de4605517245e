/*
 * Runs ThreadProc on a std::thread and hands it one request at a time. CallWorker stores the
 * request and sleeps; the worker takes it with GetRequest or CheckRequest and wakes the caller
 * with Reply. Flags and values pass between them under m_lock, and Main sets m_bThreadDone so that
 * a caller does not wait for a procedure that has returned.
 */
#include "platform/dshow_thread.h"

#include <system_error>

#include "platform/dshow_unknown.h"

CAMThread::~CAMThread() {
    Close();
}

BOOL CAMThread::Create() {
    if (m_thread.joinable()) return FALSE;
    m_bThreadDone = false;
    // Counted before the thread starts, so that Main's ThreadEnded cannot come first; a failed
    // start takes the count back.
    dshow::ThreadStarted();
    try {
        m_thread = std::thread(&CAMThread::Main, this);
    } catch (const std::system_error&) {
        dshow::ThreadEnded();
        return FALSE;
    }
    return TRUE;
}

void CAMThread::Main() {
    ThreadProc();
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bThreadDone = true;
    }
    m_cvReply.notify_all();
    dshow::ThreadEnded();
}

void CAMThread::Close() {
    // Does nothing when called on the worker itself, as a thread cannot join itself.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
}

DWORD CAMThread::CallWorker(DWORD dwRequest) {
    if (!m_thread.joinable()) return static_cast<DWORD>(E_FAIL);
    std::lock_guard<std::mutex> call(m_callLock);
    std::unique_lock<std::mutex> guard(m_lock);
    // A thread whose procedure has returned would never answer.
    if (m_bThreadDone) return static_cast<DWORD>(E_FAIL);
    m_dwParam = dwRequest;
    m_bRequestPending = true;
    m_bReplyReady = false;
    m_cvRequest.notify_one();
    m_cvReply.wait(guard, [this] { return m_bReplyReady || m_bThreadDone; });
    if (!m_bReplyReady) {
        // Withdrawn, or a thread started later by Create would take this old request.
        m_bRequestPending = false;
        return static_cast<DWORD>(E_FAIL);
    }
    m_bReplyReady = false;
    return m_dwReturnVal;
}

DWORD CAMThread::GetRequest() {
    std::unique_lock<std::mutex> guard(m_lock);
    m_cvRequest.wait(guard, [this] { return m_bRequestPending; });
    m_bRequestPending = false;
    return m_dwParam;
}

BOOL CAMThread::CheckRequest(DWORD* pdwRequest) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_bRequestPending) return FALSE;
    m_bRequestPending = false;
    if (pdwRequest != nullptr) *pdwRequest = m_dwParam;
    return TRUE;
}

void CAMThread::Reply(DWORD dwReply) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_dwReturnVal = dwReply;
    m_bReplyReady = true;
    m_cvReply.notify_one();
}

DWORD CAMThread::GetRequestParam() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_dwParam;
}
