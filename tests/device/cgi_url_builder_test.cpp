#include "device/cgi_url_builder.h"

#include <gtest/gtest.h>

#include <string>

#include "device/cgi_tables.h"

namespace {

struct Param {
    const char* szName;
    const char* szText;  // null: the number
    int nValue;
};

struct BuildCase {
    BYTE bCommand;
    std::vector<Param> params;
    const char* szExpected;
};

TEST(CgiUrlBuilder, BuildsPathThenQuestionMarkThenAmpersands) {
    const BuildCase cases[] = {
        {4, {}, "/GetOnlineUser.cgi"},
        {4, {{"Size", nullptr, 10}}, "/GetOnlineUser.cgi?Size=10"},
        {0, {{"Username", "admin", 0}, {"Password", "s3cretPw", 0}}, "/Login.cgi?Username=admin&Password=s3cretPw"},
        {25,
         {{"Cookie", "ab12", 0}, {"Year", nullptr, 2009}, {"Month", nullptr, 2}},
         "/NetworkBk.cgi?Cookie=ab12&Year=2009&Month=2"},
        {2, {{"Offset", nullptr, -5}, {"Option", "INF", 0}}, "/GetSysCfg.cgi?Offset=-5&Option=INF"},
        {10, {}, "/Getlog.cgi"},
        {9, {}, "/GetLog.cgi"},
        // Characters that would change the parameters or end the request target are encoded;
        // everything else goes out as written.
        {0, {{"Password", "a b&c=d%e#f+g\"h", 0}}, "/Login.cgi?Password=a%20b%26c%3Dd%25e%23f%2Bg%22h"},
        {0, {{"Username", "Jo.o_-~!$'()*,;:@/?", 0}}, "/Login.cgi?Username=Jo.o_-~!$'()*,;:@/?"},
    };
    for (const BuildCase& c : cases) {
        CCgiUrlBuilder b;
        ASSERT_EQ(b.SetCommand(c.bCommand), 1);
        for (const Param& p : c.params)
            ASSERT_EQ(p.szText ? b.AddParam(p.szName, p.szText) : b.AddParamInt(p.szName, p.nValue), 1) << c.szExpected;
        EXPECT_STREQ(b.Text(), c.szExpected);
        EXPECT_EQ(b.TextLength(), strlen(c.szExpected));
    }
}

TEST(CgiUrlBuilder, SetCommandStartsAFreshText) {
    CCgiUrlBuilder b;
    b.SetCommand(22);
    b.AddParam("Cookie", "x");
    b.SetCommand(4);
    b.AddParamInt("Size", 3);
    EXPECT_STREQ(b.Text(), "/GetOnlineUser.cgi?Size=3");
}

TEST(CgiUrlBuilder, RowsThirtyAndThirtyTwoGiveTheSameText) {
    CCgiUrlBuilder a, b;
    a.SetCommand(30);
    b.SetCommand(32);
    EXPECT_STREQ(a.Text(), b.Text());
}

TEST(CgiUrlBuilder, RefusesWhatWouldBreakTheRequestAndKeepsTheText) {
    const std::string overlong(1100, 'a');
    const char* refused[] = {"pw\r\nX-Injected: 1", "pw\n", "tab\there", "del\x7f", overlong.c_str()};
    for (const char* szValue : refused) {
        CCgiUrlBuilder b;
        b.SetCommand(0);
        b.AddParam("Username", "admin");
        EXPECT_EQ(b.AddParam("Password", szValue), 0);
        EXPECT_STREQ(b.Text(), "/Login.cgi?Username=admin");
        EXPECT_EQ(b.ParamCount(), 1);
        EXPECT_EQ(b.AddParam("Next", "1"), 1);  // the count was not moved by the refusal
        EXPECT_STREQ(b.Text(), "/Login.cgi?Username=admin&Next=1");
    }
}

TEST(CgiUrlBuilder, ATextThatWouldPassTheBlockIsRefusedWhole) {
    CCgiUrlBuilder b;
    b.SetCommand(2);
    const std::string value(510, 'v');
    EXPECT_EQ(b.AddParam("A", value.c_str()), 1);
    const std::string before = b.Text();
    EXPECT_EQ(b.AddParam("B", value.c_str()), 0);  // 527 + 513 bytes would pass the 1,024-byte block
    EXPECT_EQ(before, b.Text());
    // Each encoded byte takes three: 330 blanks fit, 341 do not.
    CCgiUrlBuilder c;
    c.SetCommand(8);
    EXPECT_EQ(c.AddParam("x", std::string(341, ' ').c_str()), 0);
    EXPECT_EQ(c.AddParam("x", std::string(330, ' ').c_str()), 1);
    EXPECT_LT(c.TextLength(), CCgiUrlBuilder::kTextSize);
}

TEST(CgiUrlBuilder, RefusesACommandBeyondTheTable) {
    CCgiUrlBuilder b;
    b.SetCommand(3);
    EXPECT_EQ(b.SetCommand(46), 0);
    EXPECT_STREQ(b.Text(), "/SetSysCfg.cgi");
    CCgiUrlBuilder fresh;
    EXPECT_STREQ(fresh.Text(), "");  // defined before any SetCommand
}

TEST(CgiPageClass, FindsTheFirstRowThatBeginsTheRequest) {
    EXPECT_EQ(CgiPageClass("/cgi-bin/guest/Video.cgi?media=h264"), kPageVideo);
    EXPECT_EQ(CgiPageClass("/CGI-BIN/GUEST/VIDEO.CGI"), kPageVideo);
    EXPECT_EQ(CgiPageClass("/cgi-bin/supervisor/NetworkBk.cgi?action=download"), kPageNetworkBk);
    EXPECT_EQ(CgiPageClass("/cgi-bin/user/Config.cgi?action=get"), kPageOther);
    EXPECT_EQ(CgiPageClass("/cgi-bin/guest/KeepView.cgi"), kPageKeepView);
    EXPECT_EQ(CgiPageClass("/cgi-bin/guest/Vid"), kPageOther);
}

}  // namespace
