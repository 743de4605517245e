// The logins and stream requests of the HTTP live readers: HttpSessionReader's configuration
// check, "/RequestStream.cgi", the "Session:"/"Command:" envelope requests and the keep-alive
// datagram; HttpCgiReader's "/Getdeviceinfo.cgi" and the "/Getvideo.cgi" and "/Getaudio.cgi"
// requests.
//
// The session id is the device's text. It goes into query values only through the CGI value
// encoding and into the envelope lines only when it holds no control byte, which would end a
// line and start a request line of its own.
#include <cstdio>
#include <cstring>

#include "device/cgi_tables.h"
#include "device/cgi_url_builder.h"
#include "device/credentials.h"
#include "device/device_login.h"
#include "device/device_text.h"
#include "device/hask_login.h"
#include "device/product_table.h"
#include "readers/http_readers.h"
#include "support/log.h"
#include "support/socket_api.h"

namespace {

constexpr DWORD kLoginReplySize = 4096;
constexpr int kStartPlaySec = 15;
constexpr int kCgiConnectSec = 10;
constexpr DWORD kSection1Size = 56;
constexpr DWORD kSection14Size = 168;
constexpr DWORD kCgiSection1Size = 44;
constexpr DWORD kCgiSection8Size = 36;
constexpr BYTE kSectionInfo = 1;
constexpr BYTE kSectionSystem = 8;
constexpr BYTE kSectionStream = 14;
constexpr char kMakerTag[7] = {'K', 'O', 'R', 'V', 'A', 'N', '\0'};

// The request head of the session envelope, the keep-alive and the close request.
constexpr char kEnvelopeHead[] =
    "GET / HTTP/1.1 \r\nAccept: */* \r\nAccept-Language: zh-tw\r\nAccept-Encoding: gzip, deflate\r\n"
    "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; .NET CLR 1.1.4322)\r\n";

int Channel(const MediaDataRec* r) {
    return static_cast<int>(r->dwChannel);
}

// Borrows the record, which stays owned by the holder; a null holder and an empty one both give
// null, so callers test once.
MediaDataRec* RecordOf(MediaDataHolder* pHolder) {
    return pHolder != nullptr ? pHolder->m_pMediaDataRec.get() : nullptr;
}

// Zero means no socket here, so both fields are cleared after closing and a second call finds
// nothing to close.
void CloseStreamSockets(MediaDataRec* r) {
    for (SOCKET* p : {&r->hVideoSocket, &r->hAudioSocket}) {
        if (*p != 0) closesocket(*p);
        *p = 0;
    }
}

// The session id for a request line; false, with a log line, when it holds a control byte.
bool SessionForLines(const MediaDataRec* r, char (&szSession)[sizeof MediaDataRec::szSessionID], const char* szWhat) {
    CopyFieldText(szSession, r->szSessionID);
    if (IsRequestSafeText(szSession, strlen(szSession))) return true;
    WriteLog("???#%d QDX CH%d: the session id holds a control byte; %s is not sent. \n", __LINE__, Channel(r), szWhat);
    return false;
}

// Head, Host lines (this computer's address) and body. The length, or 0 when it does not fit.
int EnvelopeRequest(char* szOut, size_t cchOut, const char* szLocal, const char* szBody) {
    const int n = snprintf(szOut, cchOut, "%sHost: %s\r\nConnection: Keep-Alive\r\nContent-Length: %d\r\n\r\n%s",
                           kEnvelopeHead, szLocal, static_cast<int>(strlen(szBody)), szBody);
    // snprintf reports the length the full text would need, so a value at or above the buffer size
    // means a cut request, which is turned into 0.
    return n > 0 && static_cast<size_t>(n) < cchOut ? n : 0;
}

// A stream request on its socket: sent whole on a stream socket, as one datagram to the device
// on a datagram socket. 1 when every byte went out.
bool SendStreamRequest(MediaDataRec* r, SOCKET s, const char* pText, int n, uint16_t wPort) {
    SocketAPI api;
    if (r->bUdpTransport == 1) return api.SendToWithTimeout(s, pText, n, r->szHost, sizeof r->szHost, wPort) == n;
    return api.SendWithTimeout(s, pText, n, kStartPlaySec) == n;
}

// Null unless the holder is a SessionDataHolder with a request buffer. The result is a view into
// that buffer, so it must not be used after the holder replaces or frees it.
const SessionLoginRec* SessionLogin(MediaDataHolder* pHolder) {
    auto* pSession = dynamic_cast<SessionDataHolder*>(pHolder);
    if (pSession == nullptr || !pSession->m_pDownloadRequest) return nullptr;
    return reinterpret_cast<const SessionLoginRec*>(pSession->m_pDownloadRequest.get());
}

bool IsModelId(const MediaDataRec* r, const char* szId) {
    // Comparing n + 1 characters takes in the terminator, so an id that merely begins with szId
    // does not match; the length test keeps that comparison inside the field.
    const size_t n = strlen(szId);
    return n < sizeof r->szProductID && strncmp(r->szProductID, szId, n + 1) == 0;
}

bool IsFurtherModel(const MediaDataRec* r) {
    for (const char* szId : kCgiFurtherModelIds)
        if (IsModelId(r, szId)) return true;
    return false;
}

// "not older than" a firmware text, as the devices compare them.
bool FirmwareAtLeast(const MediaDataRec* r, const char* szVersion) {
    char szFirmware[sizeof r->szFirmwareVersion];
    CopyFieldText(szFirmware, r->szFirmwareVersion);
    // Only the result 2 counts as too old. The wanted version is the first argument and the
    // device's the second, and exchanging them would change the meaning of the test.
    return CompareFirmwareVersion(szVersion, szFirmware) != 2;
}

}  // namespace

