/*
 * Supplies the behaviour that device readers share: set-up, frame pacing, rate measurement, the
 * stop handshake and the hand-over to the record writer. Attach installs the holder whose channel
 * record nearly all the other methods work on, taking it as a parameter instead of from the
 * member. A controller asks for a stop through PostMessage or SendMessage, and the reader's loop
 * learns of it by calling PeekMessage; two events carry the request and its acknowledgement.
 * Operations without common behaviour just return 1.
 */
#include "readers/live_reader.h"

#include <cstring>
#include <new>

#include "device/device_login.h"
#include "device/http_exchange.h"
#include "device/record_frame_fill.h"
#include "platform/kernel.h"
#include "readers/frame_start.h"
#include "readers/stream_probe.h"
#include "record/record_writer.h"
#include "support/log.h"

namespace {
constexpr DWORD kSendMessageWaitMs = 30000;
constexpr DWORD kDefaultTargetFps = 30;
constexpr DWORD kPacingLimitFps = 28;

// Gives null for a missing holder as well as for a holder without a record, so callers need one
// test for both.
MediaDataRec* RecordOf(MediaDataHolder* pHolder) {
    return pHolder != nullptr ? pHolder->m_pMediaDataRec.get() : nullptr;
}
}  // namespace

LiveReader::LiveReader() {
    // Both events are auto-reset and start unsignalled: a successful wait consumes the signal, so
    // one request is reported once.
    m_hExitEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    m_hExitAckEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
}

LiveReader::~LiveReader() {
    if (m_hExitEvent != nullptr) CloseHandle(m_hExitEvent);
    if (m_hExitAckEvent != nullptr) CloseHandle(m_hExitAckEvent);
    m_hExitEvent = m_hExitAckEvent = nullptr;
}

// Takes ownership of both objects. On failure they are destroyed on return and the reader's
// members stay as they were, since nothing is moved in before Alloc has succeeded. The m_pOwner
// pointers point back to this reader, so both objects rely on it staying in place.
int LiveReader::Attach(std::unique_ptr<MediaDataHolder> pHolder, std::unique_ptr<MediaConfig> pConfig) {
    if (!pHolder || pHolder->Alloc() != 1) return 0;
    pHolder->m_pOwner = this;
    if (pConfig) pConfig->m_pOwner = this;
    m_pConfig = std::move(pConfig);
    m_pHolder = std::move(pHolder);
    return 1;
}

int LiveReader::Init() {
    std::unique_ptr<MediaDataHolder> pHolder(new (std::nothrow) MediaDataHolder);
    std::unique_ptr<MediaConfig> pConfig(new (std::nothrow) MediaConfig);
    // Tested here because Attach takes a null configuration as a valid choice.
    if (!pConfig) return 0;
    return Attach(std::move(pHolder), std::move(pConfig));
}

int LiveReader::IsFrameStart(const BYTE* pData, DWORD dwLen) {
    return IsFrameStartBytes(pData, dwLen);
}

int LiveReader::Login(MediaDataHolder* pHolder) {
    return DeviceLogin(*this, pHolder);
}

