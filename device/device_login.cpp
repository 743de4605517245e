/*
 * Logs in to a device and turns its reply into fields of the holder's record. DeviceLogin sends
 * the login command through the reader, gives the reply to ParserReq1Data, and then derives the
 * product code and fills what the reply left out. ParserReq1Data cuts the text into lines and
 * ApplyPair stores each one. The two ParserLoginKeys functions read replies made of "KEY=value;"
 * pairs through KeyText, and update both the shared record and the extra block that the holder's
 * type provides.
 */
#include "device/device_login.h"

#include <strings.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "device/cgi_tables.h"
#include "device/cgi_url_builder.h"
#include "device/credentials.h"
#include "device/device_text.h"
#include "device/hask_login.h"
#include "device/product_family.h"
#include "device/product_table.h"
#include "support/log.h"
#include "support/text_convert.h"

namespace {
constexpr DWORD kLoginReplySize = 2048;
// Marks a count the reply did not give, so that a reported 0 stays apart from a missing one.
// ParserReq1Data sets it and DeviceLogin replaces it with the product's default.
constexpr DWORD kSourcesNotGiven = 0xFFFFFFFFu;
// Nothing in this file writes this value. The record has to arrive with it in bStreamFormat for
// the Video-Default line and the product default in DeviceLogin to take effect.
constexpr BYTE kFormatNotSet = 255;

// One line of the reply: [p, p + n).
struct Line {
    const char* p;
    size_t n;
    // The lengths must agree as well, so "OK" does not match "OK1" or "O".
    bool Is(const char* sz) const { return strlen(sz) == n && memcmp(p, sz, n) == 0; }
    // The value after szKey when the line begins with it; empty when it does not.
    Line After(const char* szKey) const {
        const size_t k = strlen(szKey);
        if (n < k || memcmp(p, szKey, k) != 0) return {p, 0};
        return {p + k, n - k};
    }
};

// The field's size is deduced from the array, so the bound cannot drift from the declaration; a
// pointer does not compile here.
template <size_t N>
void Store(char (&field)[N], Line v) {
    CopyTextBounded(field, N, v.p, v.n);
}

bool PrefixNoCase(Line v, const char* szWord) {
    const size_t k = strlen(szWord);
    return v.n >= k && strncasecmp(v.p, szWord, k) == 0;
}

// "%d" after a key: optional blanks and sign, then at least one digit.
bool ScanInt(Line v, DWORD* pdw) {
    int bDigits = 0;
    const int32_t n = DecimalValue(v.p, v.p + v.n, &bDigits);
    // Written only when a digit was found, so a malformed count leaves the not-given mark in
    // place.
    if (bDigits) *pdw = static_cast<DWORD>(n);
    return bDigits != 0;
}

// "%s" after a key: leading white space skipped, then the word up to the next white space.
Line ScanWord(Line v) {
    size_t i = 0;
    while (i < v.n && isspace(static_cast<unsigned char>(v.p[i]))) ++i;
    size_t j = i;
    while (j < v.n && !isspace(static_cast<unsigned char>(v.p[j])) && v.p[j] != '\0') ++j;
    return {v.p + i, j - i};
}

// The first of the table's rules that matches the line; a key with an empty value matches none.
void ApplyPair(Line line, MediaDataRec* r) {
    // This key is looked for anywhere in the line, while the keys below must begin it. An empty
    // session id stores nothing and falls through to the other rules.
    if (const char* pId = FindBytes(line.p, line.n, "Session-ID=", 11)) {
        Line v{pId + 11, line.n - static_cast<size_t>(pId + 11 - line.p)};
        // A CRLF reply leaves a CR on the value; the session id goes back into request lines.
        if (v.n > 0 && v.p[v.n - 1] == '\r') --v.n;
        if (v.n > 0) {
            Store(r->szSessionID, v);
            return;
        }
    }
    Line v;
    // After gives length 0 both for another key and for an empty value, so each test moves on to
    // the next rule and an empty value never overwrites a field. The "=" in the key keeps
    // "Product-ID=" from matching a "Product-ID-Minor=" line.
    if ((v = line.After("Product-Name=")).n) return Store(r->szProductName, v);
    if ((v = line.After("Product-ID=")).n) return Store(r->szProductID, v);
    if ((v = line.After("Product-ID-Minor=")).n) return Store(r->szProductIDMinor, v);
    if ((v = line.After("Firmware-Version=")).n) return Store(r->szFirmwareVersion, v);
    if ((v = line.After("MAC-Address=")).n) {
        // The line is a slice of the reply without a terminator, and HexTextToBytes takes no
        // length, so it gets an ended copy.
        char szMac[128];
        CopyTextBounded(szMac, sizeof szMac, v.p, v.n);
        HexTextToBytes(szMac, r->baMacAddress, sizeof r->baMacAddress, ':');
        return;
    }
    // Recognised and dropped; the record is not changed.
    if ((v = line.After("Host-Name=")).n) return;
    // Words are compared as prefixes in any letter case. A word outside the list leaves the level
    // as it was, and the same holds for the video system, life time, stream format and short name
    // below.
    if ((v = line.After("User-Level=")).n) {
        if (PrefixNoCase(v, "SUPERVISOR"))
            r->bUserLevel = 0;
        else if (PrefixNoCase(v, "POWER USER"))
            r->bUserLevel = 1;
        else if (PrefixNoCase(v, "USER"))
            r->bUserLevel = 2;
        else if (PrefixNoCase(v, "GUEST"))
            r->bUserLevel = 3;
        return;
    }
    if ((v = line.After("Video-System=")).n) {
        if (PrefixNoCase(v, "NTSC"))
            r->bVideoSystem = 0;
        else if (PrefixNoCase(v, "PAL"))
            r->bVideoSystem = 1;
        return;
    }
    if ((v = line.After("Life-Time=")).n) {
        static constexpr struct {
            const char* sz;
            DWORD ms;
        } kLife[] = {
            {"INFINITE", 0},    {"1 DAY", 86400000}, {"1 HOUR", 3600000},
            {"10 MIN", 600000}, {"5 MIN", 300000},   {"1 MIN", 60000},
        };
        // The values are milliseconds, with 0 for no limit: "5 MINUTES" begins with "5 MIN" and
        // gives 300000. "10 MIN" cannot be taken for "1 MIN", since the second character already
        // differs.
        for (const auto& l : kLife)
            if (PrefixNoCase(v, l.sz)) {
                r->dwLifeTime = l.ms;
                break;
            }
        return;
    }
    if ((v = line.After("Device-Title=")).n) return Store(r->szDeviceTitle, v);
    // Overwrites whatever format is set, so this line wins over Video-Default whichever of the two
    // comes first in the reply.
    if ((v = line.After("Stream-Format=")).n) {
        if (PrefixNoCase(v, "H264"))
            r->bStreamFormat = 2;
        else if (PrefixNoCase(v, "MPEG4"))
            r->bStreamFormat = 0;
        else if (PrefixNoCase(v, "MJPG"))
            r->bStreamFormat = 1;
        return;
    }
    if ((v = line.After("Server-Language=")).n) return Store(r->szServerLanguage, v);
    if ((v = line.After("Product-ShortName=")).n) {
        if (PrefixNoCase(v, "V_Indep"))
            r->bVIndep = 1;
        else if (PrefixNoCase(v, "None"))
            r->bVIndep = 0;
        return;
    }
    if ((v = line.After("Video-NbrOfSources=")).n && ScanInt(v, &r->dwVideoSources)) return;
    if ((v = line.After("Audio-NbrOfSources=")).n && ScanInt(v, &r->dwAudioSources)) return;
    if ((v = line.After("Capability=")).n && (v = ScanWord(v)).n) return Store(r->szCapability, v);
    // Only a fallback while no format is known. Words other than the H264 and JPEG spellings give
    // 0, the code Stream-Format uses for MPEG4.
    if (r->bStreamFormat == kFormatNotSet && (v = line.After("Video-Default=")).n && (v = ScanWord(v)).n) {
        r->bStreamFormat = PrefixNoCase(v, "H264") || PrefixNoCase(v, "H.264") ? 2 : PrefixNoCase(v, "JPEG") ? 1 : 0;
    }
}
}  // namespace