// ---- HttpSessionReader ----

int HttpSessionReader::LoginExchange(MediaDataHolder* pHolder, const CCgiUrlBuilder& url) {
    // Both readers' logins end here: request, parse, start. The parser has to succeed before
    // StartPlay, which reads the session id from the record and, in this class, the stream port
    // from the login data.
    BYTE abReply[kLoginReplySize + 1] = {};
    DWORD dwReplyLen = kLoginReplySize;
    if (RequestAndRespondCmd(pHolder, url.Text(), url.TextLength(), nullptr, 0, abReply, &dwReplyLen, 15, 15, 0) != 1)
        return 0;
    // The reported length is capped before it is used as an index: a full reply of 4096 puts the
    // terminator in the extra last byte.
    abReply[dwReplyLen < kLoginReplySize ? dwReplyLen : kLoginReplySize] = 0;
    if (ParserLoginKeys(reinterpret_cast<const char*>(abReply), dwReplyLen, pHolder) != 1) return 0;
    return StartPlay(pHolder) == 1 ? 1 : 0;
}

int HttpSessionReader::Login(MediaDataHolder* pHolder) {
    MediaDataRec* r = RecordOf(pHolder);
    if (r == nullptr) return 0;
    if (r->bConfigVerified == 0 && VerifySystemConfig(pHolder) != 1) return 0;
    char szSession[sizeof r->szSessionID];
    CopyFieldText(szSession, r->szSessionID);
    CCgiUrlBuilder url;
    if (!url.SetCommand(1) || !url.AddParam("SessionID", szSession)) return 0;
    return LoginExchange(pHolder, url);
}

// Opens the sockets the stream mode asks for first, and only then sends requests, so a failed
// connection leaves no stream half requested. A failure from the first connection on closes both
// sockets; 1 means the requests went out, not that the device has answered.
int HttpSessionReader::StartPlay(MediaDataHolder* pHolder) {
    MediaDataRec* r = RecordOf(pHolder);
    const SessionLoginRec* pLogin = SessionLogin(pHolder);
    if (r == nullptr || pLogin == nullptr || !CheckHostField(*r)) return 0;
    if (pLogin->wStreamPort == 0) {
        WriteLog("???#%d QDX CH%d: the login reply gave no STREAM-PORT. \n", __LINE__, Channel(r));
        return 0;
    }
    char szSession[sizeof r->szSessionID];
    if (!SessionForLines(r, szSession, "the stream request")) return 0;
    SocketAPI api;
    char szLocal[16] = "0.0.0.0";
    api.GetLocalIPAddress(szLocal);
    // Mode 0 is video alone, 1 is both streams and 2 is audio alone.
    const bool bVideo = r->bStreamMode == 0 || r->bStreamMode == 1;
    const bool bAudio = r->bStreamMode == 1 || r->bStreamMode == 2;
    const int nType = r->bUdpTransport == 1 ? 2 : 1;
    for (SOCKET* p : {bVideo ? &r->hVideoSocket : nullptr, bAudio ? &r->hAudioSocket : nullptr}) {
        if (p == nullptr) continue;
        DWORD dwLocalPort = 0;
        if (api.BindAndConnect(p, szLocal, &dwLocalPort, r->szHost, pLogin->wStreamPort, nType, kStartPlaySec,
                               static_cast<int>(r->bNatConnect)) != 1) {
            CloseStreamSockets(r);
            return 0;
        }
    }
    char szBody[256];
    char szRequest[1024];
    if (bVideo) {
        const char* szCommand = r->bStreamFormat == 0 ? "Mpeg4" : r->bStreamFormat == 1 ? "Jpeg" : nullptr;
        if (szCommand != nullptr)
            snprintf(szBody, sizeof szBody, "Session: %s\r\nCommand: %s\r\nCommand: Start Play\r\n", szSession,
                     szCommand);
        else
            szBody[0] = '\0';
        const int n = EnvelopeRequest(szRequest, sizeof szRequest, szLocal, szBody);
        if (n == 0 || !SendStreamRequest(r, r->hVideoSocket, szRequest, n, pLogin->wStreamPort)) {
            CloseStreamSockets(r);
            return 0;
        }
    }
    if (bAudio) {
        snprintf(szBody, sizeof szBody, "Session: %s\r\nCommand: Audio\r\nCommand: Start Play\r\n", szSession);
        const int n = EnvelopeRequest(szRequest, sizeof szRequest, szLocal, szBody);
        if (n == 0 || !SendStreamRequest(r, r->hAudioSocket, szRequest, n, pLogin->wStreamPort)) {
            CloseStreamSockets(r);
            return 0;
        }
    }
    return 1;
}

