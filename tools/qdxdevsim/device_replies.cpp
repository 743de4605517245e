/*
 * Turns a received request into a name, a credential verdict, a reply and the text the module
 * should have sent. RequestName comes first, since CheckCredential, ReplyTargetOf and
 * ExpectedRequest all work from the name it returns. The body builders produce lines of text, and
 * TextReply puts a head in front of them. The bSelected flag decides whether the reply knobs in
 * SimOptions apply; without it a text reply is a plain 200 with an exact length. Nothing is stored
 * between calls: the options, identity, product code and port all come in through DeviceContext.
 */
#include "tools/qdxdevsim/device_replies.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "device/product_table.h"
#include "tools/qdxdevsim/recording_frames.h"

namespace qdxdevsim {

namespace {
// Goes into all the rebuilt requests, so changing one byte here makes each of them differ from
// what the module sends.
constexpr const char kUserAgent[] = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; .NET CLR 1.1.4322)";

// A status outside the list still gets a word, so the status line keeps its three parts.
const char* ReasonOf(int nStatus) {
    switch (nStatus) {
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non-Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        default: return "Status";
    }
}

// Gives a complete header line with its CR LF, or nothing, so callers can append it without a
// test.
std::string TagLine(const SimOptions& opt) {
    switch (opt.eServerTag) {
        case ServerTag::kOn: return "NServer: Korvan\r\n";
        case ServerTag::kPlain: return "Server: Korvan\r\n";
        case ServerTag::kOff: return "";
    }
    // Reached only if the value is none of the three enumerators.
    return "";
}

// Lines of a device text reply, each ended by a line feed (or CR LF with the knob).
std::string JoinLines(const std::vector<std::string>& lines, const SimOptions& opt, bool bSelected) {
    // The condition groups as (bSelected && bCrlfBodies), so unselected replies keep the bare line
    // feed.
    const char* szEnd = bSelected && opt.bCrlfBodies ? "\r\n" : "\n";
    std::string out;
    for (const std::string& l : lines) out += l + szEnd;
    // The pad line comes last and brings its own key and line end: a pad of 10 adds 15 bytes with
    // a line feed, 16 with CR LF.
    if (bSelected && opt.nBodyPad > 0) out += "Pad=" + std::string(static_cast<size_t>(opt.nBodyPad), 'x') + szEnd;
    return out;
}

// The device's status lines: "0" and "OK", or the knobs' code and word.
std::vector<std::string> StatusLines(const SimOptions& opt, bool bSelected) {
    if (!bSelected) return {"0", "OK"};
    std::string strWord = opt.strReplyWord;
    // A configured word wins whatever the code is. Without one, code 0 gives "OK" and any other
    // code gives the error text, so code 3 yields the lines "3" and "ERROR: Unknown action.".
    if (strWord.empty()) strWord = opt.nReplyCode == 0 ? "OK" : "ERROR: Unknown action.";
    return {std::to_string(opt.nReplyCode), strWord};
}

// The match is exact, letter case included. The answer decides which parameters ExpectedRequest
// puts into the deviceinfo query.
bool IsListedForNewHeader(const std::string& strId) {
    for (const char* sz : kNewHeaderProductIds)
        if (strId == sz) return true;
    return false;
}

// The firmware rule of the Hask login: -1 unless both texts have four characters, else 0
// equal, 1 when b is greater at the first difference, 2 when smaller (characters signed).
int CompareFirmware(const std::string& a, const std::string& b) {
    // "1046" against "1050" differs first at the third character, where 5 is greater than 4, and
    // gives 1; against "1045" it gives 2.
    if (a.size() != 4 || b.size() != 4) return -1;
    for (size_t i = 0; i < 4; ++i) {
        const signed char ca = static_cast<signed char>(a[i]), cb = static_cast<signed char>(b[i]);
        if (ca != cb) return cb > ca ? 1 : 2;
    }
    return 0;
}

std::string GetForm(const std::string& strTarget, const std::string& strHost, const std::string& strCred) {
    return "GET " + strTarget + " HTTP/1.1\r\nAccept: */* \r\nAccept-Language: zh-tw\r\nUser-Agent: " + kUserAgent +
           "\r\nHost: " + strHost + "\r\nConnection: Keep-Alive\r\nAuthorization: Basic " + strCred + "\r\n\r\n";
}

std::string PostForm(const std::string& strPath, const std::string& strHostPort, const std::string& strCred,
                     const std::string& strBody) {
    return "POST " + strPath + " HTTP/1.1\r\nAccept: */*\r\nAccept-Language: en-us\r\nUser-Agent: " + kUserAgent +
           "\r\nHost: " + strHostPort + "\r\nContent-Length: " + std::to_string(strBody.size()) +
           "\r\nContent-Type: application/x-www-form-urlencoded\r\nConnection: Keep-Alive\r\nAuthorization: Basic " +
           strCred + "\r\n\r\n" + strBody;
}

// A value with another scheme comes back whole, so a caller that must insist on Basic has to test
// the prefix itself, as CheckCredential does.
std::string CredentialOf(const HttpRequest& req) {
    const std::string v = req.Header("Authorization");
    return v.compare(0, 6, "Basic ") == 0 ? v.substr(6) : v;
}

// A whole decimal number without a sign or leading zeros, as the module formats numbers.
bool PlainNumber(const std::string& s, int* pn) {
    // Six digits at most keep atoi far from overflow. "0" passes, "05" does not, and *pn is
    // written only on success.
    if (s.empty() || s.size() > 6 || (s.size() > 1 && s[0] == '0')) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    *pn = atoi(s.c_str());
    return true;
}

// Month to second are padded to two digits: 5 March 2024, 07:08:09 becomes "2024 03 05 07 08 09".
std::string TimeText(const TimeFields& t) {
    char sz[40];
    snprintf(sz, sizeof(sz), "%.4d %.2d %.2d %.2d %.2d %.2d", t.nYear, t.nMonth, t.nDay, t.nHour, t.nMinute, t.nSecond);
    return sz;
}

bool ParseTimeText(const std::string& s, int64_t* pllMs) {
    int y, mo, d, h, mi, se, n = 0;
    // %n stores how many characters were read and does not count towards the six results, so
    // comparing it with the size rejects text after the seconds. Single digits are read too, but
    // TimeText writes two, so such a request shows up as different from the rebuilt one.
    if (sscanf(s.c_str(), "%4d %2d %2d %2d %2d %2d%n", &y, &mo, &d, &h, &mi, &se, &n) != 6 ||
        n != static_cast<int>(s.size()))
        return false;
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 59) return false;
    *pllMs = JoinDeviceTime(y, mo, d, h, mi, se);
    return true;
}

