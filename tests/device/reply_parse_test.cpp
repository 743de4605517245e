// The reply-head, status and download-answer parsers on their own, over byte fixtures.
#include <gtest/gtest.h>

#include <string>

#include "device/http_reply.h"
#include "device/tarn_exchange.h"

namespace {

// The length is passed on its own, so a zero byte inside a fixture reaches the parser as part of
// the head.
HttpReplyHead Parse(const std::string& head) {
    HttpReplyHead h;
    ParseReplyHead(reinterpret_cast<const BYTE*>(head.data()), static_cast<DWORD>(head.size()), &h);
    return h;
}

// A status needs a blank on both sides and ends at the first character that is no digit: "20x"
// reads as 20, while a missing second blank or a run of 130 digits gives -1. Names of header lines
// match in any case. A zero byte ends the search, so a length behind it is not seen.
TEST(ReplyHead, ReadsStatusLengthAndTag) {
    struct Case {
        std::string head;
        // Presence and readability of the length are separate facts. "many" and "-4" are present
        // but unreadable and leave the length at 0, so a caller has to test bLengthReadable before
        // it uses the value.
        int nStatus, bHasLength, bReadable;
        DWORD dwLength;
        int bTag;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n", 200, 1, 1, 12, 0},
        {"HTTP/1.1 404 Not Found\r\n\r\n", 404, 0, 0, 0, 0},
        {"http/1.0 200 ok\r\ncontent-length: 7\r\nNServer: Korvan\r\n\r\n", 200, 1, 1, 7, 1},
        // The key, its colon and one blank: written without the blank, the first digit is lost.
        {"HTTP/1.1 200 OK\r\nContent-Length:12\r\n\r\n", 200, 1, 1, 2, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length:  9\r\n\r\n", 200, 1, 1, 9, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: many\r\n\r\n", 200, 1, 0, 0, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: -4\r\n\r\n", 200, 1, 0, 0, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length:\r\n\r\n", 200, 1, 0, 0, 0},
        // After a line feed "SERVER: KORVAN" alone is not the tag: the N belongs to it.
        {"HTTP/1.1 200 OK\r\nServer: KORVAN\r\n\r\n", 200, 0, 0, 0, 0},
        {"HTTP/1.1 200\r\n\r\n", -1, 0, 0, 0, 0},  // no second blank in the head
        {"HTTP/1.1 " + std::string(130, '2') + " OK\r\n\r\n", -1, 0, 0, 0, 0},
        {"HTTP/1.1 20x OK\r\n\r\n", 20, 0, 0, 0, 0},
        {std::string("HTTP/1.1 200 OK\r\n") + '\0' + "Content-Length: 5\r\n\r\n", 200, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const HttpReplyHead h = Parse(c.head);
        EXPECT_EQ(h.nStatus, c.nStatus) << c.head;
        EXPECT_EQ(h.bHasContentLength, c.bHasLength) << c.head;
        EXPECT_EQ(h.bLengthReadable, c.bReadable) << c.head;
        EXPECT_EQ(h.dwContentLength, c.dwLength) << c.head;
        EXPECT_EQ(h.bServerTag, c.bTag) << c.head;
    }
}

// The status line takes 15 bytes and the blank line's four end at 19, which is the offset
// returned; 0 means not found. With 18 bytes held, the next search must start at 18 - 3 = 15,
// since the end mark may be split between two pieces. Starting at 16 would miss it.
TEST(ReplyHead, FindsTheEndAcrossPieces) {
    const std::string s = "HTTP/1.1 200 OK\r\n\r\nbody";
    const BYTE* p = reinterpret_cast<const BYTE*>(s.data());
    EXPECT_EQ(FindReplyHeadEnd(p, 18), 0u);
    EXPECT_EQ(FindReplyHeadEnd(p, 19), 19u);
    EXPECT_EQ(FindReplyHeadEnd(p, static_cast<DWORD>(s.size()), 15), 19u);  // a receive loop's "held - 3"
    EXPECT_EQ(FindReplyHeadEnd(p, static_cast<DWORD>(s.size()), 16), 0u);
}

// Status 200 is success, and 201 to 216 become the negative of their last part, so 216 gives -16.
// From 217 on the result is 0, except that 401 shares -2 with 202.
TEST(ReplyHead, StatusResultTable) {
    const std::pair<int, int> cases[] = {{200, 1}, {201, -1}, {202, -2}, {203, -3}, {209, -9}, {216, -16},
                                         {217, 0}, {401, -2}, {404, 0},  {500, 0},  {-1, 0},   {0, 0}};
    for (auto [nStatus, nResult] : cases) EXPECT_EQ(HttpStatusResult(nStatus), nResult) << nStatus;
}

// Success needs 0 on the first line and a second line that begins with OK in any case, so "OKAY"
// passes. A negative number is returned as it is, whatever text follows; everything else gives 0,
// including a reply that starts with an empty line.
TEST(ReplyStatus, JudgesTheDevicesTextReplies) {
    const std::pair<std::string, int> cases[] = {
        {"0\nOK\n", 1}, {"0\nok", 1}, {"0\nOKAY\nX=1\n", 1},     {"0\nNO\n", 0},
        {"0\n", 0},     {"0", 0},     {"-5\nERROR: busy\n", -5}, {"-3\nERROR: Unknown action.\n", -3},
        {"1\nOK\n", 0},  // a positive status is no success
        {"abc\n", 0},   {"", 0},      {"\n0\nOK\n", 0},
    };
    for (const auto& [text, nResult] : cases)
        EXPECT_EQ(JudgeCgiReplyStatus(reinterpret_cast<const BYTE*>(text.data()), static_cast<DWORD>(text.size())),
                  nResult)
            << text;
}

// The answer has no length of its own, so its end must be found exactly: one byte too many or too
// few would shift the stream behind it. Line ends are used up, CR LF as a pair, so "0\nOK\r" stays
// incomplete until the next byte is known. A zero byte ends the word but is not used up, as it may
// already belong to the stream. An overlong word is kept cut short, yet all its bytes count: 2 +
// 40 + 1 = 43.
TEST(DownloadAnswer, ReadsNumberAndWordAndWhereTheStreamBegins) {
    struct Case {
        std::string bytes;
        // Complete and parsed are independent: "0\nok" is parsed but may go on, while "X OK\n" has
        // ended without a readable number.
        int bComplete, bParsed, nNumber;
        const char* szWord;
        DWORD dwUsed;
    } cases[] = {
        {"0\nOK\n", 1, 1, 0, "OK", 5},
        {"0\nOK\r\n", 1, 1, 0, "OK", 6},
        {"0 OK\n", 1, 1, 0, "OK", 5},
        {std::string("0\nOK\n\0\0\xE0\x01", 9), 1, 1, 0, "OK", 5},
        {std::string("0\nOK\0\0", 6), 1, 1, 0, "OK", 4},
        {"0\nok", 0, 1, 0, "ok", 4},  // the word may go on in the next piece
        {"0\nOK\r", 0, 1, 0, "OK", 4},
        {"0\n", 0, 0, 0, "", 0},
        {"", 0, 0, 0, "", 0},
        {"1", 0, 0, 0, "", 0},
        {"-1 X\n", 1, 1, -1, "X", 5},
        {"0 NO\n", 1, 1, 0, "NO", 5},
        {"X OK\n", 1, 0, 0, "", 0},
        {std::string("0\n\0stream", 9), 1, 0, 0, "", 0},
        {"0 " + std::string(40, 'W') + "\n", 1, 1, 0, "WWWWWWWWWWWWWWW", 43},
    };
    for (const Case& c : cases) {
        DownloadAnswer a;
        ParseDownloadAnswer(reinterpret_cast<const BYTE*>(c.bytes.data()), static_cast<DWORD>(c.bytes.size()), &a);
        EXPECT_EQ(a.bComplete, c.bComplete) << c.bytes;
        EXPECT_EQ(a.bParsed, c.bParsed) << c.bytes;
        EXPECT_EQ(a.nNumber, c.nNumber) << c.bytes;
        EXPECT_STREQ(a.szWord, c.szWord) << c.bytes;
        // The used length has a meaning just for a parsed answer, so it is not compared otherwise.
        if (c.bParsed) {
            EXPECT_EQ(a.dwUsed, c.dwUsed) << c.bytes;
        }
    }
}

}  // namespace
