/*
 * Logs a channel in for a download in three dependent steps and later announces its end. The
 * device information request goes through the shared command exchange on a short-lived connection,
 * the video request opens a second connection kept in hAuxSocket, and the block request leaves its
 * command connection open to become hVideoSocket. The channel record carries the session id, the
 * sockets and the header flag between the steps, so they must run in the order HaskLogin gives
 * them. The closing request reuses hAuxSocket and therefore has to come before that socket is
 * closed.
 */
#include "device/hask_login.h"

#include <cstdio>
#include <cstring>

#include "device/cgi_tables.h"
#include "device/cgi_url_builder.h"
#include "device/credentials.h"
#include "device/device_text.h"
#include "device/http_exchange.h"
#include "device/http_reply.h"
#include "device/product_table.h"
#include "support/log.h"
#include "support/socket_api.h"

namespace {
// A reply announcing more than this is refused by the exchange and fails the step, although its
// content is not used here.
constexpr DWORD kHaskReplySize = 4096;
constexpr int kGetvideoConnectSec = 10;
constexpr int kHaskWaitSec = 15;
constexpr int kAuxReceive = 1400;

int Channel(const MediaDataRec* r) {
    return static_cast<int>(r->dwChannel);
}

// The reply buffer is only scratch space. For the NetworkBk command the exchange returns before
// reading anything, so the buffer stays unused and hCmdSocket stays open.
int Exchange(MediaDataHolder* pHolder, const CCgiUrlBuilder& url) {
    BYTE abReply[kHaskReplySize] = {};
    DWORD dwReplyLen = sizeof abReply;
    return HttpRequestAndRespondCmd(pHolder, url.Text(), url.TextLength(), nullptr, 0, abReply, &dwReplyLen, 15, 15, 0);
}

// Waits for the data connection's first bytes and looks at them without taking them.
bool StreamBeginsWithStatusLine(SOCKET s, int nTimeoutSec) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval tv{nTimeoutSec, 0};
    if (::select(0, &set, nullptr, nullptr, &tv) <= 0) return false;
    char ab[5] = {};
    // Peeked bytes stay queued, so a block stream still begins with its first byte for whoever
    // reads it next. Fewer than five bytes count as no status line.
    const int n = ::recv(s, ab, sizeof ab, MSG_PEEK);
    return n == static_cast<int>(sizeof ab) && memcmp(ab, "HTTP/", 5) == 0;
}
}  // namespace

// The result describes b relative to a: "1046" against "1050" differs at the third character, '5'
// is greater than '4', so the result is 1; against "1045" it is 2.
int CompareFirmwareVersion(const char* a, const char* b) {
    if (a == nullptr || b == nullptr || strlen(a) != 4 || strlen(b) != 4) return -1;
    for (int i = 0; i < 4; ++i) {
        const signed char ca = static_cast<signed char>(a[i]), cb = static_cast<signed char>(b[i]);
        if (ca != cb) return cb > ca ? 1 : 2;
    }
    return 0;
}

int IsNewHeaderProduct(const char* szProductId, size_t cchField) {
    if (szProductId == nullptr) return 0;
    for (const char* szId : kNewHeaderProductIds) {
        const size_t n = strlen(szId);
        // Comparing n + 1 characters includes the NUL, so a longer id that merely begins with a
        // listed one does not match. The test on n keeps that extra character inside the field.
        if (n < cchField && strncmp(szProductId, szId, n + 1) == 0) return 1;
    }
    return 0;
}

int GetDeviceInfo(MediaDataHolder* pHolder) {
    MediaDataRec* r = pHolder != nullptr ? pHolder->m_pMediaDataRec.get() : nullptr;
    if (r == nullptr) return 0;
    char szSession[sizeof r->szSessionID];
    CopyFieldText(szSession, r->szSessionID);
    CCgiUrlBuilder url;
    if (!url.SetCommand(kCgiGetdeviceinfo) || (szSession[0] != '\0' && !url.AddParam("Cookie", szSession))) return 0;
    const bool bListed = IsNewHeaderProduct(r->szProductID, sizeof r->szProductID) != 0;
    // Cleared on every call, so a flag from an earlier login cannot survive a change of model or
    // firmware.
    r->bNewHeader = 0;
    if (bListed) {
        char szFirmware[sizeof r->szFirmwareVersion];
        CopyFieldText(szFirmware, r->szFirmwareVersion);
        // Only result 2, a firmware below "1046", leaves NEWHR out. "1046" gives 0 and "1050"
        // gives 1, and both add it; so does a firmware text that is not four characters long,
        // which gives -1.
        if (CompareFirmwareVersion("1046", szFirmware) != 2) {
            if (!url.AddParamInt("NEWHR", 2)) return 0;
            // Set before the request is sent, so the flag remains even when the exchange then
            // fails.
            r->bNewHeader = 1;
        }
    }
    if (!url.AddParamInt("RES", 1) || !url.AddParamInt("QUA", 2) || (bListed && !url.AddParamInt("CH", 0))) return 0;
    // The exchange's negative status results are folded into 0 here, so callers see only 1 or 0.
    return Exchange(pHolder, url) == 1 ? 1 : 0;
}

