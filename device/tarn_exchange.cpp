/*
 * Carries CGI requests to a device over HTTP and builds the download and live logins on them.
 * TarnRequestAndRespondCmd forms the request, sends it through the command socket, reads the reply
 * head and then takes the body in the way the page needs. An ordinary exchange ends in Finish,
 * which reports and closes; a stream page returns 1 with the socket open. The logins then move
 * that socket, and the stream bytes that came with the reply, into the channel's stream fields.
 * ParseDownloadAnswer serves both sides: the exchange waits by it, and the download login decides
 * by it.
 */
#include "device/tarn_exchange.h"

#include <strings.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "device/cgi_tables.h"
#include "device/credentials.h"
#include "device/device_text.h"
#include "device/http_exchange.h"
#include "device/http_reply.h"
#include "device/work_buffer.h"
#include "support/log.h"
#include "support/socket_api.h"

namespace {
// Bounds the send loop, the reading of the reply head and the wait for a download answer. With
// 1,400-byte pieces a request can be at most 700,000 bytes long.
constexpr int kMaxPieces = 500;
constexpr DWORD kPiece = 1400;
constexpr WORD kSupervisorTimeout = 15;
constexpr WORD kAnswerGraceSec = 1;
constexpr char kUnknownAction[] = "-3\nERROR: Unknown action.\n";
constexpr DWORD kLoginReplySize = 4096;
constexpr char kCookieKey[] = "SET-COOKIE: AUTHENTICATECOOKIE=";

int Channel(const MediaDataRec* r) {
    return static_cast<int>(r->dwChannel);
}

// One exchange's ending: the failure report to an installed callback, the command socket
// closed, the result returned.
struct Exchange {
    IDeviceReader& reader;
    MediaDataHolder* pHolder;
    MediaDataRec* r;
    BYTE bPage;
    BYTE* pReply;
    DWORD* pdwReplyLen;
    DWORD dwCapacity;