// The channel numbers a title request's categories ask for.
std::vector<int> TitleChannels(const std::string& strBody) {
    // Channels are kept in the order asked, repeats included. An item that does not fit the
    // pattern is passed over without ending the scan.
    std::vector<int> out;
    for (const auto& kv : SplitPairs(strBody)) {
        if (kv.first != "category") continue;
        size_t p = 0;
        while (p < kv.second.size()) {
            size_t e = kv.second.find(',', p);
            if (e == std::string::npos) e = kv.second.size();
            int n = 0;
            char szRest[16] = {};
            const std::string item = kv.second.substr(p, e - p);
            // "DVR.Camera.CH3.Title" gives n = 3 and the rest "Title". The width 15 leaves room
            // for the terminator in szRest, and both conversions must succeed before n is used.
            if (sscanf(item.c_str(), "DVR.Camera.CH%d.%15s", &n, szRest) == 2 && n >= 1 && n <= 16 &&
                (strcmp(szRest, "Title") == 0 || strcmp(szRest, "*") == 0))
                out.push_back(n);
            // Steps over the comma; after the last item p lies beyond the size and the loop ends.
            p = e + 1;
        }
    }
    return out;
}
}  // namespace

std::string DeviceContext::ExpectedCredential() const {
    // "Og==" is the base64 form of a lone ":", so a user name without a password is dropped from
    // the credential as well.
    if (pOpt->strUser.empty() || pOpt->strPassword.empty()) return "Og==";
    return Base64(pOpt->strUser + ":" + pOpt->strPassword);
}

