#include "filter/aout_pin.h"

#include <cstdio>
#include <cstring>

#include "codec/audio_adpcm.h"
#include "codec/audio_g711.h"
#include "filter/pin_alloc.h"
#include "filter/vout_pin.h"
#include "record/record_types.h"
#include "support/log.h"

namespace {

// PCM at 8,000 Hz with the given sample width and channel count, in fixed 8,192-byte samples.
// False when the format block cannot be allocated.
bool BuildWaveType(CMediaType* pmt, WORD wBits, WORD wChannels) {
    auto* pwfx = reinterpret_cast<WAVEFORMATEX*>(pmt->AllocFormatBuffer(sizeof(WAVEFORMATEX)));
    if (pwfx == nullptr) return false;
    pwfx->wFormatTag = WAVE_FORMAT_PCM;
    pwfx->nChannels = wChannels;
    pwfx->nSamplesPerSec = 8000;
    pwfx->nBlockAlign = static_cast<WORD>(wChannels * wBits / 8);
    pwfx->nAvgBytesPerSec = pwfx->nBlockAlign * 8000u;
    pwfx->wBitsPerSample = wBits;
    pwfx->cbSize = 0;
    pmt->SetType(&MEDIATYPE_Audio);
    pmt->SetSubtype(&MEDIASUBTYPE_PCM);
    pmt->SetFormatType(&FORMAT_WaveFormatEx);
    pmt->SetTemporalCompression(FALSE);
    pmt->SetSampleSize(CQDXPB_AOutPin::kSampleSize);
    return true;
}

// The video pin's drift and time fields are shared with its streaming thread: atomics, or
// 32-bit values taken with interlocked operations.
template <class T>
DWORD ReadShared(T& value) {
    if constexpr (requires { value.load(); })
        return static_cast<DWORD>(value.load());
    else
        return static_cast<DWORD>(InterlockedCompareExchange(&value, 0, 0));
}
template <class T>
void WriteShared(T& value, LONG nValue) {
    if constexpr (requires { value.exchange(nValue); })
        value.exchange(nValue);
    else
        InterlockedExchange(&value, nValue);
}

const WAVEFORMATEX* WaveFormat(const CMediaType& mt) {
    if (mt.Format() == nullptr || mt.FormatLength() < sizeof(WAVEFORMATEX)) return nullptr;
    return reinterpret_cast<const WAVEFORMATEX*>(mt.Format());
}

}  // namespace

CQDXPB_AOutPin::CQDXPB_AOutPin(HRESULT* phr, CSource* pFilter, IPinOwner* pOwner)
    : CSourceStream(nullptr, phr, pFilter, L"Out"), m_pOwner(pOwner) {
    InitializeCriticalSection(&m_csFill);
    m_hCallbackGuard = CreateEvent(nullptr, FALSE, TRUE, nullptr);
    // What GetMediaType announces, so fillers before a connection are 8-bit silence too.
    const bool bType = BuildWaveType(&m_mtCurrent, 8, 1);
    if (phr != nullptr && SUCCEEDED(*phr) && (!IsConstructed() || !bType)) *phr = E_OUTOFMEMORY;
}

CQDXPB_AOutPin::~CQDXPB_AOutPin() {
    // The ring frees its slots and closes its semaphores and events after this.
    if (m_hCallbackGuard != nullptr) CloseHandle(m_hCallbackGuard);
    m_hCallbackGuard = nullptr;
    DeleteCriticalSection(&m_csFill);
}

void* CQDXPB_AOutPin::operator new(size_t cb, const std::nothrow_t&) noexcept {
    return qdxfilter::AllocatePin(cb);
}
void CQDXPB_AOutPin::operator delete(void* p) noexcept {
    qdxfilter::FreePin(p);
}
void CQDXPB_AOutPin::operator delete(void* p, const std::nothrow_t&) noexcept {
    qdxfilter::FreePin(p);
}

HRESULT CQDXPB_AOutPin::GetMediaType(CMediaType* pMediaType) {
    if (pMediaType == nullptr) return E_POINTER;
    CAutoLock lock(m_pFilter->pStateLock());
    if (!BuildWaveType(pMediaType, 8, 1)) return E_OUTOFMEMORY;
    m_mtCurrent = *pMediaType;
    return S_OK;
}