int ParserReq1Data(const char* pReply, DWORD dwReplyLen, MediaDataHolder* pHolder) {
    MediaDataRec* r = pHolder != nullptr ? pHolder->m_pMediaDataRec.get() : nullptr;
    if (r == nullptr) return 0;
    // The reply is a text: a zero byte ends it, as it ends the copy the devices' parser reads.
    const size_t n = pReply != nullptr ? strnlen(pReply, dwReplyLen) : 0;
    // Reset for each reply, so counts from an earlier login cannot pass for reported ones.
    r->dwVideoSources = kSourcesNotGiven;
    r->dwAudioSources = kSourcesNotGiven;
    int nLine = 0;
    for (size_t i = 0; i < n;) {
        size_t j = i;
        while (j < n && pReply[j] != '\n' && pReply[j] != ';') ++j;
        const Line line{pReply + i, j - i};
        i = j + 1;
        if (line.n == 0) continue;
        ++nLine;
        // With bServerTag 1 the first two non-empty lines have to be exactly "0" and "OK". They
        // are checked before any pair is stored, so a refused login changes no field but the two
        // source counts.
        if (r->bServerTag == 1 && nLine <= 2) {
            if (!line.Is(nLine == 1 ? "0" : "OK")) return 0;
            continue;
        }
        ApplyPair(line, r);
    }
    // A tagged reply that ends before its second status line is a failure; without the tag even an
    // empty reply counts as parsed.
    return r->bServerTag == 1 && nLine < 2 ? 0 : 1;
}