std::string RequestName(const HttpRequest& req) {
    if (req.strMethod == "GET") {
        if (req.strPath == "/Login.cgi") return "login";
        if (req.strPath == "/Getdeviceinfo.cgi") return "deviceinfo";
        if (req.strPath == "/Getvideo.cgi") return "getvideo";
        if (req.strPath == "/NetworkBk.cgi") return "networkbk";
        // This request has the bare path "/", so its body is what identifies it; strBody must be
        // filled before the name is asked for.
        if (req.strPath == "/" && req.strBody.compare(0, 9, "Session: ") == 0) return "closeplay";
    } else if (req.strMethod == "POST") {
        if (req.strPath == "/cgi-bin/user/Config.cgi") return "title";
        if (req.strPath == "/cgi-bin/supervisor/NetworkBk.cgi") return "download";
    }
    return "";
}

uint32_t ReplyTargetOf(const std::string& s) {
    if (s == "login") return kReplyLogin;
    if (s == "deviceinfo") return kReplyDeviceInfo;
    if (s == "getvideo") return kReplyGetVideo;
    if (s == "title") return kReplyTitle;
    // Both download forms share one target bit, so a knob aimed at downloads works for Tarn and
    // Hask kinds alike.
    if (s == "download" || s == "networkbk") return kReplyDownload;
    return 0;
}

// The two names left out, getvideo and closeplay, are the requests whose rebuilt forms carry no
// Authorization header.
bool NeedsCredential(const std::string& s) {
    return s == "login" || s == "deviceinfo" || s == "networkbk" || s == "title" || s == "download";
}

// The tests run from general to specific: a request without credentials gives "none", no
// configured user gives "any" whatever was sent, and only then is the header looked at.
std::string CheckCredential(const HttpRequest& req, const std::string& strName, const DeviceContext& ctx) {
    if (!NeedsCredential(strName)) return "none";
    if (!ctx.pOpt->bAuth) return "any";
    if (!req.HasHeader("Authorization")) return "missing";
    // CredentialOf hands back a value without "Basic " unchanged, so a bare credential would pass
    // the first test; the prefix test catches it.
    if (CredentialOf(req) != ctx.ExpectedCredential() || req.Header("Authorization").compare(0, 6, "Basic ") != 0)
        return "wrong";
    if (strName == "login") {
        // The login query names the user and password too, each left out when empty.
        std::string strUser, strPassword;
        // The flags tell a missing parameter from an empty one: with no user configured,
        // "Username=" in the query is still "wrong".
        bool bUser = false, bPassword = false;
        for (const auto& kv : SplitPairs(req.strQuery)) {
            if (kv.first == "Username") strUser = kv.second, bUser = true;
            if (kv.first == "Password") strPassword = kv.second, bPassword = true;
        }
        if (bUser != !ctx.pOpt->strUser.empty() || strUser != ctx.pOpt->strUser) return "wrong";
        if (bPassword != !ctx.pOpt->strPassword.empty() || strPassword != ctx.pOpt->strPassword) return "wrong";
    }
    return "ok";
}

Reply TextReply(const std::string& strBody, const DeviceContext& ctx, bool bSelected) {
    const SimOptions& opt = *ctx.pOpt;
    // Any selected status but 200 replaces the whole reply, so the body and the length form no
    // longer matter.
    if (bSelected && opt.nStatus != 200) return StatusReply(opt.nStatus, ctx);
    std::string strHead = "HTTP/1.1 200 OK\r\n" + TagLine(opt);
    std::string strSent = strBody;
    const ContentLength eForm = bSelected ? opt.eContentLength : ContentLength::kExact;
    // Taken from the full body before the switch, which may clear what is sent. For a 10-byte body
    // kShort announces 9 and kLong 11, while all 10 bytes go out.
    const size_t n = strBody.size();
    switch (eForm) {
        case ContentLength::kExact: strHead += "Content-Length: " + std::to_string(n) + "\r\n"; break;
        case ContentLength::kMissing: break;
        case ContentLength::kZero:
            strHead += "Content-Length: 0\r\n";
            strSent.clear();
            break;
        case ContentLength::kNoBlank: strHead += "Content-Length:" + std::to_string(n) + "\r\n"; break;
        // An empty body stays at 0, since n is unsigned and n - 1 would wrap to a huge number.
        case ContentLength::kShort: strHead += "Content-Length: " + std::to_string(n ? n - 1 : 0) + "\r\n"; break;
        case ContentLength::kLong: strHead += "Content-Length: " + std::to_string(n + 1) + "\r\n"; break;
    }
    strHead += "\r\n";
    // The head is measured before the body is joined on, which gives the offset where the body
    // starts.
    return {strHead + strSent, strHead.size()};
}