HRESULT CQDXPB_AOutPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) {
    if (pAlloc == nullptr || pRequest == nullptr) return E_POINTER;
    CAutoLock lock(m_pFilter->pStateLock());
    if (pRequest->cBuffers == 0) pRequest->cBuffers = 1;
    pRequest->cbBuffer = static_cast<LONG>(CurrentMediaType().lSampleSize);
    if (pRequest->cbBuffer <= 0) return E_FAIL;
    ALLOCATOR_PROPERTIES actual{};
    HRESULT hr = pAlloc->SetProperties(pRequest, &actual);
    if (FAILED(hr)) return hr;
    if (actual.cbBuffer < pRequest->cbBuffer) return E_FAIL;
    return S_OK;
}

CQDXPB_VOutPin* CQDXPB_AOutPin::FollowedPin(BYTE bChannel, BYTE bDownloadMark) const {
    return m_pOwner->VideoPin(bChannel, bDownloadMark == 1);
}

void CQDXPB_AOutPin::FollowChannel(BYTE bChannel, bool bDownload) {
    m_bDownloadChannel = bDownload ? 1 : 0;
    m_bChannel = bChannel;
}

int CQDXPB_AOutPin::EnterCallbackGuard() {
    return WaitForSingleObject(m_hCallbackGuard, INFINITE) == WAIT_OBJECT_0 ? 1 : 0;
}

int CQDXPB_AOutPin::LeaveCallbackGuard() {
    SetEvent(m_hCallbackGuard);
    return 1;
}

HRESULT CQDXPB_AOutPin::FillBuffer(IMediaSample* pSample) {
    if (pSample == nullptr) return E_POINTER;
    EnterCriticalSection(&m_csFill);
    const HRESULT hr = FillLocked(pSample);
    LeaveCriticalSection(&m_csFill);
    return hr;
}

HRESULT CQDXPB_AOutPin::FillLocked(IMediaSample* pSample) {
    BYTE* pBuffer = nullptr;
    pSample->GetPointer(&pBuffer);
    const LONG cbBuffer = pSample->GetSize();
    if (pBuffer == nullptr || cbBuffer <= 0) return E_POINTER;

    // Add names the channel before it unlocks the pin; read here, once the pin is found
    // unlocked, the name is the one the unlock published. Until the next slot is ours, the
    // pause test follows the pin of the frame taken last. (While locked the pin sends fillers
    // either way, so the test may come after the lock.)
    auto fnGate = [this] {
        m_bFollowChannel = m_bChannel;
        CQDXPB_VOutPin* pVideo = FollowedPin(m_bFollowChannel, m_bFollowDownload);
        return pVideo == nullptr || (pVideo->m_bControl != 1 && pVideo->m_bControl != 2);
    };
    switch (m_ring.Take(m_pOwner->CloseEvent(), m_bFollowChannel, fnGate,
                        [&](QDX_FRAME_SLOT& stSlot) { UseFrame(pSample, pBuffer, cbBuffer, stSlot); })) {
        case RingTake::kFrame: return S_OK;
        case RingTake::kFiller: return Filler(pSample);  // locked, the followed pictures held, or nothing queued
        case RingTake::kClosing:
            WriteLog("QDXPB CH%d: A_FillBuffer get m_hCloseEvent, exit. \n", m_bFollowChannel);
            return E_FAIL;
        case RingTake::kFailed: break;
    }
    return E_FAIL;
}