// Gives 1 on every path, so a missed keep-alive does not end the stream; ReceiveStep calls it
// about every 5 seconds and ignores the result. The datagram socket is opened on first use and
// kept in the record for later calls.
int HttpSessionReader::KeepAlive(MediaDataHolder* pHolder) {
    MediaDataRec* r = RecordOf(pHolder);
    if (r == nullptr || !CheckHostField(*r)) return 1;
    char szSession[sizeof r->szSessionID];
    if (!SessionForLines(r, szSession, "the keep-alive")) return 1;
    SocketAPI api;
    // The datagram socket is tied to the device, so the session's close request can go out on
    // it unaddressed as well.
    if (r->hAuxSocket == 0 &&
        api.connect(&r->hAuxSocket, r->szHost, static_cast<uint16_t>(r->dwPort), 2, kCgiConnectSec, 0) != 1)
        return 1;
    char szLocal[16] = "0.0.0.0";
    api.GetLocalIPAddress(szLocal);
    char szBody[128];
    snprintf(szBody, sizeof szBody, "Session: %s\r\n", szSession);
    char szRequest[768];
    const int n = EnvelopeRequest(szRequest, sizeof szRequest, szLocal, szBody);
    if (n > 0)
        api.SendToWithTimeout(r->hAuxSocket, szRequest, n, r->szHost, sizeof r->szHost,
                              static_cast<uint16_t>(r->dwPort));
    return 1;
}

