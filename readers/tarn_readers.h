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
    int AudioOutLogin(MediaDataHolder* pHolder) override;
    int SendRateReport(MediaDataHolder* pHolder) override;
    int ComposeRtspTcpFrame(MediaDataHolder* pHolder) override;
    int ComposeImageFrame(MediaDataHolder* pHolder) override;
    int ComposeAudioFrame(MediaDataHolder* pHolder) override;
    int ComposeAudioOutFrame(MediaDataHolder* pHolder, const BYTE* pData, DWORD dwLen) override;
    int ComposeRtspFrame(MediaDataHolder* pHolder) override;
    int ComposeCgiStreamFrame(MediaDataHolder* pHolder, BYTE bMode) override;
    // The CONTENT-LENGTH and head length of a stream page's reply head. Slots 13 and 14 share it.
    int ParserRespondHead(const char* szHead, MediaDataHolder* pHolder) override;
    int ParserRespondHeadEx(const char* szHead, MediaDataHolder* pHolder) override;
    // The extension-record walk; reports nothing until the walker is wired.
    int ParserRTPExHeadOverRTSP(const BYTE* pBuffer, DWORD dwLen, RTPExState* pState) override;
    int ParserRTPHeadOverRTSP(const BYTE* pBuffer, DWORD dwLen, MediaDataHolder* pHolder, BYTE bKind) override;
    // The Tarn devices' POST exchange (device/tarn_exchange.h).
    int RequestAndRespondCmd(MediaDataHolder* pHolder, const char* szRequest, DWORD dwRequestLen, const BYTE* pBody,
                             DWORD dwBodyLen, BYTE* pReply, DWORD* pdwReplyLen, WORD wSendTimeout,
                             WORD wRecvTimeout, DWORD dwFlag) override;
    int RotateChannel(MediaDataHolder* pHolder) override;

    // --- Slots 32 and 33 of the Tarn family ---
    virtual int ParserInterleaveHead(const BYTE* pBuffer, DWORD dwLen, MediaDataHolder* pHolder, DWORD* pdwLen);
    virtual int SetRTPExInfo(const RTPExState* pState, MediaDataRec* pRec);

protected:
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