void CQDXPB_AOutPin::UseFrame(IMediaSample* pSample, BYTE* pBuffer, LONG cbBuffer, QDX_FRAME_SLOT& stSlot) {
    m_bFollowDownload = stSlot.bDownloadMark == 1 ? 1 : 0;
    CQDXPB_VOutPin* pVideo = FollowedPin(m_bFollowChannel, m_bFollowDownload);
    if (pVideo != nullptr) CorrectDrift(stSlot, pVideo);

    stSlot.pOutBuf = pBuffer;
    if (QDX_GetRawAudio(&stSlot, static_cast<DWORD>(cbBuffer)) != 1) WriteLog("QDX_GetRawAudio() is error \n");
    const bool bChanged = FollowCodec(stSlot.bStreamType);
    // A frame of an unknown codec repeats the previous length, which a smaller buffer caps.
    if (stSlot.dwOutLen > static_cast<DWORD>(cbBuffer)) stSlot.dwOutLen = static_cast<DWORD>(cbBuffer);
    pSample->SetActualDataLength(static_cast<LONG>(stSlot.dwOutLen));
    if (bChanged) AnnounceFormat(pSample);
    pSample->SetDiscontinuity(TRUE);
    pSample->SetSyncPoint(TRUE);
    pSample->SetPreroll(TRUE);
    if (pVideo != nullptr) CheckPlayEnd(stSlot, pVideo);
    stSlot.pOutBuf = nullptr;  // the sample goes downstream; the slot must not point into it
}

void CQDXPB_AOutPin::CorrectDrift(const QDX_FRAME_SLOT& stSlot, CQDXPB_VOutPin* pVideo) {
    if (stSlot.bDownloadMark != 0 || stSlot.dwTime == 0) return;
    LONG nLead = 0;
    switch (stSlot.bStreamType) {
        case QDX_AUDIO_ADPCM: nLead = kAdpcmLeadMs; break;
        case QDX_AUDIO_MULAW:
        case QDX_AUDIO_PCM8:
        case QDX_AUDIO_G726: nLead = kAudioLeadMs; break;
        default: return;
    }
    const DWORD dwVideoTime = ReadShared(pVideo->m_dwCurTime);
    // Until the video pin has taken a picture there is nothing to compare with: against time 0
    // every sound frame would look far ahead, and the stale nudge would shorten the first
    // timed picture whichever way the two really lie.
    if (dwVideoTime == 0) return;
    // Times are device milliseconds; their difference is taken in 32 bits and read as signed.
    const LONG nDrift = static_cast<LONG>(stSlot.dwTime - dwVideoTime - static_cast<DWORD>(nLead));
    LONG nNudge = 0;
    if (nDrift > kDriftLimitMs)
        nNudge = -kDriftStepMs;  // pictures lag: shorten
    else if (nDrift < -kDriftLimitMs)
        nNudge = kDriftStepMs;  // pictures lead: lengthen
    WriteShared(pVideo->m_nDrift, nNudge);
}

int CQDXPB_AOutPin::QDX_GetRawAudio(QDX_FRAME_SLOT* pSlot, DWORD cbOut) {
    const BYTE* pFrame = pSlot->pFrameBuf;
    const DWORD dwFrameLen = pFrame != nullptr ? pSlot->dwFrameLen : 0;
    switch (pSlot->bStreamType) {
        case QDX_AUDIO_ADPCM: pSlot->dwOutLen = ConvertImaAdpcmFrame(pFrame, dwFrameLen, pSlot->pOutBuf, cbOut); break;
        case QDX_AUDIO_MULAW: pSlot->dwOutLen = ConvertMuLawFrame(pFrame, dwFrameLen, pSlot->pOutBuf, cbOut); break;
        case QDX_AUDIO_PCM8: pSlot->dwOutLen = ConvertPcm8Frame(pFrame, dwFrameLen, pSlot->pOutBuf, cbOut); break;
        case QDX_AUDIO_G726: pSlot->dwOutLen = m_G726.ConvertFrame(pFrame, dwFrameLen, pSlot->pOutBuf, cbOut); break;
        default: break;  // not sound this pin knows: the previous length stands
    }
    // A frame callback of a video pin holds the guard; the converted sound waits for it.
    if (WaitForSingleObject(m_hCallbackGuard, INFINITE) == WAIT_OBJECT_0) SetEvent(m_hCallbackGuard);
    return 1;
}