Reply StatusReply(int nStatus, const DeviceContext& ctx) {
    std::string strHead = "HTTP/1.1 " + std::to_string(nStatus) + " " + ReasonOf(nStatus) + "\r\n" + TagLine(*ctx.pOpt);
    if (nStatus == 401) strHead += "WWW-Authenticate: Basic realm=\"qdxdevsim\"\r\n";
    strHead += "Content-Length: 0\r\n\r\n";
    return {strHead, strHead.size()};
}

// The head has no Content-Length, so it gives no end for whatever follows on this connection.
Reply GetVideoReply(const DeviceContext& ctx, bool bSelected) {
    if (bSelected && ctx.pOpt->nStatus != 200) return StatusReply(ctx.pOpt->nStatus, ctx);
    const std::string s = "HTTP/1.1 200 OK\r\n" + TagLine(*ctx.pOpt) + "\r\n";
    return {s, s.size()};
}

std::string LoginBody(const DeviceContext& ctx, bool bSelected) {
    const SimOptions& opt = *ctx.pOpt;
    std::vector<std::string> lines;
    // A device without the tag sends bare key lines; with it (or none) the status lines lead.
    if (opt.eServerTag != ServerTag::kPlain) lines = StatusLines(opt, bSelected);
    // The same id comes back as the cookie in the requests ExpectedRequest rebuilds; with none
    // configured, the line is left out.
    if (!opt.strSessionId.empty()) lines.push_back("Session-ID=" + opt.strSessionId);
    lines.push_back("Product-Name=" + ctx.identity.strProductName);
    lines.push_back("Product-ID=" + ctx.identity.strProductId);
    if (!ctx.identity.strProductMinor.empty()) lines.push_back("Product-ID-Minor=" + ctx.identity.strProductMinor);
    lines.push_back("Firmware-Version=" + ctx.identity.strFirmware);
    const char* szFormat = ctx.bVideoCodec == 8 ? "H264" : ctx.bVideoCodec == 2 ? "MJPG" : "MPEG4";
    lines.push_back(std::string("Stream-Format=") + szFormat);
    lines.push_back("Video-NbrOfSources=4");
    lines.push_back("Audio-NbrOfSources=1");
    lines.push_back("Device-Title=qdxdevsim");
    lines.push_back("User-Level=SUPERVISOR");
    lines.push_back("Life-Time=INFINITE");
    lines.push_back("Video-System=PAL");
    lines.push_back("MAC-Address=00:11:22:33:44:55");
    return JoinLines(lines, opt, bSelected);
}

std::string DeviceInfoBody(const DeviceContext& ctx, bool bSelected) {
    std::vector<std::string> lines = StatusLines(*ctx.pOpt, bSelected);
    lines.push_back("Device-Info=qdxdevsim");
    return JoinLines(lines, *ctx.pOpt, bSelected);
}

std::string TitleBody(const HttpRequest& req, const DeviceContext& ctx, bool bSelected) {
    std::vector<std::string> lines = StatusLines(*ctx.pOpt, bSelected);
    // One line goes out per channel found in the request, so a body without a usable category gets
    // the status lines alone. Channel 2 without a configured title gives
    // "DVR.Camera.CH2.Title=Camera2".
    for (int n : TitleChannels(req.strBody)) {
        const std::string strTitle = ctx.pOpt->strTitle.empty() ? "Camera" + std::to_string(n) : ctx.pOpt->strTitle;
        lines.push_back("DVR.Camera.CH" + std::to_string(n) + ".Title=" + strTitle);
    }
    return JoinLines(lines, *ctx.pOpt, bSelected);
}

std::string DownloadStatusBody(const DeviceContext& ctx, bool bSelected) {
    // Works on a copy, because the options are shared through the context and the other replies
    // still need their pad.
    SimOptions noPad = *ctx.pOpt;
    noPad.nBodyPad = 0;  // the stream follows the status text: nothing may stand between them
    return JoinLines(StatusLines(noPad, bSelected), noPad, bSelected);
}