int LiveReader::AudioOutLogin(MediaDataHolder*) {
    return 1;
}
int LiveReader::SendRateReport(MediaDataHolder*) {
    return 1;
}
int LiveReader::ComposeRtspTcpFrame(MediaDataHolder*) {
    return 1;
}
// The 1 of this default does not mean that a frame is there: the ready flags of the record are
// left alone.
int LiveReader::ComposeImageFrame(MediaDataHolder*) {
    return 1;
}
int LiveReader::ComposeAudioFrame(MediaDataHolder*) {
    return 1;
}
int LiveReader::ComposeAudioOutFrame(MediaDataHolder*, const BYTE*, DWORD) {
    return 1;
}
int LiveReader::ComposeRtspFrame(MediaDataHolder*) {
    return 1;
}
int LiveReader::ComposeCgiStreamFrame(MediaDataHolder*, BYTE) {
    return 1;
}
int LiveReader::LoadRTPHeader(const BYTE*, DWORD, MediaDataHolder*) {
    return 1;
}
int LiveReader::ParserRespondHead(const char*, MediaDataHolder*) {
    return 1;
}
int LiveReader::ParserRespondHeadEx(const char*, MediaDataHolder*) {
    return 1;
}
int LiveReader::ReservedSlot15(void*, void*, void*) {
    return 1;
}
int LiveReader::ParserRTPExHeadOverRTSP(const BYTE*, DWORD, RTPExState*) {
    return 1;
}
int LiveReader::ParserRTPHeadOverRTSP(const BYTE*, DWORD, MediaDataHolder*, BYTE) {
    return 1;
}
int LiveReader::RotateChannel(MediaDataHolder*) {
    return 1;
}

int LiveReader::RequestAndRespondCmd(MediaDataHolder* pHolder, const char* szRequest, DWORD dwRequestLen,
                                     const BYTE* pBody, DWORD dwBodyLen, BYTE* pReply, DWORD* pdwReplyLen,
                                     WORD wSendTimeout, WORD wRecvTimeout, DWORD dwFlag) {
    return HttpRequestAndRespondCmd(pHolder, szRequest, dwRequestLen, pBody, dwBodyLen, pReply, pdwReplyLen,
                                    wSendTimeout, wRecvTimeout, dwFlag);
}

// Decides from the frame's time stamp whether to use it, then counts the used frames to measure
// the real rate. With a target of 10 the interval is 100 ms: if the paced time is 1000, a
// predicted frame at 1040 is dropped, and one at 1120 passes and moves the paced time to 1100, so
// the next may come at 1200.
int LiveReader::CheckFramePace(MediaDataHolder* pHolder) {
    MediaDataRec* r = RecordOf(pHolder);
    if (r == nullptr) return 1;
    // A target of 0 becomes 30, which is above the pacing limit, so nothing is dropped and the
    // division below never sees 0.
    if (r->dwTargetFps == 0) r->dwTargetFps = kDefaultTargetFps;
    if (r->dwTargetFps < kPacingLimitFps) {
        DWORD dwNow = r->dwImageCurrTimeStamp;
        // A paced time of 0 means no frame has been paced yet; the first one passes and sets it.
        if (r->dwPacedTime != 0) {
            const DWORD dwInterval = 1000 / r->dwTargetFps;
            r->dwLastFrameTime = dwNow;
            // Key frames pass whatever their distance, since the frames after them are decoded
            // from them, and they set the paced time to their own time.
            const bool bKey = (r->bStreamFormat == 2 && (r->bFrameType == 1 || r->bFrameType == 3)) ||
                              (r->bStreamFormat == 0 && r->bFrameType == 1);
            if (!bKey) {
                // The subtraction is unsigned, so the distance stays right when the millisecond
                // time wraps past its maximum.
                if (dwNow - r->dwPacedTime < dwInterval) return 0;
                // A frame that passes moves the paced time on by one interval, not to the frame's
                // own time, so the kept frames keep the target rate on average.
                dwNow = r->dwPacedTime + dwInterval;
            }
        }
        r->dwPacedTime = dwNow;
    }
    // Dropped frames have already returned, so only used frames count. 25 of them in 1250 ms give
    // 20.0 frames a second.
    r->fFrameCount += 1.0f;
    const DWORD dwMs = r->swPace.Elapsed(0);
    if (dwMs < 1000) return 1;
    r->fMeasuredFps = r->fFrameCount * 1000.0f / static_cast<float>(dwMs);
    r->fFrameCount = 0;
    r->swPace.Elapsed(1);
    return 1;
}

