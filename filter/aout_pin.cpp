#include "filter/aout_pin.h"

#include <cstring>

#include "filter/pin_alloc.h"
#include "filter/qdxpb_sf.h"
#include "support/log.h"

CQDXPB_AOutPin::CQDXPB_AOutPin(HRESULT* phr, CQDXPB_SF* pOwner)
    : CSourceStream(nullptr, phr, pOwner, L"Out"), m_pOwner(pOwner) {
    InitializeCriticalSection(&m_csFill);
    m_hListenLockEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    m_hListenUnLockEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    m_hCallbackGuard = CreateEvent(nullptr, FALSE, TRUE, nullptr);
    m_hFreeSlotSema = CreateSemaphore(nullptr, kSlots - 1, kSlots - 1, nullptr);
    hPullStreamSema = CreateSemaphore(nullptr, 0, kSlots - 1, nullptr);
    if (phr != nullptr && SUCCEEDED(*phr) && !IsConstructed()) *phr = E_OUTOFMEMORY;
}

CQDXPB_AOutPin::~CQDXPB_AOutPin() {
    for (QDX_FRAME_SLOT& stSlot : m_aSlots) ClearFrameSlot(stSlot);
    if (m_hFreeSlotSema != nullptr) CloseHandle(m_hFreeSlotSema);
    if (hPullStreamSema != nullptr) CloseHandle(hPullStreamSema);
    m_hFreeSlotSema = hPullStreamSema = nullptr;
    m_dwWriteIdx = m_dwReadIdx = 0;
    for (HANDLE* ph : {&m_hListenLockEvent, &m_hListenUnLockEvent, &m_hCallbackGuard}) {
        if (*ph != nullptr) CloseHandle(*ph);
        *ph = nullptr;
    }
    DeleteCriticalSection(&m_csFill);
}

void* CQDXPB_AOutPin::operator new(size_t cb, const std::nothrow_t&) noexcept {
    return qdxfilter::AllocatePin(cb);
}
void CQDXPB_AOutPin::operator delete(void* p) noexcept { qdxfilter::FreePin(p); }
void CQDXPB_AOutPin::operator delete(void* p, const std::nothrow_t&) noexcept { qdxfilter::FreePin(p); }

HRESULT CQDXPB_AOutPin::GetMediaType(CMediaType* pMediaType) {
    if (pMediaType == nullptr) return E_POINTER;
    CAutoLock lock(m_pFilter->pStateLock());
    auto* pwfx = reinterpret_cast<WAVEFORMATEX*>(pMediaType->AllocFormatBuffer(sizeof(WAVEFORMATEX)));
    if (pwfx == nullptr) return E_OUTOFMEMORY;
    pwfx->wFormatTag = WAVE_FORMAT_PCM;
    pwfx->nChannels = 1;
    pwfx->nSamplesPerSec = 8000;
    pwfx->nAvgBytesPerSec = 8000;
    pwfx->nBlockAlign = 1;
    pwfx->wBitsPerSample = 8;
    pwfx->cbSize = 0;
    pMediaType->SetType(&MEDIATYPE_Audio);
    pMediaType->SetSubtype(&MEDIASUBTYPE_PCM);
    pMediaType->SetFormatType(&FORMAT_WaveFormatEx);
    pMediaType->SetTemporalCompression(FALSE);
    pMediaType->SetSampleSize(kSampleSize);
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

HRESULT CQDXPB_AOutPin::FillBuffer(IMediaSample* pSample) {
    if (pSample == nullptr) return E_POINTER;
    EnterCriticalSection(&m_csFill);
    HRESULT hr = S_OK;
    if (m_bLockRequest == 1) {
        m_bLockRequest = 0;
        WriteLog("QDXPB CH%d: A_FillBuffer is locked and responded. \n", m_bChannel);
        ResetEvent(m_hListenUnLockEvent);
        SetEvent(m_hListenLockEvent);
    }
    HANDLE ahWait[2] = {m_pOwner->m_hCloseEvent, m_hListenUnLockEvent};
    DWORD dwWait = WaitForMultipleObjects(2, ahWait, FALSE, 0);
    if (dwWait == WAIT_OBJECT_0) {
        WriteLog("QDXPB CH%d: A_FillBuffer get m_hCloseEvent, exit. \n", m_bChannel);
        hr = E_FAIL;
    } else if (dwWait == WAIT_TIMEOUT || dwWait == WAIT_OBJECT_0 + 1) {
        // Locked, or unlocked with nothing a channel could have queued yet (frames reach the
        // ring only through the channel operations): the silent filler.
        hr = Filler(pSample);
    } else {
        WriteLog("???#%d QDXPB CH%d: Wait m_hListenUnLockEvent error. \n", __LINE__, m_bChannel);
        hr = E_FAIL;
    }
    LeaveCriticalSection(&m_csFill);
    return hr;
}

HRESULT CQDXPB_AOutPin::Filler(IMediaSample* pSample) {
    BYTE* pBuffer = nullptr;
    pSample->GetPointer(&pBuffer);
    std::memset(pBuffer, 0, static_cast<size_t>(pSample->GetSize()));
    pSample->SetActualDataLength(kFillerLength < pSample->GetSize() ? kFillerLength : pSample->GetSize());
    pSample->SetDiscontinuity(TRUE);
    pSample->SetSyncPoint(TRUE);
    pSample->SetPreroll(TRUE);
    return S_OK;
}