int GetVideoCgiStream(MediaDataHolder* pHolder, BYTE bMode) {
    MediaDataRec* r = pHolder != nullptr ? pHolder->m_pMediaDataRec.get() : nullptr;
    if (r == nullptr) return 0;
    SocketAPI api;
    char abReceive[kAuxReceive];
    if (bMode != 1) {
        // Drops at most 1,400 waiting bytes per call. The result is ignored: a missing or silent
        // connection still counts as success in this mode.
        if (r->hAuxSocket != 0) api.RecvWithTimeout(r->hAuxSocket, abReceive, sizeof abReceive, 0);
        return 1;
    }
    char szSession[sizeof r->szSessionID];
    CopyFieldText(szSession, r->szSessionID);
    // Leaves room for each id byte to grow to three characters, as percent-encoding does, plus the
    // NUL.
    char szCookie[3 * sizeof szSession + 1] = "";
    if (!AppendQueryValue(szCookie, sizeof szCookie, szSession)) {
        WriteLog("???#%d QDX CH%d: the session id holds a control byte; /Getvideo.cgi is not sent. \n", __LINE__,
                 Channel(r));
        return 0;
    }
    char szHead[512];
    snprintf(szHead, sizeof szHead,
             "GET /Getvideo.cgi?Cookie=%s HTTP/1.1\r\nAccept: */* \r\nAccept-Language: zh-tw\r\n"
             "Accept-Encoding: gzip, deflate\r\nUser-Agent: %s\r\nConnection: Keep-Alive\r\n\r\n",
             szCookie, kDeviceUserAgent);
    if (!CheckHostField(*r)) return 0;
    if (api.connect(&r->hAuxSocket, r->szHost, static_cast<uint16_t>(r->dwPort), 1, kGetvideoConnectSec,
                    static_cast<int>(r->bNatConnect)) != 1) {
        // A failed connect may leave a handle behind. It is closed and zeroed because 0 is what
        // the other functions take to mean no connection.
        if (r->hAuxSocket != 0) closesocket(r->hAuxSocket);
        r->hAuxSocket = 0;
        return 0;
    }
    // Success leaves the socket open in the record, where the later receives and ClosePlay find
    // it.
    if (api.SendWithTimeout(r->hAuxSocket, szHead, static_cast<int>(strlen(szHead)), kHaskWaitSec) > 0 &&
        api.RecvWithTimeout(r->hAuxSocket, abReceive, sizeof abReceive, kHaskWaitSec) > 0)
        return 1;
    closesocket(r->hAuxSocket);
    r->hAuxSocket = 0;
    return 0;
}