int LiveReader::CountStreamRate(MediaDataHolder* pHolder) {
    MediaDataRec* r = RecordOf(pHolder);
    if (r == nullptr) return 1;
    const DWORD dwMs = r->swRate.Elapsed(0);
    // Until a full second has passed the counters go on growing and the last rates stay in place;
    // this also keeps the divisor from being 0.
    if (dwMs < 1000) return 1;
    r->fFrameRate = static_cast<float>(static_cast<DWORD>(static_cast<ULONGLONG>(r->dwRateFrames) * 1000 / dwMs));
    // The product is formed in 64 bits because bytes times 1000 would overflow a DWORD from about
    // 4.3 million bytes on. 500,000 bytes in 1000 ms give 3906 kbit/s, with 1024 bits to the kbit
    // and the fraction cut off.
    r->fBitRate =
        static_cast<float>(static_cast<DWORD>(static_cast<ULONGLONG>(r->dwRateBytes) * 1000 / dwMs * 8 / 1024));
    r->dwRateFrames = 0;
    r->dwRateBytes = 0;
    r->swRate.Elapsed(1);
    return 1;
}

int LiveReader::SetCallback(ReaderCallback pfnCallback, void* pContext) {
    m_pfnCallback = pfnCallback;
    m_pCallbackContext = pContext;
    return 1;
}

ReaderCallback LiveReader::GetCallback() {
    return m_pfnCallback;
}

// Calls the host directly on the calling thread, so the reader waits until the callback returns.
// Without a callback the result is still 1.
int LiveReader::DoCallback(DWORD dwKind, DWORD dwValue, DWORD dwExtra) {
    if (m_pfnCallback != nullptr) m_pfnCallback(dwKind, dwValue, dwExtra, m_pCallbackContext);
    return 1;
}

int LiveReader::PeekMessage(DWORD* pdwMessage) {
    // A timeout of 0 makes this a poll that never holds up the receive loop.
    const DWORD dwWait = WaitForSingleObject(m_hExitEvent, 0);
    if (dwWait == WAIT_OBJECT_0) {
        WriteLog("#%d QDX: PeekMessage, wait m_hExitEvent ok. \n", __LINE__);
        if (pdwMessage != nullptr) *pdwMessage = kReaderExitMessage;
        // The acknowledgement is given when the request is seen, not when the loop has ended, so a
        // 1 from SendMessage does not prove that the reader has stopped working.
        SetEvent(m_hExitAckEvent);
        return 1;
    }
    if (dwWait != WAIT_TIMEOUT) WriteLog("???#%d QDX: PeekMessage, wait m_hExitEvent error. \n", __LINE__);
    return 0;
}

int LiveReader::PostMessage(DWORD dwMessage, DWORD, DWORD) {
    // Requests posted before the loop polls merge into one, because the event is either set or
    // not.
    if (dwMessage == kReaderExitMessage) SetEvent(m_hExitEvent);
    return 1;
}

// Must not be called from the thread that polls PeekMessage: nobody would then acknowledge, and
// the wait would run its full 30 seconds.
int LiveReader::SendMessage(DWORD dwMessage, DWORD, DWORD) {
    if (dwMessage != kReaderExitMessage) return 1;
    SetEvent(m_hExitEvent);
    const DWORD dwWait = WaitForSingleObject(m_hExitAckEvent, kSendMessageWaitMs);
    if (dwWait == WAIT_OBJECT_0) {
        WriteLog("#%d QDX: SendMessage, wait m_hExitEvent ok. \n", __LINE__);
        return 1;
    }
    if (dwWait == WAIT_TIMEOUT)
        WriteLog("???#%d QDX: SendMessage, wait m_hExitEvent timeout. \n", __LINE__);
    else
        WriteLog("???#%d QDX: SendMessage, wait m_hExitEvent error. \n", __LINE__);
    return 0;
}

