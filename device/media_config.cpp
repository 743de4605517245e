/*
 * Builds configuration requests for video devices, sends them through the command exchange and
 * returns the answers as raw section bytes or as typed records. The text form takes two steps:
 * QDX_Request fetches the reply to a full URL, then PasringConfigCgiToRec, given the URL again,
 * parses that reply line by line into the record its category calls for. The section form turns a
 * command number into a section word and a CGI request, and moves the section's bytes to or from
 * the caller's buffer. It takes the session ID from the holder's record, and for the CGI devices
 * the product code too, so these must be set beforehand.
 */
#include "device/media_config.h"

#include <strings.h>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <string>

#include "device/cgi_tables.h"
#include "device/cgi_url_builder.h"
#include "device/device_login.h"
#include "device/device_text.h"
#include "device/http_exchange.h"
#include "device/http_reply.h"
#include "device/product_family.h"
#include "support/log.h"
#include "support/time_convert.h"

// The index is the command number, so entries must keep their places: 5 is "SMTP", 11 is "WLAN".
// "SYSTEM" stands twice because 8 is sent as an Option of the system configuration and 19 as a
// Branch of the camera configuration.
const char* const SessionSectionWords[20] = {
    "EECTX", "INF",  "IP",    "SECURE",  "DNS",   "SMTP",   "FTP",     "PPPOE",  "SYSTEM", "SNTP",
    "IMG",   "WLAN", "RS485", "TRIGGER", "QUINT", "CAMCTX", "GENERAL", "PRESET", "CRUISE", "SYSTEM",
};
// The same number can mean another section here than in the session table: 11 is "RS485" here and
// "WLAN" there. Command 10 is sent as a colour command and never uses its word, but the entry
// holds the later words at their indexes.
const char* const CgiSectionWords[18] = {
    "ALL",  "INF", "IP",    "SECURE", "DNS",    "SMTP",    "FTP",    "PPPOE",  "SYSTEM",
    "SNTP", "IMG", "RS485", "ALARM",  "ONLINE", "DVRLIVE", "DVROSD", "DVRREC", "PERI",
};
// Indexes 0 to 17 match the shorter table word for word; only 18, "MPEG4", is added.
const char* const CgiSectionWordsMpeg4[19] = {
    "ALL", "INF",   "IP",    "SECURE", "DNS",     "SMTP",   "FTP",    "PPPOE", "SYSTEM", "SNTP",
    "IMG", "RS485", "ALARM", "ONLINE", "DVRLIVE", "DVROSD", "DVRREC", "PERI",  "MPEG4",
};