int DeviceLogin(IDeviceReader& reader, MediaDataHolder* pHolder) {
    MediaDataRec* r = pHolder != nullptr ? pHolder->m_pMediaDataRec.get() : nullptr;
    if (r == nullptr || !CheckCredentialFields(*r)) return 0;
    std::unique_ptr<BYTE[]> pReply(new (std::nothrow) BYTE[kLoginReplySize]());
    if (!pReply) {
        WriteLog("???#%d QDX CH%d: malloc faild, ::GetLastError()=%d. \n", __LINE__, static_cast<int>(r->dwChannel),
                 errno);
        return 0;
    }
    const bool bEmptyCredential = IsEmptyField(r->szUserName) || IsEmptyField(r->szPassword);
    CCgiUrlBuilder url;
    // An empty field is left out altogether: with both empty the request is the bare "/Login.cgi",
    // and with only a user name it ends after "?Username=...". AddParam encodes the values, so a
    // '&' in a password cannot start another parameter.
    if (!url.SetCommand(kCgiLogin) || (!IsEmptyField(r->szUserName) && !url.AddParam("Username", r->szUserName)) ||
        (!IsEmptyField(r->szPassword) && !url.AddParam("Password", r->szPassword)))
        return 0;
    // Goes in as the buffer's capacity; after the request it is used as the length of the reply.
    DWORD dwReplyLen = kLoginReplySize;
    const int nResult = reader.RequestAndRespondCmd(pHolder, url.Text(), url.TextLength(), nullptr, 0, pReply.get(),
                                                    &dwReplyLen, 15, 15, 0);
    if (nResult != 1) return nResult;
    // If only one of the two fields was given, the other is cleared as well, but not before the
    // request has succeeded, so a failed login leaves the host's input intact.
    if (bEmptyCredential) {
        SecureWipe(r->szUserName, sizeof r->szUserName);
        SecureWipe(r->szPassword, sizeof r->szPassword);
    }
    if (ParserReq1Data(reinterpret_cast<const char*>(pReply.get()), dwReplyLen, pHolder) != 1) {
        WriteLog("??#%d QDX CH%d: Login, the reply lacks its status lines. \n", __LINE__,
                 static_cast<int>(r->dwChannel));
        return 0;
    }
    // The ids come from the reply, so this has to follow the parser, and the defaults below need
    // the code it yields.
    r->wProductCode = ProductCodeFromIds(r->szProductID, r->szProductIDMinor, sizeof r->szProductID);
    // A format named by the reply takes precedence over this product default.
    if ((r->wProductCode == 34 || r->wProductCode == 35 || r->wProductCode == 38) && r->bStreamFormat == kFormatNotSet)
        r->bStreamFormat = 2;
    if (r->dwVideoSources == kSourcesNotGiven) r->dwVideoSources = DefaultVideoSources(r->wProductCode);
    if (r->dwAudioSources == kSourcesNotGiven) {
        r->dwAudioSources = DefaultAudioSources(r->wProductCode);
        // Only a default of 0 audio sources changes the stream mode; a count reported by the
        // device leaves it alone.
        if (r->dwAudioSources == 0 && r->bStreamMode == 1) r->bStreamMode = 0;
    }
    return 1;
}

