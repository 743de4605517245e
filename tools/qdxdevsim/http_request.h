// A request as the simulated device receives it: the raw bytes, the request line and headers as
// sent, and the helpers the log needs (credentials masked, JSON escaping).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace qdxdevsim {

struct HttpRequest {
    std::string strRaw;     // head and body exactly as received
    std::string strHead;    // up to and including the blank line
    std::string strMethod;  // the request line split at its first two blanks
    std::string strTarget;
    std::string strVersion;                                    // the rest of the line, a trailing blank included
    std::string strPath;                                       // the target up to '?'
    std::string strQuery;                                      // after '?', empty without one
    std::vector<std::pair<std::string, std::string>> headers;  // names and values as sent
    std::string strBody;

    // The first header of that name, letter case ignored; empty when absent.
    std::string Header(const std::string& strName) const;
    bool HasHeader(const std::string& strName) const;
};

// Splits a head (request line, headers, blank line) into *pReq. false when it has no request
// line of three parts.
bool ParseRequestHead(const std::string& strHead, HttpRequest* pReq);
// The Content-Length of a head: -1 when absent or unreadable.
long long ContentLengthOf(const HttpRequest& req);

// Name=value pairs of a query or form body, split at '&' and the first '='.
std::vector<std::pair<std::string, std::string>> SplitPairs(const std::string& strQuery);

// Exact texts that MaskCredentials replaces first, wherever they stand: the configured password
// (behind "Password=" whatever its length, alone from three characters on) and its Basic
// credential. Set once, before any connection is served.
void SetSecretTexts(const std::string& strUser, const std::string& strPassword);
// The text with the secrets, the Basic credential and every Password= value replaced by "***".
std::string MaskCredentials(const std::string& s);
// A JSON string literal of s: quotes, backslash, control and non-ASCII bytes escaped.
std::string JsonString(const std::string& s);
// Standard base64 with padding.
std::string Base64(const std::string& s);

bool StartsWithNoCase(const std::string& s, const std::string& strPrefix);

}  // namespace qdxdevsim