namespace {
constexpr DWORD kOwnReplySize = 131072;
constexpr DWORD kTempLoginReply = 1024;
constexpr DWORD kConfigReplySize = 25000;
// Stored in the capability fields before parsing, so that a count the device did not send can be
// told from a reported 0.
constexpr DWORD kPresetUnknown = 0xFFFFFFFFu;

// One line of a reply, and the pieces of it the key formats read.
struct Text {
    // Borrowed from the reply buffer and not zero-terminated: a Text is valid only while that
    // buffer lives, and it must be read by its length n.
    const char* p = nullptr;
    size_t n = 0;
    // The text behind the first occurrence of szKey; n 0 when absent.
    Text After(const char* szKey) const {
        const size_t k = strlen(szKey);
        const char* pHit = FindBytes(p, n, szKey, k);
        if (pHit == nullptr) return {};
        // The key may stand anywhere in the line. When it ends the line, p is set but n is 0:
        // callers choose their branch by p, and the value readers then fail on the empty text, so
        // an empty value counts as a known key with a bad value.
        return {pHit + k, n - static_cast<size_t>(pHit + k - p)};
    }
    bool Has(const char* szKey) const { return FindBytes(p, n, szKey, strlen(szKey)) != nullptr; }
    // "%s": leading white space skipped, then up to the next white space.
    Text Word() const {
        // The casts in both loops are needed because isspace is undefined for negative char
        // values, which bytes from 0x80 up may be. For " PAL\r" the result is "PAL", so a carriage
        // return before the line feed is dropped as well.
        size_t i = 0;
        while (i < n && isspace(static_cast<unsigned char>(p[i]))) ++i;
        size_t j = i;
        while (j < n && !isspace(static_cast<unsigned char>(p[j])) && p[j] != '\0') ++j;
        return {p + i, j - i};
    }
    // "%d": a number must be there.
    bool Int(DWORD* pdw) const {
        int bDigits = 0;
        const int32_t v = DecimalValue(p, p + n, &bDigits);
        // Without digits the target keeps its old value, so a preset survives a malformed line. A
        // negative number is stored as its 32-bit pattern, -1 as 0xFFFFFFFF.
        if (bDigits) *pdw = static_cast<DWORD>(v);
        return bDigits != 0;
    }
    // Signed fields take the same path. The signed and unsigned forms of one integer type may
    // alias, so a value such as -5 comes back with its sign.
    bool Int(int32_t* pn) const { return Int(reinterpret_cast<DWORD*>(pn)); }
    bool Prefix(const char* szWord) const {
        const size_t k = strlen(szWord);
        // The length is tested first, because strncasecmp could otherwise read past the end of a
        // text that has no terminator.
        return n >= k && strncasecmp(p, szWord, k) == 0;
    }
};

void LogLine(int nLine, Text line) {
    // The "%s" below needs a zero-terminated text, which a line inside the reply is not, hence the
    // copy. nLine is the caller's __LINE__ and tells which check turned the line down.
    const std::string s(line.p, line.n);
    WriteLog("?#%d QDX: PasringConfigCgiToRec error. %s\n", nLine, s.c_str());
}

// Keeps only the first word of the value. The array reference supplies the field's size as N, so
// the copy is bounded by the real field, and an empty value leaves the field as it was.
template <size_t N>
bool StoreWord(char (&field)[N], Text v) {
    const Text w = v.Word();
    if (w.n == 0) return false;
    CopyTextBounded(field, N, w.p, w.n);
    return true;
}
// Keeps the value with its inner blanks, for names and titles: "Front door" is stored whole, where
// StoreWord would keep "Front".
template <size_t N>
bool StoreRest(char (&field)[N], Text v) {
    if (v.n == 0) return false;
    CopyTextBounded(field, N, v.p, v.n);
    return true;
}

// A word value by its leading letters; false when none of the words fits.
bool WordValue(Text v, std::initializer_list<std::pair<const char*, DWORD>> words, DWORD* pdw) {
    // The value only has to begin with the table word, in any letter case: "pal" and "PAL-B" both
    // give 1 from kSystemWords. The first fitting entry wins, so a word that begins another one
    // would have to stand after it.
    const Text w = v.Word();
    for (const auto& [sz, value] : words)
        if (w.n > 0 && w.Prefix(sz)) {
            *pdw = value;
            return true;
        }
    return false;
}
bool WordValue(Text v, std::initializer_list<std::pair<const char*, DWORD>> words, BYTE* pb) {
    // The number goes through a local, so the byte field is not touched when no word fits. The
    // values passed for byte fields lie between 0 and 3, so the narrowing loses nothing.
    DWORD dw = 0;
    if (!WordValue(v, words, &dw)) return false;
    *pb = static_cast<BYTE>(dw);
    return true;
}

// "PREFIX%d" then ".rest": the channel 1..16 and the text behind its digits.
bool Channel(Text line, const char* szPrefix, int* pnChannel, Text* pRest) {
    // For "DVR.Camera.CH12.Title=Gate" the channel is 12 and the rest is ".Title=Gate". The number
    // is not checked against the array here; callers must do that before they use it as an index.
    const Text v = line.After(szPrefix);
    if (v.p == nullptr) return false;
    size_t i = 0;
    while (i < v.n && isdigit(static_cast<unsigned char>(v.p[i]))) ++i;
    // Without digits this is not a numbered key, and the outputs stay untouched.
    if (i == 0) return false;
    *pnChannel = DecimalValue(v.p, v.p + i);
    *pRest = {v.p + i, v.n - i};
    return true;
}

// These lists have static lifetime, and so do the arrays behind them; a list returned from a
// function or kept from a temporary would point at a dead array.
const std::initializer_list<std::pair<const char*, DWORD>> kSystemWords = {{"NTSC", 0}, {"PAL", 1}};
// Matching starts at the first letter, so "4CIF" is never taken for "CIF", nor "QVGA" for "VGA",
// whatever the order of the entries.
const std::initializer_list<std::pair<const char*, DWORD>> kResolutionWords = {
    {"4CIF", 3}, {"CIF", 2}, {"VGA", 1}, {"QVGA", 0}};
const std::initializer_list<std::pair<const char*, DWORD>> kQualityWords = {
    {"BEST", 0}, {"HIGH", 1}, {"NORMAL", 2}, {"BASIC", 3}};

// Tries the known keys in turn and stores at most one field per line. An unknown key is logged
// just like a bad value, whereas ParseOtherLine passes over unknown keys in silence.
void ParseDvrLine(Text line, DvrConfigRec* p) {
    Text v;
    int nChannel = 0;
    bool bOk = true;
    if ((v = line.After("DVR.Misc.VideoSystem=")).p) {
        bOk = WordValue(v, kSystemWords, &p->bVideoSystem);
    } else if ((v = line.After("DVR.Misc.Interface.BaudRate=")).p) {
        bOk = v.Word().Int(&p->dwBaudRate);
    } else if ((v = line.After("DVR.Misc.Interface.HostID=")).p) {
        bOk = v.Word().Int(&p->dwHostID);
    } else if (Channel(line, "DVR.Device.CH", &nChannel, &v)) {
        // Channels count from 1 and the array from 0, so this check must come before the index is
        // formed. Returning here also keeps the line from being logged a second time at the end.
        if (nChannel < 1 || nChannel > kConfigChannels) return LogLine(__LINE__, line);
        DvrDeviceEntry& e = p->aDevices[nChannel - 1];
        // The sub-key is looked up behind the channel digits: "DVR.Device.CH3.Rate=9600" leaves
        // ".Rate=9600", and entry 2 gets 9600.
        Text w;
        if ((w = v.After(".DeviceType=")).p)
            bOk = WordValue(w, {{"CAMERA", 0}, {"PTZ", 1}}, &e.dwDeviceType);
        else if ((w = v.After(".ID=")).p)
            bOk = w.Int(&e.dwID);
        else if ((w = v.After(".Protocol=")).p)
            bOk = WordValue(w, {{"P-D", 0}, {"NORMAL", 1}, {"KRT505", 2}, {"P-P", 3}}, &e.bProtocol);
        else if ((w = v.After(".Rate=")).p)
            bOk = w.Word().Int(&e.dwRate);
        else
            bOk = false;
    } else if ((v = line.After("DVR.Display.FullScrSeqDuration=")).p) {
        bOk = v.Int(&p->dwFullScrSeqDuration);
    } else if ((v = line.After("DVR.Display.QuadSeqDuration=")).p) {
        bOk = v.Int(&p->dwQuadSeqDuration);
    } else if ((v = line.After("DVR.Display.DisplayCovert=")).p) {
        bOk = WordValue(v, {{"YES", 1}, {"NO", 0}}, &p->dwDisplayCovert);
    } else if (Channel(line, "DVR.Camera.CH", &nChannel, &v)) {
        if (nChannel < 1 || nChannel > kConfigChannels) return LogLine(__LINE__, line);
        // The title is stored as a single word, so it ends at its first blank.
        const Text w = v.After(".Title=");
        bOk = w.p != nullptr && StoreWord(p->aszCameraTitle[nChannel - 1], w);
    } else {
        bOk = false;
    }
    if (!bOk) LogLine(__LINE__, line);
}

void ParseOtherLine(BYTE bCategory, Text line, void* pRecord);

// The category decides which record type pRecord is cast to, so a new value needs its test in
// CategoryOf and its own branch in the parser.
enum : BYTE { kCatNone, kCatCapability, kCatDvr, kCatNetwork, kCatVideo, kCatCamera, kCatGeneral, kCatNas };

// The tests are case-sensitive and the first hit wins. The first two also require the CGI's name,
// while the rest go by the category parameter alone. A URL that fits none gives kCatNone, whose
// lines are read and dropped without an error.
BYTE CategoryOf(const char* szUrl) {
    if (strstr(szUrl, "Machine.cgi?action=get_capability")) return kCatCapability;
    if (strstr(szUrl, "Config.cgi?action=get&category=DVR")) return kCatDvr;
    if (strstr(szUrl, "category=Network")) return kCatNetwork;
    if (strstr(szUrl, "category=Video")) return kCatVideo;
    if (strstr(szUrl, "category=Camera")) return kCatCamera;
    if (strstr(szUrl, "category=General")) return kCatGeneral;
    if (strstr(szUrl, "category=NAS")) return kCatNas;
    return kCatNone;
}

// pRecord is untyped and is cast by category alone, so the caller must pass the record that
// belongs to the URL. bOk starts as true and changes only when a known key is read, so keys that
// are not listed are ignored without a log line.
void ParseOtherLine(BYTE bCategory, Text line, void* pRecord) {
    Text v;
    bool bOk = true;
    int nDevice = 0;
    switch (bCategory) {
        case kCatNetwork: {
            auto* p = static_cast<NetworkConfigRec*>(pRecord);
            if ((v = line.After("Network.SNTP.GMT=")).p)
                bOk = v.Int(&p->nGMT);
            else if ((v = line.After("Network.SNTP.GMTOffset=")).p)
                bOk = v.Int(&p->nGMTOffset);
            else if ((v = line.After("Network.SNTP.Method=")).p)
                bOk = WordValue(v, {{"AUTOMATIC", 0}, {"MANUAL", 1}}, &p->dwSntpMethod);
            else if ((v = line.After("Network.SNTP.ServerName=")).p)
                bOk = StoreRest(p->szSntpServer, v);
            break;
        }
        case kCatVideo: {
            auto* p = static_cast<VideoConfigRec*>(pRecord);
            if ((v = line.After("Video.Number=")).p)
                bOk = v.Int(&p->dwVideoNumber);
            else if ((v = line.After("Video.I0.System=")).p)
                bOk = WordValue(v, kSystemWords, &p->dwVideoSystem);
            else if ((v = line.After("Video.I0.Framerate=")).p)
                bOk = v.Int(&p->dwFramerate);
            else if ((v = line.After("Video.I0.Jpeg.Resolution=")).p)
                bOk = WordValue(v, kResolutionWords, &p->dwJpegResolution);
            else if ((v = line.After("Video.I0.Jpeg.Quality=")).p)
                bOk = WordValue(v, kQualityWords, &p->dwJpegQuality);
            else if ((v = line.After("Video.I0.Mpeg4.Resolution=")).p)
                bOk = WordValue(v, kResolutionWords, &p->dwMpeg4Resolution);
            else if ((v = line.After("Video.I0.Mpeg4.Quality=")).p)
                bOk = WordValue(v, kQualityWords, &p->dwMpeg4Quality);
            else if ((v = line.After("Video.I0.H264.Resolution=")).p)
                bOk = WordValue(v, kResolutionWords, &p->dwH264Resolution);
            else if ((v = line.After("Video.I0.H264.Quality=")).p)
                bOk = WordValue(v, kQualityWords, &p->dwH264Quality);
            break;  // RateCtrlMode, MaxBitrate and the rest are recognised and ignored
        }
        case kCatCamera: {
            auto* p = static_cast<CameraConfigRec*>(pRecord);
            if ((v = line.After("Camera.System.ID=")).p)
                bOk = v.Int(&p->dwCameraID);
            else if ((v = line.After("Camera.System.Title=")).p)
                bOk = StoreRest(p->szCameraTitle, v);
            else if ((v = line.After("Camera.System.Baudrate=")).p)
                bOk = v.Int(&p->dwCameraBaudrate);
            else if ((v = line.After("Camera.System.RapidPace=")).p)
                bOk = v.Int(&p->dwRapidPace);
            break;
        }
        case kCatGeneral:
            if ((v = line.After("General.RapidPace=")).p)
                bOk = v.Int(&static_cast<GeneralConfigRec*>(pRecord)->dwRapidPace);
            break;
        case kCatNas:
            if (Channel(line, "NAS.Connection.Device", &nDevice, &v)) {
                // The same rule as for the DVR channels: a number outside 1..kConfigChannels is
                // logged and left before it can index the titles.
                if (nDevice < 1 || nDevice > kConfigChannels) return LogLine(__LINE__, line);
                const Text w = v.After(".Title=");
                bOk = w.p != nullptr && StoreWord(static_cast<NasConfigRec*>(pRecord)->aszDeviceTitle[nDevice - 1], w);
            }
            break;
        case kCatCapability: {
            // The "=" is part of the search text, so "Video.Format=" does not match a
            // "Video.Format.Default=" line and the order of these two tests does not matter.
            auto* p = static_cast<CapabilityConfigRec*>(pRecord);
            if ((v = line.After("Product.Type=")).p)
                bOk = StoreWord(p->szProductType, v);
            else if (line.Has("Product.ID="))
                bOk = true;
            else if ((v = line.After("Video.Input.Num=")).p)
                bOk = v.Int(&p->dwVideoInputs);
            else if ((v = line.After("Video.Stream.Num=")).p)
                bOk = v.Int(&p->dwVideoStreams);
            else if ((v = line.After("Video.Output.Num=")).p)
                bOk = v.Int(&p->dwVideoOutputs);
            else if ((v = line.After("Video.Format=")).p)
                bOk = StoreWord(p->szVideoFormat, v);
            else if ((v = line.After("Video.Format.Default=")).p)
                bOk = StoreWord(p->szVideoFormatDefault, v);
            else if ((v = line.After("Video.Resolution=")).p)
                bOk = StoreWord(p->szVideoResolution, v);
            else if ((v = line.After("Video.Quality=")).p)
                bOk = StoreWord(p->szVideoQuality, v);
            else if ((v = line.After("Audio.Input.Num=")).p)
                bOk = v.Int(&p->dwAudioInputs);
            else if ((v = line.After("Audio.Output.Num=")).p)
                bOk = v.Int(&p->dwAudioOutputs);
            else if ((v = line.After("Audio.Format=")).p)
                bOk = WordValue(v, {{"ADPCM", 0}, {"ULAW", 1}, {"PCM", 2}}, &p->dwAudioFormat);
            break;
        }
        default: break;
    }
    if (!bOk) LogLine(__LINE__, line);
}

// Covers a missing holder and a missing record with one null result. The pointer is borrowed; the
// holder goes on owning the record.
MediaDataRec* RecordOf(MediaDataHolder* pHolder) {
    return pHolder != nullptr ? pHolder->m_pMediaDataRec.get() : nullptr;
}

// The Login.cgi branch: the GET login on the holder, its reply in the devices' later form.
int LoginRequest(MediaDataHolder* pHolder, std::string* pText) {
    MediaDataRec* r = RecordOf(pHolder);
    if (r == nullptr) return 0;
    CCgiUrlBuilder url;
    // An empty user name or password is left out of the request instead of being sent as an empty
    // parameter.
    if (!url.SetCommand(kCgiLogin) || (r->szUserName[0] != '\0' && !url.AddParam("Username", r->szUserName)) ||
        (r->szPassword[0] != '\0' && !url.AddParam("Password", r->szPassword)))
        return 0;
    BYTE abReply[kTempLoginReply] = {};
    DWORD dwLen = sizeof abReply;
    const int nResult =
        HttpRequestAndRespondCmd(pHolder, url.Text(), url.TextLength(), nullptr, 0, abReply, &dwLen, 15, 15, 0);
    // Exchange errors pass through unchanged, for instance -2 for status 401, and *pText is left
    // alone, which the caller sees as an empty text.
    if (nResult != 1) return nResult;
    std::string text(reinterpret_cast<const char*>(abReply), dwLen);
    if (text.find("0\nOK\n") == std::string::npos && text.find("Product-ID=") != std::string::npos) {
        // An older reply: ";"-separated items on one line.
        std::string rewritten = "0\nOK\n";
        // Each non-empty item gets a line of its own: "Product-ID=5;A=1" becomes
        // "0\nOK\nProduct-ID=5\nA=1\n". Both ";" and a line feed end an item, and doubled
        // separators add no empty lines.
        size_t b = 0;
        while (b < text.size()) {
            size_t e = text.find_first_of(";\n", b);
            if (e == std::string::npos) e = text.size();
            if (e > b) rewritten += text.substr(b, e - b) + "\n";
            b = e + 1;
        }
        rewritten += "Product-ID-Minor=\n";
        // The added lines can make the text longer than the reply it came from, so a reply just
        // under 1,024 bytes may pass the bound. The login then fails before the record is changed.
        if (rewritten.size() >= kTempLoginReply) {
            WriteLog("???#%d QDX: QDXTarnMediaConfig.Request, error. \n", __LINE__);
            return 0;
        }
        text = rewritten;
    }
    if (text.find("0\nOK\n") != std::string::npos) {
        // The order matters: the product code is worked out from the record's ID fields once the
        // reply has been parsed, and the default source counts below depend on that code.
        ParserReq1Data(text.data(), static_cast<DWORD>(text.size()), pHolder);
        r->wProductCode = ProductCodeFromIds(r->szProductID, r->szProductIDMinor, sizeof r->szProductID);
        char sz[64];
        // Both spellings, with "Of" followed by "S" or "s", count as present, so a count the
        // device reported is not joined by a default. The default line goes into the returned text
        // only, as the record was parsed before.
        if (text.find("Video-NbrOfSources=") == std::string::npos &&
            text.find("Video-NbrOfsources=") == std::string::npos) {
            snprintf(sz, sizeof sz, "Video-NbrOfSources=%u\n",
                     static_cast<unsigned>(DefaultVideoSources(r->wProductCode)));
            text += sz;
        }
        if (text.find("Audio-NbrOfSources=") == std::string::npos &&
            text.find("Audio-NbrOfsources=") == std::string::npos) {
            snprintf(sz, sizeof sz, "Audio-NbrOfSources=%u\n",
                     static_cast<unsigned>(DefaultAudioSources(r->wProductCode)));
            text += sz;
        }
    }
    *pText = std::move(text);
    // A reply with neither "0\nOK\n" nor "Product-ID=" also arrives here, unchanged and with
    // result 1, and the record stays as it was.
    return 1;
}
}  // namespace