// Works on two sections: the information section shows whether the device is of the expected make,
// and the stream section is copied and has the wanted settings laid over it. On a failure the
// verified mark stays 0, so the next login checks again.
int HttpSessionReader::VerifySystemConfig(MediaDataHolder* pHolder) {
    MediaDataRec* r = RecordOf(pHolder);
    if (r == nullptr) return 0;
    BYTE abInfo[kSection1Size] = {};
    BYTE abStream[kSection14Size] = {};
    DWORD dwInfoLen = sizeof abInfo, dwStreamLen = sizeof abStream;
    // A section shorter than its size (or one that did not fit) cannot be judged, and a short
    // stream section written back would clear the device's settings behind it.
    if (!m_pConfig || m_pConfig->GetSystemConfig(pHolder, kSectionInfo, abInfo, &dwInfoLen) != 1 ||
        m_pConfig->GetSystemConfig(pHolder, kSectionStream, abStream, &dwStreamLen) != 1 || dwInfoLen < 11 ||
        dwStreamLen != kSection14Size) {
        WriteLog("???#%d QDX CH%lu: GetSystemConfig() error. \n", __LINE__, static_cast<unsigned long>(r->dwChannel));
        return 0;
    }
    // The tag is compared with its terminator, 7 bytes from offset 4, which is why at least 11
    // bytes of the section are required above.
    if (memcmp(abInfo + 4, kMakerTag, sizeof kMakerTag) != 0 || abStream[8] >= 5) {
        WriteLog("???#%d QDX CH%d: Verify system config error. \n", __LINE__, Channel(r));
        return 0;
    }
    // The rate the device now uses picks the variant of the settings: 15 or 30 gives variant 0, 18
    // or 36 variant 1. Another rate keeps the variant the record already holds.
    const BYTE bRate = abStream[kStreamSettingRateOffset];
    if (bRate == 15 || bRate == 30)
        r->stLive.bSettingVariant = 0;
    else if (bRate == 18 || bRate == 36)
        r->stLive.bSettingVariant = 1;
    // The entry follows the channel's format and resolution and whether the device has audio
    // switched on, so the audio flag is taken from the device, not from the caller.
    const QDX_STREAM_SETTING& setting = kVerifySystemSettings[StreamSettingIndex(
        r->bStreamFormat, r->bResolutionSetting, abStream[kStreamSettingAudioFlag] != 0)];
    // Starting from the device's own bytes means settings not touched below go back unchanged,
    // since the section is written whole.
    BYTE abNew[kSection14Size];
    memcpy(abNew, abStream, sizeof abNew);
    for (size_t i = 0; i < kStreamSettingBytes; ++i)
        abNew[kStreamSettingOffsets[i]] = setting.abVariant[r->stLive.bSettingVariant][i];
    // The quality is set after the table values, so the channel's choice stands if both cover the
    // same byte.
    if (r->bStreamFormat == 0)
        abNew[kStreamSettingMpeg4Quality] = r->bQualitySetting;
    else if (r->bStreamFormat == 1)
        abNew[kStreamSettingJpegQuality] = r->bQualitySetting;
    // The device keeps its configuration across logins: it is written only when it differs,
    // and the check is not repeated for this channel once it passed.
    if (memcmp(abNew, abStream, sizeof abNew) != 0) {
        DWORD dwLen = sizeof abNew;
        if (m_pConfig->SetSystemConfig(pHolder, kSectionStream, abNew, &dwLen) != 1) return 0;
    }
    r->bConfigVerified = 1;
    return 1;
}

// ---- HttpCgiReader ----

int HttpCgiReader::Login(MediaDataHolder* pHolder) {
    // Builds one device-info request whose parameters depend on product code, model id and
    // firmware, then shares LoginExchange with the session reader. A failed section read gives
    // -14, which sets it apart from the 0 of other failures here.
    MediaDataRec* r = RecordOf(pHolder);
    if (r == nullptr) return 0;
    char szSession[sizeof r->szSessionID];
    CopyFieldText(szSession, r->szSessionID);
    CCgiUrlBuilder url;
    if (!url.SetCommand(kCgiGetdeviceinfo)) return 0;
    const WORD wCode = r->wProductCode;
    const bool bNewHeaderId = IsNewHeaderProduct(r->szProductID, sizeof r->szProductID) != 0;
    const bool bFourth = IsModelId(r, kCgiFourthModelId);
    if (wCode == 2 || wCode == 7 || wCode == 8 || wCode == 9) {
        if (!url.AddParam("Cookie", szSession)) return 0;
        if (bNewHeaderId && FirmwareAtLeast(r, "1035")) {
            BYTE ab[kCgiSection1Size] = {};
            DWORD dwLen = sizeof ab;
            if (!m_pConfig || m_pConfig->GetSystemConfig(pHolder, kSectionInfo, ab, &dwLen) != 1 || dwLen < 24)
                return -14;
            // Little-endian: bytes 78 56 34 12 give 0x12345678.
            r->stLive.dwDeviceConfigWord = static_cast<DWORD>(ab[20]) | static_cast<DWORD>(ab[21]) << 8 |
                                           static_cast<DWORD>(ab[22]) << 16 | static_cast<DWORD>(ab[23]) << 24;
        }
        if (FirmwareAtLeast(r, "1024")) {
            BYTE ab[kCgiSection8Size] = {};
            DWORD dwLen = sizeof ab;
            if (!m_pConfig || m_pConfig->GetSystemConfig(pHolder, kSectionSystem, ab, &dwLen) != 1 || dwLen < 21)
                return -14;
            // The title begins at offset 20, and the length test above leaves at least one byte
            // for it; a full section of 36 bytes offers 16, and the copy is bounded by 9.
            CopyTextBounded(r->szDeviceTitle, 9, reinterpret_cast<const char*>(ab + 20), dwLen - 20);
        }
    }
    // ReceiveStep chooses the parser for video packets by this flag, so it has to agree with the
    // header form requested here. It is cleared first because the record may hold the value of an
    // earlier login.
    r->bNewHeader = 0;
    bool ok = true;
    if (bNewHeaderId && FirmwareAtLeast(r, "1046")) {
        ok = url.AddParamInt("NEWHR", 2);
        r->bNewHeader = 1;
    } else if (bFourth && FirmwareAtLeast(r, "1006")) {
        ok = url.AddParamInt("NEWHR", 1);
        r->bNewHeader = 1;
    }
    const BYTE q = r->bQualitySetting;
    // Resolution settings 1 and 3 send RES 0, others 1. Quality 0 and 1 send QUA 0, 2 sends 1, 3
    // sends 2, and a value above 3 falls back to 1.
    ok = ok && url.AddParamInt("RES", r->bResolutionSetting == 1 || r->bResolutionSetting == 3 ? 0 : 1) &&
         url.AddParamInt("QUA", q <= 1   ? 0
                                : q == 2 ? 1
                                : q == 3 ? 2
                                         : 1);
    // At most one CH is sent, by the first group that matches; a model in none of them gets no CH
    // at all.
    if (ok && bNewHeaderId)
        ok = url.AddParamInt("CH", 0);
    else if (ok && bFourth)
        ok = url.AddParamInt("CH", 1);
    else if (ok && IsFurtherModel(r))
        ok = url.AddParamInt("CH", 2);
    // This product code names the session SessionID rather than Cookie, as StartPlay does, and
    // uses the new header without regard to firmware.
    if (ok && wCode == 16) {
        r->bNewHeader = 1;
        ok = url.AddParam("SessionID", szSession);
    }
    if (!ok) return 0;
    return LoginExchange(pHolder, url);
}

