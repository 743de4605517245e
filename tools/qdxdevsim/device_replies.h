// The command side of the simulated device: which request came, whether its credential holds,
// the reply the device sends, and the exact request the module is expected to have sent for it
// (rebuilt from the request's own variable parts and what the device knows), so a test sees in
// the log whether the module's bytes are the devices' bytes.
#pragma once

#include <cstdint>
#include <string>

#include "tools/qdxdevsim/device_kinds.h"
#include "tools/qdxdevsim/http_request.h"
#include "tools/qdxdevsim/sim_options.h"
#include "tools/qdxdevsim/stream_layouts.h"

namespace qdxdevsim {

struct DeviceContext {
    const SimOptions* pOpt = nullptr;
    DeviceIdentity identity;
    uint16_t wProductCode = 0;
    int nPort = 0;            // the port the device listens on
    uint8_t bVideoCodec = 0;  // of the recording, for the login's Stream-Format

    // The Basic credential the module sends for the configured user: "Og==" when the user name
    // or the password is empty.
    std::string ExpectedCredential() const;
};

// "login", "deviceinfo", "getvideo", "networkbk", "closeplay" (GET requests), "title",
// "download" (form POSTs), or "" for a request this device does not know.
std::string RequestName(const HttpRequest& req);
// The reply knobs' target bit of a request name (0 for closeplay and unknown ones).
uint32_t ReplyTargetOf(const std::string& strName);
// Whether the request carries credentials at all in the module's forms.
bool NeedsCredential(const std::string& strName);

// "ok", "any" (no user configured), "wrong" or "missing".
std::string CheckCredential(const HttpRequest& req, const std::string& strName, const DeviceContext& ctx);

struct Reply {
    std::string strBytes;
    size_t nHeadLen = 0;  // bytes up to and including the blank line
};

// A reply with a text body. With bSelected the reply knobs apply (status, Content-Length form).
Reply TextReply(const std::string& strBody, const DeviceContext& ctx, bool bSelected);
Reply StatusReply(int nStatus, const DeviceContext& ctx);
// What the device answers on the /Getvideo.cgi connection.
Reply GetVideoReply(const DeviceContext& ctx, bool bSelected);

std::string LoginBody(const DeviceContext& ctx, bool bSelected);
std::string DeviceInfoBody(const DeviceContext& ctx, bool bSelected);
std::string TitleBody(const HttpRequest& req, const DeviceContext& ctx, bool bSelected);
std::string DownloadStatusBody(const DeviceContext& ctx, bool bSelected);

// The request the module sends in that place, byte for byte; empty when it cannot be rebuilt
// (a download request whose times do not parse).
std::string ExpectedRequest(const std::string& strName, const HttpRequest& req, const DeviceContext& ctx);

// The time range of a download request: the form body of the Tarn POST, the query of the Hask
// GET (start only). false when the times do not read.
bool ParseTarnDownload(const std::string& strBody, StreamRange* pRange, int* pnNum, int* pnChannel);
bool ParseHaskNetworkBk(const std::string& strQuery, StreamRange* pRange, int* pnNum, int* pnChannel);

}  // namespace qdxdevsim