bool ParseTarnDownload(const std::string& strBody, StreamRange* pRange, int* pnNum, int* pnChannel) {
    const std::vector<std::pair<std::string, std::string>> kv = SplitPairs(strBody);
    // The five fields must come in exactly this order with nothing added, as SplitPairs keeps the
    // order sent.
    if (kv.size() != 5 || kv[0].first != "action" || kv[0].second != "download" || kv[1].first != "start_time" ||
        kv[2].first != "end_time" || kv[3].first != "num" || kv[4].first != "ch")
        return false;
    // *pRange may already hold a start time when the end time fails, so its contents count only
    // when the function returns true.
    if (!ParseTimeText(kv[1].second, &pRange->llStartMs) || !ParseTimeText(kv[2].second, &pRange->llEndMs))
        return false;
    pRange->bHasEnd = true;
    return PlainNumber(kv[3].second, pnNum) && PlainNumber(kv[4].second, pnChannel);
}

bool ParseHaskNetworkBk(const std::string& strQuery, StreamRange* pRange, int* pnNum, int* pnChannel) {
    static const char* const kKeys[] = {"Year", "Month", "Day", "Hour", "Minute", "Second", "Num", "CH", "Size"};
    std::vector<std::pair<std::string, std::string>> kv = SplitPairs(strQuery);
    // The session cookie is optional and accepted only in front; with it removed, nine pairs must
    // remain.
    if (!kv.empty() && kv[0].first == "Cookie") kv.erase(kv.begin());
    if (kv.size() != 9) return false;
    int v[9] = {};
    for (size_t i = 0; i < 9; ++i)
        if (kv[i].first != kKeys[i] || !PlainNumber(kv[i].second, &v[i])) return false;
    // Hour, minute and second need no lower bound, because PlainNumber admits no sign.
    if (v[1] < 1 || v[1] > 12 || v[2] < 1 || v[2] > 31 || v[3] > 23 || v[4] > 59 || v[5] > 59) return false;
    pRange->llStartMs = JoinDeviceTime(v[0], v[1], v[2], v[3], v[4], v[5]);
    // This form names no end time. Size, the ninth value, must be a number but is not handed back.
    pRange->bHasEnd = false;
    *pnNum = v[6];
    *pnChannel = v[7];
    return true;
}