// Unlike the session reader, connects to the record's own port and sends the session id as a query
// value of a plain GET. The sockets are opened before either request goes out, and a failure
// closes both.
int HttpCgiReader::StartPlay(MediaDataHolder* pHolder) {
    MediaDataRec* r = RecordOf(pHolder);
    if (r == nullptr || !CheckHostField(*r)) return 0;
    char szSession[sizeof r->szSessionID];
    CopyFieldText(szSession, r->szSessionID);
    // Room for three characters per byte of the session id, plus 16 for the parameter name and
    // terminator; the longer name, SessionID=, takes 10.
    char szCookie[3 * sizeof szSession + 16];
    snprintf(szCookie, sizeof szCookie, "%s", r->wProductCode == 16 ? "SessionID=" : "Cookie=");
    if (!AppendQueryValue(szCookie, sizeof szCookie, szSession)) {
        WriteLog("???#%d QDX CH%d: the session id holds a control byte; the stream request is not sent. \n", __LINE__,
                 Channel(r));
        return 0;
    }
    SocketAPI api;
    const bool bVideo = r->bStreamMode == 0 || r->bStreamMode == 1;
    const bool bAudio = r->bStreamMode == 1 || r->bStreamMode == 2;
    const int nMode = r->bUdpTransport == 1 ? 2 : 1;
    const uint16_t wPort = static_cast<uint16_t>(r->dwPort);
    for (SOCKET* p : {bVideo ? &r->hVideoSocket : nullptr, bAudio ? &r->hAudioSocket : nullptr}) {
        if (p == nullptr) continue;
        if (api.connect(p, r->szHost, wPort, nMode, kCgiConnectSec, static_cast<int>(r->bNatConnect)) != 1) {
            CloseStreamSockets(r);
            return 0;
        }
    }
    for (int i = 0; i < 2; ++i) {
        if (!(i == 0 ? bVideo : bAudio)) continue;
        char szRequest[768];
        const int n =
            snprintf(szRequest, sizeof szRequest,
                     "GET /%s.cgi?%s HTTP/1.1\r\nAccept: */* \r\nAccept-Language: zh-tw\r\n"
                     "Accept-Encoding: gzip, deflate\r\nUser-Agent: %s\r\nHost: \r\nConnection: Keep-Alive\r\n\r\n",
                     i == 0 ? "Getvideo" : "Getaudio", szCookie, kDeviceUserAgent);
        // A request that did not go out leaves a stream that never starts: the start failed.
        if (n <= 0 || static_cast<size_t>(n) >= sizeof szRequest ||
            !SendStreamRequest(r, i == 0 ? r->hVideoSocket : r->hAudioSocket, szRequest, n, wPort)) {
            // When this is the audio pass, the video request may already be out, and its socket is
            // closed as well.
            WriteLog("???#%d QDX CH%d: the %s request was not sent. \n", __LINE__, Channel(r),
                     i == 0 ? "/Getvideo.cgi" : "/Getaudio.cgi");
            CloseStreamSockets(r);
            return 0;
        }
    }
    return 1;
}