// This default and the four after it report success without looking at their arguments, so a
// caller gets 1 with its buffer, length and record just as it passed them.
int MediaConfig::TraceLog(const char*, ...) {
    return 1;
}
int MediaConfig::GetSystemConfig(MediaDataHolder*, BYTE, BYTE*, DWORD*) {
    return 1;
}
int MediaConfig::SetSystemConfig(MediaDataHolder*, BYTE, BYTE*, DWORD*) {
    return 1;
}
int MediaConfig::QDX_Request(MediaDataHolder*, DWORD, const char*, BYTE*, DWORD*) {
    return 1;
}
int MediaConfig::PasringConfigCgiToRec(const char*, const BYTE*, DWORD, void*) {
    return 1;
}

// Returns 1 with the reply in the buffer, 0 when nothing usable came, and -1 when bytes came with
// a failed exchange or did not fit. Once an exchange has been tried, the length is 0 in both
// failing cases.
int QDXTarnMediaConfig::QDX_Request(MediaDataHolder* pHolder, DWORD /*dwFlag*/, const char* szUrl, BYTE* pReply,
                                    DWORD* pdwReplyLen) {
    MediaDataRec* r = RecordOf(pHolder);
    if (r == nullptr || szUrl == nullptr) return 0;
    // The request path: what follows "http://" and the host.
    const char* szPath = nullptr;
    if (strncmp(szUrl, "http://", 7) == 0) szPath = strchr(szUrl + 7, '/');
    if (szPath == nullptr) {
        WriteLog("???#%d QDX CH%d: QDX_Request, the URL has no request path. \n", __LINE__,
                 static_cast<int>(r->dwChannel));
        return 0;
    }
    // The request ends at the first line feed, so text after it in the URL is not sent.
    const std::string path(szPath, strcspn(szPath, "\n"));
    std::unique_ptr<BYTE[]> pOwn;
    DWORD dwOwnLen = kOwnReplySize;
    DWORD* pdwLen = pdwReplyLen;
    // If either pointer is null, both are replaced by the local pair. The caller then learns only
    // the result, and a length it did pass is not written.
    if (pReply == nullptr || pdwReplyLen == nullptr) {
        pOwn.reset(new (std::nothrow) BYTE[kOwnReplySize]());
        if (!pOwn) {
            WriteLog("???#%d QDX CH%d: malloc faild, ::GetLastError()=%d. \n", __LINE__, static_cast<int>(r->dwChannel),
                     0);
            return 0;
        }
        pReply = pOwn.get();
        pdwLen = &dwOwnLen;
    }
    // The length variable is both input and output, so the capacity is kept apart for the checks
    // after the exchange.
    const DWORD dwCapacity = *pdwLen;
    int nResult = 0;
    DWORD dwGot = dwCapacity;
    // A login does not go through the channel's reader. LoginRequest builds its own request from
    // the user name and password in the record, and the query in szUrl is not used.
    if (strstr(szUrl, "Login.cgi") == nullptr) {
        IDeviceReader* pOwner = pHolder->m_pOwner;
        if (pOwner == nullptr) {
            WriteLog("???#%d QDX CH%d: QDX_Request, the channel has no reader. \n", __LINE__,
                     static_cast<int>(r->dwChannel));
            return 0;
        }
        nResult = pOwner->RequestAndRespondCmd(pHolder, path.c_str(), static_cast<DWORD>(path.size()), nullptr, 0,
                                               pReply, &dwGot, 15, 15, 0);
    } else {
        std::string text;
        nResult = LoginRequest(pHolder, &text);
        // A failed login leaves the text empty, so dwGot is 0 and the result below is 0. A text
        // larger than the buffer is not copied and ends as -1.
        dwGot = static_cast<DWORD>(text.size());
        if (nResult == 1 && dwGot <= dwCapacity) memcpy(pReply, text.data(), dwGot);
    }
    if (nResult == 1 && dwGot > 0 && dwGot <= dwCapacity) {
        *pdwLen = dwGot;
        return 1;
    }
    *pdwLen = 0;
    // Reply bytes came when the exchange delivered some: a failing GET exchange leaves the
    // length as it was, the Tarn exchange sets what it delivered (its synthesised error text).
    const bool bBytesCame = nResult == 1 ? dwGot > 0 : dwGot > 0 && dwGot != dwCapacity;
    // With a capacity of 4,096, a failed GET leaves dwGot at 4,096 and gives 0, a failed exchange
    // that set it to 60 gives -1, and a success reporting 5,000 bytes also gives -1.
    return bBytesCame ? -1 : 0;
}

