// The HTTP readers: HttpSessionReader, HttpCgiReader and the Hask download reader built on
// them. Their live receive steps (session and CGI video and audio, the stream headers, the
// keep-alive) belong to the live readers and are not built yet; the parts the download uses
// are: ParserLoginKeys, the session's close request (ClosePlay, run by the destructor) and the
// Hask reader's login.
#pragma once

#include "readers/live_reader.h"

class HttpSessionReader : public LiveReader {
public:
    // Sends the session's close request first when the channel has its "/Getvideo.cgi"
    // connection open.
    ~HttpSessionReader() override;

    // SessionDataHolder and HttpSessionMediaConfig. 1; 0 when they cannot be made.
    int Init() override;
    int Login(MediaDataHolder* pHolder) override;
    int ComposeImageFrame(MediaDataHolder* pHolder) override;
    int ComposeAudioFrame(MediaDataHolder* pHolder) override;
    int LoadRTPHeader(const BYTE* pHeader, MediaDataHolder* pHolder) override;

    // --- Slots 32 to 36 of the HTTP readers ---
    virtual int VerifySystemConfig(MediaDataHolder* pHolder);
    // The reply's upper-cased keys into the login facts (device/device_login.h). 1.
    virtual int ParserLoginKeys(const char* szReply, DWORD dwUnused, MediaDataHolder* pHolder);
    virtual int StartPlay(MediaDataHolder* pHolder);
    virtual int KeepAlive(MediaDataHolder* pHolder);
    // The close request on hAuxSocket (device/hask_login.h). 1.
    virtual int ClosePlay(MediaDataHolder* pHolder);
};

class HttpCgiReader : public HttpSessionReader {
public:
    // CgiDataHolder and HttpCgiMediaConfig.
    int Init() override;
    int Login(MediaDataHolder* pHolder) override;
    int ComposeImageFrame(MediaDataHolder* pHolder) override;
    int ParserLoginKeys(const char* szReply, DWORD dwUnused, MediaDataHolder* pHolder) override;
    int StartPlay(MediaDataHolder* pHolder) override;

    // --- Slot 37 ---
    virtual int LoadOldRTPHeader(const BYTE* pHeader, MediaDataHolder* pHolder);
};

// The download reader of device family 2.
class QDXHaskDWReader : public HttpCgiReader {
public:
    // SessionDataHolder (its extra record is the download request), no configuration object.
    int Init() override;
    // "/Getdeviceinfo.cgi", "/Getvideo.cgi" (kept), "/NetworkBk.cgi" (the data connection).
    int Login(MediaDataHolder* pHolder) override;
    // The block stream's frame composition; reports no frame until it is wired.
    int ComposeImageFrame(MediaDataHolder* pHolder) override;
};
