/*
 * Splits a request head into its parts and prepares text for the log. ParseRequestHead fills the
 * request line and headers, which Header, HasHeader and ContentLengthOf then read; the raw bytes
 * and the body are not set here. SplitPairs cuts queries and form bodies without decoding them, so
 * values compare as they were sent. MaskCredentials depends on the list that SetSecretTexts stores
 * in g_secrets, which is shared by all callers, so that call has to come first.
 */
#include "tools/qdxdevsim/http_request.h"

#include <strings.h>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace qdxdevsim {

namespace {
bool EqualNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// Only blanks and tabs go; text made of nothing else becomes empty.
std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return s.substr(b, e - b);
}

// Replaces the value that follows each occurrence of strKey (letter case ignored) up to the
// first byte of szStop.
std::string MaskAfter(const std::string& s, const std::string& strKey, const char* szStop) {
    std::string out;
    size_t i = 0;
    while (i < s.size()) {
        // The size test keeps the comparison within the text when fewer bytes than the key remain.
        if (s.size() - i >= strKey.size() && strncasecmp(s.c_str() + i, strKey.c_str(), strKey.size()) == 0) {
            out.append(s, i, strKey.size());
            i += strKey.size();
            size_t e = s.find_first_of(szStop, i);
            if (e == std::string::npos) e = s.size();
            // An empty value gets no stars, so the log still shows that nothing was sent.
            if (e > i) out += "***";
            // Goes on at the stop byte itself, which is then copied like other text.
            i = e;
        } else {
            out += s[i++];
        }
    }
    return out;
}
}  // namespace

bool StartsWithNoCase(const std::string& s, const std::string& p) {
    return s.size() >= p.size() && strncasecmp(s.c_str(), p.c_str(), p.size()) == 0;
}

std::string HttpRequest::Header(const std::string& strName) const {
    for (const auto& h : headers)
        if (EqualNoCase(h.first, strName)) return h.second;
    return {};
}

// Tells an absent header from an empty one, which Header returns alike.
bool HttpRequest::HasHeader(const std::string& strName) const {
    for (const auto& h : headers)
        if (EqualNoCase(h.first, strName)) return true;
    return false;
}

bool ParseRequestHead(const std::string& strHead, HttpRequest* pReq) {
    // Set before any check, so the head is there to look at even when the result is false.
    pReq->strHead = strHead;
    const size_t nLineEnd = strHead.find("\r\n");
    if (nLineEnd == std::string::npos) return false;
    const std::string strLine = strHead.substr(0, nLineEnd);
    const size_t b1 = strLine.find(' ');
    if (b1 == std::string::npos) return false;
    const size_t b2 = strLine.find(' ', b1 + 1);
    if (b2 == std::string::npos) return false;
    pReq->strMethod = strLine.substr(0, b1);
    pReq->strTarget = strLine.substr(b1 + 1, b2 - b1 - 1);
    pReq->strVersion = strLine.substr(b2 + 1);
    const size_t q = pReq->strTarget.find('?');
    // Without a '?' q is npos, and substr then takes the whole target.
    pReq->strPath = pReq->strTarget.substr(0, q);
    pReq->strQuery = q == std::string::npos ? std::string() : pReq->strTarget.substr(q + 1);
    size_t p = nLineEnd + 2;
    while (p < strHead.size()) {
        size_t e = strHead.find("\r\n", p);
        // e == p is the blank line that ends the headers. A last line without CR LF is dropped.
        if (e == std::string::npos || e == p) break;
        const std::string strField = strHead.substr(p, e - p);
        const size_t c = strField.find(':');
        // Splitting at the first colon keeps a port in the value: "Host: dvr:81" gives "dvr:81". A
        // line without a colon is skipped.
        if (c != std::string::npos) pReq->headers.emplace_back(strField.substr(0, c), Trim(strField.substr(c + 1)));
        p = e + 2;
    }
    // Two blanks in a row after the method make the target empty, which fails here.
    return !pReq->strMethod.empty() && !pReq->strTarget.empty();
}