int QDXTarnMediaConfig::PasringConfigCgiToRec(const char* szUrl, const BYTE* pReply, DWORD dwReplyLen, void* pRecord) {
    if (szUrl == nullptr || pRecord == nullptr) return 0;
    const char* p = reinterpret_cast<const char*>(pReply);
    // The reply is treated as text and ends at its first zero byte, so padding behind it is
    // neither judged nor parsed.
    const size_t n = p != nullptr ? strnlen(p, dwReplyLen) : 0;
    if (n == 0) return 0;
    const int nStatus = JudgeCgiReplyStatus(pReply, static_cast<DWORD>(n));
    // A device's negative error number is returned as it is, without a log line; only the 0 of an
    // unreadable or positive status is logged here.
    if (nStatus != 1) {
        if (nStatus == 0) WriteLog("?#%d QDX: PasringConfigCgiToRec error. \n", __LINE__);
        return nStatus;
    }
    const BYTE bCategory = CategoryOf(szUrl);
    if (bCategory == kCatCapability) {
        auto* c = static_cast<CapabilityConfigRec*>(pRecord);
        c->dwProductId = c->dwVideoInputs = c->dwVideoStreams = c->dwVideoOutputs = kPresetUnknown;
        c->dwAudioInputs = c->dwAudioOutputs = c->dwAudioFormat = kPresetUnknown;
    } else if (bCategory == kCatDvr) {
        // Set before the lines are read, so the value stays 1 unless the reply carries a readable
        // DisplayCovert line.
        static_cast<DvrConfigRec*>(pRecord)->dwDisplayCovert = 1;
    }
    int nLine = 0;
    for (size_t i = 0; i < n;) {
        size_t j = i;
        while (j < n && p[j] != '\n') ++j;
        const Text line{p + i, j - i};
        i = j + 1;
        // The counter has to advance before the test for empty lines, because the two status lines
        // are recognised by position alone. In "0\nOK\n\nVideo.Number=4" the first line to be
        // parsed is the fourth.
        if (++nLine <= 2 || line.n == 0) continue;  // the status lines
        if (bCategory == kCatDvr)
            ParseDvrLine(line, static_cast<DvrConfigRec*>(pRecord));
        else
            ParseOtherLine(bCategory, line, pRecord);
    }
    // The result is 1 even when single lines were turned down: they are logged and their fields
    // keep what they held before.
    return 1;
}