int LiveReader::GetFailCode(BYTE bRequestKind, MediaDataHolder* pHolder) {
    MediaDataRec* r = RecordOf(pHolder);
    // 0 also stands for another request kind and for a channel without a transfer descriptor, so
    // it is no proof of success.
    if ((bRequestKind != 2 && bRequestKind != 3) || r == nullptr || r->pTransferJob == nullptr) return 0;
    switch (r->pTransferJob[0]) {
        case 1: return -2;
        case 0:
        case 2:
        case 3:
        case 4: return -1;
        default: return 0;
    }
}

// The record slots hand the writer a frame record filled from the channel record; the frame
// bytes stay in the channel's receive records for the length of the call.
int LiveReader::NextRecordFile(HANDLE hGroupFile, MediaDataHolder* pHolder) {
    MediaDataRec* r = RecordOf(pHolder);
    // Needs only the recording state, so no frame record is filled. The :: selects the writer's
    // function over this method.
    return r != nullptr ? ::NextRecordFile(hGroupFile, &r->stRecordState) : 0;
}

int LiveReader::Record(const char* szMediaName, HANDLE hMediaFile, HANDLE hIndexFile, HANDLE hGroupFile,
                       MediaDataHolder* pHolder) {
    MediaDataRec* r = RecordOf(pHolder);
    if (r == nullptr) return 0;
    // Lives on the stack for this one call and is filled anew for each frame.
    QDX_RECORD_FRAME frame;
    FillRecordFrame(r, &frame);
    return ::Record(szMediaName, hMediaFile, hIndexFile, hGroupFile, &frame);
}

int LiveReader::EndRecord(HANDLE hMediaFile, HANDLE hGroupFile, MediaDataHolder* pHolder) {
    MediaDataRec* r = RecordOf(pHolder);
    if (r == nullptr) return 0;
    QDX_RECORD_FRAME frame;
    FillRecordFrame(r, &frame);
    return ::EndRecord(hMediaFile, hGroupFile, &frame);
}

// Other stream formats return 1 with bFrameType unchanged.
int ParserBitsHead(const BYTE* pFrame, DWORD dwLen, MediaDataHolder* pHolder) {
    MediaDataRec* r = RecordOf(pHolder);
    if (r == nullptr || pFrame == nullptr) return 0;
    if (r->bStreamFormat == 0) {
        // Written as i + 3 < dwLen so that a frame shorter than four bytes never enters the loop;
        // dwLen - 3 would wrap.
        for (DWORD i = 0; i + 3 < dwLen;) {
            if (pFrame[i] == 0 && pFrame[i + 1] == 0 && pFrame[i + 2] == 1) {
                if (pFrame[i + 3] == 0xB6) {
                    // The coding type is in the byte behind the start code; a frame cut right
                    // after it has none to give.
                    if (i + 4 >= dwLen) return 0;
                    // The top two bits are the coding type, and 00 is an intra picture: 0x10 gives
                    // 1, 0x56 gives 2.
                    r->bFrameType = (pFrame[i + 4] & 0xC0) == 0 ? 1 : 2;
                    return 1;
                }
                i += 4;
            } else {
                ++i;
            }
        }
        return 0;
    }
    if (r->bStreamFormat == 2) {
        // Works on a copy, so a failed parse leaves the stored type as it was.
        BYTE bType = r->bFrameType;
        if (GetH264FrameType(pFrame, dwLen, &bType) != 1) return 0;
        r->bFrameType = bType;
        // The first such frame is kept and later ones do not replace it. If the allocation fails
        // the pointer stays null, the result is still 1, and the next such frame tries again.
        if (bType == 3 && r->pbKeptFrame == nullptr && dwLen > 0) {
            r->pbKeptFrame = new (std::nothrow) BYTE[dwLen];
            if (r->pbKeptFrame != nullptr) {
                memcpy(r->pbKeptFrame, pFrame, dwLen);
                r->dwKeptFrameLen = dwLen;
            }
        }
        return 1;
    }
    return 1;
}
