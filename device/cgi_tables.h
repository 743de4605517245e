// The CGI pages the devices answer: the 46 command paths of the plain CGI command set, chosen by
// number, and the 13 "/cgi-bin/" pages of the Tarn devices, which their exchange classifies a
// request by. The letter case of every path is part of the device's protocol and is sent as
// written ("/GetLog.cgi" and "/Getlog.cgi" are two commands).
#pragma once

#include "platform/win_types.h"

// The browser identity every request the readers format carries.
inline constexpr char kDeviceUserAgent[] = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; .NET CLR 1.1.4322)";

struct QDX_CGI_ROW {
    DWORD dwId;  // equals the row's index
    const char* szPath;
};

inline constexpr DWORD kCgiCommandCount = 46;
inline constexpr DWORD kCgiPathCount = 13;
extern const QDX_CGI_ROW CgiCommandTable[kCgiCommandCount];
extern const QDX_CGI_ROW CgiPathTable[kCgiPathCount];

// Command numbers the client itself sends or tests for.
enum : BYTE {
    kCgiLogin = 0,
    kCgiGetSysCfg = 2,
    kCgiSetSysCfg = 3,
    kCgiGetOnlineUser = 4,
    kCgiRebootServer = 7,
    kCgiReboot = 8,
    kCgiGetdeviceinfo = 22,
    kCgiGetDvrHDD = 24,
    kCgiNetworkBk = 25,
    kCgiGetColor = 27,
    kCgiSetColor = 28,
    kCgiGetCameraCfg = 36,
    kCgiSetCameraCfg = 37,
    kCgiSearchPlayBack = 41,
};

// Tarn page classes: the index of the CgiPathTable row whose path begins the request.
enum : BYTE {
    kPageVideo = 0,
    kPageSerial = 1,
    kPageFirmware = 2,
    kPageSystem = 3,
    kPageNetworkBk = 4,
    kPagePreset = 5,
    kPageCruise = 6,
    kPageLogin = 7,
    kPageAudio = 8,
    kPageKeepView = 9,
    kPageNameAuth = 10,
    kPageNameRegister = 11,
    kPageNameQuery = 12,
    kPageOther = 255,
};

// The page class of a request: the first row whose whole path begins it, letter case ignored;
// kPageOther when none does.
BYTE CgiPageClass(const char* szRequest);