namespace {
// The exchange of the HTTP configuration requests, into a 25,000-byte reply.
int ConfigExchange(MediaDataHolder* pHolder, const CCgiUrlBuilder& url, const BYTE* pBody, DWORD dwBodyLen,
                   std::unique_ptr<BYTE[]>* ppReply, DWORD* pdwReplyLen) {
    // The caller's unique_ptr owns the buffer and releases it on every path. When the allocation
    // fails, *pdwReplyLen is not set, so it may be read only after a result of 1.
    ppReply->reset(new (std::nothrow) BYTE[kConfigReplySize]());
    if (!*ppReply) return 0;
    *pdwReplyLen = kConfigReplySize;
    return HttpRequestAndRespondCmd(pHolder, url.Text(), url.TextLength(), pBody, dwBodyLen, ppReply->get(),
                                    pdwReplyLen, 15, 15, 0);
}

// A request whose reply is not used: 1 when the exchange gave 1, else 0.
int SendConfig(MediaDataHolder* pHolder, const CCgiUrlBuilder& url, const BYTE* pBody, DWORD dwBodyLen) {
    // A reply buffer is still needed, because the exchange reads the answer even when nobody uses
    // it. Negative results such as -2 are folded into 0 here.
    std::unique_ptr<BYTE[]> pReply;
    DWORD dwReplyLen = 0;
    return ConfigExchange(pHolder, url, pBody, dwBodyLen, &pReply, &dwReplyLen) == 1 ? 1 : 0;
}

// The CGI devices' section word of a configuration command; null beyond the table (product
// code 16 has the MPEG-4 section as well).
const char* CgiSectionWord(WORD wProductCode, BYTE bCommand) {
    // Command 18 gives "MPEG4" for product code 16 and null for the other codes. Callers must test
    // for null before they pass the word on as a parameter.
    if (wProductCode == 16)
        return bCommand < std::size(CgiSectionWordsMpeg4) ? CgiSectionWordsMpeg4[bCommand] : nullptr;
    return bCommand < std::size(CgiSectionWords) ? CgiSectionWords[bCommand] : nullptr;
}

// Logs and returns 0, so that a caller can leave with one statement; nLine is the place of its
// check.
int TooShort(int nLine, BYTE bCommand) {
    WriteLog("???#%d QDX: configuration command %d, the data buffer is too short. \n", nLine, bCommand);
    return 0;
}

// A reply that does not fit is not copied, and the length becomes 0 so that the caller cannot
// take the buffer's old bytes for the section.
int CopyIfFits(const BYTE* pReply, DWORD dwReplyLen, BYTE* pData, DWORD* pdwLen) {
    // The result is 1 whether or not the bytes were copied, so a caller has to look at the length
    // to know if it holds a section.
    if (pData != nullptr && dwReplyLen <= *pdwLen) {
        memcpy(pData, pReply, dwReplyLen);
        *pdwLen = dwReplyLen;
    } else {
        *pdwLen = 0;
    }
    return 1;
}

}  // namespace

