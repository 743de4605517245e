// The device login: "/Login.cgi" with the user name and password, the parse of the Key=Value
// reply into the channel record, and the product code the rest of the module branches on.
// Also the second login-reply parser of the HTTP readers (ParserLoginKeys).
#pragma once

#include "device/device_reader.h"
#include "device/media_data_holder.h"

// LiveReader's Login: the request goes through the reader's own command exchange (slot 18).
// 1 logged in; 0 when the reply could not be parsed or the credentials were refused before
// anything was sent; otherwise the exchange's result (0, or -1..-16; -2 for a refused login).
// After a successful exchange in which the user name or the password was empty, both fields
// are cleared (so later requests authorise with "Og==").
int DeviceLogin(IDeviceReader& reader, MediaDataHolder* pHolder);

// The login reply into the record. Lines end at "\n" or ";" (no empty lines); with the server
// tag (bServerTag) the first two lines must be exactly "0" and "OK". Values are cut to their
// field (less its NUL). The session id loses a trailing CR: it is sent back inside request
// lines, where a CR would end them. 1 parsed; 0 when the status lines are required and missing.
int ParserReq1Data(const char* pReply, DWORD dwReplyLen, MediaDataHolder* pHolder);

// ParserLoginKeys of HttpSessionReader: the upper-cased reply's keys into the session login
// facts (the first bytes of the holder's 184-byte extra record) and the channel record. 1.
int ParserLoginKeysSession(const char* szReply, MediaDataHolder* pHolder);
// ParserLoginKeys of HttpCgiReader (and QDXHaskDWReader): the keys into the CGI login facts,
// which fit both the 220-byte CGI record and the 184-byte session record; the master and slave
// lists are bounded. 1.
int ParserLoginKeysCgi(const char* szReply, MediaDataHolder* pHolder);

// The login facts ParserLoginKeysSession fills, laid over the session record's first bytes.
struct SessionLoginRec {
    DWORD dwLoginLifeTime;
    BYTE bDeviceId;
    BYTE bDeviceType;
    DWORD dwBaudRate;
    WORD wStreamPort;
    WORD wMpeg4Width;
    WORD wMpeg4Height;
    BYTE bMpeg4Qp;
    WORD wJpegWidth;
    WORD wJpegHeight;
    BYTE bJpegQuant;
    BYTE bExtraOperation;
};

// One linked device of the CGI login facts; the baud rate is always 2,400.
struct CgiLinkDevice {
    BYTE bType;
    BYTE bId;
    DWORD dwBaudRate;
};
inline constexpr int kCgiLinkDevices = 6;

// The login facts ParserLoginKeysCgi fills.
struct CgiLoginRec {
    DWORD dwLoginLifeTime;
    BYTE bMasterCount;
    BYTE bSlaveCount;
    CgiLinkDevice aMasters[kCgiLinkDevices];
    CgiLinkDevice aSlaves[kCgiLinkDevices];
    BYTE bMultiChannel;
    char szBootVersion[20];
    char sz2041Version[20];
    char szFpgaVersion[20];
    DWORD dwRetr;
};
static_assert(sizeof(SessionLoginRec) <= sizeof(DownloadRequestRec));
static_assert(sizeof(CgiLoginRec) <= sizeof(DownloadRequestRec) && sizeof(CgiLoginRec) <= QDX_CGI_EXTRA_SIZE);