long long ContentLengthOf(const HttpRequest& req) {
    if (!req.HasHeader("Content-Length")) return -1;
    const std::string v = req.Header("Content-Length");
    // Twelve digits fit easily into a long long, so atoll cannot overflow.
    if (v.empty() || v.size() > 12) return -1;
    for (char c : v)
        if (!isdigit(static_cast<unsigned char>(c))) return -1;
    return atoll(v.c_str());
}

std::vector<std::pair<std::string, std::string>> SplitPairs(const std::string& s) {
    std::vector<std::pair<std::string, std::string>> out;
    size_t p = 0;
    // p may equal the size, so a closing '&' yields one more, empty pair: "a=1&" gives two. This
    // matters to callers that check the number of pairs.
    while (p <= s.size() && !s.empty()) {
        size_t e = s.find('&', p);
        if (e == std::string::npos) e = s.size();
        const std::string item = s.substr(p, e - p);
        const size_t eq = item.find('=');
        // "a=b=c" gives the name "a" and the value "b=c"; an item without '=' becomes a name with
        // an empty value.
        out.emplace_back(item.substr(0, eq), eq == std::string::npos ? std::string() : item.substr(eq + 1));
        p = e + 1;
    }
    return out;
}

namespace {
std::vector<std::pair<std::string, std::string>> g_secrets;  // text, what stands for it

std::string ReplaceAll(std::string s, const std::string& strFrom, const std::string& strTo) {
    // The search resumes behind the inserted text. Otherwise a password of "***" would be found
    // again in its own replacement without end. strFrom must not be empty, which SetSecretTexts
    // ensures.
    for (size_t p = s.find(strFrom); p != std::string::npos; p = s.find(strFrom, p + strTo.size()))
        s.replace(p, strFrom.size(), strTo);
    return s;
}
}  // namespace

void SetSecretTexts(const std::string& strUser, const std::string& strPassword) {
    g_secrets.clear();
    if (strPassword.empty()) return;
    g_secrets.emplace_back("Password=" + strPassword, "Password=***");
    if (!strUser.empty()) g_secrets.emplace_back(Base64(strUser + ":" + strPassword), "***");
    // Replacing a password of one or two characters wherever it stands would also blank unrelated
    // numbers and words in the log.
    if (strPassword.size() >= 3) g_secrets.emplace_back(strPassword, "***");
}

std::string MaskCredentials(const std::string& s) {
    std::string out = s;
    // The exact texts go first because MaskAfter stops at '&' or a blank: for the password "a&b"
    // it alone would leave "&b" standing.
    for (const auto& secret : g_secrets) out = ReplaceAll(out, secret.first, secret.second);
    out = MaskAfter(out, "Authorization: Basic ", "\r\n");
    return MaskAfter(out, "Password=", "& \r\n");
}

std::string JsonString(const std::string& s) {
    std::string out = "\"";
    // Unsigned, so that bytes from 0x80 up meet the c >= 0x7F test instead of counting as
    // negative.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c < 0x20 || c >= 0x7F) {
            char sz[8];
            snprintf(sz, sizeof(sz), "\\u%04x", c);
            out += sz;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string Base64(const std::string& s) {
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < s.size(); i += 3) {
        const uint32_t a = static_cast<unsigned char>(s[i]);
        const uint32_t b = i + 1 < s.size() ? static_cast<unsigned char>(s[i + 1]) : 0;
        const uint32_t c = i + 2 < s.size() ? static_cast<unsigned char>(s[i + 2]) : 0;
        // Missing bytes count as zero, and '=' then takes the place of their digits: ":" is
        // 0x3A0000, digits 14 and 32, hence "Og==".
        const uint32_t v = (a << 16) | (b << 8) | c;
        out += kDigits[(v >> 18) & 63];
        out += kDigits[(v >> 12) & 63];
        out += i + 1 < s.size() ? kDigits[(v >> 6) & 63] : '=';
        out += i + 2 < s.size() ? kDigits[v & 63] : '=';
    }
    return out;
}

}  // namespace qdxdevsim