// Commands 0 to 14 ask for a system section, 15 to 19 for a camera branch, and 20 for the online
// users. 20 is allowed although the table ends at 19, because its branch does not read the table.
int HttpSessionMediaConfig::GetSystemConfig(MediaDataHolder* pHolder, BYTE bCommand, BYTE* pData, DWORD* pdwLen) {
    MediaDataRec* r = RecordOf(pHolder);
    if (r == nullptr || pdwLen == nullptr || bCommand > 20) return 0;
    char szSession[sizeof r->szSessionID];
    CopyFieldText(szSession, r->szSessionID);
    CCgiUrlBuilder url;
    bool ok;
    if (bCommand >= 15 && bCommand <= 19)
        ok = url.SetCommand(kCgiGetCameraCfg) && url.AddParam("Branch", SessionSectionWords[bCommand]);
    else if (bCommand == 20)
        ok = url.SetCommand(kCgiGetOnlineUser);
    else
        ok = url.SetCommand(kCgiGetSysCfg) && url.AddParam("Option", SessionSectionWords[bCommand]);
    // Size tells the device how much room the caller has. The reply itself is received into the
    // local buffer and checked against that room again before it is copied.
    if (!ok || !url.AddParamInt("Size", static_cast<int32_t>(*pdwLen)) || !url.AddParam("SessionID", szSession))
        return 0;
    std::unique_ptr<BYTE[]> pReply;
    DWORD dwReplyLen = 0;
    if (ConfigExchange(pHolder, url, nullptr, 0, &pReply, &dwReplyLen) != 1) return 0;
    return CopyIfFits(pReply.get(), dwReplyLen, pData, pdwLen);
}