bool CQDXPB_AOutPin::FollowCodec(BYTE bCodec) {
    WORD wBits = 0;
    switch (bCodec) {
        case QDX_AUDIO_ADPCM:
        case QDX_AUDIO_G726: wBits = 16; break;  // G.726 yields one sample per code: mono
        case QDX_AUDIO_MULAW:
        case QDX_AUDIO_PCM8: wBits = 8; break;
        default: return false;
    }
    const WAVEFORMATEX* pwfx = WaveFormat(m_mtCurrent);
    if (pwfx != nullptr && pwfx->wBitsPerSample == wBits && pwfx->nChannels == 1) return false;
    BuildWaveType(&m_mtCurrent, wBits, 1);
    return true;
}

void CQDXPB_AOutPin::AnnounceFormat(IMediaSample* pSample) {
    IPin* pPeer = GetConnected();
    if (pPeer == nullptr || WaveFormat(m_mtCurrent) == nullptr) return;
    CMediaType mt(m_mtCurrent);
    if (pPeer->QueryAccept(&mt) == S_OK) {
        pSample->SetMediaType(&mt);
        return;
    }
    IPinConnection* pConnection = nullptr;
    if (pPeer->QueryInterface(IID_IPinConnection, reinterpret_cast<void**>(&pConnection)) == S_OK &&
        pConnection != nullptr) {
        const HRESULT hr = pConnection->DynamicQueryAccept(&mt);
        pConnection->Release();
        if (hr == S_OK) {
            pSample->SetMediaType(&mt);
            return;
        }
    }
    // The sound goes on in the new format; the renderer was asked and said no.
    WriteLog("??#%d QDXPB CH%d: audio renderer refuses %d-bit PCM; samples go without a type change. \n", __LINE__,
             m_bFollowChannel, WaveFormat(m_mtCurrent)->wBitsPerSample);
}

void CQDXPB_AOutPin::CheckPlayEnd(const QDX_FRAME_SLOT& stSlot, CQDXPB_VOutPin* pVideo) {
    int32_t nCode = 0;
    // The video pin's thread tests the same mark: taking it in one step reports the end once.
    if (pVideo->m_bPlayEndSent == 0 && stSlot.dwFrameNo >= stSlot.dwLastIndex && pVideo->m_bDirection == 0) {
        if (pVideo->m_bPlayEndSent.exchange(1) != 0) return;
        nCode = QDXPB_CALL_PLAY_FORWARD_END;
    } else if (stSlot.dwFrameNo <= stSlot.dwFirstIndex && pVideo->m_bDirection == 1) {
        pVideo->m_bPlayEndSent = 1;
        nCode = QDXPB_CALL_PLAY_REWIND_END;
    } else {
        return;
    }
    char szText[1024] = {};
    std::snprintf(szText, sizeof szText, "File.Path=%s\n", stSlot.szFilePath);
    WriteLog(nCode == QDXPB_CALL_PLAY_FORWARD_END ? "QDXPB CH%d: QDXPB_CALL_PLAY_FORWARD_END, %s. \n"
                                                  : "QDXPB CH%d: QDXPB_CALL_PLAY_REWIND_END, %s. \n",
             m_bFollowChannel, szText);
    const QDXPB_CALLBACK& stDefault = m_pOwner->DefaultCallback();
    if (stDefault.EventCallback != nullptr) {
        const int32_t nChannel = m_bFollowChannel + (stSlot.bDownloadMark == 1 ? 100 : 0);
        stDefault.EventCallback(nChannel, nCode, szText, stDefault.UserValue);
    }
}

BYTE CQDXPB_AOutPin::SilenceByte() const {
    const WAVEFORMATEX* pwfx = WaveFormat(m_mtCurrent);
    return pwfx != nullptr && pwfx->wBitsPerSample == 16 ? 0x00 : 0x80;
}

HRESULT CQDXPB_AOutPin::Filler(IMediaSample* pSample) {
    BYTE* pBuffer = nullptr;
    pSample->GetPointer(&pBuffer);
    std::memset(pBuffer, SilenceByte(), static_cast<size_t>(pSample->GetSize()));
    pSample->SetActualDataLength(kFillerLength < pSample->GetSize() ? kFillerLength : pSample->GetSize());
    pSample->SetDiscontinuity(TRUE);
    pSample->SetSyncPoint(TRUE);
    pSample->SetPreroll(TRUE);
    return S_OK;
}
