#include "support/log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
void Capture(const char* szLine, void* pUser) {
    static_cast<std::vector<std::string>*>(pUser)->push_back(szLine);
}

TEST(WriteLog, FormatsWhenEnabledAndStaysSilentWhenDisabled) {
    std::vector<std::string> lines;
    qdxlog::SetSink(Capture, &lines);
    WriteLog("#%d QDXPB CH%d: Wait hRemoveEvent. \n", 12, 3);
    g_bLogEnable = 0;
    WriteLog("#%d QDXPB CH%d: error. \n", 13, 3);
    g_bLogEnable = 1;
    qdxlog::SetSink(nullptr, nullptr);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "#12 QDXPB CH3: Wait hRemoveEvent. \n");
}

TEST(WriteLog, CutsTextsLongerThanTheBlock) {
    std::vector<std::string> lines;
    qdxlog::SetSink(Capture, &lines);
    std::string big(5000, 'x');
    WriteLog("%s", big.c_str());
    qdxlog::SetSink(nullptr, nullptr);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].size(), 3071u);
}
}  // namespace