int HttpSessionMediaConfig::SetSystemConfig(MediaDataHolder* pHolder, BYTE bCommand, BYTE* pData, DWORD* pdwLen) {
    MediaDataRec* r = RecordOf(pHolder);
    // The limit is one lower than in GetSystemConfig: here the command is used as a table index in
    // both branches, and 19 is the last entry.
    if (r == nullptr || pdwLen == nullptr || bCommand >= 20) return 0;
    char szSession[sizeof r->szSessionID];
    CopyFieldText(szSession, r->szSessionID);
    CCgiUrlBuilder url;
    const bool bBranch = bCommand >= 15 && bCommand <= 19;
    bool ok;
    if (bBranch) {
        ok = url.SetCommand(kCgiSetCameraCfg) && url.AddParam("Branch", SessionSectionWords[bCommand]) &&
             url.AddParamInt("Size", static_cast<int32_t>(*pdwLen));
    } else {
        ok = url.SetCommand(kCgiSetSysCfg) && url.AddParam("Option", SessionSectionWords[bCommand]);
        if (ok && bCommand == 4) {
            // The Refresh flag is read from byte 6 of the data, so at least seven bytes must be
            // there.
            if (pData == nullptr || *pdwLen < 7) return TooShort(__LINE__, bCommand);
            ok = url.AddParam("Refresh", pData[6] != 0 ? "True" : "False");
        }
    }
    if (!ok || !url.AddParam("SessionID", szSession)) return 0;
    // For a system section without data the length is sent as 0 whatever *pdwLen says, so a null
    // pointer is never paired with a length.
    return SendConfig(pHolder, url, bBranch ? nullptr : pData, bBranch || pData == nullptr ? 0 : *pdwLen);
}

