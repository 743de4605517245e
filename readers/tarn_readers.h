// QDXTarnLiveReader, the live reader of the Tarn devices, and the four download readers built on
// it: QDXDWReader1 (the default), QDXFjelDWReader, QDXGormDWReader and _DWReader. Their command
// exchange is the Tarn devices' POST form; the download readers' login sends the download
// request and keeps its connection as the video socket. The live receive steps are not built
// yet; the download readers' frame composition comes as free functions over the holder and
// reports no frame until it is wired.
#pragma once

#include <memory>

#include "device/reader_choice.h"
#include "readers/download_compose.h"
#include "readers/live_reader.h"

class QDXTarnLiveReader : public LiveReader {
public:
    // RtspDataHolder and QDXTarnMediaConfig. 1; 0 when they cannot be made.
    int Init() override;
    // The live login (keep-view, or the video and audio pages by bStreamMode).
    int Login(MediaDataHolder* pHolder) override;
    // "/cgi-bin/supervisor/Audio.cgi" through the configuration object; its connection becomes
    // hAudioOutSocket. 1, or the exchange's result.
    int AudioOutLogin(MediaDataHolder* pHolder) override;
    // "FR:%d;DR:%dkbps;" with its NUL on hVideoSocket: over TCP behind a "$" head on the device's
    // own interleave channel (nothing is sent before one was seen), over UDP alone. 1 / 0.
    int SendRateReport(MediaDataHolder* pHolder) override;
    // One receive step of RTP over TCP carrying video and audio on hVideoSocket.
    int ComposeRtspTcpFrame(MediaDataHolder* pHolder) override;
    // One receive step of video on hVideoSocket: RTP over UDP or TCP, or the device's HTTP
    // stream. 1; 0 after a failure (socket closed, bStreamStop); -1 when the device closed it.
    int ComposeImageFrame(MediaDataHolder* pHolder) override;
    // One receive step of audio over RTP on hAudioSocket.
    int ComposeAudioFrame(MediaDataHolder* pHolder) override;
    // dwLen bytes to the device on hAudioOutSocket, or (dwLen below 1) a filler of the last byte
    // sent. 1 sent; -1 the device closed the connection; 0 otherwise.
    int ComposeAudioOutFrame(MediaDataHolder* pHolder, const BYTE* pData, DWORD dwLen) override;
    // Takes the frame the holder's RTSP session assembled (copied into the channel's areas). 1.
    int ComposeRtspFrame(MediaDataHolder* pHolder) override;
    // One part of the Video.cgi stream (mode 1 receives; other modes work on the bytes held).
    // 1, 0, -1, or the device's status number of an in-band configuration text.
    int ComposeCgiStreamFrame(MediaDataHolder* pHolder, BYTE bMode) override;
    // The CONTENT-LENGTH and head length of a stream page's reply head. Slots 13 and 14 share it.
    int ParserRespondHead(const char* szHead, MediaDataHolder* pHolder) override;
    int ParserRespondHeadEx(const char* szHead, MediaDataHolder* pHolder) override;
    // The extension-record walk (readers/extension_record.h).
    int ParserRTPExHeadOverRTSP(const BYTE* pBuffer, DWORD dwLen, RTPExState* pState) override;
    // The interleave and RTP heads of a packet (readers/rtp_packet.h). 1 / 0 / kRtpHeadShort.
    int ParserRTPHeadOverRTSP(const BYTE* pBuffer, DWORD dwLen, MediaDataHolder* pHolder, BYTE bKind) override;
    // The Tarn devices' POST exchange (device/tarn_exchange.h).
    int RequestAndRespondCmd(MediaDataHolder* pHolder, const char* szRequest, DWORD dwRequestLen, const BYTE* pBody,
                             DWORD dwBodyLen, BYTE* pReply, DWORD* pdwReplyLen, WORD wSendTimeout, WORD wRecvTimeout,
                             DWORD dwFlag) override;
    // The timed single-channel and quad rotation through the holder's RTSP session. 1 when
    // nothing was due or the device took the change; 0 when it was refused or could not be sent.
    int RotateChannel(MediaDataHolder* pHolder) override;

    // --- Slots 32 and 33 of the Tarn family ---
    // The "$" head (readers/rtp_packet.h). 1 / 0 / kRtpHeadShort.
    virtual int ParserInterleaveHead(const BYTE* pBuffer, DWORD dwLen, MediaDataHolder* pHolder, DWORD* pdwLen);
    // The decoded extension records into the channel record. 1.
    virtual int SetRTPExInfo(const RTPExState* pState, MediaDataRec* pRec);

protected:
    // The frame building of the receive steps (readers/tarn_live_receive.cpp).
    int TakeVideoPayload(MediaDataHolder* pHolder, BYTE* pData, DWORD dwLen, bool bEnd, DWORD dwFrameLen,
                         bool bTcpBoth);
    int TakeAudioPayload(MediaDataHolder* pHolder, const BYTE* pData, DWORD dwLen, bool bEnd, bool bTcpBoth);
    void CheckVideoSequence(MediaDataHolder* pHolder);
    int TakeInBandText(MediaDataHolder* pHolder, const char* pText, DWORD dwLen);
    // The download readers' Init and Login, which all four share. The stream bytes that came
    // behind the device's answer go to the kind's composer before it receives, so a device that
    // sends at once keeps its first frame.
    int InitDownloadReader();
    int DownloadLogin(MediaDataHolder* pHolder, DownloadStream eStream);
};

class QDXDWReader1 : public QDXTarnLiveReader {
public:
    int Init() override { return InitDownloadReader(); }
    int Login(MediaDataHolder* pHolder) override;
    int ComposeImageFrame(MediaDataHolder* pHolder) override;
};

class QDXFjelDWReader : public QDXTarnLiveReader {
public:
    int Init() override { return InitDownloadReader(); }
    int Login(MediaDataHolder* pHolder) override;
    int ComposeImageFrame(MediaDataHolder* pHolder) override;
};

class QDXGormDWReader : public QDXTarnLiveReader {
public:
    int Init() override { return InitDownloadReader(); }
    int Login(MediaDataHolder* pHolder) override;
    int ComposeImageFrame(MediaDataHolder* pHolder) override;
};

class _DWReader : public QDXTarnLiveReader {
public:
    int Init() override { return InitDownloadReader(); }
    int Login(MediaDataHolder* pHolder) override;
    int ComposeImageFrame(MediaDataHolder* pHolder) override;
};

// The download reader of a kind (device/reader_choice.h), not yet Init-ed; null when memory is
// short. QDXHaskDWReader comes from readers/http_readers.h.
std::unique_ptr<LiveReader> CreateDownloadReader(DownloadReaderKind kind);
