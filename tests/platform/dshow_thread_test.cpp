/*
 * Tests the request and reply handshake between a caller and a worker thread. CallWorker posts a
 * number and blocks; the worker picks it up with GetRequest or CheckRequest and frees the caller
 * with Reply, whose value becomes the result. EchoThread waits for requests and ends on 0, while
 * PollingThread keeps working between checks and ends after one request.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/dshow.h"

namespace {

// Answers each request with request + 1000 until request 0; remembers CheckRequest results.
class EchoThread : public CAMThread {
public:
    // Close waits for the thread, and it must do so here, while the members used by ThreadProc
    // still exist. A test therefore sends the final request before the object goes away.
    ~EchoThread() override { Close(); }
    DWORD ThreadProc() override {
        for (;;) {
            DWORD dw = GetRequest();
            m_dwSeenParam = GetRequestParam();
            if (dw == 7) {
                // Blocks the caller until the reply, even when the reply comes late.
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
            }
            // Replies before testing for 0, so the caller that ends the thread still gets its
            // answer, 1000.
            Reply(dw + 1000);
            if (dw == 0) return 0;
        }
    }
    std::atomic<DWORD> m_dwSeenParam{0};
};

TEST(AMThreadTest, CallWorkerBlocksUntilReplyAndReturnsIt) {
    LONG nBefore = dshow::ThreadCount();
    {
        EchoThread t;
        EXPECT_FALSE(t.ThreadExists());
        ASSERT_TRUE(t.Create());
        EXPECT_FALSE(t.Create());  // one thread per object
        EXPECT_EQ(dshow::ThreadCount(), nBefore + 1);
        EXPECT_EQ(t.CallWorker(5), 1005u);
        EXPECT_EQ(t.m_dwSeenParam.load(), 5u);
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(t.CallWorker(7), 1007u);
        // The worker sleeps 30 ms before replying; the lower bound of 25 leaves some slack for the
        // clock.
        EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(25));
        EXPECT_EQ(t.GetRequestParam(), 7u);
        EXPECT_EQ(t.CallWorker(0), 1000u);
        t.Close();
        EXPECT_EQ(dshow::ThreadCount(), nBefore);
    }
    EXPECT_EQ(dshow::ThreadCount(), nBefore);
}

TEST(AMThreadTest, CallWorkerWithoutAnsweringThreadFails) {
    EchoThread t;
    // With no thread to answer, the call has to fail at once instead of waiting.
    EXPECT_EQ(t.CallWorker(1), static_cast<DWORD>(E_FAIL));
    ASSERT_TRUE(t.Create());
    EXPECT_EQ(t.CallWorker(0), 1000u);  // the procedure returns after this reply
    EXPECT_EQ(t.CallWorker(1), static_cast<DWORD>(E_FAIL)) << "must not wait for a thread that ended";
}

// Polls with CheckRequest while working; counts polls until a request arrives.
class PollingThread : public CAMThread {
public:
    ~PollingThread() override { Close(); }
    DWORD ThreadProc() override {
        DWORD dw = 0;
        while (!CheckRequest(&dw)) ++m_nPolls;
        // The caller stays blocked from the moment its request is seen until this reply, so 21
        // comes back as 42.
        Reply(dw * 2);
        return 0;
    }
    std::atomic<long> m_nPolls{0};
};

TEST(AMThreadTest, CheckRequestNeverBlocks) {
    PollingThread t;
    ASSERT_TRUE(t.Create());
    while (t.m_nPolls.load() < 100) std::this_thread::yield();
    // At least 100 polls have already returned without a request pending, which shows that the
    // check does not wait for one.
    EXPECT_EQ(t.CallWorker(21), 42u);
    t.Close();
    EXPECT_FALSE(t.ThreadExists());
}

TEST(AMThreadTest, CallersAreServedOneAtATime) {
    EchoThread t;
    ASSERT_TRUE(t.Create());
    std::vector<std::thread> callers;
    std::atomic<int> nWrong{0};
    for (DWORD i = 1; i <= 8; ++i) {
        // i is captured by value because the loop goes on changing it. Caller 3 sends 30 and must
        // get 1030, so a reply delivered to the wrong caller is counted. The requests run from 10
        // to 80 and so avoid 0 and 7, which the worker treats specially.
        callers.emplace_back([&, i] {
            for (int k = 0; k < 50; ++k)
                if (t.CallWorker(i * 10) != i * 10 + 1000) ++nWrong;
        });
    }
    for (auto& c : callers) c.join();
    EXPECT_EQ(nWrong.load(), 0);
    // Ends the worker's loop so that Close in the destructor can return.
    t.CallWorker(0);
}

}  // namespace
