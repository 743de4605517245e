#include "filter/vout_pin.h"

#include "filter/jpeg_decoder.h"
#include "filter/pin_alloc.h"
#include "platform/h264/h264_dec.h"
#include "platform/mpeg4/mpeg4_dec.h"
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
    CH264Ipp5Dec::Delete(&m_hH264Decoder);
    CMPEG4Ipp5Dec::Delete(&m_hMpeg4Decoder);
    delete m_pJpegDecoder;
    m_pJpegDecoder = nullptr;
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

int CQDXPB_VOutPin::ResetDecoders() {
    // The ring's control members, listed; the semaphores stay as they are.
    m_bLockRequest = 0;
    m_bDecodeOption1 = m_bDecodeOption2 = m_bDecodeOption3 = 0;
    m_bAudioOn = m_bControl = m_bSpeed = m_bDirection = 0;
    m_bPlayEndSent = m_bStepTaken = m_bIndexed = 0;
    m_dwPosIndex = 0;
    m_bVideoOff = 0;
    m_bResetRequest = 0;
    m_bOutputFormat = 0;
    m_dwLastIndex = 0;
    m_dwWriteIdx = m_dwReadIdx = 0;
    m_nDrift = 0;
    m_dwCurTime = 0;
    m_dwRingSize = 0;
    m_dwEndFrameNo = m_dwEndKeyFrameNo = 0;
    delete m_pJpegDecoder;
    m_pJpegDecoder = nullptr;
    CMPEG4Ipp5Dec::Delete(&m_hMpeg4Decoder);
    CH264Ipp5Dec::Delete(&m_hH264Decoder);
    return 1;
}