int RequestNetworkBk(MediaDataHolder* pHolder) {
    MediaDataRec* r = pHolder != nullptr ? pHolder->m_pMediaDataRec.get() : nullptr;
    auto* pSession = dynamic_cast<SessionDataHolder*>(pHolder);
    // The start time and channel numbers exist only in a session holder with a download request,
    // so any other holder is refused before anything is sent.
    if (r == nullptr || pSession == nullptr || !pSession->m_pDownloadRequest) return 0;
    const DownloadRequestRec& d = *pSession->m_pDownloadRequest;
    char szSession[sizeof r->szSessionID];
    CopyFieldText(szSession, r->szSessionID);
    // Turns numbers counted from 1 into numbers counted from 0: 5 becomes 4, while 1 and 0 both
    // become 0.
    auto lowered = [](BYTE b) { return b > 1 ? b - 1 : 0; };
    CCgiUrlBuilder url;
    if (!url.SetCommand(kCgiNetworkBk) || (szSession[0] != '\0' && !url.AddParam("Cookie", szSession)) ||
        !url.AddParamInt("Year", d.stStartTime.wYear) || !url.AddParamInt("Month", d.stStartTime.wMonth) ||
        !url.AddParamInt("Day", d.stStartTime.wDay) || !url.AddParamInt("Hour", d.stStartTime.wHour) ||
        !url.AddParamInt("Minute", d.stStartTime.wMinute) || !url.AddParamInt("Second", d.stStartTime.wSecond) ||
        !url.AddParamInt("Num", lowered(d.bDownloadNum)) || !url.AddParamInt("CH", lowered(d.bDownloadChannel)) ||
        !url.AddParamInt("Size", 500))
        return 0;
    if (Exchange(pHolder, url) != 1) return 0;
    // Ownership of the open connection moves to hVideoSocket. Clearing hCmdSocket keeps a later
    // CloseCommandSocket from closing the data stream.
    r->hVideoSocket = r->hCmdSocket;
    r->hCmdSocket = 0;
    if (StreamBeginsWithStatusLine(r->hVideoSocket, kHaskWaitSec)) {
        char abHead[kAuxReceive + 1] = {};
        // The status line was only peeked at, so it is still there to be read and parsed for the
        // log.
        const int n = recv(r->hVideoSocket, abHead, kAuxReceive, 0);
        HttpReplyHead head;
        ParseReplyHead(reinterpret_cast<const BYTE*>(abHead), n > 0 ? static_cast<DWORD>(n) : 0, &head);
        WriteLog("???#%d QDX CH%d: /NetworkBk.cgi answered with HTTP status %d instead of the stream. \n", __LINE__,
                 Channel(r), head.nStatus);
        closesocket(r->hVideoSocket);
        r->hVideoSocket = 0;
        return 0;
    }
    return 1;
}

// Each step runs only if the one before it returned 1. If the last step fails, hAuxSocket is still
// open and remains the caller's to close.
int HaskLogin(MediaDataHolder* pHolder) {
    int nResult = GetDeviceInfo(pHolder);
    if (nResult == 1) nResult = GetVideoCgiStream(pHolder, 1);
    if (nResult == 1) nResult = RequestNetworkBk(pHolder);
    if (nResult != 1) WriteLog("?#%d QDXHaskDWReader::Login faild.\n", __LINE__);
    return nResult;
}

// Only sends the notice: hAuxSocket stays open and set afterwards. The result is 1 even when the
// send fails, so it says nothing about delivery.
int ClosePlay(MediaDataHolder* pHolder) {
    MediaDataRec* r = pHolder != nullptr ? pHolder->m_pMediaDataRec.get() : nullptr;
    if (r == nullptr || r->hAuxSocket == 0) return 1;
    char szSession[sizeof r->szSessionID];
    CopyFieldText(szSession, r->szSessionID);
    // The id goes into the text unencoded here, unlike in the CGI requests, so a CR or LF in it
    // would start a new line.
    if (!IsRequestSafeText(szSession, strlen(szSession))) {
        WriteLog("???#%d QDX CH%d: the session id holds a control byte; the close request is not sent. \n", __LINE__,
                 Channel(r));
        return 1;
    }
    SocketAPI api;
    // Sixteen bytes hold the longest dotted IPv4 address, 15 characters, and its NUL.
    char szLocal[16] = "";
    api.GetLocalIPAddress(szLocal);
    char szBody[256];
    snprintf(szBody, sizeof szBody, "Session: %s\r\nConnection: Close\r\n", szSession);
    char szRequest[512];
    const int n =
        snprintf(szRequest, sizeof szRequest,
                 "GET / HTTP/1.1 \r\nAccept: */* \r\nAccept-Language: zh-tw\r\nAccept-Encoding: gzip, deflate\r\n"
                 "User-Agent: %s\r\nHost: %s\r\nConnection: Keep-Alive\r\nContent-Length: %d\r\n\r\n%s",
                 kDeviceUserAgent, szLocal, static_cast<int>(strlen(szBody)), szBody);
    // hAuxSocket is the connected "/Getvideo.cgi" stream: the text travels on it, unaddressed.
    if (n > 0 && static_cast<size_t>(n) < sizeof szRequest) api.SendWithTimeout(r->hAuxSocket, szRequest, n, 5);
    return 1;
}
