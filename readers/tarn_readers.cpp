/*
 * Connects the Tarn reader classes to free functions that do the protocol work, and builds the
 * download reader for a requested kind. A reader is created first, then Init attaches its holder,
 * then Login runs the exchange, and ComposeImageFrame works on that same holder. For the download
 * readers, DownloadLogin also hands over stream bytes that arrived with the login answer, so the
 * first frame's start is kept.
 */
#include "readers/tarn_readers.h"

#include <new>

#include "device/tarn_exchange.h"
#include "readers/download_compose.h"
#include "readers/extension_record.h"
#include "readers/http_readers.h"
#include "support/log.h"

int QDXTarnLiveReader::Init() {
    std::unique_ptr<MediaDataHolder> pHolder(new (std::nothrow) RtspDataHolder);
    std::unique_ptr<MediaConfig> pConfig(new (std::nothrow) QDXTarnMediaConfig);
    // Attach also accepts a null configuration, as InitDownloadReader shows, so a failed
    // allocation has to be caught here or it would pass for a reader without one.
    return pConfig ? Attach(std::move(pHolder), std::move(pConfig)) : 0;
}

int QDXTarnLiveReader::Login(MediaDataHolder* pHolder) {
    return TarnLiveLogin(*this, pHolder);
}

int QDXTarnLiveReader::ParserRespondHead(const char* szHead, MediaDataHolder* pHolder) {
    return TarnParserRespondHead(szHead, pHolder);
}
int QDXTarnLiveReader::ParserRespondHeadEx(const char* szHead, MediaDataHolder* pHolder) {
    return TarnParserRespondHead(szHead, pHolder);
}
int QDXTarnLiveReader::ParserRTPExHeadOverRTSP(const BYTE* pBuffer, DWORD dwLen, RTPExState* pState) {
    // The leading :: is needed: without it the name finds this member, which would call itself
    // without end.
    return ::ParserRTPExHeadOverRTSP(pBuffer, dwLen, pState);
}
int QDXTarnLiveReader::RequestAndRespondCmd(MediaDataHolder* pHolder, const char* szRequest, DWORD dwRequestLen,
                                            const BYTE* pBody, DWORD dwBodyLen, BYTE* pReply, DWORD* pdwReplyLen,
                                            WORD wSendTimeout, WORD wRecvTimeout, DWORD dwFlag) {
    return TarnRequestAndRespondCmd(*this, pHolder, szRequest, dwRequestLen, pBody, dwBodyLen, pReply, pdwReplyLen,
                                    wSendTimeout, wRecvTimeout, dwFlag);
}
int QDXTarnLiveReader::InitDownloadReader() {
    return Attach(std::unique_ptr<MediaDataHolder>(new (std::nothrow) SessionDataHolder), nullptr);
}

int QDXTarnLiveReader::DownloadLogin(MediaDataHolder* pHolder, DownloadStream eStream) {
    const int nResult = TarnDownloadLogin(*this, pHolder);
    MediaDataRec* r = pHolder != nullptr ? pHolder->m_pMediaDataRec.get() : nullptr;
    // A login result other than 1 goes back unchanged, and leftover bytes not flagged
    // kLoginStreamBytes stay in the record untouched.
    if (nResult != 1 || r == nullptr || r->bRecvResideFlag != kLoginStreamBytes) return nResult;
    const int nSeeded = SeedDownloadStream(*pHolder, eStream, r->baRecvResideBuffer, r->dwRecvResideLen);
    if (nSeeded != 1)
        WriteLog("???#%d QDX CH%d: the %lu stream bytes behind the answer do not fit the receive buffer. \n", __LINE__,
                 static_cast<int>(r->dwChannel), static_cast<unsigned long>(r->dwRecvResideLen));
    // Cleared whether or not the seeding worked, so the same bytes are not taken twice. This must
    // follow the log line, which prints the length.
    r->dwRecvResideLen = 0;
    r->bRecvResideFlag = 0;
    // A login that gave 1 still ends as 0 when its bytes could not be seeded.
    return nSeeded == 1 ? 1 : 0;
}

// The stream kind passed here must match the composer that this class's ComposeImageFrame calls,
// since the seeded bytes are meant for that composer.
int QDXDWReader1::Login(MediaDataHolder* pHolder) {
    return DownloadLogin(pHolder, DownloadStream::kBrid);
}
int QDXFjelDWReader::Login(MediaDataHolder* pHolder) {
    return DownloadLogin(pHolder, DownloadStream::kFjel);
}
int QDXGormDWReader::Login(MediaDataHolder* pHolder) {
    return DownloadLogin(pHolder, DownloadStream::kGorm);
}
int _DWReader::Login(MediaDataHolder* pHolder) {
    return DownloadLogin(pHolder, DownloadStream::kExtension);
}

int QDXDWReader1::ComposeImageFrame(MediaDataHolder* pHolder) {
    return pHolder != nullptr ? ComposeBridFrame(*pHolder) : 0;
}
int QDXFjelDWReader::ComposeImageFrame(MediaDataHolder* pHolder) {
    return pHolder != nullptr ? ComposeFjelFrame(*pHolder) : 0;
}
int QDXGormDWReader::ComposeImageFrame(MediaDataHolder* pHolder) {
    return pHolder != nullptr ? ComposeGormFrame(*pHolder) : 0;
}
int _DWReader::ComposeImageFrame(MediaDataHolder* pHolder) {
    return pHolder != nullptr ? ComposeExtensionFrame(*pHolder) : 0;
}

std::unique_ptr<LiveReader> CreateDownloadReader(DownloadReaderKind kind) {
    switch (kind) {
        case DownloadReaderKind::HaskDWReader: return std::unique_ptr<LiveReader>(new (std::nothrow) QDXHaskDWReader);
        case DownloadReaderKind::FjelDWReader: return std::unique_ptr<LiveReader>(new (std::nothrow) QDXFjelDWReader);
        case DownloadReaderKind::GormDWReader: return std::unique_ptr<LiveReader>(new (std::nothrow) QDXGormDWReader);
        case DownloadReaderKind::ExtensionDWReader: return std::unique_ptr<LiveReader>(new (std::nothrow) _DWReader);
        // Leaves the switch for the shared return below, which also catches a value outside the
        // listed kinds.
        case DownloadReaderKind::DWReader1: break;
    }
    return std::unique_ptr<LiveReader>(new (std::nothrow) QDXDWReader1);
}
