#include "filter/vout_pin.h"

#include "filter/pin_alloc.h"
#include "filter/qdxpb_sf.h"
#include "support/log.h"

CQDXPB_VOutPin::CQDXPB_VOutPin(HRESULT* phr, CQDXPB_SF* pOwner)
    : CSourceStream(nullptr, phr, pOwner, L"Out"), m_pOwner(pOwner) {
    InitializeCriticalSection(&m_csFill);
    m_hListenLockEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    m_hListenUnLockEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    if (phr != nullptr && SUCCEEDED(*phr) && !IsConstructed()) *phr = E_OUTOFMEMORY;
}

CQDXPB_VOutPin::~CQDXPB_VOutPin() {
    for (QDX_FRAME_SLOT& stSlot : m_aSlots) ClearFrameSlot(stSlot);
    if (m_hFreeSlotSema != nullptr) CloseHandle(m_hFreeSlotSema);
    if (hPullStreamSema != nullptr) CloseHandle(hPullStreamSema);
    m_hFreeSlotSema = hPullStreamSema = nullptr;
    m_dwWriteIdx = m_dwReadIdx = 0;
    if (m_hListenLockEvent != nullptr) CloseHandle(m_hListenLockEvent);
    if (m_hListenUnLockEvent != nullptr) CloseHandle(m_hListenUnLockEvent);
    m_hListenLockEvent = m_hListenUnLockEvent = nullptr;
    DeleteCriticalSection(&m_csFill);
}

void* CQDXPB_VOutPin::operator new(size_t cb, const std::nothrow_t&) noexcept {
    return qdxfilter::AllocatePin(cb);
}
void CQDXPB_VOutPin::operator delete(void* p) noexcept { qdxfilter::FreePin(p); }
void CQDXPB_VOutPin::operator delete(void* p, const std::nothrow_t&) noexcept { qdxfilter::FreePin(p); }

HRESULT CQDXPB_VOutPin::GetMediaType(CMediaType* pMediaType) {
    if (pMediaType == nullptr) return E_POINTER;
    CAutoLock lock(m_pFilter->pStateLock());
    auto* pvi = reinterpret_cast<VIDEOINFOHEADER*>(pMediaType->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    if (pvi == nullptr) return E_OUTOFMEMORY;
    pvi->rcSource = RECT{0, 0, 720, 576};
    pvi->rcTarget = RECT{0, 0, 720, 576};
    pvi->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    pvi->bmiHeader.biWidth = 720;
    pvi->bmiHeader.biHeight = 576;
    pvi->bmiHeader.biPlanes = 1;
    pvi->bmiHeader.biBitCount = 32;
    pvi->bmiHeader.biCompression = BI_RGB;
    pvi->bmiHeader.biSizeImage = kImageSize;
    pMediaType->SetType(&MEDIATYPE_Video);
    pMediaType->SetFormatType(&FORMAT_VideoInfo);
    pMediaType->SetTemporalCompression(FALSE);
    GUID subtype = GetBitmapSubtype(&pvi->bmiHeader);
    pMediaType->SetSubtype(&subtype);
    pMediaType->SetSampleSize(kImageSize);
    return S_OK;
}

HRESULT CQDXPB_VOutPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) {
    if (pAlloc == nullptr || pRequest == nullptr) return E_POINTER;
    CAutoLock lock(m_pFilter->pStateLock());
    const CMediaType& mt = CurrentMediaType();
    if (mt.formattype != FORMAT_VideoInfo || mt.cbFormat < sizeof(VIDEOINFOHEADER)) return E_FAIL;
    const auto* pvi = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
    if (pRequest->cBuffers == 0) pRequest->cBuffers = 1;
    pRequest->cbBuffer = static_cast<LONG>(pvi->bmiHeader.biSizeImage);
    ALLOCATOR_PROPERTIES actual{};
    HRESULT hr = pAlloc->SetProperties(pRequest, &actual);
    if (FAILED(hr)) return hr;
    if (actual.cbBuffer < pRequest->cbBuffer) return E_FAIL;
    return S_OK;
}

HRESULT CQDXPB_VOutPin::FillBuffer(IMediaSample* pSample) {
    if (pSample == nullptr) return E_POINTER;
    EnterCriticalSection(&m_csFill);
    HRESULT hr = S_OK;
    // Lock handshake: answer a controller's request, then leave the ring alone.
    if (m_bLockRequest == 1) {
        m_bLockRequest = 0;
        WriteLog("QDXPB CH%d: V_FillBuffer is locked and responded. \n", m_bChannel);
        ResetEvent(m_hListenUnLockEvent);
        SetEvent(m_hListenLockEvent);
    }
    HANDLE ahWait[2] = {m_pOwner->m_hCloseEvent, m_hListenUnLockEvent};
    DWORD dwWait = WaitForMultipleObjects(2, ahWait, FALSE, 0);
    if (dwWait == WAIT_OBJECT_0) {
        WriteLog("QDXPB CH%d: FillBuffer get m_hCloseEvent, exit. \n", m_bChannel);
        hr = E_FAIL;
    } else if (dwWait == WAIT_TIMEOUT) {
        hr = Filler(pSample);  // locked
    } else if (dwWait == WAIT_OBJECT_0 + 1) {
        // Unlocked: frames would be taken from the ring here. Only the channel operations
        // unlock a pin, and they arrive with the decoders, so the pin stays on fillers.
        hr = Filler(pSample);
    } else {
        WriteLog("???#%d QDXPB CH%d: Wait m_hListenUnLockEvent error. \n", __LINE__, m_bChannel);
        hr = E_FAIL;
    }
    LeaveCriticalSection(&m_csFill);
    return hr;
}

HRESULT CQDXPB_VOutPin::Filler(IMediaSample* pSample) {
    // The graph never starves: without a frame the times move on by 200 ms, contents unchanged.
    m_rtStart = m_rtStop;
    m_rtStop += 2000000;
    pSample->SetTime(&m_rtStart, &m_rtStop);
    return S_OK;
}
