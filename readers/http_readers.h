// The HTTP readers: HttpSessionReader and HttpCgiReader, the live readers of devices that stream
// over HTTP behind a stream header of their own, and the Hask download reader built on them.
// The download uses only ParserLoginKeys, the session's close request (ClosePlay, run by the
// destructor) and the Hask reader's login; the live logins, stream requests and receive steps
// are for a host that opens live views (readers/http_live_login.cpp, http_live_receive.cpp).
//
// A receive step is one call whenever the stream socket is readable: at most one packet is
// taken, at most one frame completed (bVideoFrameReady / bAudioFrameReady and the hand-over
// fields), and every payload is checked against the frame's length and area before it is
// copied.
#pragma once

#include "readers/live_reader.h"

class CCgiUrlBuilder;

class HttpSessionReader : public LiveReader {
public:
    // Sends the session's close request first when the channel has its "/Getvideo.cgi"
    // connection open.
    ~HttpSessionReader() override;

    // SessionDataHolder and HttpSessionMediaConfig. 1; 0 when they cannot be made.
    int Init() override;
    // The configuration check unless it passed for this channel, "/RequestStream.cgi" with the
    // session id, ParserLoginKeys, StartPlay. 1 / 0.
    int Login(MediaDataHolder* pHolder) override;
    // One receive step of the video (hVideoSocket) or audio (hAudioSocket) stream. 1; 0 after a
    // failure (the socket closed, bStreamStop set); -1 when the device closed the stream.
    int ComposeImageFrame(MediaDataHolder* pHolder) override;
    int ComposeAudioFrame(MediaDataHolder* pHolder) override;
    // The new stream header (readers/stream_header.h) from the dwLen bytes held, applied to the
    // channel record. 1 / 0 / kStreamHeaderShort.
    int LoadRTPHeader(const BYTE* pHeader, DWORD dwLen, MediaDataHolder* pHolder) override;

    // --- Slots 32 to 36 of the HTTP readers ---
    // Reads configuration sections 1 and 14, accepts the device by its maker tag, and writes the
    // stream setting for the host's format, resolution and quality into section 14 when the
    // device's differs. Sets bConfigVerified. 1 / 0.
    virtual int VerifySystemConfig(MediaDataHolder* pHolder);
    // The reply's upper-cased keys into the login facts (device/device_login.h). 1.
    virtual int ParserLoginKeys(const char* szReply, DWORD dwUnused, MediaDataHolder* pHolder);
    // Binds and connects the stream sockets to the login's STREAM-PORT and sends the envelope
    // requests (as datagrams over UDP). 1; 0 with both sockets closed.
    virtual int StartPlay(MediaDataHolder* pHolder);
    // One keep-alive datagram with the session id to the device. 1.
    virtual int KeepAlive(MediaDataHolder* pHolder);
    // The close request on hAuxSocket (device/hask_login.h). 1.
    virtual int ClosePlay(MediaDataHolder* pHolder);

protected:
    // The login request of both classes (a 4,096-byte reply), its keys, then StartPlay. 1 / 0.
    int LoginExchange(MediaDataHolder* pHolder, const CCgiUrlBuilder& url);
    // The receive step of both streams and both classes.
    int ReceiveStep(MediaDataHolder* pHolder, bool bVideo);
    // A whole packet's payload into the frame being assembled. 1; 0 for a failure of the step.
    int TakePayload(MediaDataHolder* pHolder, bool bVideo, BYTE* pPayload, DWORD dwPayload,
                    const StreamHeaderValues& h);
    // Set by HttpCgiReader: its video stream is not byte-swapped, takes its frame length from
    // the header and may use the old header.
    bool m_bCgiStream = false;
};

class HttpCgiReader : public HttpSessionReader {
public:
    HttpCgiReader() { m_bCgiStream = true; }
    // CgiDataHolder and HttpCgiMediaConfig.
    int Init() override;
    // "/Getdeviceinfo.cgi" with the parameters the model and firmware call for (sections 1 and
    // 8 read first for the older models), ParserLoginKeys, StartPlay. 1 / 0 / -14 when a
    // configuration read failed.
    int Login(MediaDataHolder* pHolder) override;
    int ComposeImageFrame(MediaDataHolder* pHolder) override;
    int ParserLoginKeys(const char* szReply, DWORD dwUnused, MediaDataHolder* pHolder) override;
    // Connects the stream sockets to the device's port and sends "/Getvideo.cgi" and
    // "/Getaudio.cgi" with the session cookie. 1; 0 with both sockets closed when a connect or
    // a send failed.
    int StartPlay(MediaDataHolder* pHolder) override;

    // --- Slot 37 ---
    // The old stream header from the dwLen bytes held, applied to the channel record.
    // 1 / 0 / kStreamHeaderShort.
    virtual int LoadOldRTPHeader(const BYTE* pHeader, DWORD dwLen, MediaDataHolder* pHolder);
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