namespace {
// The upper-cased login reply and its "KEY=value;" lookups.
class KeyText {
public:
    // Upper-casing makes the lookups independent of the reply's letter case, so callers must pass
    // their keys in capitals. The values are upper-cased too. A null reply is treated as an empty
    // text.
    explicit KeyText(const char* szReply) : m_text(szReply != nullptr ? szReply : "") {
        for (char& c : m_text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    }
    // The value of the first "KEY=" at or after nFrom; false when absent. *pnNext: after it.
    bool Find(const char* szKey, Line* pValue, size_t nFrom = 0, size_t* pnNext = nullptr) const {
        // With "=" added, "DEVICE-ID0" does not match "DEVICE-ID01=3". The key is still found
        // anywhere in the text, so it also matches as the tail of a longer name.
        const std::string key = std::string(szKey) + "=";
        const size_t k = m_text.find(key, nFrom);
        if (k == std::string::npos) return false;
        const size_t b = k + key.size();
        size_t e = m_text.find(';', b);
        // The last pair may lack its ';' and then runs to the end of the text. The value returned
        // points into m_text and is valid only as long as this object.
        if (e == std::string::npos) e = m_text.size();
        *pValue = {m_text.data() + b, e - b};
        // Set only on a match, so a missing key leaves the caller's position where it was.
        if (pnNext != nullptr) *pnNext = e;
        return true;
    }
    // Unlike ScanInt, a key that is present counts as found even when no digits follow it.
    bool Number(const char* szKey, DWORD* pdw, size_t nFrom = 0, size_t* pnNext = nullptr) const {
        Line v;
        if (!Find(szKey, &v, nFrom, pnNext)) return false;
        *pdw = static_cast<DWORD>(DecimalValue(v.p, v.p + v.n));
        return true;
    }

private:
    std::string m_text;
};

// Finds the extra block by the holder's dynamic type and copies it into the caller's record, so
// that keys absent from the reply keep their earlier values. The block must be at least
// sizeof(Rec) bytes long. Without a block the caller's zeroed record stays as it is, and the null
// *ppBlock tells the caller to skip writing back.
template <class Rec>
bool LoadExtra(MediaDataHolder* pHolder, Rec* pRec, BYTE** ppBlock) {
    *ppBlock = nullptr;
    if (auto* pSession = dynamic_cast<SessionDataHolder*>(pHolder)) {
        *ppBlock = reinterpret_cast<BYTE*>(pSession->m_pDownloadRequest.get());
    } else if (auto* pCgi = dynamic_cast<CgiDataHolder*>(pHolder)) {
        *ppBlock = pCgi->m_pCgiLogin.get();
    }
    if (*ppBlock == nullptr) return false;
    memcpy(pRec, *ppBlock, sizeof(Rec));
    return true;
}
}  // namespace

int ParserLoginKeysSession(const char* szReply, MediaDataHolder* pHolder) {
    MediaDataRec* r = pHolder != nullptr ? pHolder->m_pMediaDataRec.get() : nullptr;
    if (r == nullptr) return 1;
    const KeyText keys(szReply);
    SessionLoginRec s{};
    BYTE* pBlock = nullptr;
    LoadExtra(pHolder, &s, &pBlock);
    DWORD v = 0;
    if (keys.Number("LIFE-TIME", &v)) s.dwLoginLifeTime = v;
    if (keys.Number("DEVICE-ID0", &v)) s.bDeviceId = static_cast<BYTE>(v);
    if (keys.Number("DEVICE-TYPE0", &v)) s.bDeviceType = static_cast<BYTE>(v);
    if (keys.Number("BAUD-RATE0", &v)) s.dwBaudRate = v;
    if (keys.Number("STREAM-PORT", &v)) s.wStreamPort = static_cast<WORD>(v);
    if (keys.Number("MPEG4-WIDTH", &v)) s.wMpeg4Width = static_cast<WORD>(v);
    if (keys.Number("MPEG4-HEIGHT", &v)) s.wMpeg4Height = static_cast<WORD>(v);
    if (keys.Number("MPEG4-QP", &v)) s.bMpeg4Qp = static_cast<BYTE>(v);
    if (keys.Number("JPEG-WIDTH", &v)) s.wJpegWidth = static_cast<WORD>(v);
    if (keys.Number("JPEG-HEIGHT", &v)) s.wJpegHeight = static_cast<WORD>(v);
    // Turns a quality percentage into a scale that runs the other way: 100 gives 0, 75 gives 31 -
    // 23 = 8, and 0 gives 31.
    if (keys.Number("JPEG-Q", &v)) s.bJpegQuant = static_cast<BYTE>(31 - (v & 0xFF) * 31 / 100);
    // The sense is reversed: mode 0 in the reply sets the flag to 1.
    if (keys.Number("EXTRAOPERATION-MODE", &v)) s.bExtraOperation = v == 0 ? 1 : 0;
    if (keys.Number("USER-LEVEL", &v)) r->dwUserLevelCode = v;
    if (keys.Number("FIELD-MODE", &v)) r->bFrameKind = v == 0 ? 3 : 2;
    // Has to stand before the size is chosen, because the format decides between the MPEG4 and the
    // JPEG dimensions. The flag may also come from the loaded block when the reply has no such
    // key.
    if (s.bExtraOperation == 1) r->bStreamFormat = 0;
    r->wFrameWidth = r->bStreamFormat == 0 ? s.wMpeg4Width : s.wJpegWidth;
    r->wFrameHeight = r->bStreamFormat == 0 ? s.wMpeg4Height : s.wJpegHeight;
    // A VIDEO-FORMAT value is left alone: the devices' parser copied its text over the fields
    // behind bVideoSystem, and nothing reads it.
    Line unused;
    // Without the key the system is inferred from the height just set: 120, 240 and 480 give 0
    // (NTSC in the login reply above), while any other height, such as 288 or an unknown 0, gives
    // 1 (PAL).
    if (!keys.Find("VIDEO-FORMAT", &unused))
        r->bVideoSystem = r->wFrameHeight == 120 || r->wFrameHeight == 240 || r->wFrameHeight == 480 ? 0 : 1;
    if (pBlock != nullptr) memcpy(pBlock, &s, sizeof s);
    return 1;
}

int ParserLoginKeysCgi(const char* szReply, MediaDataHolder* pHolder) {
    MediaDataRec* r = pHolder != nullptr ? pHolder->m_pMediaDataRec.get() : nullptr;
    if (r == nullptr) return 1;
    const KeyText keys(szReply);
    CgiLoginRec c{};
    BYTE* pBlock = nullptr;
    LoadExtra(pHolder, &c, &pBlock);
    DWORD v = 0;
    if (keys.Number("LIFETIME", &v)) c.dwLoginLifeTime = v;
    // Type 1 in the reply is kept as 11 in the record; other numbers pass through, cut to a byte.
    auto linkType = [](DWORD t) { return static_cast<BYTE>(t == 1 ? 11 : t); };
    // A LINKDEVICE key describes a single master with id 0, and MASTERNUM is then not read. The
    // 2400 in each entry is fixed here, not taken from the reply.
    if (keys.Number("LINKDEVICE", &v)) {
        c.bMasterCount = 1;
        c.aMasters[0] = {static_cast<BYTE>(v), 0, 2400};
    } else if (keys.Number("MASTERNUM", &v)) {
        // The clamp keeps the loop inside aMasters; a negative count becomes a huge unsigned
        // number and is clamped as well.
        const DWORD dwCount = std::min<DWORD>(v, kCgiLinkDevices);
        size_t pos = 0;
        c.bMasterCount = static_cast<BYTE>(dwCount);
        for (DWORD i = 0; i < dwCount; ++i) {
            DWORD id = 0, type = 0;
            // pos carries the search forward, so each entry is read behind the one before it, id
            // first and type second. "MID=1;MTYPE=1;MID=2;MTYPE=5;" gives id 1 with type 11 and id
            // 2 with type 5. Searching from 0 each time would return the first master again.
            keys.Number("MID", &id, pos, &pos);
            keys.Number("MTYPE", &type, pos, &pos);
            c.aMasters[i] = {linkType(type), static_cast<BYTE>(id), 2400};
        }
    }
    if (keys.Number("SLAVENUM", &v)) {
        const DWORD dwCount = std::min<DWORD>(v, kCgiLinkDevices);
        size_t pos = 0;
        c.bSlaveCount = static_cast<BYTE>(dwCount);
        for (DWORD i = 0; i < dwCount; ++i) {
            DWORD id = 0, type = 0, protocol = 0;
            keys.Number("SID", &id, pos, &pos);
            keys.Number("STYPE", &type, pos, &pos);
            BYTE bType = linkType(type);
            // SPROTOCOL is looked up only for type 11, and protocol 1 turns that into 18. For
            // other types pos stays behind STYPE, and the next search for SID passes over any
            // protocol in between.
            if (bType == 11 && keys.Number("SPROTOCOL", &protocol, pos, &pos) && protocol == 1) bType = 18;
            c.aSlaves[i] = {bType, static_cast<BYTE>(id), 2400};
        }
    }
    if (keys.Number("MULTICH", &v)) c.bMultiChannel = static_cast<BYTE>(v);
    Line t;
    if (keys.Find("BOOT-VERSION", &t)) CopyTextBounded(c.szBootVersion, sizeof c.szBootVersion, t.p, t.n);
    if (keys.Find("2041-VERSION", &t)) CopyTextBounded(c.sz2041Version, sizeof c.sz2041Version, t.p, t.n);
    if (keys.Find("FPGA-VERSION", &t)) CopyTextBounded(c.szFpgaVersion, sizeof c.szFpgaVersion, t.p, t.n);
    if (keys.Number("VIDEOMODE", &v)) r->bVideoSystem = v == 1 ? 1 : 0;
    // Translates the device's levels into the record's codes: 0 to 4, 10 to 20, 20 to 40, and any
    // other value to 60.
    if (keys.Number("USERLEVEL", &v)) r->dwUserLevelCode = v == 0 ? 4 : v == 10 ? 20 : v == 20 ? 40 : 60;
    char szFirmware[sizeof r->szFirmwareVersion];
    CopyFieldText(szFirmware, r->szFirmwareVersion);
    // The product id and firmware version are not read from this reply, so they must already be in
    // the record, where ParserReq1Data puts them. For other products or comparison results dwRetr
    // keeps its loaded value.
    if (IsNewHeaderProduct(r->szProductID, sizeof r->szProductID)) {
        const int nCompare = CompareFirmwareVersion("1035", szFirmware);
        if ((nCompare == 0 || nCompare == 1) && keys.Number("RETR", &v)) c.dwRetr = v;
    }
    // The changes were made on a local copy, so without this step they would be lost; fields the
    // reply did not mention go back as they were loaded.
    if (pBlock != nullptr) memcpy(pBlock, &c, sizeof c);
    return 1;
}