// Three kinds of request share this function: 10 sets colours and 41 starts a playback search,
// both with their values in the URL, while the other commands send a section as the request body.
int HttpCgiMediaConfig::SetSystemConfig(MediaDataHolder* pHolder, BYTE bCommand, BYTE* pData, DWORD* pdwLen) {
    MediaDataRec* r = RecordOf(pHolder);
    if (r == nullptr || pdwLen == nullptr) return 0;
    char szSession[sizeof r->szSessionID];
    CopyFieldText(szSession, r->szSessionID);
    CCgiUrlBuilder url;
    bool ok = true;
    bool bBody = false;
    if (bCommand == 10) {
        ok = url.SetCommand(kCgiSetColor);
        if (ok && r->wProductCode == 2) {
            if (pData == nullptr || *pdwLen < 3) return TooShort(__LINE__, bCommand);
            // Adding 128 in a byte wraps at 256: 100 becomes 228 and 200 becomes 72. The shift is
            // made in the caller's buffer, which holds the shifted values afterwards.
            pData[0] = static_cast<BYTE>(pData[0] + 128);
            pData[2] = static_cast<BYTE>(pData[2] + 128);
            ok = url.AddParamInt("CON", pData[1]) && url.AddParamInt("BRI", pData[0]) &&
                 url.AddParamInt("HUE", pData[2]);
        }
    } else if (bCommand == 41) {
        // The data is a 32-byte date and time text followed by four 4-byte numbers at offsets 32,
        // 36, 40 and 44, together 48 bytes.
        if (pData == nullptr || *pdwLen < 48) return TooShort(__LINE__, bCommand);
        SYSTEMTIME st{};
        if (ParseDateTimeText(reinterpret_cast<const char*>(pData), &st, 32) != 1) return 0;
        // Puts a number together from its low byte first, whatever the byte order of the host: the
        // bytes 0, 1, 0, 0 give 256, which as the disk number selects "ALL" below.
        auto u32 = [&](int o) {
            return static_cast<DWORD>(pData[o] | pData[o + 1] << 8 | pData[o + 2] << 16 | pData[o + 3] << 24);
        };
        const DWORD dwKind = u32(32), dwDisk = u32(36), dwChannel = u32(40), dwEvent = u32(44);
        ok = url.SetCommand(kCgiSearchPlayBack);
        // Channel and event type are sent only for an event search; for any other kind these two
        // numbers are ignored.
        if (dwKind == 0)
            ok = ok && url.AddParam("searchType", "event") &&
                 url.AddParamInt("channelNum", static_cast<int32_t>(dwChannel)) &&
                 url.AddParamInt("eventType", static_cast<int32_t>(dwEvent));
        else
            ok = ok && url.AddParam("searchType", "time");
        // The year goes out as its distance from 2000, so 2024 is sent as 24.
        ok = ok && url.AddParamInt("year", st.wYear - 2000) && url.AddParamInt("month", st.wMonth) &&
             url.AddParamInt("day", st.wDay) && url.AddParamInt("hour", st.wHour) &&
             url.AddParamInt("min", st.wMinute) && url.AddParamInt("sec", st.wSecond) &&
             (dwDisk == 256 ? url.AddParam("hddNum", "ALL") : url.AddParamInt("hddNum", static_cast<int32_t>(dwDisk)));
    } else {
        // Numbers beyond the table, such as 24, get no word here, and the request fails before
        // anything is sent.
        const char* szWord = CgiSectionWord(r->wProductCode, bCommand);
        ok = szWord != nullptr && url.SetCommand(kCgiSetSysCfg) && url.AddParam("Option", szWord);
        bBody = true;
    }
    if (!ok || !url.AddParam("Cookie", szSession)) return 0;
    return SendConfig(pHolder, url, bBody ? pData : nullptr, bBody && pData != nullptr ? *pdwLen : 0);
}

int HttpCgiMediaConfig::GetSystemConfig(MediaDataHolder* pHolder, BYTE bCommand, BYTE* pData, DWORD* pdwLen) {
    MediaDataRec* r = RecordOf(pHolder);
    if (r == nullptr || pdwLen == nullptr) return 0;
    char szSession[sizeof r->szSessionID];
    CopyFieldText(szSession, r->szSessionID);
    CCgiUrlBuilder url;
    // This may be null for commands that need no word, such as 24, so it is tested only in the
    // last branch.
    const char* szWord = CgiSectionWord(r->wProductCode, bCommand);
    bool ok;
    if (bCommand == 10)
        ok = url.SetCommand(kCgiGetColor);
    else if (bCommand == 24)
        ok = url.SetCommand(kCgiGetDvrHDD);
    else
        ok = szWord != nullptr && url.SetCommand(kCgiGetSysCfg) && url.AddParam("Option", szWord) &&
             url.AddParamInt("Size", static_cast<int32_t>(*pdwLen));
    if (!ok || !url.AddParam("Cookie", szSession)) return 0;
    std::unique_ptr<BYTE[]> pReply;
    DWORD dwReplyLen = 0;
    if (ConfigExchange(pHolder, url, nullptr, 0, &pReply, &dwReplyLen) != 1) return 0;
    const char* pText = reinterpret_cast<const char*>(pReply.get());
    // The body is not guaranteed to be zero-terminated, so the key search is bounded by this
    // length.
    const size_t cchText = strnlen(pText, dwReplyLen);
    if (r->wProductCode == 2 && bCommand == 10) {
        if (pData == nullptr || *pdwLen < 3) return TooShort(__LINE__, bCommand);
        const char* const kKeys[3] = {"CON", "BRI", "HUE"};
        for (int i = 0; i < 3; ++i) {
            const char* pKey = FindBytes(pText, cchText, kKeys[i], 3);
            // A key missing from the reply leaves its byte in the caller's buffer as it was, and
            // the result is still 1.
            if (pKey == nullptr) continue;
            const char* pValue = pKey + 3;
            // The separator is optional: "CON=90", "CON:90" and "CON90" all lead to the same
            // digits.
            if (pValue < pText + cchText && (*pValue == '=' || *pValue == ':')) ++pValue;
            const int32_t v = DecimalValue(pValue, pText + cchText);
            // Moves the value by half the range and keeps it in a byte: 100 becomes 228 and 200
            // becomes 72. Doing it twice gives the first value back.
            pData[i] = static_cast<BYTE>(v < 128 ? v + 128 : v - 128);
        }
        return 1;
    }
    if ((r->wProductCode == 7 || r->wProductCode == 8 || r->wProductCode == 9) && bCommand == 24) {
        constexpr DWORD kDiskReply = 33;
        // Both sides are checked, the caller's room and the bytes received, because the copy below
        // has a fixed length of 33. A longer reply is cut to that, and *pdwLen keeps the value the
        // caller gave.
        if (pData == nullptr || *pdwLen < kDiskReply || dwReplyLen < kDiskReply) return TooShort(__LINE__, bCommand);
        memcpy(pData, pReply.get(), kDiskReply);
        return 1;
    }
    return CopyIfFits(pReply.get(), dwReplyLen, pData, pdwLen);
}
