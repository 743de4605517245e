/*
 * Stresses WriteLog from six threads while a seventh flips the enable flag, then checks that each
 * captured line is whole. The captured lines are examined only after all threads have joined and
 * the sink is removed.
 */
#include "support/log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {
struct Collected {
    std::vector<std::string> lines;  // the sink runs under the routine's own lock
};

void Capture(const char* szLine, void* pUser) {
    static_cast<Collected*>(pUser)->lines.push_back(szLine);
}

// Every thread logs while the host switches logging on and off; no line is torn or mixed.
TEST(WriteLogThreads, LinesStayWholeWhileTheFlagChanges) {
    Collected collected;
    qdxlog::SetSink(Capture, &collected);
    constexpr int kThreads = 6;
    constexpr int kLines = 300;
    std::atomic<bool> bStop{false};
    std::thread toggler([&] {
        while (!bStop.load()) {
            g_bLogEnable = 0;
            g_bLogEnable = 1;
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                WriteLog("#%d QDXPB CH%d: line %d. \n", 100 + t, t, i);
            }
        });
    }
    for (auto& w : writers) {
        w.join();
    }
    // Stopped only after the writers have finished, so the flag keeps changing during all their
    // calls.
    bStop = true;
    toggler.join();
    g_bLogEnable = 1;
    qdxlog::SetSink(nullptr, nullptr);

    // Only an upper bound of 1800 holds, since lines logged while the flag is 0 are dropped.
    EXPECT_LE(collected.lines.size(), static_cast<size_t>(kThreads * kLines));
    for (const std::string& line : collected.lines) {
        int nLine = 0, nChannel = 0, nIndex = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "#%d QDXPB CH%d: line %d. \n", &nLine, &nChannel, &nIndex), 3) << line;
        EXPECT_EQ(nLine, 100 + nChannel);
        char szExpected[64];
        // sscanf ignores trailing text, so the line is rebuilt from its numbers and compared in
        // full; thread 2 at index 7 must give 102, 2 and 7.
        std::snprintf(szExpected, sizeof szExpected, "#%d QDXPB CH%d: line %d. \n", nLine, nChannel, nIndex);
        EXPECT_EQ(line, szExpected);
    }
}
}  // namespace