    // Zero and negative results both count as failure and are reported with the reader's fail
    // code; the result itself goes back unchanged. The callback runs before the command socket is
    // closed.
    int Finish(int nResult) const {
        if (reader.GetCallback() != nullptr) {
            if (nResult > 0) {
                reader.DoCallback(kCallbackDone, 100, bPage);
            } else {
                reader.DoCallback(kCallbackFailed, static_cast<DWORD>(reader.GetFailCode(bPage, pHolder)), bPage);
            }
        }
        CloseCommandSocket(r);
        return nResult;
    }
    int FailLogged(int nLine, const char* szWhat) const {
        WriteLog("#%d QDX CH%d: RequestAndRespondCmd, error. %s\n", nLine, Channel(r), szWhat);
        return Finish(0);
    }
    // The socket error is read for the log before Finish closes the socket, since a close can
    // replace it.
    int FailSocket(int nLine) const {
        WriteLog("#%d QDX CH%d: RequestAndRespondCmd, error=%d. \n", nLine, Channel(r), WSAGetLastError());
        return Finish(0);
    }
    // The synthesised reply of a failed head or a refused status.
    int UnknownAction() const {
        // The text is 26 bytes without its closing zero. When the reply buffer is missing or
        // smaller, the length stays 0 as set at the start of the exchange, and the caller still
        // gets -3.
        if (pReply != nullptr && dwCapacity >= sizeof kUnknownAction - 1) {
            memcpy(pReply, kUnknownAction, sizeof kUnknownAction - 1);
            *pdwReplyLen = sizeof kUnknownAction - 1;
        }
        return Finish(-3);
    }
    // Copies the whole reply or nothing. A reply that just fills the buffer is accepted, with no
    // zero byte added. On false the socket is still open, so the caller has to go through Finish.
    bool Deliver(const BYTE* p, DWORD n) const {
        if (n > dwCapacity) {
            WriteLog("???#%d QDX CH%d: RequestAndRespondCmd, reply of %u bytes beyond its buffer. \n", __LINE__,
                     Channel(r), static_cast<unsigned>(n));
            return false;
        }
        if (n > 0) memcpy(pReply, p, n);
        *pdwReplyLen = n;
        return true;
    }
};

std::string Format(const char* szFormat, ...) __attribute__((format(printf, 1, 2)));
// Formats twice: the first pass only measures, and takes a copy because a va_list cannot be reused
// after vsnprintf. The second pass writes its closing zero onto the string's own terminator. A
// failed measurement gives an empty string.
std::string Format(const char* szFormat, ...) {
    va_list args;
    va_start(args, szFormat);
    va_list copy;
    va_copy(copy, args);
    const int n = vsnprintf(nullptr, 0, szFormat, copy);
    va_end(copy);
    std::string s(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) vsnprintf(s.data(), s.size() + 1, szFormat, args);
    va_end(args);
    return s;
}

// The name query page is a GET with the query in its URL and no credential. Every other page is a
// POST whose query opens the body, so the caller must append pBody directly behind the returned
// text. The query "action=query" with a 100-byte body announces 112 bytes.
std::string FormatHead(BYTE bPage, const std::string& path, const std::string& query, const MediaDataRec& r,
                       const char* szCredential, DWORD dwBodyLen) {
    if (bPage == kPageNameQuery)
        return Format("GET %s?%s HTTP/1.1\r\nHost: %s\r\nConnection: Keep-Alive\r\n\r\n", path.c_str(), query.c_str(),
                      r.szHost);
    // The Content-Length counts every byte behind the head: the query, and a body argument.
    return Format(
               "POST %s HTTP/1.1\r\nAccept: */*\r\nAccept-Language: en-us\r\nUser-Agent: %s\r\nHost: %s:%d\r\n"
               "Content-Length: %lu\r\nContent-Type: application/x-www-form-urlencoded\r\nConnection: Keep-Alive\r\n"
               "Authorization: Basic %s\r\n\r\n",
               path.c_str(), kDeviceUserAgent, r.szHost, static_cast<int>(r.dwPort),
               static_cast<unsigned long>(query.size() + dwBodyLen), szCredential) +
           query;
}

bool IsWhite(BYTE c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
}  // namespace

// Reads a number and a word from an answer that may still be arriving. It starts afresh on each
// call, so the caller passes all bytes held so far. bParsed means that both are present, bComplete
// that further bytes cannot change the outcome. "0 OK\r\nXY" gives number 0, word "OK" and dwUsed
// 6, which leaves "XY" as stream.
void ParseDownloadAnswer(const BYTE* p, DWORD n, DownloadAnswer* a) {
    *a = DownloadAnswer{};
    DWORD i = 0;
    while (i < n && IsWhite(p[i])) ++i;
    if (i < n && (p[i] == '+' || p[i] == '-')) ++i;
    const DWORD dwDigits = i;
    while (i < n && p[i] >= '0' && p[i] <= '9') ++i;
    if (i == n) return;  // the number may go on in the next piece
    if (i == dwDigits) {
        a->bComplete = 1;  // no number: nothing more makes this an answer
        return;
    }
    a->nNumber = DecimalValue(reinterpret_cast<const char*>(p), reinterpret_cast<const char*>(p) + i);
    while (i < n && IsWhite(p[i])) ++i;
    // Only white space follows the number so far, so the word may still come; bParsed and
    // bComplete both stay 0.
    if (i == n) return;
    if (p[i] == '\0') {
        a->bComplete = 1;  // a text ends at its zero byte: there is no word
        return;
    }
    DWORD w = 0;
    while (i < n && !IsWhite(p[i]) && p[i] != '\0') {
        // A long word is cut to fit szWord, whose last byte stays zero from the reset. The loop
        // still passes over the rest, so dwUsed counts the full word.
        if (w + 1 < sizeof a->szWord) a->szWord[w++] = static_cast<char>(p[i]);
        ++i;
    }
    a->bParsed = 1;
    a->dwUsed = i;
    if (i == n || (p[i] == '\r' && i + 1 == n)) return;  // the word or its line end may go on
    a->bComplete = 1;
    // Reading p[i + 1] stays within n, because a '\r' as the last byte has returned above. A word
    // ended by a blank or a zero byte leaves dwUsed at that byte, which then counts as unused.
    if (p[i] == '\r' && p[i + 1] == '\n')
        a->dwUsed = i + 2;
    else if (p[i] == '\n')
        a->dwUsed = i + 1;
}

// *pdwReplyLen is the capacity of pReply on entry and the reply length on return. The result is 1
// for success, 0 for a failed exchange, or the zero or negative status of the reply. After a 1
// from a video, keep-view, audio, download or net_test request, hCmdSocket is open and belongs to
// the caller.
int TarnRequestAndRespondCmd(IDeviceReader& reader, MediaDataHolder* pHolder, const char* szRequest,
                             DWORD /*dwRequestLen*/, const BYTE* pBody, DWORD dwBodyLen, BYTE* pReply,
                             DWORD* pdwReplyLen, WORD wSendTimeout, WORD wRecvTimeout, DWORD /*dwFlag*/) {
    MediaDataRec* r = pHolder != nullptr ? pHolder->m_pMediaDataRec.get() : nullptr;
    if (r == nullptr || szRequest == nullptr || pdwReplyLen == nullptr) return 0;
    // The capacity is taken from *pdwReplyLen here, before the next statement sets it to 0.
    // Without a reply buffer it counts as 0.
    const Exchange x{reader, pHolder, r, CgiPageClass(szRequest), pReply, pdwReplyLen, pReply ? *pdwReplyLen : 0};
    *pdwReplyLen = 0;
    const bool bUpgrade = strstr(szRequest, "action=upgrade") != nullptr;
    const bool bDownload = !bUpgrade && strstr(szRequest, "action=download") != nullptr;
    const char* pQuery = strchr(szRequest, '?');
    const std::string path(szRequest, pQuery != nullptr ? static_cast<size_t>(pQuery - szRequest) : strlen(szRequest));
    const std::string query(pQuery != nullptr ? pQuery + 1 : "");
    // These pages override the caller's timeouts: the 5 seconds TarnDownloadLogin asks for become
    // 15.
    if (x.bPage == kPageFirmware || x.bPage == kPageSystem || x.bPage == kPageNetworkBk)
        wSendTimeout = wRecvTimeout = kSupervisorTimeout;

    char szCredential[256];
    if (!BuildBasicCredential(*r, szCredential, sizeof szCredential)) return x.Finish(0);
    // The firmware upload and the system file download need a transfer descriptor, which this
    // module never creates.
    if ((x.bPage == kPageFirmware && bUpgrade) || (x.bPage == kPageSystem && bDownload))
        return x.FailLogged(__LINE__, "");
    // Host and request are checked before they enter the HTTP head, where a line break inside them
    // would start a header line of its own.
    if (!CheckHostField(*r)) return x.Finish(0);
    if (!IsRequestSafeText(szRequest, strlen(szRequest))) return x.FailLogged(__LINE__, "control byte in the request");

    CommandWorkBuffer work;
    if (work.Get() == nullptr) {
        WriteLog("???#%d QDX CH%d: malloc faild, ::GetLastError()=%d. \n", __LINE__, Channel(r), errno);
        return x.Finish(0);
    }
    const std::string head = FormatHead(x.bPage, path, query, *r, szCredential, pBody != nullptr ? dwBodyLen : 0);
    // The credential text is wiped once the head contains it, and the head in turn once the work
    // buffer contains it.
    SecureWipe(szCredential, sizeof szCredential);
    const DWORD dwTotal = static_cast<DWORD>(head.size()) + (pBody != nullptr ? dwBodyLen : 0);
    // Tested before the copies below, which together write exactly dwTotal bytes.
    if (dwTotal > kCommandWorkBuffer) return x.FailLogged(__LINE__, "request too large");
    memcpy(work.Get(), head.data(), head.size());
    SecureWipe(const_cast<char*>(head.data()), head.size());
    if (pBody != nullptr && dwBodyLen > 0) memcpy(work.Get() + head.size(), pBody, dwBodyLen);

    SocketAPI api;
    if (api.connect(&r->hCmdSocket, r->szHost, static_cast<uint16_t>(r->dwPort), 1, wRecvTimeout,
                    static_cast<int>(r->bNatConnect)) != 1)
        return x.FailSocket(__LINE__);
    DWORD dwSent = 0;
    // A 3,000-byte request goes out as 1,400, 1,400 and 200 bytes and reports 46 and 93 percent.
    // The last piece reports no progress, because 100 belongs to the done callback in Finish.
    for (int nPieces = 0; dwSent < dwTotal; ++nPieces) {
        if (nPieces == kMaxPieces) return x.FailLogged(__LINE__, "");
        const DWORD dwPiece = std::min(kPiece, dwTotal - dwSent);
        if (api.SendWithTimeout(r->hCmdSocket, work.Text() + dwSent, static_cast<int>(dwPiece), wSendTimeout) == 0)
            return x.FailSocket(__LINE__);
        dwSent += dwPiece;
        const DWORD dwPercent = static_cast<DWORD>(static_cast<unsigned long long>(dwSent) * 100 / dwTotal);
        if (reader.GetCallback() != nullptr && !(x.bPage == kPageSystem && bDownload) && dwPercent != 100)
            reader.DoCallback(kCallbackSendProgress, dwPercent, x.bPage);
        DWORD dwMessage = 0;
        // The exit message is looked for once after each piece, so a stop takes effect between
        // pieces and not during a send.
        if (reader.PeekMessage(&dwMessage) == 1 && dwMessage == kReaderExitMessage) return x.Finish(0);
    }
    // Without a reply buffer the exchange ends once the request is sent: nothing is read, and no
    // done callback is made.
    if (pReply == nullptr) {
        CloseCommandSocket(r);
        return 1;
    }
    if (strstr(szRequest, "Factory.cgi?action=net_test") != nullptr) return 1;  // the caller keeps the connection

    work.Clear();
    BYTE* const pWork = work.Get();
    DWORD dwHeld = 0, dwHeadEnd = 0;
    for (int nPieces = 0; nPieces < kMaxPieces && dwHeadEnd == 0; ++nPieces) {
        // This loop leaves the last byte of the work buffer unfilled, however long the head grows.
        const DWORD dwRoom = kCommandWorkBuffer - 1 - dwHeld;
        if (dwRoom == 0) break;
        const int n = api.RecvWithTimeout(r->hCmdSocket, work.Text() + dwHeld,
                                          static_cast<int>(std::min(dwRoom, kPiece)), wRecvTimeout);
        // A device that closes or stays silent before its head is complete gives -3 and the
        // synthesised text; a failure later in the body gives 0.
        if (n <= 0) {
            WriteLog("#%d QDX CH%d: RequestAndRespondCmd, error=%d. \n", __LINE__, Channel(r), WSAGetLastError());
            return x.UnknownAction();
        }
        // The search steps back 3 bytes because the four-byte end mark can be split between
        // pieces: with 100 bytes held, it resumes at 97.
        const DWORD dwFrom = dwHeld > 3 ? dwHeld - 3 : 0;
        dwHeld += static_cast<DWORD>(n);
        dwHeadEnd = FindReplyHeadEnd(pWork, dwHeld, dwFrom);
    }
    if (dwHeadEnd == 0) return x.FailLogged(__LINE__, "the reply head does not end");
    HttpReplyHead reply;
    ParseReplyHead(pWork, dwHeadEnd, &reply);
    if (reply.nStatus != 200) return x.UnknownAction();
    // A stream has no announced end, so this comes before the Content-Length test. The reply is
    // delivered as received, its head included, with whatever stream bytes arrived alongside it.
    if (x.bPage == kPageVideo || x.bPage == kPageKeepView) {
        if (!x.Deliver(pWork, dwHeld)) return x.Finish(0);
        return 1;  // the connection carries the stream
    }
    // From here a readable length is required even of downloads and listings, although their
    // reading below does not use its value.
    if (!reply.bHasContentLength || !reply.bLengthReadable) return x.FailLogged(__LINE__, "no CONTENT-LENGTH");
    char szCookie[kReplyScratchText] = "";
    // The cookie has to be copied now, because the move below overwrites the head. Its value runs
    // to the first semicolon, or to the end of the head if there is none.
    if (x.bPage == kPageNameAuth) {
        if (const char* pKey = FindNoCase(work.Text(), dwHeadEnd, kCookieKey)) {
            const char* pValue = pKey + sizeof kCookieKey - 1;
            const char* pHeadEnd = work.Text() + dwHeadEnd;
            const char* pSemi = static_cast<const char*>(memchr(pValue, ';', static_cast<size_t>(pHeadEnd - pValue)));
            CopyTextBounded(szCookie, sizeof szCookie, pValue,
                            static_cast<size_t>((pSemi != nullptr ? pSemi : pHeadEnd) - pValue));
        }
    }
    DWORD dwBody = dwHeld - dwHeadEnd;
    // The body moves to the front and the freed tail is zeroed: of 1,000 bytes held with a
    // 300-byte head, 700 move to offset 0 and bytes 700 to 999 are cleared.
    memmove(pWork, pWork + dwHeadEnd, dwBody);
    memset(pWork + dwBody, 0, dwHeadEnd);

    if (x.bPage == kPageNetworkBk && bDownload) {
        // The answer must be whole before the login reads it: a device may send it in a later
        // piece than the head. More is read only while it is not, within the reply's capacity.
        DownloadAnswer answer;
        ParseDownloadAnswer(pWork, dwBody, &answer);
        for (int nPieces = 0; !answer.bComplete && dwBody < x.dwCapacity && nPieces < kMaxPieces; ++nPieces) {
            // Once the two letters that decide it are in, only a short wait for the word's end:
            // a device that sends "0 OK" and then pauses before its stream must not cost 15 s.
            const WORD wWait = answer.bParsed && strlen(answer.szWord) >= 2 ? kAnswerGraceSec : wRecvTimeout;
            const int n = api.RecvWithTimeout(r->hCmdSocket, work.Text() + dwBody,
                                              static_cast<int>(std::min(kPiece, x.dwCapacity - dwBody)), wWait);
            // A timeout or a closed connection is no failure here: the bytes held are delivered,
            // and TarnDownloadLogin judges whether they make an answer.
            if (n <= 0) break;
            dwBody += static_cast<DWORD>(n);
            ParseDownloadAnswer(pWork, dwBody, &answer);
        }
        if (!x.Deliver(pWork, dwBody)) return x.Finish(0);
        return 1;  // the connection carries the recording
    }

    const bool bListing = strstr(szRequest, "action=query&type=search_list") != nullptr ||
                          strstr(szRequest, "action=query&type=event_log") != nullptr;
    // Listings are read until the device closes, a receive fails or times out, or the buffer is
    // full, and what has arrived is then passed on. The announced length plays no part.
    if (bListing) {
        if (dwBody >= kCommandWorkBuffer - 1) return x.FailLogged(__LINE__, "");
        for (;;) {
            const DWORD dwRoom = kCommandWorkBuffer - 1 - dwBody;
            if (dwRoom == 0) break;
            const int n =
                api.RecvWithTimeout(r->hCmdSocket, work.Text() + dwBody, static_cast<int>(dwRoom), wRecvTimeout);
            if (n <= 0) break;
            dwBody += static_cast<DWORD>(n);
        }
    } else {
        const DWORD dwLength = reply.dwContentLength;
        if (dwLength >= kCommandWorkBuffer) return x.FailLogged(__LINE__, "reply beyond the work buffer");
        // The first receives may already have brought in body bytes, so the count can exceed the
        // announced length before this loop reads anything. An announced length of 0 skips the
        // loop and gives an empty body.
        if (dwBody > dwLength) return x.FailLogged(__LINE__, "more body bytes than announced");
        while (dwBody < dwLength) {
            const int n = api.RecvWithTimeout(r->hCmdSocket, work.Text() + dwBody, static_cast<int>(dwLength - dwBody),
                                              wRecvTimeout);
            if (n <= 0) {
                WriteLog("#%d QDX CH%d: RequestAndRespondCmd, error=%d. \n", __LINE__, Channel(r), WSAGetLastError());
                // Leaving the loop is enough: the length comparison after it turns the short body
                // into a failure.
                break;
            }
            dwBody += static_cast<DWORD>(n);
        }
        if (dwBody != dwLength) return x.FailLogged(__LINE__, "the reply ended early");
    }

    if (x.bPage == kPageNameAuth) {
        char szText[256];
        // The raw body is wrapped in the text form of a CGI reply, status lines first, so the
        // status check below can read it like the others. The body bytes follow "Image.Buffer="
        // directly, and Image.Length tells how many there are.
        const int n = snprintf(szText, sizeof szText, "0\nOK\nCookie=%s\nImage.Length=%d\nImage.Buffer=", szCookie,
                               static_cast<int>(dwBody));
        if (static_cast<DWORD>(n) + dwBody > x.dwCapacity) return x.FailLogged(__LINE__, "reply beyond its buffer");
        memcpy(pReply, szText, static_cast<size_t>(n));
        memcpy(pReply + n, pWork, dwBody);
        *pdwReplyLen = static_cast<DWORD>(n) + dwBody;
    } else if (x.bPage == kPageNameRegister) {
        // The word may stand anywhere in the body. It is then replaced by a plain five-byte OK
        // reply, so the caller does not see the page's own text.
        if (FindBytes(work.Text(), dwBody, "success", 7) == nullptr) return x.UnknownAction();
        if (!x.Deliver(reinterpret_cast<const BYTE*>("0\nOK\n"), 5)) return x.Finish(0);
    } else if (!x.Deliver(pWork, dwBody)) {
        return x.Finish(0);
    }
    // The status is judged on the delivered bytes, so a refused request still leaves the device's
    // reply in pReply for the caller.
    const int nStatus = JudgeCgiReplyStatus(pReply, *pdwReplyLen);
    if (nStatus <= 0) {
        WriteLog("??#%d QDX CH%d: RequestAndRespondCmd, the device's reply status gives %d. \n", __LINE__, Channel(r),
                 nStatus);
        return x.Finish(nStatus);
    }
    if (x.bPage == kPageAudio) return 1;  // the connection carries the audio
    return x.Finish(1);
}

// Asks the device for a recording by time span and turns the answer into a running stream. It
// returns 1 with the connection in hVideoSocket, 0 for a failure, or the device's own number when
// it refuses with something other than 0 or 1. The holder has to be a SessionDataHolder with a
// download request.
int TarnDownloadLogin(IDeviceReader& reader, MediaDataHolder* pHolder) {
    MediaDataRec* r = pHolder != nullptr ? pHolder->m_pMediaDataRec.get() : nullptr;
    auto* pSession = dynamic_cast<SessionDataHolder*>(pHolder);
    if (r == nullptr || pSession == nullptr || !pSession->m_pDownloadRequest) return 0;
    const DownloadRequestRec& d = *pSession->m_pDownloadRequest;
    std::unique_ptr<BYTE[]> pReply(new (std::nothrow) BYTE[kLoginReplySize]());
    if (!pReply) return 0;
    char szRequest[512];
    const SYSTEMTIME& s = d.stStartTime;
    const SYSTEMTIME& e = d.stEndTime;
    snprintf(szRequest, sizeof szRequest,
             "%s?action=download&start_time=%.4d %.2d %.2d %.2d %.2d %.2d&end_time=%.4d %.2d %.2d %.2d %.2d "
             "%.2d&num=%d&ch=%d",
             CgiPathTable[kPageNetworkBk].szPath, s.wYear, s.wMonth, s.wDay, s.wHour, s.wMinute, s.wSecond, e.wYear,
             e.wMonth, e.wDay, e.wHour, e.wMinute, e.wSecond, d.bDownloadNum, d.bDownloadChannel);
    DWORD dwReplyLen = kLoginReplySize;
    // Negative results of the exchange become 0 here, so that a negative value from this login can
    // only be the device's number.
    if (reader.RequestAndRespondCmd(pHolder, szRequest, static_cast<DWORD>(strlen(szRequest)), nullptr, 0, pReply.get(),
                                    &dwReplyLen, 5, 5, 0) != 1)
        return 0;
    dwReplyLen = std::min(dwReplyLen, kLoginReplySize);
    DownloadAnswer answer;
    ParseDownloadAnswer(pReply.get(), dwReplyLen, &answer);
    // Just the first two letters are compared, in either case, so a longer word beginning with OK
    // also counts. bComplete is not needed: an answer whose line end never came is still accepted.
    if (answer.bParsed && answer.nNumber == 0 && strncasecmp(answer.szWord, "OK", 2) == 0) {
        r->hVideoSocket = r->hCmdSocket;
        r->hCmdSocket = 0;
        // Capping dwUsed keeps the unsigned subtraction below from wrapping. A 1,000-byte reply
        // that starts with "0 OK\r\n" leaves 994 stream bytes for the reader.
        const DWORD dwUsed = std::min(answer.dwUsed, dwReplyLen);
        const DWORD dwLeft = dwReplyLen - dwUsed;  // at most the 4,096-byte reply
        memcpy(r->baRecvResideBuffer, pReply.get() + dwUsed, dwLeft);
        r->dwRecvResideLen = dwLeft;
        r->bRecvResideFlag = dwLeft > 0 ? kLoginStreamBytes : 0;
        return 1;
    }
    // The exchange left the connection open for a recording, so a refusal has to close it here.
    CloseCommandSocket(r);
    if (!answer.bParsed) {
        WriteLog("??#%d QDX CH%d: the download request's answer cannot be read. \n", __LINE__, Channel(r));
        return 0;
    }
    WriteLog("??#%d QDX CH%d: the device answered %d to the download request. \n", __LINE__, Channel(r),
             answer.nNumber);
    // 1 is no answer a device is known to give; taking it for a start would leave the download
    // without its stream connection.
    return answer.nNumber == 0 || answer.nNumber == 1 ? 0 : answer.nNumber;
}

namespace {
// Moves the kept connection into *phTarget and the bytes behind the reply head into a receive
// buffer of cchBuffer bytes.
void TakeStream(MediaDataRec* r, SOCKET* phTarget, const BYTE* pReply, DWORD dwReplyLen, BYTE* pBuffer, int32_t* pnHeld,
                DWORD cchBuffer) {
    *phTarget = r->hCmdSocket;
    // Clearing hCmdSocket leaves the stream field as the one holder of the connection, and frees
    // the command field for the next request.
    r->hCmdSocket = 0;
    dwReplyLen = std::min(dwReplyLen, kLoginReplySize);
    const DWORD dwHeadEnd = FindReplyHeadEnd(pReply, dwReplyLen);
    // What follows the head is the start of the stream: a 1,400-byte reply with a 200-byte head
    // leaves 1,200 bytes. Bytes beyond the receive buffer's size are dropped.
    const DWORD dwLeft = std::min(dwReplyLen - dwHeadEnd, cchBuffer);
    memcpy(pBuffer, pReply + dwHeadEnd, dwLeft);
    *pnHeld = static_cast<int32_t>(dwLeft);
}

const char* MediaWord(BYTE bFormat) {
    return bFormat == 2 ? "h264" : bFormat == 0 ? "mpeg4" : bFormat == 1 ? "mjpeg" : "";
}
const char* CompressionWord(BYTE bQuality) {
    return bQuality == 1 ? "25" : bQuality == 2 ? "15" : bQuality == 3 ? "5" : "";
}
}  // namespace

// Opens the live streams by bStreamMode: 0 video, 1 video and audio, 2 audio. Each stream has its
// own request and connection, and a failed video request does not hold back the audio one. The
// result is 1 only if no request made here failed.
int TarnLiveLogin(IDeviceReader& reader, MediaDataHolder* pHolder) {
    MediaDataRec* r = pHolder != nullptr ? pHolder->m_pMediaDataRec.get() : nullptr;
    if (r == nullptr || !pHolder->m_pVideoDataRec || !pHolder->m_pAudioDataRec) return 0;
    std::unique_ptr<BYTE[]> pReply(new (std::nothrow) BYTE[kLoginReplySize]());
    if (!pReply) return 0;
    VideoDataRec& v = *pHolder->m_pVideoDataRec;
    AudioDataRec& a = *pHolder->m_pAudioDataRec;
    // Both requests share pReply, so the stream bytes of the first must be copied out before the
    // second is made. The length is set back to the full capacity each time, because the exchange
    // overwrites it.
    auto request = [&](const char* szRequest, DWORD* pdwLen) {
        *pdwLen = kLoginReplySize;
        return reader.RequestAndRespondCmd(pHolder, szRequest, static_cast<DWORD>(strlen(szRequest)), nullptr, 0,
                                           pReply.get(), pdwLen, 15, 15, 0);
    };
    DWORD dwLen = 0;
    if (r->bKeepViewMode == 1) {
        if (request(CgiPathTable[kPageKeepView].szPath, &dwLen) != 1) return 0;
        r->hVideoSocket = r->hCmdSocket;
        r->hCmdSocket = 0;
        dwLen = std::min(dwLen, kLoginReplySize);
        // Unlike TakeStream, this keeps the reply head in front of the stream bytes in the receive
        // buffer.
        memcpy(v.baRecvBuffer, pReply.get(), dwLen);
        v.dwRecvPacketLen = static_cast<int32_t>(dwLen);
        return 1;
    }
    bool bAll = true;
    char szRequest[512];
    if (r->bStreamMode == 0 || r->bStreamMode == 1) {
        // Resolution setting 1 asks for 4CIF whatever the quality. Otherwise quality 0 asks for
        // CIF, and any other quality leaves the parameter empty.
        const char* szResolution = r->bResolutionSetting == 1 ? "4CIF" : r->bQualitySetting == 0 ? "CIF" : "";
        snprintf(szRequest, sizeof szRequest,
                 "%s?media=%s&showlength=1&camera=1&des_fps=30&compression=%s&resolution=%s",
                 CgiPathTable[kPageVideo].szPath, MediaWord(r->bStreamFormat), CompressionWord(r->bQualitySetting),
                 szResolution);
        if (request(szRequest, &dwLen) == 1)
            TakeStream(r, &r->hVideoSocket, pReply.get(), dwLen, v.baRecvBuffer, &v.dwRecvPacketLen,
                       sizeof v.baRecvBuffer);
        else
            bAll = false;
    }
    if (r->bStreamMode == 1 || r->bStreamMode == 2) {
        // Audio uses the video page's path with another media word, so the exchange treats it as a
        // stream and keeps its connection open.
        snprintf(szRequest, sizeof szRequest, "%s?media=%s&showlength=1&camera=1&des_fps=30",
                 CgiPathTable[kPageVideo].szPath, "dvi4");
        if (request(szRequest, &dwLen) == 1)
            TakeStream(r, &r->hAudioSocket, pReply.get(), dwLen, a.baRecvBuffer, &a.dwRecvPacketLen,
                       sizeof a.baRecvBuffer);
        else
            bAll = false;
    }
    return bAll ? 1 : 0;
}

// Takes the lengths from a zero-terminated reply head. wReplyHeadLen is cleared first and set
// again only on success, so it stays 0 after a failed parse. A 120-byte head announcing 500 bytes
// gives a head of 120, a body of 500 and a total of 620.
int TarnParserRespondHead(const char* szHead, MediaDataHolder* pHolder) {
    MediaDataRec* r = pHolder != nullptr ? pHolder->m_pMediaDataRec.get() : nullptr;
    if (r == nullptr || szHead == nullptr) return 0;
    r->wReplyHeadLen = 0;
    const size_t n = strlen(szHead);
    const char* pKey = FindNoCase(szHead, n, "CONTENT-LENGTH");
    const char* pEnd = FindBytes(szHead, n, "\r\n\r\n", 4);
    if (pKey == nullptr || pEnd == nullptr || pKey + 15 > szHead + n) return 0;
    // The 15 covers the 14 letters of the key and the colon behind it.
    const char* pValue = pKey + 15;
    const char* pLineEnd = FindBytes(pValue, static_cast<size_t>(szHead + n - pValue), "\r\n", 2);
    const size_t dwHeadLen = static_cast<size_t>(pEnd - szHead) + 4;
    // The head length is stored in a 16-bit field, so a longer head is refused instead of being
    // cut.
    if (pLineEnd == nullptr || pLineEnd - pValue >= static_cast<ptrdiff_t>(kReplyScratchText) || dwHeadLen > 0xFFFF)
        return 0;
    const int32_t nValue = DecimalValue(pValue, pLineEnd);
    r->wReplyHeadLen = static_cast<WORD>(dwHeadLen);
    r->dwReplyBodyLen = static_cast<DWORD>(nValue);
    r->dwReplyTotalLen = static_cast<DWORD>(nValue) + r->wReplyHeadLen;
    return 1;
}