std::string ExpectedRequest(const std::string& strName, const HttpRequest& req, const DeviceContext& ctx) {
    const SimOptions& opt = *ctx.pOpt;
    // Without a configured user there is nothing to compare with, so the request's own credential
    // is copied in and cannot cause a difference.
    const std::string strCred = opt.bAuth ? ctx.ExpectedCredential() : CredentialOf(req);
    const std::string strHost = req.Header("Host");
    const std::string& strSid = opt.strSessionId;
    const std::string strCookie = strSid.empty() ? "" : "Cookie=" + strSid;
    if (strName == "login") {
        std::string strTarget = "/Login.cgi";
        if (opt.bAuth) {
            std::string strParams;
            if (!opt.strUser.empty()) strParams += "Username=" + opt.strUser;
            if (!opt.strPassword.empty())
                strParams += (strParams.empty() ? "" : "&") + std::string("Password=") + opt.strPassword;
            if (!strParams.empty()) strTarget += "?" + strParams;
        } else {
            // With no user configured, the target is taken over as received, query included.
            strTarget = req.strTarget;
        }
        return GetForm(strTarget, strHost, strCred);
    }
    if (strName == "deviceinfo") {
        const bool bListed = IsListedForNewHeader(ctx.identity.strProductId);
        std::string strParams = strCookie;
        auto add = [&](const std::string& s) { strParams += (strParams.empty() ? "" : "&") + s; };
        // Only the result 2, a device firmware below "1046", leaves NEWHR out. Firmware "1045"
        // does so; "1050" gives 1 and "10460" gives -1 for its length, and both add it.
        if (bListed && CompareFirmware("1046", ctx.identity.strFirmware) != 2) add("NEWHR=2");
        add("RES=1");
        add("QUA=2");
        // A listed device with session id 7 and firmware "1050" thus expects
        // "Cookie=7&NEWHR=2&RES=1&QUA=2&CH=0".
        if (bListed) add("CH=0");
        return GetForm("/Getdeviceinfo.cgi?" + strParams, strHost, strCred);
    }
    if (strName == "networkbk") {
        StreamRange r;
        int nNum = 0, nCh = 0;
        if (!ParseHaskNetworkBk(req.strQuery, &r, &nNum, &nCh)) return "";
        const TimeFields t = SplitDeviceTime(r.llStartMs);
        char sz[200];
        // Size is fixed at 500 here, so a request with another size parses but differs from the
        // rebuilt text.
        snprintf(sz, sizeof(sz), "Year=%d&Month=%d&Day=%d&Hour=%d&Minute=%d&Second=%d&Num=%d&CH=%d&Size=500", t.nYear,
                 t.nMonth, t.nDay, t.nHour, t.nMinute, t.nSecond, nNum, nCh);
        return GetForm("/NetworkBk.cgi?" + (strCookie.empty() ? "" : strCookie + "&") + sz, strHost, strCred);
    }
    // The POST forms name the listening port whatever the Host header said: "dvr" and "dvr:81"
    // both become "dvr:" plus nPort.
    const size_t nColon = strHost.rfind(':');
    const std::string strHostPort =
        (nColon == std::string::npos ? strHost : strHost.substr(0, nColon)) + ":" + std::to_string(ctx.nPort);
    if (strName == "title") {
        std::string strBody;
        // For this product code the four cameras are expected in one request, whichever channels
        // were asked for.
        if (ctx.wProductCode == kProductCodeFourCamera) {
            strBody = "action=get&category=DVR.Camera.CH1.*,DVR.Camera.CH2.*,DVR.Camera.CH3.*,DVR.Camera.CH4.*";
        } else {
            const std::vector<int> ch = TitleChannels(req.strBody);
            // Any count but one gives channel 0. TitleChannels accepts 1 to 16 only, so the
            // rebuilt body cannot equal such a request.
            strBody = "action=get&category=DVR.Camera.CH" + std::to_string(ch.size() == 1 ? ch[0] : 0) + ".Title";
        }
        return PostForm(req.strPath, strHostPort, strCred, strBody);
    }
    if (strName == "download") {
        StreamRange r;
        int nNum = 0, nCh = 0;
        if (!ParseTarnDownload(req.strBody, &r, &nNum, &nCh)) return "";
        const std::string strBody = "action=download&start_time=" + TimeText(SplitDeviceTime(r.llStartMs)) +
                                    "&end_time=" + TimeText(SplitDeviceTime(r.llEndMs)) +
                                    "&num=" + std::to_string(nNum) + "&ch=" + std::to_string(nCh);
        return PostForm(req.strPath, strHostPort, strCred, strBody);
    }
    if (strName == "getvideo") {
        // "Cookie=" stays even when the session id is empty, unlike in deviceinfo and networkbk,
        // where the parameter disappears.
        return "GET /Getvideo.cgi?Cookie=" + strSid +
               " HTTP/1.1\r\nAccept: */* \r\nAccept-Language: zh-tw\r\nAccept-Encoding: gzip, deflate\r\nUser-Agent: " +
               kUserAgent + "\r\nConnection: Keep-Alive\r\n\r\n";
    }
    if (strName == "closeplay") {
        // This GET has a body, and the length must count it: session id 7 gives 12 + 19 = 31
        // bytes.
        const std::string strBody = "Session: " + strSid + "\r\nConnection: Close\r\n";
        // The blank before the first CR LF is part of the form; ParseRequestHead keeps it at the
        // end of strVersion.
        return std::string(
                   "GET / HTTP/1.1 \r\nAccept: */* \r\nAccept-Language: zh-tw\r\nAccept-Encoding: gzip, deflate\r\n") +
               "User-Agent: " + kUserAgent + "\r\nHost: " + strHost +
               "\r\nConnection: Keep-Alive\r\nContent-Length: " + std::to_string(strBody.size()) + "\r\n\r\n" + strBody;
    }
    return "";
}

}  // namespace qdxdevsim
